/*
 * Makes a ready outline for a page: an `Outline` entity over a tree state of its own, given the
 * document's validation problems as text and made to read the page before it is returned. The
 * problem lines are worked out once, from the document as it was opened.
 */
#include "app/shell/outline.hpp"

#include "app/shell.hpp"
#include "canvas/document.hpp"
#include "core/validate.hpp"

namespace quenna_app::shell {

namespace outline {

std::vector<std::string> problem_lines(const quenna::document::Document& document) {
  std::vector<std::string> lines;
  auto checked = quenna::validate::validate(document.root, document.configuration);
  // A result that holds a value means the document is sound. Otherwise the error is the list of
  // problems, whose order the lines keep.
  if (checked) return lines;
  for (const quenna::validate::ValidationProblem& problem : checked.error()) {
    lines.push_back(problem.message());
  }
  return lines;
}

}  // namespace outline

ui::Entity<quenna_app::outline::Outline> Shell::outline_for(const ui::Entity<DocumentView>& page,
                                                            const document::OpenDocument& document,
                                                            ui::App& app) {
  using quenna_app::outline::Outline;
  // Made first, because `Outline::make` needs the tree to exist already.
  ui::Entity<ui::kit::TreeState> tree = app.new_entity(ui::kit::TreeState{});
  ui::Entity<Outline> made_outline = app.new_entity<Outline>([&](ui::Context<Outline>& cx) {
    return Outline::make(page, tree, outline::problem_lines(document.file.document), cx);
  });
  // Nothing is selected, dragged or named yet, so the outline reads the page at once.
  made_outline.update(app, [](Outline& o, ui::Context<Outline>& oc) { o.read_the_document(oc); });
  return made_outline;
}

}  // namespace quenna_app::shell
