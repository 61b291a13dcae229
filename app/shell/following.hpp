#pragma once

// What a window does after every change on its page: the edited flag and the title
// (`Shell::sync`), the find count, the live outline, recording the new steps and restarting
// the pause (`Shell::follow_the_canvas`, whose observer runs the steps), and counting the
// writer's deeds as usage. The `Shell` operations are declared with the shell
// (app/shell.hpp) and defined in following.cpp; the helpers they rest on are here.
//
// Runs on the UI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/telemetry/counting.hpp"
#include "core/collaboration/version.hpp"
#include "core/document.hpp"
#include "ui/app.hpp"

namespace quenna_app::shell::following {

using quenna::collaboration::version::Operation;
using telemetry::counting::UsageEvent;

// An engine state as the shell compares it: its frontier ids sorted by peer, then counter,
// so that one state reached in two orders is never read as two.
using State = std::vector<Operation>;
State state_of(const quenna::collaboration::version::Frontiers& frontiers);

// True when the page's document equals the written one: equal node trees; configurations
// with the same entries; the same comment threads in id order with equal fields and
// replies, and the same anchor lists.
bool same_document(const quenna::document::Document& page, const quenna::document::Document& file);

// The counter a page deed (0 to 14) adds to; none for any other byte.
std::optional<UsageEvent> counter_of_deed(std::uint8_t deed);

// Counts a deed when the telemetry setting allows and counting runs: typing once per
// wall-clock minute as an active minute, every other deed at its counter.
void count_deed(ui::App& app, std::uint8_t deed);

// The window title for a document's display name: "{name} — Quenna".
std::string title_for(std::string_view name);

}  // namespace quenna_app::shell::following
