#pragma once

// A notice band: an icon, a message and optional actions in one row, coloured by its kind
// (the warning colour for warnings). Used for the status bar's notices and problem strips.

#include <string>
#include <vector>

#include "ui/kit/component.hpp"

namespace ui::kit {

enum class AlertKind { Info, Success, Warning, Danger };

class Alert : public Component {
 public:
  explicit Alert(std::string id) : id_(std::move(id)) {}
  Alert kind(AlertKind kind) &&;
  Alert message(std::string text) &&;
  // An element after the message (a button).
  Alert action(AnyElement element) &&;
  // A band with a tinted background and padding, rather than an inline notice.
  Alert banner() &&;

 protected:
  AnyElement render(Window &window, App &app) override;

 private:
  std::string id_;
  AlertKind kind_ = AlertKind::Info;
  std::string message_;
  std::vector<AnyElement> actions_;
  bool banner_ = false;
};

}  // namespace ui::kit
