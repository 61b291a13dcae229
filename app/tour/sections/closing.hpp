#pragma once

// The scripted run's last inline steps, between the closing scenarios: the menus the outline's
// rows offer; the folded outline; the document file saved at the start read back from disk and
// compared with the page, with the count of installed menus, and then deleted; and, before the
// close-button scenario, any sheet dismissed and the copied examples removed.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "app/outline/rows.hpp"
#include "app/tour/sections/state.hpp"
#include "ui/executor.hpp"

namespace quenna_app::tour::sections::closing {

using run::steps::State;

// 19: a tick, then the menus of the outline's first take, variant and paragraph rows.
ui::Task<bool> row_menus(State& s);
// 20: a tick, then the outline as it stands after folding.
ui::Task<bool> folded(State& s);
// 21: the saved file read back against the page, the menus line; the save file deleted.
ui::Task<bool> reread(State& s);
// 23: any sheet dismissed, the copies folder removed with what it holds.
ui::Task<bool> cleanup(State& s);

// The three row-menu lines: for the first take row ("an alternative"), choice point row ("a
// variant") and paragraph row, the labels of its commands joined by " · ", or "no row of that
// kind".
std::string row_menu_lines(std::span<const outline::rows::Row> rows);
// "drive: reread same text: {} ({} chars)" for the document file at `saved` rendered and
// compared with `page`, or "drive: reread failed: {}" when it cannot be read or rendered.
std::string reread_line(const std::filesystem::path& saved, std::string_view page);
// "drive: menus installed: {}".
std::string menus_line(std::size_t menus);

}  // namespace quenna_app::tour::sections::closing
