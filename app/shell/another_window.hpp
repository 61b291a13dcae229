#pragma once

// Another window on the same document: a second window over the current window's document,
// with a session of its own started from a snapshot of the page's engine document, at the
// same version and caret offset, joined to the same exchange so that the two windows' edits
// reach each other. The `Shell` operation (`Shell::another_window`) is declared with the
// shell (app/shell.hpp) and defined in another_window.cpp.
//
// Every step that can fail comes before the new window is bound, remembered or shown, so a
// failure leaves no half-made window behind: only a message in the current window.
//
// Runs on the UI thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/collaboration/version.hpp"
#include "core/session.hpp"
#include "ui/app.hpp"

namespace quenna_app::shell {
class Shell;
}  // namespace quenna_app::shell

namespace quenna_app::shell::another_window {

// What the current window says when the new window cannot be made.
inline constexpr std::string_view kCouldNotOpen = "could not open another window on this quenna";

// The session the new window starts with, over `snapshot`, checked out at `version` when
// given, its caret at flat offset `caret`. Else `kCouldNotOpen` + ": " + the session error.
std::expected<quenna::session::Session, std::string> session_at(
    std::span<const std::uint8_t> snapshot,
    const std::optional<quenna::collaboration::version::Version>& version, std::size_t caret);

// The session beside `session`: over a full snapshot of its engine document, at its version
// when it is checked out at a past one (else the latest), with the caret at the same offset.
// A snapshot that cannot be made gives `kCouldNotOpen` alone; `session_at`'s failure as it is.
std::expected<quenna::session::Session, std::string> session_beside(
    const quenna::session::Session& session);

}  // namespace quenna_app::shell::another_window
