#pragma once

// What the build fixes about the release it is: the version, the platform it runs on, its
// channel, and where and by whom its successors are published. The server and the key are
// build-time settings (QUENNA_RELEASE_SERVER, QUENNA_RELEASE_KEY), empty unless the
// release build sets them; they are never read from the writer's settings.

#include <optional>
#include <string>
#include <string_view>

namespace quenna_app::updates::build {

// The running program's version.
inline constexpr std::string_view kVersion = "0.2.0";
// The release channel.
inline constexpr std::string_view kChannel = "stable";

// The build's target triple, such as "x86_64-unknown-linux-gnu".
std::string_view target();

// The release server's base URL; empty when the build names none.
std::string_view release_server();

// The minisign public key of the release-signing key, in its two-line text form; empty when
// the build names none.
std::string_view release_key();

}  // namespace quenna_app::updates::build

namespace quenna_app::updates {

// The server base of update checks and usage reports: `QUENNA_UPDATE_SERVER` when it is valid
// UTF-8 and not blank (used untrimmed), else the build's release server, else none.
std::optional<std::string> server();
std::optional<std::string> server_from(std::optional<std::string_view> variable,
                                       std::string_view built);

}  // namespace quenna_app::updates
