/*
 * Turns marker keys, menu rows and the naming field into changes of the pane's state and into
 * `Command` events. A menu keeps the place it was opened on; a chosen row comes back as an action
 * to `run`, which either emits a command at once or puts a naming field in the menu's stead.
 * `commit_naming` emits what was typed and `stop_naming` drops it. `render_overlays` draws `menu`
 * and `naming` when they are set, at points taken from `painted_cell`, which also supplies the
 * tracks that marker moves are worked out on.
 */
#include "app/history_pane/commands.hpp"

#include <utility>

#include "app/history_map/actions.hpp"
#include "app/history_pane.hpp"
#include "ui/kit/input.hpp"
#include "ui/kit/popover.hpp"
#include "ui/kit/theme.hpp"
#include "ui/window.hpp"
#include "zorl-common/utf.hpp"

namespace quenna_app::history_pane {
namespace {

namespace actions = history_map::actions;
using history_map::model::Places;
using ui::Length;

constexpr float kNamingWidth = 220;
constexpr int kOverlayPriority = 60;

// The action is default-constructed and carries no place: `run` finds the place in the open menu
// when the action comes back.
template <class A>
Entry entry_of(std::string label) {
  return Entry{std::move(label), std::make_shared<A>()};
}

// The field's Enter (plain or with the secondary key) and its loss of the keyboard commit.
void heard_the_name_field(HistoryPane& pane, const ui::Entity<ui::kit::InputState>& input,
                          const ui::kit::TextInputEvent& event, ui::Context<HistoryPane>& cx) {
  // An event counts only while its own field is the open one. One that arrives after the naming
  // ended, or from a field since replaced, is dropped here.
  if (!pane.naming || !(pane.naming->input == input)) return;
  if (event.kind == ui::kit::InputEventKind::PressEnter) {
    pane.commit_naming(cx);
    // Set for Enter and not for Blur: after Enter the pane asks for the keyboard back, while on a
    // blur the keyboard is already leaving the field for something else.
    pane.refocus = true;
  } else if (event.kind == ui::kit::InputEventKind::Blur) {
    pane.commit_naming(cx);
  }
}

// Where an overlay over the graph area goes: its left edge at the place's x, 14 px above the
// place on the trunk (its bottom edge there), else 14 px below.
ui::Div placed_over(ui::Div box, float x, float y, bool trunk, float area_height) {
  // `std::move` here only selects the rvalue form of the setters. Their results are dropped, so
  // this relies on them changing `box` in place, and `box` is still whole when returned.
  std::move(box).absolute().left(Length::px(x));
  if (trunk) {
    // `bottom` is measured up from the area's lower edge, so y has to be turned round. With a
    // height of 400 and y at 100 this gives 400 - (100 - 14) = 314, which puts the box's lower
    // edge 86 px from the top.
    std::move(box).bottom(Length::px(area_height - (y - kOverlayGap)));
  } else {
    std::move(box).top(Length::px(y + kOverlayGap));
  }
  return box;
}

// Escape: the pane's own binding, and the field's, which it leaves to the elements around it.
void add_naming_handlers(ui::Div& box, const ui::WeakEntity<HistoryPane>& self) {
  // Answers whether a naming was really stopped. A pane that no longer exists counts as false,
  // since the handlers hold it only weakly.
  auto stop = [self](ui::App& a) {
    return self
        .update(
            a, [](HistoryPane& pane, ui::Context<HistoryPane>& pc) { return pane.stop_naming(pc); })
        .value_or(false);
  };
  std::move(box)
      .on_action<actions::StopNaming>(
          [stop](const actions::StopNaming&, ui::Window&, ui::App& a) { (void)stop(a); })
      .on_action_when<ui::kit::InputEscape>(
          [stop](const ui::kit::InputEscape&, ui::Window&, ui::App& a) { return stop(a); });
}

}  // namespace

// A row about checkpoints is added in every case, so the separator after "Continue from here"
// never ends the menu. A real, current place with a named checkpoint and no path gives Continue,
// separator, Rename, Add.
std::vector<Entry> menu_entries(const At& at) {
  std::vector<Entry> out;
  if (at.real) {
    out.push_back(entry_of<actions::ContinueFromHere>("Continue from here"));
    out.push_back(Entry{});
  }
  if (!at.checkpoint) {
    out.push_back(entry_of<actions::AddACheckpoint>("Add a checkpoint\u2026"));
  } else {
    out.push_back(entry_of<actions::NameThisCheckpoint>(
        at.checkpoint->name ? "Rename this checkpoint\u2026" : "Name this checkpoint\u2026"));
    // A place that already has a checkpoint offers another only when it is the current one.
    if (at.current) out.push_back(entry_of<actions::AddACheckpoint>("Add a checkpoint\u2026"));
  }
  if (at.path) {
    out.push_back(entry_of<actions::NameThisPath>(at.path_name ? "Rename this path\u2026"
                                                               : "Name this path\u2026"));
  }
  return out;
}

std::vector<std::string> menu_words(const At& at) {
  std::vector<std::string> out;
  for (const Entry& entry : menu_entries(at)) {
    if (entry.label) out.push_back(*entry.label);
  }
  return out;
}

// Finds the target first and moves the marker only if there is one, so Back and On stop at the
// ends of a track and do not wrap round.
void HistoryPane::move_marker(MarkerMove move, ui::Context<HistoryPane>& cx) {
  const Painted& painted = *painted_cell;
  const std::vector<Places>& tracks = *painted.tracks;
  // The marker as drawn: a kept marker the new history no longer reaches is drawn at the
  // current place, and moves go from there.
  if (!painted.marker) return;
  const std::optional<PlaceIndex> from = PlaceIndex{painted.marker->track, painted.marker->index};
  // The marker's indexes are checked against the tracks before use: the track here, the place in
  // each case below.
  if (from->track >= tracks.size()) return;
  const std::size_t t = from->track;
  const std::size_t p = from->place;
  const std::vector<history_map::model::Place>& places = tracks[t].places;
  std::optional<PlaceIndex> to;
  switch (move) {
    case MarkerMove::Back:
      // `p > 0` comes first because the index is unsigned and p - 1 would wrap at 0. The second
      // test keeps a marker that lies past the end from naming a place that does not exist.
      if (p > 0 && p - 1 < places.size()) to = PlaceIndex{t, p - 1};
      break;
    case MarkerMove::On:
      if (p + 1 < places.size()) to = PlaceIndex{t, p + 1};
      break;
    case MarkerMove::CheckpointBack:
      // The test runs before the decrement, so from p = 3 the body sees 2, 1, 0 and the loop ends
      // without wrapping. The marker's own place is not looked at, and the `min` keeps a p past
      // the end within the places.
      for (std::size_t i = std::min(p, places.size()); i-- > 0;) {
        if (places[i].checkpoint) {
          to = PlaceIndex{t, i};
          break;
        }
      }
      break;
    case MarkerMove::CheckpointOn:
      for (std::size_t i = p + 1; i < places.size(); ++i) {
        if (places[i].checkpoint) {
          to = PlaceIndex{t, i};
          break;
        }
      }
      break;
    case MarkerMove::Up:
    case MarkerMove::Down:
      // Up and Down share one call; the last argument is true for Up.
      to = history_map::model::a_track(tracks, t, p, move == MarkerMove::Up);
      break;
  }
  if (to) put_the_marker(to->track, to->place, cx);
}

// The marker goes to the place first, so it has been moved even when `acting_on` gives nothing and
// no menu opens.
void HistoryPane::open_the_menu(std::size_t track, std::size_t place,
                                ui::Context<HistoryPane>& cx) {
  put_the_marker(track, place, cx);
  std::optional<At> at = history_map::model::acting_on(*painted_cell->tracks, track, place);
  if (!at) return;
  // Dropped before the popup takes the keyboard, so that the field's loss of it names nothing.
  naming.reset();
  ui::kit::PopupMenu popup;
  for (const Entry& entry : menu_entries(*at)) {
    if (entry.label) {
      popup.item(*entry.label, entry.action);
    } else {
      popup.separator();
    }
  }
  // The rows' actions are tied to the pane's focus, because their handlers are those
  // `add_action_handlers` puts on the pane's root.
  popup.action_context(focus);
  // The place is moved only now, after `menu_entries` has read it. The counter goes up before it
  // is used, so each menu gets a new serial, which also makes its element id in `render_overlays`
  // a new one.
  menu = Menu{std::move(*at), std::move(popup), ++menus_opened};
  cx.notify();
}

// Without an open menu there is no place to act on, so the action does nothing.
void HistoryPane::run(MenuCommand command, ui::Window& window, ui::Context<HistoryPane>& cx) {
  if (!menu) return;
  // A copy, because `menu` is reset below or in `begin_naming`, and its place would go with it.
  At at = menu->at.clone();
  switch (command) {
    case MenuCommand::Continue:
      menu.reset();
      cx.notify();
      cx.emit(Command{Command::ContinueFrom{std::move(at)}});
      break;
    case MenuCommand::NameThisCheckpoint:
      // `menu_entries` offers this row only for a checkpoint, but the handler on the root takes
      // the action wherever it was dispatched from, so the value is tested before it is read. The
      // menu then stays as it is.
      if (!at.checkpoint) return;
      begin_naming(Names{Names::Checkpoint{at.checkpoint->step}}, at.checkpoint->name.value_or(""),
                   "name this checkpoint", window, cx);
      break;
    case MenuCommand::AddACheckpoint:
      // The naming needs its own copy of the place: it outlives the menu, which `begin_naming`
      // closes.
      begin_naming(Names{Names::NewCheckpoint{std::make_unique<At>(std::move(at))}}, "",
                   "name this checkpoint", window, cx);
      break;
    case MenuCommand::NameThisPath:
      if (!at.path) return;
      begin_naming(Names{Names::Path{*at.path}}, at.path_name.value_or(""), "name this path",
                   window, cx);
      break;
  }
}

void HistoryPane::begin_naming(Names names, std::string text, std::string placeholder,
                               ui::Window& window, ui::Context<HistoryPane>& cx) {
  // The field stands where the menu was opened, else at the painted marker.
  float x = 0;
  // With neither a menu nor a painted marker the point stays at 0, 0 off the trunk, and the field
  // is shown 14 px below the area's top edge.
  float y = 0;
  bool trunk = false;
  if (menu) {
    // The point is read before the reset, which destroys it.
    x = menu->at.x;
    y = menu->at.y;
    trunk = menu->at.trunk;
    menu.reset();
    cx.notify();
  } else if (const auto& painted = painted_cell->marker) {
    x = painted->x;
    y = painted->y;
    trunk = painted->trunk;
  }
  ui::Entity<ui::kit::InputState> input =
      ui::kit::make_input(cx.app(), std::move(placeholder), std::move(text));
  // The name it opens with is selected whole, so that what is typed replaces it.
  input.update(cx.app(), [](ui::kit::InputState& field, ui::Context<ui::kit::InputState>&) {
    field.select_all();
  });
  ui::Subscription subscription =
      cx.subscribe<ui::kit::TextInputEvent>(input, &heard_the_name_field);
  ui::kit::focus_input(window, cx.app(), input);
  // Events of the new field count only from here on, since `heard_the_name_field` compares their
  // sender with `naming->input`.
  naming = Naming{std::move(names), std::move(input), std::move(subscription), x, y, trunk};
  cx.notify();
}

// Ends the naming and emits the trimmed text as the name. Text of nothing but white space becomes
// no name, which clears an existing checkpoint's name, adds a new checkpoint unnamed, and emits
// nothing for a path.
void HistoryPane::commit_naming(ui::Context<HistoryPane>& cx) {
  if (!naming) return;
  // Taken out first: the field's loss of the keyboard after this commits nothing more.
  Naming ending = std::move(*naming);
  naming.reset();
  const std::string typed(zorl_common::utf::trim_white_space(ending.input.read(cx.app()).text()));
  std::optional<std::string> name;
  if (!typed.empty()) name = typed;
  if (const auto* step = std::get_if<Names::Checkpoint>(&ending.names.target)) {
    cx.emit(Command{Command::NameCheckpoint{std::move(name), step->step}});
  } else if (auto* made = std::get_if<Names::NewCheckpoint>(&ending.names.target)) {
    cx.emit(Command{Command::AddCheckpoint{made->at->clone(), std::move(name)}});
  } else if (const auto* path = std::get_if<Names::Path>(&ending.names.target)) {
    // A path's name is never cleared from here.
    if (name) cx.emit(Command{Command::NamePath{std::move(*name), path->path}});
  }
  cx.notify();
}

// Nothing is emitted, so the typed text is lost. With `naming` gone, a later Blur from the field
// finds no match and commits nothing. The result tells the Escape handlers whether a field was
// open.
bool HistoryPane::stop_naming(ui::Context<HistoryPane>& cx) {
  if (!naming) return false;
  naming.reset();
  refocus = true;
  cx.notify();
  return true;
}

// Called late, through the `defer` in `render_overlays`: by then `run` may have closed the menu,
// or another may be open. A dismissal with serial 3 that finds serial 4 leaves it alone.
void HistoryPane::menu_dismissed(std::uint64_t serial, ui::Context<HistoryPane>& cx) {
  if (!menu || menu->serial != serial) return;
  menu.reset();
  cx.notify();
}

void HistoryPane::render_overlays(ui::Div& area, ui::Window&, ui::Context<HistoryPane>& cx) {
  ui::App& app = cx.app();
  const ui::kit::Theme& theme = ui::kit::theme(app);
  const float area_height = painted_cell->bounds.height;
  if (naming) {
    const ui::Hsla ring = theme.colors.foreground.with_alpha(0.1F);
    const ui::Hsla shade{0, 0, 0, 0.1F};
    ui::Div box =
        ui::div()
            .id("history-name")
            .w(Length::px(kNamingWidth))
            .p(Length::rems(0.25F))
            .bg(theme.colors.popover)
            .text_color(theme.colors.popover_foreground)
            .rounded(theme.radius)
            .shadow({{ring, {0, 0}, 0, 1}, {shade, {0, 4}, 3, -1}, {shade, {0, 2}, 2, -2}})
            .occlude()
            .key_context("History")
            .child(ui::kit::TextInput("history-name-input", naming->input));
    // Drawn above the frame, out of the pane's own element tree: the field's keys end here.
    add_naming_handlers(box, cx.weak_entity());
    std::move(area).child(
        ui::kit::overlay(ui::AnyElement(placed_over(std::move(box), naming->x, naming->y,
                                                    naming->trunk, area_height)),
                         std::nullopt, kOverlayPriority));
  }
  if (menu) {
    const ui::WeakEntity<HistoryPane> self = cx.weak_entity();
    // Copied by value, so that the dismissal names the menu drawn here and not whichever is open
    // when it runs.
    const std::uint64_t serial = menu->serial;
    // After the frame: a row's command, dispatched as the popup closes, still finds the menu.
    auto dismiss = [self, serial](ui::Window& w, ui::App&) {
      w.defer([self, serial](ui::Window&, ui::App& a) {
        (void)self.update(a, [serial](HistoryPane& pane, ui::Context<HistoryPane>& pc) {
          pane.menu_dismissed(serial, pc);
        });
      });
      w.refresh();
    };
    // The menu's own dismissal and a press outside share one callback. If both fire, the second
    // finds no matching menu and does nothing.
    ui::Div box = ui::kit::surface(app)
                      .p(Length::px(4))
                      .child(ui::kit::Menu("history-menu-" + std::to_string(serial), menu->popup)
                                 .autofocus()
                                 .on_dismiss(dismiss))
                      .child(ui::kit::press_outside_listener(dismiss));
    std::move(area).child(
        ui::kit::overlay(ui::AnyElement(placed_over(std::move(box), menu->at.x, menu->at.y,
                                                    menu->at.trunk, area_height)),
                         std::nullopt, kOverlayPriority));
  }
}

void HistoryPane::add_action_handlers(ui::Div& root, const ui::WeakEntity<HistoryPane>& self) {
  // The handlers take any action type, since only the captured `move` decides what happens; one
  // lambda thus serves all six marker keys.
  auto marker_key = [self](MarkerMove move) {
    return [self, move](const auto&, ui::Window&, ui::App& a) {
      (void)self.update(a, [move](HistoryPane& pane, ui::Context<HistoryPane>& pc) {
        pane.move_marker(move, pc);
      });
    };
  };
  // `w` is captured by reference in the inner callback, so `update` has to call it before
  // returning and must not keep it.
  auto menu_row = [self](MenuCommand command) {
    return [self, command](const auto&, ui::Window& w, ui::App& a) {
      (void)self.update(
          a, [&](HistoryPane& pane, ui::Context<HistoryPane>& pc) { pane.run(command, w, pc); });
    };
  };
  std::move(root)
      .on_action<actions::MarkerBack>(marker_key(MarkerMove::Back))
      .on_action<actions::MarkerOn>(marker_key(MarkerMove::On))
      .on_action<actions::MarkerCheckpointBack>(marker_key(MarkerMove::CheckpointBack))
      .on_action<actions::MarkerCheckpointOn>(marker_key(MarkerMove::CheckpointOn))
      .on_action<actions::MarkerUp>(marker_key(MarkerMove::Up))
      .on_action<actions::MarkerDown>(marker_key(MarkerMove::Down))
      .on_action<actions::NameThisPath>(menu_row(MenuCommand::NameThisPath))
      .on_action<actions::NameThisCheckpoint>(menu_row(MenuCommand::NameThisCheckpoint))
      .on_action<actions::AddACheckpoint>(menu_row(MenuCommand::AddACheckpoint))
      .on_action<actions::ContinueFromHere>(menu_row(MenuCommand::Continue));
  // The root needs the naming handlers as well as the field's box, because the box is drawn
  // outside the root's element tree and its keys do not pass through here.
  add_naming_handlers(root, self);
}

}  // namespace quenna_app::history_pane
