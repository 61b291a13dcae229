#pragma once

// The window's history pane: the history map (app/history_graph) under a band of view
// controls, and the map's view state — the layout (the overview, or a time line at one of five
// levels), each view's scroll and one-shot follow request, the overview's zoom, the marker on a
// past step, the hovered checkpoint and a pan in progress. The pane never changes the history:
// it tells the window shell where the marker moved (`Moved`), hands band buttons back through it
// (`BandCommand`) and asks it to continue, name and add checkpoints (`Command`).
//
// Marker moves, menus and the follow button read what the graph last painted (`Painted`), never
// a layout of their own. An entity of the UI toolkit; everything runs on the UI thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/history_graph.hpp"
#include "app/history_map/model.hpp"
#include "app/history_pane/commands.hpp"
#include "core/checkpoint.hpp"
#include "core/collaboration/version.hpp"
#include "core/history/tree.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/focus.hpp"
#include "ui/kit/select.hpp"
#include "ui/platform.hpp"
#include "ui/window.hpp"

namespace quenna_app::history_pane {

using history_graph::Painted;
using history_map::model::Level;
using history_map::model::PlaceIndex;
using quenna::history::tree::Source;

// The marker moved: the version of the place it stands on, and whether that place is the
// current one.
struct Moved {
  quenna::collaboration::version::Version version;
  bool present = false;
};

// A band button, handed back to the pane by the window shell: 0 Now, 1 Centre, 2 Fit, 3 zoom
// in, 4 zoom out, 5 Return to now (as Now; the shell then gives the keyboard to the page).
struct BandCommand {
  std::uint8_t byte = 0;
};
inline constexpr std::uint8_t kReturnToNow = 5;
using MapCommand = BandCommand;

// Which way a marker key moves the marker.
enum class MarkerMove : std::uint8_t { Back, On, CheckpointBack, CheckpointOn, Up, Down };

// Which menu command.
enum class MenuCommand : std::uint8_t {
  NameThisPath,
  NameThisCheckpoint,
  AddACheckpoint,
  Continue
};

inline constexpr float kMinZoom = 0.25F;
inline constexpr float kMaxZoom = 8;

struct HistoryPane;

// The label of a band button: the text at size 11, line height 14.
ui::AnyElement band_words(std::string label);
// A band button with its element id and label, 24 px tall with 10 px either side of the label,
// emitting `BandCommand` `value` when clicked.
ui::AnyElement command(const ui::WeakEntity<HistoryPane>& self, std::string id, std::string label,
                       std::uint8_t value);

struct HistoryPane {
  // The level select's texts and the chosen one.
  std::vector<std::string> levels;
  std::size_t chosen = 1;
  ui::FocusHandle focus = ui::FocusHandle::create();
  // The history tree drawn, and how many were given.
  std::shared_ptr<const Source> source;
  std::size_t sources = 0;
  // The source's path chains, counted when it is given: the shell sizes the pane every frame.
  std::size_t chains = 1;
  // Each view's follow request (0 none, 1 centre on the marker, 2 fit) and scroll; view 0 is
  // the overview, 1 + level the time line at that level.
  std::vector<std::uint8_t> placements = std::vector<std::uint8_t>(6, 2);
  std::array<float, 6> scrolls{};
  // The view shown (`scroll_at`), kept as the layout and level change.
  std::size_t view = 0;
  std::uint8_t layout = 0;  // 0 overview, 1 time line
  float zoom = 1;
  float wheel = 0;  // wheel distance towards the next level step
  std::optional<PlaceIndex> marker;
  std::optional<quenna::checkpoint::StepId> hovered;
  bool dragging = false;
  float last_x = 0;
  bool hand = false;   // Space held: a left drag pans
  bool moved = false;  // the writer moved the view away from where it was put
  // What the graph last painted; the graph writes it at the end of its paint.
  std::shared_ptr<Painted> painted_cell = std::make_shared<Painted>();
  std::optional<Menu> menu;
  std::optional<Naming> naming;
  // A naming ended by Enter or Escape hands the keyboard back to the pane at its next frame.
  bool refocus = false;
  std::uint64_t menus_opened = 0;
  // The level select, made with the pane's first frame.
  std::optional<ui::Entity<ui::kit::SelectState>> level_select;
  ui::Subscription level_watch;
  // How many times the marker was dropped.
  std::size_t markers_dropped = 0;

  // A pane in the overview, zoom 1, every view asking for a fit, "Day" chosen.
  static HistoryPane make();

  // The level of the select: "Hour" 0, "Week" 2, "Month" 3, "Year" 4, anything else `Day`.
  Level level() const;
  // The current view: 0 in the overview, 1 + the level in the time line.
  std::size_t scroll_at() const;
  // The height that shows every track of `source` (one without a source).
  static float fits(const Source* source, bool timeline);
  float fits() const;
  // A copy of what the graph last painted.
  Painted painted() const;

  // Shows `source`: as the first history of a newly shown document (`first`: marker, hover,
  // menu and naming dropped, every view fitted), or as a new history of the same one.
  void show(Source source, bool first, ui::Context<HistoryPane>& cx);
  // Gives the pane the keyboard, fitting the current view when asked.
  void take_the_keyboard(bool fit, ui::Window& window, ui::Context<HistoryPane>& cx);
  // Lets go of the marker, which follows the current place again; tells nobody.
  void drop_the_marker(ui::Context<HistoryPane>& cx);
  // Puts the marker on a painted place and tells the shell; nothing when it stands there.
  void put_the_marker(std::size_t track, std::size_t place, ui::Context<HistoryPane>& cx);
  // Carries out a band button the shell handed back.
  void handle(BandCommand command, ui::Context<HistoryPane>& cx);

  // The graph's pointer input. x values are the element's own.
  void start_pan(float x, ui::Context<HistoryPane>& cx);
  void continue_pan(float x, ui::Context<HistoryPane>& cx);
  void end_pan(ui::Context<HistoryPane>& cx);
  void shift_view(float shift, ui::Context<HistoryPane>& cx);
  void zoom_overview(float shift, float x, ui::Context<HistoryPane>& cx);
  void pinch_overview(float delta, float x, ui::Context<HistoryPane>& cx);
  void step_level(const ui::ScrollWheelEvent& wheel, ui::Context<HistoryPane>& cx);
  void set_hovered(std::optional<quenna::checkpoint::StepId> step, ui::Context<HistoryPane>& cx);
  void store_follow(float scroll, ui::Context<HistoryPane>& cx);

  // For the scripted run: shifts the current view by `d`; by 80 px towards the start; chooses
  // the layout; chooses a level.
  void shift_by(float d, float map_width, float element_width, ui::Context<HistoryPane>& cx);
  void shift_towards_start(ui::Context<HistoryPane>& cx);
  void set_layout(std::uint8_t value, ui::Context<HistoryPane>& cx);
  void choose_level(Level level, ui::Context<HistoryPane>& cx);

  // Space held over the pane, let go, and the keyboard leaving the pane.
  void space_down(ui::Context<HistoryPane>& cx);
  void space_up(ui::Context<HistoryPane>& cx);
  void keyboard_left(ui::Context<HistoryPane>& cx);

  // Whether "Return to now" shows: the graph has painted and the view was moved or the marker
  // stands off the current place.
  bool follow_shown() const;

  // Marker keys (app/history_pane/commands.cpp).
  void move_marker(MarkerMove move, ui::Context<HistoryPane>& cx);
  // Opens the context menu on a painted place.
  void open_the_menu(std::size_t track, std::size_t place, ui::Context<HistoryPane>& cx);
  // A menu row's command; nothing without an open menu.
  void run(MenuCommand command, ui::Window& window, ui::Context<HistoryPane>& cx);
  // Opens the naming field for `names` with its text and placeholder.
  void begin_naming(Names names, std::string text, std::string placeholder, ui::Window& window,
                    ui::Context<HistoryPane>& cx);
  // Ends the naming, telling the shell the trimmed name; nothing without one.
  void commit_naming(ui::Context<HistoryPane>& cx);
  // Ends the naming with nothing named; answers whether one was open.
  bool stop_naming(ui::Context<HistoryPane>& cx);
  // The popup of the menu `serial` went away.
  void menu_dismissed(std::uint64_t serial, ui::Context<HistoryPane>& cx);

  ui::AnyElement render(ui::Window& window, ui::Context<HistoryPane>& cx);

 private:
  void rezoom(float next, float anchor, ui::Context<HistoryPane>& cx);
  void clamp_scroll();
  bool marker_on_current() const;
  void set_level(Level level, ui::Context<HistoryPane>& cx, bool tell_select = true);
  // The naming field and the menu over the graph area (app/history_pane/commands.cpp).
  void render_overlays(ui::Div& area, ui::Window& window, ui::Context<HistoryPane>& cx);
  static void add_action_handlers(ui::Div& root, const ui::WeakEntity<HistoryPane>& self);
  void keep_view();
};

}  // namespace quenna_app::history_pane
