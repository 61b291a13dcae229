#include "app/shell/outline.hpp"

#include <algorithm>

#include "app/shell.hpp"
#include "canvas/document.hpp"
#include "core/validate.hpp"

namespace quenna_app::shell {

namespace outline {

std::vector<std::string> problem_lines(const quenna::document::Document& document) {
  std::vector<std::string> lines;
  auto checked = quenna::validate::validate(document.root, document.configuration);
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
  using quenna_canvas::document::ViewEvent;
  quenna::document::Document copy = document.file.document.clone();
  ui::Entity<ui::kit::TreeState> tree = app.new_entity(ui::kit::TreeState{});
  ui::Entity<Outline> made_outline = app.new_entity<Outline>([&](ui::Context<Outline>& cx) {
    Outline made;
    made.page = page.downgrade();
    made.subscriptions.push_back(cx.subscribe<ui::kit::TreeToggleEvent>(
        tree, [](Outline& self, const ui::Entity<ui::kit::TreeState>& state,
                 const ui::kit::TreeToggleEvent& event, ui::Context<Outline>& oc) {
          auto kept = std::ranges::find_if(self.open_rows,
                                           [&](const auto& row) { return row.first == event.key; });
          if (kept != self.open_rows.end()) {
            kept->second = event.open;
          } else {
            self.open_rows.emplace_back(event.key, event.open);
          }
          oc.update(state, [&](ui::kit::TreeState& s, ui::Context<ui::kit::TreeState>& sc) {
            s.set_open(event.key, event.open);
            sc.notify();
          });
          oc.notify();
        }));
    made.subscriptions.push_back(
        cx.subscribe<ViewEvent>(page, [](Outline& self, const ui::Entity<DocumentView>&,
                                         const ViewEvent& event, ui::Context<Outline>& oc) {
          if (event == ViewEvent::Changed) {
            self.read_the_document(oc);
          } else {
            self.follow_the_caret(oc);
          }
        }));
    made.tree = tree;
    made.problems = outline::problem_lines(copy);
    made.document = std::move(copy);
    return made;
  });
  // Nothing is selected, dragged or named yet, so the outline reads the page at once.
  made_outline.update(app, [](Outline& o, ui::Context<Outline>& oc) { o.read_the_document(oc); });
  return made_outline;
}

}  // namespace quenna_app::shell
