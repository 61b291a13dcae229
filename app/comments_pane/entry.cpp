/*
 * Builds the comments pane's element tree afresh for a frame. `render` first brings stale threads
 * up to date, then stacks an optional band over a list of cards, one for a thread that still has a
 * place in the page plus one for a comment being written. `entry` makes a thread's card from the
 * shared row, body and button helpers, and its look follows the pane's `read`, `hovered` and
 * `replying` state. Cards travel with their character anchor to `level::Level`, which does the
 * vertical placing. Event handlers run after the build, so they capture a weak handle and copied
 * ids, and change state through the pane's own methods.
 */
#include "app/comments_pane/entry.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>
#include <vector>

#include "app/comments_pane.hpp"
#include "app/comments_pane/level.hpp"
#include "app/history_map/labels.hpp"
#include "app/switch.hpp"
#include "canvas/document.hpp"
#include "core/clock.hpp"
#include "ui/kit/button.hpp"
#include "ui/kit/input.hpp"

namespace quenna_app::comments_pane {

namespace entry {

// Two sources are mixed here: names take the page's ink and follow its palette, while plain text,
// muted text and hairlines come from the theme's foreground. A change of theme alone therefore
// leaves the name colours as they were.
Colors Colors::of(const ui::kit::Theme& theme, const quenna_canvas::palette::Palette& palette) {
  using ui::kit::with_alpha_factor;
  const ui::Hsla foreground = theme.colors.foreground;
  return Colors{.open_name = palette.ink_at(0),
                .resolved_name = palette.ink_at(2),
                .foreground = foreground,
                .muted = with_alpha_factor(foreground, theme.is_dark() ? 0.4f : 0.55f),
                .hairline = with_alpha_factor(foreground, 0.08f),
                .dark = theme.is_dark()};
}

// Returns a `Div` and not a finished element, so that `CommentsPane::entry` can still append its
// spacer and button to the row.
ui::Div author_row(const quenna::comment::Author& author, quenna::DateTime time,
                   quenna::DateTime now, ui::Hsla name, ui::Hsla tint, ui::Hsla muted) {
  using ui::Length;
  ui::Div row =
      ui::div()
          .flex_row()
          .items(ui::Align::Center)
          .h(Length::px(20))
          .gap(Length::px(6))
          .text_size(12)
          // One line in a narrow pane: the name whole, the time cut short, never a word
          // broken over a second line of a row 20 px high.
          .child(ui::div().flex_none().whitespace_nowrap().font_weight(600).text_color(name).child(
              ui::text(author.name)));
  // The result of `child` is dropped and `row` is used again below, so this relies on the builder
  // adding to `row` in place.
  if (author.kind == quenna::comment::AuthorKind::Agent) {
    std::move(row).child(ui::div()
                             .flex_none()
                             .whitespace_nowrap()
                             .px(Length::px(5))
                             .rounded(4)
                             .bg(ui::kit::with_alpha_factor(tint, 0.07f))
                             .text_size(10)
                             .text_color(muted)
                             .child(ui::text("agent")));
  }
  // A flex item does not normally shrink below the width of its content. The zero minimum lets the
  // time give way and be truncated, while the name and badge are `flex_none` and keep their width.
  std::move(row).child(ui::div()
                           .min_w(Length::px(0))
                           .truncate()
                           .text_color(muted)
                           .child(ui::text(history_map::labels::when_words(time, now))));
  return row;
}

ui::AnyElement body(std::string text, ui::Hsla color) {
  return ui::div()
      .text_size(13)
      .line_height(ui::Length::px(18))
      .text_color(color)
      .child(ui::text(std::move(text)));
}

}  // namespace entry

namespace {

using ui::Length;

// The padding of an entry and of the new-comment card, and the hairline above each.
ui::Div framed(ui::Div box, const entry::Colors& colors) {
  return std::move(box)
      .flex_col()
      .w(Length::full())
      .pt(Length::px(8))
      .pr(Length::px(16))
      .pb(Length::px(10))
      .pl(Length::px(16))
      .border(ui::Edges{1, 0, 0, 0}, colors.hairline);
}

// The Resolve or Reopen button at the right end of a thread's author row.
ui::AnyElement action_button(const LocatedComment& thread, const entry::Colors& colors,
                             ui::WeakEntity<CommentsPane> self) {
  // Fixed when the button is built and captured by the click handler, so a click does what the
  // icon showed even if the thread has changed since.
  const bool resolved = thread.comment.resolved.has_value();
  // The prefix follows the state, so a thread's control has a different element id once it is
  // resolved. The wrapper takes this id and the button inside adds "-button", which keeps the two
  // distinct.
  const std::string base =
      fmt::format("{}-{}", resolved ? "comment-reopen" : "comment-resolve", thread.id);
  // Copied because `thread` is a reference that the handler may outlive; the pane is asked to act
  // by id.
  const quenna::Ulid id = thread.id;
  ui::kit::Button button =
      ui::kit::Button(base + "-button")
          .ghost()
          .box(20, 20)
          .icon(resolved ? "undo" : "check")
          .icon_size(16)
          .icon_color(ui::kit::with_alpha_factor(colors.foreground, colors.dark ? 0.3f : 0.4f))
          .tooltip(resolved ? "Reopen" : "Resolve")
          .on_click([self, id, resolved](const ui::ClickEvent&, ui::Window& w, ui::App& a) {
            // The entry around the button must not read the thread for this click.
            w.stop_propagation();
            (void)self.update(a, [&](CommentsPane& pane, ui::Context<CommentsPane>& cx) {
              if (resolved) {
                pane.reopen(id, cx);
              } else {
                pane.resolve(id, cx);
              }
            });
          });
  return ui::div().id(base).flex_none().child(std::move(button));
}

}  // namespace

// Builds one thread's card from top to bottom: author row, comment text, replies, then the reply
// field if this thread is being answered. Background and handlers go on the outer box, so the
// whole card responds to hover and click.
ui::AnyElement CommentsPane::entry(const LocatedComment& thread, ui::Window&,
                                   ui::Context<CommentsPane>& cx) {
  // With the document view gone, the light palette stands in, so the name colours still have a
  // value.
  auto live = view.upgrade();
  const quenna_canvas::palette::Palette palette =
      live ? cx.read(*live).typography.palette : quenna_canvas::palette::Palette::light();
  const entry::Colors colors = entry::Colors::of(ui::kit::theme(cx.app()), palette);
  const bool resolved = thread.comment.resolved.has_value();
  const bool is_read = read == thread.id;
  const bool is_hovered = hovered == thread.id;
  // Taken once, so the comment and its replies are told against the same instant.
  const quenna::DateTime now = quenna::clock::now();
  const ui::WeakEntity<CommentsPane> self = cx.weak_entity();
  const quenna::Ulid id = thread.id;

  ui::Div box = framed(ui::div().id(fmt::format("comment-{}", thread.id)), colors);
  // Being read wins over being hovered: a card that is both gets the 5% tint, not the 3% one.
  if (is_read) {
    std::move(box).bg(ui::kit::with_alpha_factor(colors.foreground, 0.05f));
  } else if (is_hovered) {
    std::move(box).bg(ui::kit::with_alpha_factor(colors.foreground, 0.03f));
  }
  // Both entering and leaving are passed on through `inside`; the card keeps no hover state itself
  // and is redrawn from the pane's `hovered`.
  std::move(box)
      .on_hover([self, id](bool inside, ui::Window&, ui::App& a) {
        (void)self.update(a, [&](CommentsPane& pane, ui::Context<CommentsPane>& pc) {
          pane.hover(id, inside, pc);
        });
      })
      .on_click([self, id](const ui::ClickEvent&, ui::Window&, ui::App& a) {
        (void)self.update(
            a, [&](CommentsPane& pane, ui::Context<CommentsPane>& pc) { pane.read_entry(id, pc); });
      });

  const quenna::comment::Comment& comment = thread.comment;
  ui::Div head = entry::author_row(comment.author, comment.at, now, colors.name(resolved),
                                   colors.foreground, colors.muted);
  // The growing spacer pushes the button to the right end. The button is 20 px high like the row,
  // so its coming and going under the pointer does not change the card's height and shift the
  // cards below.
  if (is_read || is_hovered) {
    std::move(head).child(ui::div().flex_grow(1)).child(action_button(thread, colors, self));
  }
  std::move(box).child(std::move(head)).child(entry::body(comment.body, colors.body(resolved)));
  // Replies have no resolved state of their own here: they take the thread's colours, and get no
  // button.
  for (const quenna::comment::Reply& answer : comment.replies) {
    std::move(box).child(
        ui::div()
            .flex_col()
            .mt(Length::px(8))
            .child(entry::author_row(answer.author, answer.at, now, colors.name(resolved),
                                     colors.foreground, colors.muted))
            .child(entry::body(answer.body, colors.body(resolved))));
  }
  // `replying` names a single thread, and that thread must also be the one being read. If another
  // is read meanwhile, the field is not drawn, though `replying` itself is left untouched here.
  if (is_read && replying && replying->comment == thread.id) {
    const std::string field = fmt::format("comment-reply-{}", thread.id);
    std::move(box).child(
        ui::div()
            .id(field)
            .mt(Length::px(10))
            .child(ui::kit::TextInput(field + "-input", replying->input).height(28).text_size(13)));
  }
  return box;
}

ui::AnyElement CommentsPane::render(ui::Window& window, ui::Context<CommentsPane>& cx) {
  // Drawn, so on screen: threads a change left stale while the pane was hidden are read now,
  // and the token kept with this frame tells the next change that the pane is still shown.
  freshen(cx);
  // The character's value means nothing; what counts is how long the token lives.
  auto token = std::make_shared<char>();
  window.keep_for_frame(token);
  drawn = token;
  // Cleared as it is served, so one request moves the focus once and later frames do not pull it
  // back from wherever the user has put it.
  if (refocus) {
    refocus = false;
    window.focus(focus);
  }
  const ui::kit::Theme& theme = ui::kit::theme(cx.app());
  auto live = view.upgrade();
  const quenna_canvas::palette::Palette palette =
      live ? cx.read(*live).typography.palette : quenna_canvas::palette::Palette::light();
  const entry::Colors colors = entry::Colors::of(theme, palette);
  const ui::WeakEntity<CommentsPane> self = cx.weak_entity();

  ui::Div root = ui::div()
                     .id("comments-pane")
                     .key_context("CommentsPane")
                     .track_focus(focus)
                     .on_action_when<ui::kit::InputEscape>([self](const ui::kit::InputEscape&,
                                                                  ui::Window&, ui::App& a) {
                       // Stays false if the update cannot reach the pane, so the escape is then
                       // reported as not taken.
                       bool took = false;
                       (void)self.update(a, [&](CommentsPane& pane, ui::Context<CommentsPane>& pc) {
                         took = pane.escape(pc);
                       });
                       return took;
                     })
                     .flex_col()
                     .size_full()
                     .bg(theme.colors.background)
                     .text_color(theme.colors.foreground);

  // The band is left out when there is nothing resolved to show or hide. It is `flex_none`, so a
  // short pane takes height from the list and not from the switch.
  if (any_resolved()) {
    std::move(root).child(
        ui::div()
            .id("comments-band")
            .flex_row()
            .items(ui::Align::Center)
            .w(Length::full())
            .min_h(Length::px(38))
            .flex_none()
            .py(Length::px(7))
            .px(Length::px(14))
            .gap(Length::px(7))
            .border(ui::Edges{0, 0, 1, 0}, colors.hairline)
            .text_size(11)
            .line_height(Length::px(14))
            .child(ui::div()
                       .id("show-resolved")
                       .child(Switch("show-resolved-switch")
                                  .state(show_resolved)
                                  .label("Show Resolved")
                                  .on_click([self](bool on, ui::Window&, ui::App& a) {
                                    (void)self.update(
                                        a, [&](CommentsPane& pane, ui::Context<CommentsPane>& pc) {
                                          pane.show_resolved_switch(on, pc);
                                        });
                                  }))));
  }

  std::vector<level::Card> cards;
  // The loop holds pointers to threads, so whatever may replace them, such as `freshen`, has to
  // run before it.
  for (const LocatedComment* thread : entries()) {
    // A thread without spans has no place to be level with, and `front()` below needs at least
    // one.
    if (thread->spans.empty()) continue;
    cards.push_back({thread->spans.front().start, entry(*thread, window, cx)});
  }
  // The card for a comment not yet made: the pane's own `author`, the tint of a thread being read,
  // and no time, id or handlers on its box.
  if (adding) {
    ui::Div card = framed(ui::div(), colors)
                       .bg(ui::kit::with_alpha_factor(colors.foreground, 0.05f))
                       .child(ui::div()
                                  .flex_row()
                                  .items(ui::Align::Center)
                                  .h(Length::px(20))
                                  .text_size(12)
                                  .child(ui::div()
                                             .font_weight(600)
                                             .text_color(colors.open_name)
                                             .child(ui::text(author.name))))
                       .child(ui::div()
                                  .id("new-comment")
                                  .mt(Length::px(8))
                                  .child(ui::kit::TextInput("new-comment-input", adding->input)
                                             .height(28)
                                             .text_size(13)));
    // Finds the slot after the cards anchored at or before the new comment, taking the cards to be
    // in ascending anchor order. With anchors 10, 40, 40, 90 and a start of 40, `at` stops at 3,
    // between the second 40 and the 90. The slot matters because `Level` settles overlaps in child
    // order: the new card goes below those sharing its anchor and pushes later ones down.
    std::size_t at = 0;
    while (at < cards.size() && cards[at].anchor <= adding->start) ++at;
    cards.insert(cards.begin() + static_cast<std::ptrdiff_t>(at),
                 level::Card{adding->start, std::move(card)});
  }
  // Takes the height left under the band. The zero minimum keeps tall cards from stretching it,
  // which matters because `Level` uses its own bounds as the visible span when it lifts cards off
  // the bottom edge.
  ui::Div list = ui::div().flex_1().min_h(Length::px(0)).w(Length::full());
  // `Level` needs the document view to find its lines, so without one the cards are dropped and
  // the list stays empty.
  if (live) std::move(list).child(level::Level(*live, std::move(cards)));
  return std::move(root).child(std::move(list));
}

}  // namespace quenna_app::comments_pane
