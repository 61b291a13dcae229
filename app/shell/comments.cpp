/*
 * Makes the comments pane for a page in two steps, creating the entity first and starting it in an
 * update of its own, so callers receive a pane that is already started.
 */
#include "app/shell/comments.hpp"

#include "app/comments_pane.hpp"
#include "app/shell.hpp"
#include "canvas/document.hpp"

namespace quenna_app::shell {

ui::Entity<comments_pane::CommentsPane> Shell::comments_for(const ui::Entity<DocumentView>& page,
                                                            ui::Window&, ui::App& app) {
  using comments_pane::CommentsPane;
  ui::Entity<CommentsPane> pane = app.new_entity<CommentsPane>(
      [&](ui::Context<CommentsPane>& cx) { return CommentsPane::make(page, cx); });
  pane.update(app, [](CommentsPane& p, ui::Context<CommentsPane>& pc) { p.start(pc); });
  return pane;
}

}  // namespace quenna_app::shell
