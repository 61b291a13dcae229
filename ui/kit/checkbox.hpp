#pragma once

// A check box: a small square, filled with a check mark when checked, and an optional label.
// Like the switch it only reports the wanted state; the owner redraws it.

#include <optional>
#include <string>

#include "ui/kit/component.hpp"
#include "ui/kit/switch.hpp"

namespace ui::kit {

class Checkbox : public Component {
 public:
  explicit Checkbox(std::string id) : id_(std::move(id)) {}
  Checkbox checked(bool on) &&;
  Checkbox label(std::string label) &&;
  Checkbox disabled(bool disabled) &&;
  Checkbox tooltip(std::string text) &&;
  Checkbox on_click(ToggleHandler handler) &&;

 protected:
  AnyElement render(Window &window, App &app) override;

 private:
  std::string id_;
  bool checked_ = false;
  std::optional<std::string> label_;
  bool disabled_ = false;
  std::optional<std::string> tooltip_;
  ToggleHandler on_click_;
};

}  // namespace ui::kit
