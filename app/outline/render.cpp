/*
 * Draws the outline pane and turns pointer events on its rows into calls on the `Outline` entity.
 * `Outline::render` builds the pane and gives the kit's tree a callback; for a row in view the
 * callback runs `render_tree`, which gathers facts and handlers, has `render_row` draw them, and
 * adds the drag and the context menu. Row handlers hold a weak handle with a copied key or id, not
 * a pointer to the row, because the rows may be read again before the event comes. `hover_row` and
 * `press_row` change the pane's state and call `notify`, which leads to the next drawing.
 */
#include "app/outline/render.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "app/outline.hpp"
#include "ui/kit/button.hpp"
#include "ui/kit/icon.hpp"
#include "ui/kit/menu.hpp"
#include "ui/kit/scrollbar.hpp"
#include "ui/kit/tooltip.hpp"
#include "ui/window.hpp"

namespace quenna_app::outline {
namespace render {

using ui::Length;
using Tag = rows::RowKind::Tag;

// The values are given by position (text, icon, dim, chevron), so reordering the fields of
// `Alphas` would silently swap them. Each alpha is higher in the light appearance than in the dark
// one.
Alphas Alphas::of(bool dark) {
  return dark ? Alphas{0.6f, 0.35f, 0.4f, 0.3f} : Alphas{0.7f, 0.45f, 0.55f, 0.4f};
}

RowColors RowColors::of(const ui::kit::Theme& theme, std::size_t depth, bool current) {
  const ui::Hsla fg = theme.colors.foreground;
  const Alphas alphas = Alphas::of(theme.is_dark());
  // A top-level row or the current one keeps the full text colour for name and icon; a row at
  // depth 2 that is not current gets text at factor 0.6 when dark, 0.7 when light. The dim,
  // chevron and separator colours are faded for either kind.
  const bool plain = depth == 0 || current;
  return RowColors{
      plain ? fg : ui::kit::with_alpha_factor(fg, alphas.text),
      plain ? fg : ui::kit::with_alpha_factor(fg, alphas.icon),
      ui::kit::with_alpha_factor(fg, alphas.dim),
      ui::kit::with_alpha_factor(fg, alphas.chevron),
      ui::kit::with_alpha_factor(fg, 0.08f),
  };
}

std::string kind_icon(const rows::Row& row) {
  switch (row.kind.tag) {
    case Tag::Heading: {
      const int level = static_cast<int>(row.kind.level.get());
      // Level 3 gives "heading-3"; any level outside 1 to 5 gives "heading-6".
      return fmt::format("heading-{}", level >= 1 && level <= 5 ? level : 6);
    }
    case Tag::Paragraph:
      return "pilcrow";
    case Tag::Choice:
      return "git-branch";
    case Tag::Take:
      return row.kind.in_use ? "circle-dot" : "circle";
  }
  // Reached only when the tag holds none of the four kinds. The switch has no default, so a
  // compiler can warn when a new kind is left out.
  return "pilcrow";
}

std::string issues_label(std::size_t count) {
  if (count == 1) return "⚠ 1 invariant issue";
  return fmt::format("⚠ {} invariant issues", count);
}

// The line feed goes before an issue rather than after it, so "a" and "b" give "a\nb" with none
// trailing, and an empty span gives an empty string.
std::string issues_text(std::span<const std::string> issues) {
  std::string all;
  for (const std::string& issue : issues) {
    if (!all.empty()) all += '\n';
    all += issue;
  }
  return all;
}

namespace {

ui::AnyElement outline_text(std::string text) { return ui::Text(std::move(text)); }

// The row's name: its name, in italics when it is one the writer gave, or "empty".
ui::Div name_box(const rows::Row& row, const RowColors& colors) {
  // The zero minimum width lets a long name shrink below its text's width and be truncated rather
  // than push the line wider.
  ui::Div box =
      ui::div().id(row.key + "-name").min_w(Length::px(0)).max_w(Length::full()).truncate();
  if (row.named) {
    return std::move(box).italic().flex_none().child(outline_text(row.name));
  }
  // A row without a given name carries its opening text in `name`, so this is the text of the
  // document, set upright.
  if (!row.name.empty()) return std::move(box).child(outline_text(row.name));
  return std::move(box).italic().flex_none().text_color(colors.dim).child(outline_text("empty"));
}

// For a row with a given name this is the opening text after it. Other rows have no words, yet the
// empty box is still returned: it takes the spare width and so keeps the "Add Take" button at the
// right end.
ui::Div words_box(const rows::Row& row, const RowColors& colors) {
  ui::Div box = ui::div()
                    .id(row.key + "-words")
                    .flex_1()
                    .min_w(Length::px(0))
                    .truncate()
                    .text_color(colors.dim);
  // The name box already shows the given name, so a named row without text says "empty" here
  // instead.
  if (row.named && row.words.empty()) {
    return std::move(box).ml(Length::px(8)).italic().child(outline_text("empty"));
  }
  // The builder calls are made on an rvalue but change `box` in place; their result is dropped and
  // `box` is returned below. The rest of the drawing code relies on the same habit.
  if (!row.words.empty()) std::move(box).ml(Length::px(8)).child(outline_text(row.words));
  return box;
}

}  // namespace

// The guides and the icon are placed absolutely and take no room in the line; the name or input,
// chevron, words and button then follow each other in the flex row, so the order of the `child`
// calls is their order on screen.
ui::Div render_row(const rows::Row& row, const RowFacts& facts, const ui::kit::Theme& theme,
                   std::optional<ui::Entity<ui::kit::InputState>> naming_input,
                   RowHandlers handlers) {
  const std::size_t d = row.depth;
  const RowColors colors = RowColors::of(theme, d, facts.current);
  const ui::Hsla fg = theme.colors.foreground;
  const auto depth_px = static_cast<float>(d);

  ui::Div line = ui::div()
                     .flex_row()
                     .w(Length::full())
                     .h(Length::px(kLineHeight))
                     .relative()
                     .overflow_hidden()
                     .items(ui::Align::Center)
                     .pl(Length::px(36 + kIndent * depth_px))
                     .pr(Length::px(16))
                     .text_size(13)
                     .text_color(colors.text);
  const ui::Hsla guide = ui::kit::with_alpha_factor(fg, 0.08f);
  // Used while the pointer is anywhere over the group "outline-tree", which `Outline::render` sets
  // on the whole pane, so the guides of all drawn rows darken together.
  const ui::Hsla guide_hovered = ui::kit::with_alpha_factor(fg, 0.14f);
  // One guide for each level above the row: at depth 2 they stand at 20 and 44, the middle of the
  // icon slots of levels 0 and 1 (12 + 24 × i, plus half of 16). A top-level row has none.
  for (std::size_t i = 0; i < d; ++i) {
    std::move(line).child(ui::div()
                              .absolute()
                              .top(Length::px(0))
                              .bottom(Length::px(0))
                              .w(Length::px(1))
                              .left(Length::px(20 + kIndent * static_cast<float>(i)))
                              .bg(guide)
                              .group_hover("outline-tree", [guide_hovered](ui::Style& s) {
                                s.background = guide_hovered;
                              }));
  }
  // The line's left padding keeps this slot free: at depth 1 the slot spans 36 to 52 and the name
  // starts at 60.
  std::move(line).child(ui::div()
                            .absolute()
                            .top(Length::px(0))
                            .bottom(Length::px(0))
                            .w(Length::px(16))
                            .left(Length::px(12 + kIndent * depth_px))
                            .flex_row()
                            .items(ui::Align::Center)
                            .justify(ui::Justify::Center)
                            .child(ui::kit::icon(kind_icon(row)).size(16).color(colors.icon)));
  // The input takes the place of the name alone; the chevron and the words are still drawn after
  // it.
  if (facts.naming && naming_input) {
    std::move(line).child(ui::div()
                              .flex_1()
                              .min_w(Length::px(0))
                              .child(ui::kit::TextInput("outline-name", *naming_input)
                                         .bare()
                                         .height(kLineHeight)
                                         .text_size(13)));
  } else {
    std::move(line).child(name_box(row, colors));
  }
  // The chevron only shows the fold state. It has no handler of its own, so a press on it is a
  // press on the row.
  if (facts.has_children) {
    std::move(line).child(ui::div()
                              .size(Length::px(16))
                              .ml(Length::px(8))
                              .flex_none()
                              .child(ui::kit::icon(facts.open ? "chevron-down" : "chevron-right")
                                         .size(16)
                                         .color(colors.chevron)));
  }
  std::move(line).child(words_box(row, colors));
  if (facts.hovered && row.kind.tag == Tag::Choice && handlers.add_take) {
    // Moved to a local so that the click closure owns a copy; the closure calls it without using
    // it up, since the button may be clicked again.
    auto add = std::move(handlers.add_take);
    // The right margin of -8 takes back half of the line's 16 px padding, so the button ends 8 px
    // from the row's edge.
    std::move(line).child(
        ui::div()
            .flex_none()
            .ml(Length::px(8))
            .mr(Length::px(-8))
            // The button is a control of its own: its press neither activates nor drags the row.
            .stop_mouse_down_propagation()
            .child(ui::kit::Button(fmt::format("add-{}", row.kind.choice.to_string()))
                       .ghost()
                       .icon("plus")
                       .icon_size(16)
                       .box(20, 20)
                       .tooltip("Add Take")
                       .accessible_label("Add Take")
                       .on_click([add](const ui::ClickEvent&, ui::Window& w, ui::App& a) {
                         add(w, a);
                       })));
  }

  // The top border is there on every row and merely transparent where no separator shows. Dropping
  // it would change the row's inner layout, and the tree counts on equal heights. The first row
  // has nothing above it to be separated from.
  ui::Div box = ui::div()
                    .id(row.key)
                    .relative()
                    .w(Length::full())
                    .h(Length::px(kRowHeight))
                    .border(ui::Edges{1, 0, 0, 0},
                            d == 0 && !facts.first ? colors.separator : ui::Hsla::transparent());
  // The current row gets no hover style, else the pointer would weaken its 5% shade to 3%.
  if (facts.current) {
    std::move(box).bg(ui::kit::with_alpha_factor(fg, 0.05f));
  } else {
    const ui::Hsla hover = ui::kit::with_alpha_factor(fg, 0.03f);
    std::move(box).hover([hover](ui::Style& s) { s.background = hover; });
  }
  if (handlers.hover) std::move(box).on_hover(std::move(handlers.hover));
  if (handlers.press)
    std::move(box).on_mouse_down(ui::MouseButton::Left, std::move(handlers.press));
  std::move(box).child(std::move(line));
  // The ring is an absolute child, so showing it moves nothing in the row.
  if (facts.outlined) {
    std::move(box).child(ui::div()
                             .id("outline-focus")
                             .absolute()
                             .inset(Length::px(0))
                             .border(ui::Edges::all(1), theme.colors.ring));
  }
  return box;
}

ui::AnyElement carried(const rows::Row& row, bool shown, const ui::kit::Theme& theme) {
  // The drag needs an element to draw, so a row that is not to be shown yields an empty one.
  if (!shown) return ui::div();
  const ui::Hsla shade{0, 0, 0, 0.1f};
  // The same fallback as in the name box; the words are left out of the carried copy.
  std::string label = row.name.empty() && !row.named ? std::string("empty") : row.name;
  return ui::div()
      .id("outline-drag-copy")
      .flex_row()
      .items(ui::Align::Center)
      .h(Length::px(32))
      .px(Length::px(8))
      .gap(Length::px(4))
      .rounded(4)
      .shadow({ui::BoxShadow{shade, {0, 4}, 6, -1}, ui::BoxShadow{shade, {0, 2}, 4, -2}})
      .bg(theme.colors.popover)
      .text_color(theme.colors.popover_foreground)
      .text_size(13)
      .child(ui::kit::icon(kind_icon(row)).size(16))
      .child(ui::Text(std::move(label)));
}

}  // namespace render

namespace {

// The row's context menu: one entry per command it offers.
ui::kit::PopupMenu outline_row_menu(const ui::WeakEntity<Outline>& self, const std::string& key,
                                    ui::App& app) {
  ui::kit::PopupMenu menu;
  auto pane = self.upgrade();
  // A pane that is gone, or a key that no longer names a row, gives an empty menu.
  if (!pane) return menu;
  const rows::Row* row = pane->read(app).row(key);
  if (!row) return menu;
  for (const commands::RowCommand& command : commands::row_commands(*row)) {
    // The command is copied into the closure: `row` points into the pane's rows, which may be read
    // again before an entry is picked.
    menu.item(command.label(), [self, command](ui::Window& w, ui::App& a) {
      (void)self.update(a, [&](Outline& o, ui::Context<Outline>& cx) { o.run(command, w, cx); });
    });
  }
  return menu;
}

}  // namespace

// `keep_up` has to come first, since the drop line, the issues strip and the rows drawn below all
// come from state it may bring up to date.
ui::AnyElement Outline::render(ui::Window& window, ui::Context<Outline>& cx) {
  // Drawn, so on screen: changes left unread while the pane was hidden are read now, and the
  // token kept with this frame tells the next change that the pane is still shown.
  keep_up(cx);
  auto token = std::make_shared<char>();
  window.keep_for_frame(token);
  drawn_frame = token;
  const ui::kit::Theme& theme = ui::kit::theme(cx.app());
  const ui::Hsla fg = theme.colors.foreground;
  ui::WeakEntity<Outline> self = cx.weak_entity();
  const bool focused = window.contains_focused(focus);

  // The tree's callback holds the pane strongly because it reads it while drawing. The event
  // handlers get the weak `self`, so they do not keep the pane alive.
  ui::Entity<Outline> strong = cx.entity();
  ui::kit::TreeRenderer entries = [strong, self, focused](const ui::kit::TreeEntry& entry,
                                                          bool selected, ui::Window& w,
                                                          ui::App& a) {
    return strong.read(a).render_tree(entry, selected, focused, self, w, a);
  };

  const ui::ScrollHandle scroll = cx.read(tree).scroll_handle();
  const ui::kit::TreeState& tree_state = cx.read(tree);
  const ui::FocusHandle tree_focus = tree_state.focus_handle();
  ui::Div area =
      ui::div()
          .id("outline-tree")
          .relative()
          .size_full()
          .on_drag_move<drag::DragRow>(
              [self](const ui::DragMoveEvent<drag::DragRow>& e, ui::Window&, ui::App& a) {
                // A row dragged from another outline pane carries that pane's id and is ignored,
                // here and on the drop.
                if (e.value.pane != self.entity_id()) return;
                (void)self.update(a, [&](Outline& o, ui::Context<Outline>& oc) {
                  o.drag_over(e.position.y, e.bounds.y, oc);
                });
              })
          .on_drop<drag::DragRow>([self](const drag::DragRow& value, ui::Window& w, ui::App& a) {
            // The dragged value only tells which pane it came from; what is carried and where it
            // would land is kept by the pane itself.
            if (value.pane != self.entity_id()) return;
            (void)self.update(a, [&](Outline& o, ui::Context<Outline>& oc) { o.drop(w, oc); });
          })
          .on_mouse_up_out(ui::MouseButton::Left,
                           [self](const ui::MouseUpEvent&, ui::Window&, ui::App& a) {
                             (void)self.update(a, [](Outline& o, ui::Context<Outline>& oc) {
                               o.release_outside(oc);
                             });
                           })
          // Every row is one height, so a frame builds only the rows in view: a book has
          // thousands.
          .child(ui::kit::Tree("outline-rows", tree, std::move(entries))
                     .row_height(render::kRowHeight));
  // Drawn only while a carried row has a place to land. The line is 2 px high and starts 1 px
  // above `line_y`, so it is centred there; for depth 2 it starts at 24 × 2 + 8 = 56, just left of
  // that level's icon slot.
  if (lift && lift->target) {
    std::move(area).child(ui::div()
                              .id("outline-drop-line")
                              .absolute()
                              .left(ui::Length::px(24 * static_cast<float>(lift->depth) + 8))
                              .top(ui::Length::px(lift->line_y - 1))
                              .right(ui::Length::px(0))
                              .h(ui::Length::px(2))
                              .rounded(9999)
                              .bg(fg));
  }
  std::move(area).child(ui::kit::Scrollbar("outline-scrollbar", scroll));

  ui::Div pane =
      ui::div()
          .id("outline")
          .size_full()
          .flex_col()
          .key_context("Outline")
          .track_focus(focus)
          .group("outline-tree")
          .bg(theme.colors.background)
          .text_color(fg)
          // A press on the tree below the rows: the kit's tree took the keyboard and
          // would answer the arrows itself; the pane's own actions are to hear them.
          .on_mouse_down(ui::MouseButton::Left,
                         [self, tree_focus](const ui::MouseDownEvent&, ui::Window& w, ui::App& a) {
                           // Acts only when the kit's tree holds the keyboard; focus held anywhere
                           // else is left where it is.
                           if (!w.is_focused(tree_focus)) return;
                           if (auto held = self.upgrade()) w.focus(held->read(a).focus);
                         });
  // The strip keeps its own height and the tree gets the rest; without issues it takes no room at
  // all.
  if (!issues->empty()) {
    std::move(pane).child(ui::div()
                              .id("structure-issues")
                              .flex_row()
                              .items(ui::Align::Center)
                              .flex_none()
                              .py(ui::Length::rems(0.25f))
                              .px(ui::Length::px(8))
                              .border(ui::Edges{0, 0, 1, 0}, ui::kit::with_alpha_factor(fg, 0.08f))
                              .text_size_rems(0.75f)
                              .text_color(theme.colors.warning)
                              .tooltip([self](ui::Window&, ui::App& a) {
                                // Read when the tooltip is asked for, not when the frame is drawn,
                                // so the pane may be gone by then.
                                auto held = self.upgrade();
                                return held ? held->read(a).render_issues()
                                            : ui::AnyElement(ui::div());
                              })
                              .child(ui::Text(render::issues_label(issues->size()))));
  }
  // The zero minimum height lets the tree shrink to the space left and scroll, instead of growing
  // to the height of its rows.
  std::move(pane).child(ui::div().flex_1().min_h(ui::Length::px(0)).child(std::move(area)));
  return listen_for_keys(std::move(pane), self);
}

ui::AnyElement Outline::render_issues() const {
  return ui::kit::Tooltip(render::issues_text(*issues));
}

ui::AnyElement Outline::render_tree(const ui::kit::TreeEntry& entry, bool selected, bool focused,
                                    ui::WeakEntity<Outline> self, ui::Window&, ui::App& app) const {
  // The entry is matched to a row by key; one whose row no longer exists is drawn as an empty
  // element.
  auto at = position(entry.key);
  if (!at) return ui::div();
  const Row& shown = (*rows)[*at];
  render::RowFacts facts;
  facts.first = *at == 0;
  // The caret's row goes through `on_screen_from` before it is compared, so the row marked current
  // may be another one standing for it.
  facts.current = caret_row && on_screen_from(*caret_row) == shown.key;
  facts.hovered = hovered == shown.key;
  facts.outlined = selected && focused;
  facts.has_children = entry.child_count > 0;
  // A row without children never counts as open, whatever `is_open` would answer.
  facts.open = facts.has_children && is_open(shown);
  facts.naming = naming && naming->key == shown.key;
  const ui::kit::Theme& theme = ui::kit::theme(app);

  render::RowHandlers handlers;
  const std::string key = shown.key;
  handlers.hover = [self, key](bool entered, ui::Window&, ui::App& a) {
    (void)self.update(a,
                      [&](Outline& o, ui::Context<Outline>& cx) { o.hover_row(key, entered, cx); });
  };
  // The fold state is fixed as drawn, so that `press_row` judges the press by what the writer saw,
  // even if the state changes before the event.
  const bool drawn_open = facts.open;
  handlers.press = [self, key, drawn_open](const ui::MouseDownEvent& e, ui::Window& w, ui::App& a) {
    (void)self.update(a, [&](Outline& o, ui::Context<Outline>& cx) {
      o.press_row(key, drawn_open, e.click_count, w, cx);
    });
  };
  if (shown.kind.tag == rows::RowKind::Tag::Choice) {
    handlers.add_take = [self, choice = shown.kind.choice](ui::Window&, ui::App& a) {
      (void)self.update(
          a, [&](Outline& o, ui::Context<Outline>& cx) { o.add_alternative(choice, cx); });
    };
  }
  std::optional<ui::Entity<ui::kit::InputState>> input;
  // `facts.naming` is true only when `naming` holds a value, which makes this access valid.
  if (facts.naming) input = naming->input;
  ui::Div drawn = render::render_row(shown, facts, theme, std::move(input), std::move(handlers));

  // Only headings and paragraphs can be dragged; choice points and takes get no drag handler.
  const bool movable = shown.kind.tag == rows::RowKind::Tag::Heading ||
                       shown.kind.tag == rows::RowKind::Tag::Paragraph;
  if (movable) {
    // A copy, because the carried row is drawn again while the pointer moves, after `shown` has
    // ceased to be valid.
    rows::Row carried_row = shown;
    std::move(drawn).on_drag<drag::DragRow>(
        drag::DragRow{self.entity_id()},
        [self, key, carried_row](const drag::DragRow&, ui::Window&, ui::App& a) {
          // The drag starts: the row is lifted now, once, before any move.
          const bool shown_flag =
              self.update(a,
                          [&](Outline& o, ui::Context<Outline>& cx) { return o.lift_row(key, cx); })
                  .value_or(false);
          // This function draws the copy at the pointer. `shown_flag` is the answer of `lift_row`,
          // or false when the pane is gone, and stays fixed for the whole drag.
          return std::function<ui::AnyElement(ui::Window&, ui::App&)>(
              [carried_row, shown_flag](ui::Window&, ui::App& app2) {
                return render::carried(carried_row, shown_flag, ui::kit::theme(app2));
              });
        });
  }
  // The row's press does the tree's selecting itself: were it to reach the kit's tree, the
  // tree would take the keyboard from where the press put it (the pane, the page or a name
  // field) and answer the arrows by its own rules.
  return ui::div()
      .w(ui::Length::full())
      .h(ui::Length::px(render::kRowHeight))
      .stop_mouse_down_propagation()
      .child(ui::kit::ContextMenu("context-menu-" + key, std::move(drawn))
                 .menu([self, key](ui::Window&, ui::App& a) {
                   return outline_row_menu(self, key, a);
                 }));
}

void Outline::hover_row(std::string_view key, bool entered, ui::Context<Outline>& cx) {
  if (entered) {
    if (hovered == key) return;
    hovered = std::string(key);
  } else {
    // Only the row still held as hovered may clear the state. When the pointer goes from A to B
    // and B's entering is reported first, the late leaving of A finds B here and changes nothing.
    if (hovered != key) return;
    hovered.reset();
  }
  cx.notify();
}

// The order matters: the press is noted with its fold state, the row selected, the keyboard taken,
// and only then is the row named or activated.
void Outline::press_row(std::string_view key, bool drawn_open, int clicks, ui::Window& window,
                        ui::Context<Outline>& cx) {
  // Stays empty when `open` has no entry for the key, which is kept apart from an entry that says
  // false.
  std::optional<bool> was;
  if (auto entry = open.find(absl::string_view(key.data(), key.size())); entry != open.end()) {
    was = entry->second;
  }
  pressed = drag::Pressed{std::string(key), was};
  cx.update(tree, [&](ui::kit::TreeState& state, ui::Context<ui::kit::TreeState>& tc) {
    // A key the tree does not know leaves the selection as it was.
    if (auto index = state.index_of(key)) state.set_selected_index(*index);
    tc.notify();
  });
  // Done before naming or activating, which may pass the keyboard on to the name field or the
  // page; focusing afterwards would take it back.
  window.focus(focus);
  cx.notify();

  const Row* found = row(key);
  if (!found) return;
  // A double click on a take names it. The first press of the pair came with a count of 1 and went
  // on to the lines below.
  if (found->kind.tag == rows::RowKind::Tag::Take && clicks >= 2) {
    begin_naming(naming::Target{found->kind.choice, found->node}, window, cx);
    return;
  }
  // An open row with children is only selected by a press; a folded one, or one without children,
  // is activated too.
  if (found->children > 0 && drawn_open) return;
  activate_row(std::string(key), window, cx);
}

}  // namespace quenna_app::outline
