#pragma once

// A link: text in the link colour, underlined while hovered, that runs a handler when clicked
// or when Enter is pressed while it holds the keyboard. Opening a URL is the handler's business
// (the platform opens it with an argument vector, never through a shell).

#include <functional>
#include <string>

#include "ui/kit/button.hpp"
#include "ui/kit/component.hpp"

namespace ui::kit {

class Link : public Component {
 public:
  Link(std::string id, std::string text) : id_(std::move(id)), text_(std::move(text)) {}
  Link on_click(ClickHandler handler) &&;

 protected:
  AnyElement render(Window& window, App& app) override;

 private:
  std::string id_;
  std::string text_;
  ClickHandler on_click_;
};

}  // namespace ui::kit
