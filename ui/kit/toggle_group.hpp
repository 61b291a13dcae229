#pragma once

// A toggle group: a row of labelled toggles joined in one frame, each standing for a value, the
// one whose value is chosen shown selected (a segmented switch between layouts). A click, or
// Enter or Space on the toggle holding the keyboard, chooses its value; Left and Right move the
// keyboard and the choice to the neighbouring toggle, round the ends. The group keeps no state: the
// owner holds the chosen value and redraws.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/component.hpp"

namespace ui::kit {

// Called with the value of the toggle that was chosen (also when it was chosen already).
using ToggleChoiceHandler = std::function<void(int value, Window &, App &)>;

class ToggleGroup : public Component {
 public:
  explicit ToggleGroup(std::string id) : id_(std::move(id)) {}
  // A toggle with element id `id` showing `label` for `value`.
  ToggleGroup toggle(std::string id, std::string label, int value) &&;
  ToggleGroup selected(std::optional<int> value) &&;
  // Each toggle's height and left and right padding, in pixels (24 and 10 by default).
  ToggleGroup toggle_size(float height, float padding) &&;
  // The labels' text size and line height, in pixels (12 and 16 by default).
  ToggleGroup text(float size, float line_height) &&;
  ToggleGroup on_select(ToggleChoiceHandler handler) &&;

 protected:
  AnyElement render(Window &window, App &app) override;

 private:
  struct Entry {
    std::string id;
    std::string label;
    int value = 0;
  };
  std::string id_;
  std::vector<Entry> toggles_;
  std::optional<int> selected_;
  float height_ = 24;
  float padding_ = 10;
  float text_size_ = 12;
  float line_height_ = 16;
  ToggleChoiceHandler on_select_;
};

}  // namespace ui::kit
