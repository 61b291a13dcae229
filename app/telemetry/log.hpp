#pragma once

// "telemetry.log": every report the server accepted, one compact JSON line each with its
// line feed, oldest first, for the writer to read what was sent. Reports of days more than
// 90 days before today leave it at the next rewrite.

#include <filesystem>
#include <string>
#include <string_view>

#include "app/telemetry/tally.hpp"

namespace quenna_app::telemetry::log {

// The log's new text: `old`'s lines (a line ends at a line feed, a carriage return before
// it belongs to the ending), without blank lines and without reports whose "day" is before
// `today` minus 90 days, each followed by a line feed; then `report` and a line feed.
std::string rewritten(std::string_view old, std::string_view report, Date today);

// Rewrites the log at `path` with `report` appended, creating its folders; errors are
// ignored.
void append(const std::filesystem::path& path, std::string_view report, Date today);

}  // namespace quenna_app::telemetry::log
