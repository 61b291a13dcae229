#pragma once

// Radio buttons and their group. A radio carries its id, whether it is selected, its focus
// handle, an accessible name and either the kit's dot with a label or custom content. The
// group lays its radios out in a row or a column under a key context; Left/Up and Right/Down
// move the choice to the previous or next radio (as a click on it would) and its keyboard,
// unless the app binds those keys in the group's key context: then its bindings decide.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/focus.hpp"
#include "ui/kit/component.hpp"

namespace ui::kit {

using SelectHandler = std::function<void(Window &, App &)>;

class Radio : public Component {
 public:
  explicit Radio(std::string id) : id_(std::move(id)) {}
  Radio selected(bool selected) &&;
  Radio label(std::string label) &&;
  Radio accessible_name(std::string name) &&;
  Radio disabled(bool disabled) &&;
  Radio track_focus(FocusHandle handle) &&;
  // Content drawn in place of the dot and label.
  Radio content(AnyElement content) &&;
  // Called when the radio is chosen (it is never unchosen by a click).
  Radio on_click(SelectHandler handler) &&;

  const std::string &id() const { return id_; }

 protected:
  AnyElement render(Window &window, App &app) override;

 private:
  friend class RadioGroup;
  std::string id_;
  bool selected_ = false;
  std::optional<std::string> label_;
  std::optional<std::string> accessible_name_;
  bool disabled_ = false;
  std::optional<FocusHandle> focus_;
  AnyElement content_;
  SelectHandler on_click_;
};

class RadioGroup : public Component {
 public:
  explicit RadioGroup(std::string id) : id_(std::move(id)) {}
  RadioGroup key_context(std::string context) &&;
  RadioGroup horizontal() &&;
  RadioGroup gap(float pixels) &&;
  RadioGroup child(Radio radio) &&;

 protected:
  AnyElement render(Window &window, App &app) override;

 private:
  std::string id_;
  std::optional<std::string> key_context_;
  bool horizontal_ = false;
  float gap_ = 8;
  std::vector<Radio> radios_;
};

}  // namespace ui::kit
