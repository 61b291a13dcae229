/*
 * Fills an action registry with the menu and window commands, passing every registration through
 * one check by name, so a second call changes nothing. Unit actions go in by type list; the two
 * that carry a format are added singly, with help text.
 */
#include "app/menus/actions.hpp"

#include <utility>

namespace quenna_app::menus {
namespace {

// The space after each \xB8 ends the hex escape; without it the "E" or "a" that follows would be
// read as a further hex digit.
constexpr std::string_view kExportToHelp =
    "File \xE2\x96\xB8 Export To \xE2\x96\xB8 a format: the quenna as it reads, written to one\n"
    "file through the save dialog (decision 014).";
constexpr std::string_view kExportAllHelp =
    "File \xE2\x96\xB8 Export All To \xE2\x96\xB8 a format: the Export All pane, opened with "
    "that\nformat chosen (decision 014).";

void add_app_action(ui::ActionRegistry& registry, ui::ActionRegistration registration) {
  if (registry.find(registration.name) != nullptr) return;
  registry.add(std::move(registration));
}

// The comma fold runs left to right, so actions are registered in the order listed.
template <class... A>
void add_app_units(ui::ActionRegistry& registry) {
  (add_app_action(registry, ui::unit_action<A>()), ...);
}

}  // namespace

void register_actions(ui::ActionRegistry& registry) {
  add_app_units<NewQuenna, Open, OpenShared, ShareQuenna, Save, SaveAs, CloseWindow>(registry);
  add_app_action(registry, ui::code_only_action<ExportTo>(std::string(kExportToHelp)));
  add_app_action(registry, ui::code_only_action<ExportAll>(std::string(kExportAllHelp)));
  add_app_units<CopyMarkdown, ToggleSpellcheck, Minimize, Zoom, About, CheckForUpdates, Hide,
                HideOthers, ShowAll, BringAllToFront, Quit, EmailUs, OpenDocs>(registry);
  add_app_units<Find, FindAndReplace, FindNext, FindPrevious, UseSelectionForFind, FocusOutline,
                FocusQuenna, FocusHistory, FocusComments, FocusExportAll, ToggleOutline,
                ToggleHistory, ToggleComments, ToggleExportAll, OpenAnotherWindow,
                OpenApplicationMenu, SelectTakesFromCode>(registry);
}

}  // namespace quenna_app::menus
