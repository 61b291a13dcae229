/*
 * Builds one flat list of key bindings for a window by filling small tables and emptying them into
 * `out` in turn. `key_texts` is the hook given to the tables: it parses a text, asks the platform
 * for the keystrokes to use, and hands back texts to bind. Bindings made directly with
 * `KeyBinding::make` skip that step and keep their text as written here.
 */
#include "app/shell/keyboard.hpp"

#include <utility>

#include "app/export_pane.hpp"
#include "app/history_map/actions.hpp"
#include "app/menus/actions.hpp"
#include "app/outline.hpp"
#include "app/platform/host.hpp"
#include "ui/keystroke.hpp"

namespace quenna_app::shell::keyboard {
namespace {

// Takes the table's bindings by value so that they can be moved over, and keeps their order.
void append_table(std::vector<ui::KeyBinding>& out, std::vector<ui::KeyBinding> more) {
  for (ui::KeyBinding& binding : more) out.push_back(std::move(binding));
}

}  // namespace

std::vector<std::string> key_texts(std::string_view text) {
  auto parsed = ui::Keystroke::parse(text);
  // A text that does not parse is bound as written, where the binding stops on it.
  if (!parsed) return {std::string(text)};
  const std::vector<ui::Keystroke> mapped = platform::host::keys(*parsed);
  // Keystrokes are compared, not texts, so a different spelling of the same keystroke counts as
  // unchanged. If the platform gives two keystrokes, both are bound even when the first equals the
  // original.
  if (mapped.size() == 1 && mapped.front() == *parsed) return {std::string(text)};
  std::vector<std::string> texts;
  texts.reserve(mapped.size());
  for (const ui::Keystroke& keystroke : mapped) texts.push_back(keystroke.text());
  return texts;
}

std::vector<ui::KeyBinding> bindings() {
  namespace m = quenna_app::menus;
  namespace h = quenna_app::history_map::actions;
  namespace o = quenna_app::outline;
  std::vector<ui::KeyBinding> out;

  ui::KeyTable focus(key_texts);
  focus.bind("secondary-1", m::FocusOutline{});
  focus.bind("secondary-2", m::FocusQuenna{});
  focus.bind("secondary-3", m::FocusHistory{});
  focus.bind("secondary-4", m::FocusComments{});
  focus.bind("secondary-5", m::FocusExportAll{});
  append_table(out, focus.take());

  // Needs the outline's context: without it this escape would also apply on the page and in the
  // other panes.
  out.push_back(ui::KeyBinding::make("escape", m::FocusQuenna{}, "Outline"));

  ui::KeyTable window(key_texts);
  window.bind("f10", m::OpenApplicationMenu{});
  window.bind("ctrl-cmd-s", m::ToggleOutline{});
  window.bind("secondary-f", m::Find{});
  window.bind("cmd-alt-f", m::FindAndReplace{});
  window.bind("cmd-g", m::FindNext{});
  window.bind("cmd-shift-g", m::FindPrevious{});
  window.bind("secondary-e", m::UseSelectionForFind{});
  append_table(out, window.take());

  constexpr std::string_view kOutline = "Outline";
  out.push_back(ui::KeyBinding::make("up", o::SelectUp{}, kOutline));
  out.push_back(ui::KeyBinding::make("down", o::SelectDown{}, kOutline));
  out.push_back(ui::KeyBinding::make("left", o::SelectLeft{}, kOutline));
  out.push_back(ui::KeyBinding::make("right", o::SelectRight{}, kOutline));
  out.push_back(ui::KeyBinding::make("enter", o::ActivateRow{}, kOutline));
  out.push_back(ui::KeyBinding::make("space", o::ActivateInPlace{}, kOutline));

  // The context is given to the table once and holds for the seven bindings below.
  ui::KeyTable history(key_texts, std::string("History"));
  history.bind("left", h::MarkerBack{});
  history.bind("right", h::MarkerOn{});
  history.bind("alt-left", h::MarkerCheckpointBack{});
  history.bind("alt-right", h::MarkerCheckpointOn{});
  history.bind("up", h::MarkerUp{});
  history.bind("down", h::MarkerDown{});
  history.bind("escape", h::StopNaming{});
  append_table(out, history.take());

  append_table(out, export_pane::key_bindings());
  return out;
}

}  // namespace quenna_app::shell::keyboard
