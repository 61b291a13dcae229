#pragma once

// The Export All pane: the checklist of the document's takes, the number of files the checked
// ones make, and the job that writes one file per version into a new folder. The pane is an
// entity of the window's shell; it reads the window's page (`canvas`), changes nothing in the
// document, and tells the shell what it cannot do itself through `ExportPaneEvent`s.
//
// Everything but the body of a writing job runs on the UI thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/export_pane/checklist.hpp"
#include "app/export_pane/writing.hpp"
#include "core/export.hpp"
#include "core/natural.hpp"
#include "core/ulid.hpp"
#include "ui/action.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/focus.hpp"
#include "ui/keymap.hpp"
#include "ui/kit/select.hpp"
#include "ui/window.hpp"

namespace quenna_canvas::document {
class DocumentView;
}  // namespace quenna_canvas::document

namespace quenna_app {

// The checklist's keys.
UI_UNIT_ACTION(RowUp, "quenna_app::RowUp");
UI_UNIT_ACTION(RowDown, "quenna_app::RowDown");
UI_UNIT_ACTION(ShowRow, "quenna_app::ShowRow");
UI_UNIT_ACTION(CheckRow, "quenna_app::CheckRow");

}  // namespace quenna_app

namespace quenna_app::export_pane {

using checklist::Checklist;
using checklist::Item;
using quenna::export_::Format;

// What the pane tells the shell.
struct ExportPaneEvent {
  // The go button was pressed while no job runs: export at the history's current step.
  struct Go {
    friend bool operator==(const Go&, const Go&) = default;
  };
  // A job's message, for the status line.
  struct Said {
    std::string text;
    friend bool operator==(const Said&, const Said&) = default;
  };
  // The close button was pressed while no job runs.
  struct Close {
    friend bool operator==(const Close&, const Close&) = default;
  };
  std::variant<Go, Said, Close> value;
  friend bool operator==(const ExportPaneEvent&, const ExportPaneEvent&) = default;
};

// The export job in progress.
struct Running {
  std::filesystem::path folder;  // the export folder made for it
  quenna::Natural total;         // versions it will write
  std::uint64_t job = 0;         // its number: `jobs` after it was counted
  std::uint64_t written = 0;     // files written by the rounds finished so far
  bool cancelled = false;
  bool slow = false;  // still running 500 ms after its start: the progress shows
  Format format = Format::Markdown;
};

// The formats in the order of the select.
inline constexpr std::string_view kFormatTexts[] = {"Markdown", "Text", "Word (.docx)"};

struct ExportPane {
  Checklist checklist;
  std::filesystem::path parent = ".";  // where the export folder is made
  std::string name;                    // the export folder's name and every file's stem
  std::filesystem::path destination = ".";
  std::optional<Running> running;
  std::optional<quenna::Natural> count;  // files the checked takes make; none: cannot number
  ui::FocusHandle focus = ui::FocusHandle::create();
  ui::FocusHandle list_focus = ui::FocusHandle::create();
  // The checklist's scroll; the line the keyboard moved to is brought into view after the next
  // frame when `wants_scroll`.
  ui::ScrollHandle list_scroll;
  bool wants_scroll = false;
  std::optional<std::string> selected;  // key of the line the keyboard is on
  ui::WeakEntity<quenna_canvas::document::DocumentView> canvas;
  // Made with the first `hear`, where the pane has its context.
  ui::Entity<ui::kit::SelectState> format_select;
  std::uint64_t jobs = 0;
  unsigned threads = 4;  // jobs per round
  unsigned batch = 32;   // versions per job
  ui::Subscription subscription;
  // How files are written; tests put a failing writer here.
  writing::WriteFile writer = writing::atomic_writer();
  // The home folder the destination is shown relative to; none when unknown.
  std::optional<std::filesystem::path> home;
  std::vector<ui::Subscription> subscriptions;
  // Whether the shell showed the pane (`show`) or a frame drew it. A pane off screen does no
  // work when the page changes: its lines are only marked `stale`, and read again when it is
  // shown or drawn.
  bool shown = false;
  bool stale = false;
  // Alive while the last frame drawn holds the pane; none until a frame draws it after it was
  // shown.
  std::optional<std::weak_ptr<void>> drawn;
  // How many times the lines were read again after a change of the page.
  std::size_t rebuilds = 0;

  // A pane handing `threads` jobs to each round (at least 1).
  static ExportPane make(unsigned threads);

  // Takes `page` as the canvas: subscribes to it, rebuilds the lines with every take checked
  // and recounts. Used when the pane is made and when the window switches sessions.
  void hear(const ui::Entity<quenna_canvas::document::DocumentView>& page,
            ui::Context<ExportPane>& cx);
  // The shell shows the pane over `folder` for the document stem `stem`.
  void show(std::filesystem::path folder, std::string stem, ui::Context<ExportPane>& cx);
  // The document's file changed its stem: a new name and destination, even while a job runs.
  void set_stem(std::string stem, ui::Context<ExportPane>& cx);
  // Chooses `format` in the select.
  void choose_format(Format format, ui::Context<ExportPane>& cx);
  // The chosen format; Markdown when nothing (known) is chosen.
  Format format(const ui::App& app) const;

  // Checklist operations.
  void set_checked(const quenna::Ulid& take, bool checked, ui::Context<ExportPane>& cx);
  void recount(ui::Context<ExportPane>& cx);
  void select_all(ui::Context<ExportPane>& cx);
  void rebuild(ui::Context<ExportPane>& cx);
  // The same without a redraw, for the pane's own render.
  void read_lines(ui::Context<ExportPane>& cx);
  // Whether the pane is on screen: shown, and held by the last frame drawn once one drew it.
  bool on_screen() const;
  // The page changed: the lines are read again when the pane is on screen, else marked stale.
  void page_changed(ui::Context<ExportPane>& cx);

  // Keys and selection.
  std::vector<const Item*> stops() const;
  void step(std::ptrdiff_t delta, ui::Context<ExportPane>& cx);
  void reveal(const quenna::Ulid& choice, ui::Context<ExportPane>& cx);
  void take_the_keyboard(ui::Window& window, ui::Context<ExportPane>& cx);
  void check_row(ui::Context<ExportPane>& cx);
  void show_row(ui::Context<ExportPane>& cx);
  // Scrolls the checklist so that the selected line shows whole; `top_pad` is the list's top
  // padding in pixels. Lines are one height, so a line not built is placed all the same.
  void scroll_to_selected(float top_pad, ui::Window& window) const;

  // Buttons.
  void press_close(ui::Context<ExportPane>& cx);
  void press_go(ui::Context<ExportPane>& cx);
  void cancel(ui::Context<ExportPane>& cx);

  // Starts writing every version at step `step`, when no job runs.
  void export_(const quenna::Ulid& step, ui::Context<ExportPane>& cx);
  // Opens the folder panel; its answer sets `parent` and `destination`.
  void choose_the_parent(ui::Context<ExportPane>& cx);

  ui::AnyElement render(ui::Window& window, ui::Context<ExportPane>& cx);
};

// Subscribes `cx`'s pane to `canvas`'s view events: a change rebuilds the checklist.
ui::Subscription hear(const ui::Entity<quenna_canvas::document::DocumentView>& canvas,
                      ui::Context<ExportPane>& cx);

// Processors the operating system reports online; 4 when it reports none or cannot say.
unsigned processors_online();

// Adds the checklist's actions, with their descriptions, to the registry.
void register_actions(ui::ActionRegistry& registry);
// The checklist's default keys, in the key context "ExportAllList".
std::vector<ui::KeyBinding> key_bindings();

}  // namespace quenna_app::export_pane
