#pragma once

// Exporting one version of a window's document: Export To (one file in a chosen format,
// through the save panel), Copy as Markdown, and the export the scripted run makes without a
// panel. What is exported is the page's document under the takes it shows; the name offered
// for it ends in the version code of that version, "{stem} {code}.{extension}", so that the
// code can later select those takes again.
//
// The `Shell` operations are declared with the shell (app/shell.hpp: `export_name`,
// `export_to`, `export_to_path`, `write_export`, `copy_markdown`, `export_in_drive`) and
// defined in exporting.cpp; the pieces they rest on are here.
//
// The file's bytes are made when the command is given, together with the name, so that the
// code in the name always names what the file holds, whatever changes while the panel is
// open. Every export is written atomically (core/atomic_file): a failed write leaves the old
// file whole.
//
// Runs on the UI thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/telemetry/counting.hpp"
#include "core/export.hpp"

namespace quenna_app::shell::exporting {

// The usage counter of a one-file export in `format`: "export.markdown", "export.text" or
// "export.word" (8 plus the format's value).
telemetry::counting::UsageEvent counter_of(quenna::export_::Format format);

// The scripted run's export lines, each with its line feed: "drive: export to {name} landed
// {written} · {size} bytes" with the name quoted and escaped, and "drive: export no code:
// {why}" for a version that has no name.
std::string landed_line(std::string_view name, bool written, std::uintmax_t size);
std::string no_code_line(std::string_view why);

}  // namespace quenna_app::shell::exporting
