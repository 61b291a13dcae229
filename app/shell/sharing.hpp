#pragma once

// Sharing a window's document through the sync server: Share (the document under a new share
// id, the id put on the clipboard), Open Shared (following the share whose id the clipboard
// holds), and the two steps beneath them, `share_as` and `follow`. The `Shell` operations are
// declared with the shell (app/shell.hpp) and defined in sharing.cpp. No menu item or key
// issues these commands; they are reached by dispatching their actions.
//
// Runs on the UI thread.

#include <string_view>

namespace quenna_app::shell::sharing {

// The status message once the share id is on the clipboard.
inline constexpr std::string_view kIdOnTheClipboard = "the id for this quenna is on the clipboard";
// What Open Shared reports when the clipboard holds no share id.
inline constexpr std::string_view kNoIdToOpen = "the clipboard holds no quenna id to open";

}  // namespace quenna_app::shell::sharing
