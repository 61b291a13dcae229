#pragma once

// The scripted run's scenario for version codes: the code at the end of an exported file's
// name leads the writer back to the takes of that export. On a small fixture of two adjacent
// choice points it writes a sentence, works out the name an export of the version showing
// every second take would carry, writes on, and then uses the "Select Takes from Code" sheet
// three ways: opened by its command and dismissed, given a well-formed code that names no
// step, and given the exported name, which it selects. The transcript says what the sheet
// reported each time, that the page came back to the export on a branch forked from the
// export step while the head of the path written on stayed where it was, and that writing
// afterwards lands on that branch.
//
// The pure pieces (the export, the heads of paths, the lines) are apart from the driver, which
// reads the window in single updates and waits only in the pacing kit's ticks and shots.
// Runs on the UI thread inside the drive task.

#include <optional>
#include <string>
#include <string_view>

#include "app/tour/input.hpp"
#include "core/checkpoint.hpp"
#include "core/node.hpp"
#include "core/versions/code.hpp"
#include "core/versions/shape.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/windows.hpp"

namespace quenna_app::shell {
class Shell;
}  // namespace quenna_app::shell

namespace quenna_app::shell::select_from_code {
struct Check;
class CodeSheet;
}  // namespace quenna_app::shell::select_from_code

namespace quenna_app::tour::select_from_code {

using CodeSheet = quenna_app::shell::select_from_code::CodeSheet;
using quenna::checkpoint::History;
using quenna::checkpoint::PathId;
using quenna::checkpoint::StepId;
using quenna::versions::code::VersionCode;

// The stem of the exported file's name.
inline constexpr std::string_view kStem = "The Night Ferry";
// A well-formed code of time 1 ms and number 0, which names no step of a document written now.
inline constexpr std::string_view kUnknownName = "The Night Ferry 000000000001-0.docx";
// The line of a page with no step, or a version that cannot be numbered.
inline constexpr std::string_view kNoStep = "drive: code   the quenna has no step to export at\n";

// The version the scenario exports: each choice point of `root` (nested ones too) with two
// takes or more shows its second take; one with fewer is left out and counts as its first.
quenna::versions::shape::Configuration exported_configuration(const quenna::node::Node& root);

// An export: the step it was made at and its version code.
struct Export {
  StepId step;
  VersionCode code;
};
// The export of `exported_configuration(root)` at the history's current step; none without a
// current step or when `root` cannot be numbered.
std::optional<Export> export_at(const History& history, const quenna::node::Node& root);
// "The Night Ferry {code}.docx".
std::string exported_name(const VersionCode& code);

// The head of `path`: its head step when it has steps; else the step it was forked from, when
// the path and that step are in the history; else none.
std::optional<StepId> head_of(const History& history, const PathId& path);
// Whether the path the history is on was forked from `step`.
bool on_a_branch_from(const History& history, const StepId& step);

// "drive: code   {label} · the sheet is open: {open}".
std::string sheet_line(std::string_view label, bool open);
// "drive: code   {label} · Select enabled: {found} · {Some(said) or None}": the description
// of a version found, the problem with the field's text, none for an empty field.
std::string check_line(std::string_view label,
                       const quenna_app::shell::select_from_code::Check& check);

// Puts a plain caret at the end of the page, out of any take column, with no marked text or
// remembered column, gives the page the window's focus, then types `text` there. The typing
// is tried even when the window could not be updated.
void write_at_the_end(const ui::AsyncApp& async, const input::View& canvas,
                      const ui::WindowHandle& window, std::string_view text);
// Prints `sheet_line` with whether the window shows a sheet; false when it cannot be asked.
void say_the_sheet(std::string_view label, const ui::WindowHandle& window,
                   const ui::AsyncApp& async);
// Prints `check_line` for the sheet's check as it stands.
void say_the_check(std::string_view label, const ui::Entity<CodeSheet>& sheet,
                   const ui::AsyncApp& async);

// The scenario. It leaves the window on its fixture, on the new branch, with no sheet open;
// the fixture's file is removed.
ui::Task<void> select_from_code(ui::Duration pace, ui::Entity<quenna_app::shell::Shell> shell,
                                ui::WindowHandle window, ui::AsyncApp async, bool screenshot);

}  // namespace quenna_app::tour::select_from_code
