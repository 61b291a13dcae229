#include "app/shell.hpp"

#include <utility>

namespace quenna_app::shell {

ui::AnyElement Shell::render(ui::Window&, ui::Context<Shell>&) { return ui::AnyElement(ui::div()); }

ui::Entity<Shell> new_shell(document::OpenDocument document, std::optional<std::string> message,
                            bool scripted, ui::Window&, ui::App& app) {
  Shell shell;
  shell.document = std::move(document);
  shell.message = std::move(message);
  shell.scripted = scripted;
  return app.new_entity(std::move(shell));
}

}  // namespace quenna_app::shell
