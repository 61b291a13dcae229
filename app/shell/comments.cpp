#include "app/shell/comments.hpp"

#include <string>

#include "app/shell.hpp"
#include "canvas/document.hpp"

namespace quenna_app::shell {

ui::Entity<comments_pane::CommentsPane> Shell::comments_for(const ui::Entity<DocumentView>& page,
                                                            ui::Window&, ui::App& app) {
  using comments_pane::CommentsPane;
  using quenna_canvas::document::CommentFollowed;
  using quenna_canvas::document::ViewEvent;
  ui::Entity<CommentsPane> pane = app.new_entity<CommentsPane>([&](ui::Context<CommentsPane>& cx) {
    CommentsPane made;
    made.page = page.downgrade();
    made.subscriptions.push_back(
        cx.subscribe<ViewEvent>(page, [](CommentsPane& self, const ui::Entity<DocumentView>&,
                                         const ViewEvent& event, ui::Context<CommentsPane>& pc) {
          if (event == ViewEvent::Changed) self.reread(pc);
        }));
    made.subscriptions.push_back(cx.subscribe<CommentFollowed>(
        page,
        [](CommentsPane& self, const ui::Entity<DocumentView>&, const CommentFollowed& followed,
           ui::Context<CommentsPane>& pc) { self.set_read(followed.comment, pc); }));
    made.author = quenna::comment::Author{std::string(comments::kAuthor),
                                          quenna::comment::AuthorKind::Person};
    return made;
  });
  std::optional<quenna::Ulid> read = app.read(page).comment_being_read();
  pane.update(app, [&](CommentsPane& p, ui::Context<CommentsPane>& pc) {
    p.reread(pc);
    if (read) p.set_read(read, pc);
  });
  return pane;
}

}  // namespace quenna_app::shell
