#pragma once

// The application's own actions: the commands of the menus and of a document window, in the
// namespace "quenna_app". Every one is a unit action but `ExportTo` and `ExportAll`, which
// carry an export format and are made only by code: building them from key-binding data
// fails. The outline's, the Export All list's, the history pane's and the settings window's
// actions live with those parts.

#include <string_view>

#include "core/export.hpp"
#include "ui/action.hpp"

namespace quenna_app::menus {

// Document commands, handled by the window in front.
UI_UNIT_ACTION(NewQuenna, "quenna_app::NewQuenna");
UI_UNIT_ACTION(Open, "quenna_app::Open");
UI_UNIT_ACTION(OpenShared, "quenna_app::OpenShared");
UI_UNIT_ACTION(ShareQuenna, "quenna_app::ShareQuenna");
UI_UNIT_ACTION(Save, "quenna_app::Save");
UI_UNIT_ACTION(SaveAs, "quenna_app::SaveAs");
// Closes the window that holds the keyboard.
UI_UNIT_ACTION(CloseWindow, "quenna_app::CloseWindow");
UI_UNIT_ACTION(CopyMarkdown, "quenna_app::CopyMarkdown");
UI_UNIT_ACTION(ToggleSpellcheck, "quenna_app::ToggleSpellcheck");

// Writes the document as it reads to one file of `format`, through the save panel.
struct ExportTo final : ui::ActionOf<ExportTo> {
  static constexpr std::string_view kName = "quenna_app::ExportTo";
  quenna::export_::Format format = quenna::export_::Format::Markdown;
  ExportTo() = default;
  explicit ExportTo(quenna::export_::Format f) : format(f) {}
  friend bool operator==(const ExportTo& a, const ExportTo& b) { return a.format == b.format; }
};

// Opens the Export All pane with `format` chosen.
struct ExportAll final : ui::ActionOf<ExportAll> {
  static constexpr std::string_view kName = "quenna_app::ExportAll";
  quenna::export_::Format format = quenna::export_::Format::Markdown;
  ExportAll() = default;
  explicit ExportAll(quenna::export_::Format f) : format(f) {}
  friend bool operator==(const ExportAll& a, const ExportAll& b) { return a.format == b.format; }
};

// Window operations of the window in front.
UI_UNIT_ACTION(Minimize, "quenna_app::Minimize");
UI_UNIT_ACTION(Zoom, "quenna_app::Zoom");

// Application commands, heard also with no window open.
UI_UNIT_ACTION(About, "quenna_app::About");
UI_UNIT_ACTION(CheckForUpdates, "quenna_app::CheckForUpdates");
UI_UNIT_ACTION(Hide, "quenna_app::Hide");
UI_UNIT_ACTION(HideOthers, "quenna_app::HideOthers");
UI_UNIT_ACTION(ShowAll, "quenna_app::ShowAll");
UI_UNIT_ACTION(BringAllToFront, "quenna_app::BringAllToFront");
UI_UNIT_ACTION(Quit, "quenna_app::Quit");
UI_UNIT_ACTION(EmailUs, "quenna_app::EmailUs");
UI_UNIT_ACTION(OpenDocs, "quenna_app::OpenDocs");

// Window commands, handled by the root element of the window that holds the keyboard.
UI_UNIT_ACTION(Find, "quenna_app::Find");
UI_UNIT_ACTION(FindAndReplace, "quenna_app::FindAndReplace");
UI_UNIT_ACTION(FindNext, "quenna_app::FindNext");
UI_UNIT_ACTION(FindPrevious, "quenna_app::FindPrevious");
UI_UNIT_ACTION(UseSelectionForFind, "quenna_app::UseSelectionForFind");
UI_UNIT_ACTION(FocusOutline, "quenna_app::FocusOutline");
UI_UNIT_ACTION(FocusQuenna, "quenna_app::FocusQuenna");
UI_UNIT_ACTION(FocusHistory, "quenna_app::FocusHistory");
UI_UNIT_ACTION(FocusComments, "quenna_app::FocusComments");
UI_UNIT_ACTION(FocusExportAll, "quenna_app::FocusExportAll");
UI_UNIT_ACTION(ToggleOutline, "quenna_app::ToggleOutline");
UI_UNIT_ACTION(ToggleHistory, "quenna_app::ToggleHistory");
UI_UNIT_ACTION(ToggleComments, "quenna_app::ToggleComments");
UI_UNIT_ACTION(ToggleExportAll, "quenna_app::ToggleExportAll");
UI_UNIT_ACTION(OpenAnotherWindow, "quenna_app::OpenAnotherWindow");
UI_UNIT_ACTION(OpenApplicationMenu, "quenna_app::OpenApplicationMenu");
UI_UNIT_ACTION(SelectTakesFromCode, "quenna_app::SelectTakesFromCode");

// Adds the actions above to `registry`; names it holds already are left as they are.
void register_actions(ui::ActionRegistry& registry);

}  // namespace quenna_app::menus
