#pragma once

// A progress bar: a track with a filled part for a value from 0 to 100.

#include <string>

#include "ui/kit/component.hpp"

namespace ui::kit {

class Progress : public Component {
 public:
  explicit Progress(std::string id) : id_(std::move(id)) {}
  // The value in percent; clamped to 0..100 (not a number counts as 0).
  Progress value(float percent) &&;
  Progress width(float pixels) &&;
  float clamped_value() const { return value_; }

 protected:
  AnyElement render(Window& window, App& app) override;

 private:
  std::string id_;
  float value_ = 0;
  std::optional<float> width_;
};

}  // namespace ui::kit
