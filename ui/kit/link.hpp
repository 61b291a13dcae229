#pragma once

// A link: text in the link colour, underlined while hovered, that runs a handler when clicked
// or when Enter is pressed while it holds the keyboard. Opening a URL is the handler's business
// (the platform opens it with an argument vector, never through a shell).

#include <functional>
#include <optional>
#include <string>

#include "ui/kit/button.hpp"
#include "ui/kit/component.hpp"

namespace ui::kit {

class Link : public Component {
 public:
  Link(std::string id, std::string text) : id_(std::move(id)), text_(std::move(text)) {}
  Link on_click(ClickHandler handler) &&;
  // The handle that gives the link the keyboard, in place of the one kept under its id (an
  // owner that orders its tab stops keeps its own).
  Link track_focus(FocusHandle handle) &&;

 protected:
  AnyElement render(Window& window, App& app) override;

 private:
  std::string id_;
  std::string text_;
  ClickHandler on_click_;
  std::optional<FocusHandle> focus_;
};

}  // namespace ui::kit
