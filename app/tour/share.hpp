#pragma once

// The share tour: one peer of a document shared through the sync server, played by one run
// in one of three roles. The first peer opens a small fixture and shares it under the share
// id; the second and the late peer follow the id and receive the document from the server.
// Once a second, for 30, 14 or 8 ticks by role, the peer reports what its window shows: the
// text, the choice points, the take shown for the newest one, how far it has read the
// server's log, and the other peers' carets. The first and the second peer edit at fixed
// ticks. It ends with "drive: done" and quits the application.
//
// Start-up starts it in place of the scripted run when a drive names a role; this build's
// command line refuses the sharing options, so only tests start it. It runs on the UI thread
// as a detached task of its own and holds no borrow of the application across a wait.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/main.hpp"
#include "app/share.hpp"
#include "core/ulid.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/windows.hpp"

namespace quenna_app::shell {
class Shell;
}  // namespace quenna_app::shell

namespace quenna_app::tour::share {

using quenna_app::Role;

// The first peer's fixture: `fixture::with_prefix` of this, opened under the name "shared".
inline constexpr std::string_view kPrefix = "The frost came ";
inline constexpr std::string_view kFixtureName = "shared";
// The phrase the first peer forks.
inline constexpr std::string_view kForked = "frost";
// How much of the page's text a report shows, in characters.
inline constexpr std::size_t kShownCharacters = 38;
// One tick, and the pace the fixture is opened at.
inline constexpr ui::Duration kTick = std::chrono::seconds(1);
inline constexpr ui::Duration kPace = std::chrono::milliseconds(250);

// "first", "second" or "late".
std::string_view role_name(Role role);
// How many ticks the role reports: 30, 14 or 8.
std::size_t ticks_of(Role role);

// What a peer does at one tick.
struct Action {
  enum class Kind : std::uint8_t { Place, Type, Fork } kind;
  std::size_t offset = 0;  // where the caret goes, or where the text is typed
  std::string_view text;   // what is typed
};
// The role's action at `tick`: the first peer places its caret at 5 (t1), types "Frost. " at
// 0 (t3), forks "frost" (t9) and types "Dusk. " at 0 (t17); the second places its caret at 30
// (t2) and types "Late. " at 0 (t6); the late peer never acts.
std::optional<Action> action_at(Role role, std::size_t tick);

// The newest choice point: the greatest id as an unsigned 128-bit number; none of none.
std::optional<quenna::Ulid> newest(std::span<const quenna::Ulid> choice_points);

// What a tick's report reads of the window.
struct Seen {
  std::size_t characters = 0;  // of the page's shown text
  std::size_t choices = 0;     // the document's choice points
  // The last six characters of the take shown for the newest choice point.
  std::optional<std::string> take;
  // The highest server update the link has taken in (0 when not shared), and the latest page
  // of the server's log (none when not shared or none came yet).
  std::uint64_t held = 0;
  std::optional<quenna_app::share::Page> page;
  std::string text;                    // the shown text, whole
  std::optional<std::string> sharing;  // the exchange's status text
};
// "share: {role:<6} t{tick:<2} {chars:>3} chars · {} choices · take {} · held {} · {log
// {to}/{max} | no page yet} · {first 38 characters, quoted} · {sharing | not shared}", with
// its line feed.
std::string tick_line(Role role, std::size_t tick, const Seen& seen);

// The carets a page holds.
struct Carets {
  std::size_t drawn = 0;  // remote caret marks the last frame drew
  std::size_t mine = 0;   // the page caret's offset
  std::vector<std::pair<std::string, std::optional<std::size_t>>> remote;
};
// "share: {role:<6} t{tick:<2} carets {drawn} drawn of {held} held · mine at {} · {who@offset
// or who@unplaced, joined by ", "}", with its line feed; none while the page holds no other
// peer's caret.
std::optional<std::string> carets_line(Role role, std::size_t tick, const Carets& carets);

// The tour. The first peer that cannot open its fixture quits the application without
// "drive: done" (the kit has said why).
ui::Task<void> share_tour(ui::WindowHandle window, ui::Entity<quenna_app::shell::Shell> shell,
                          Role role, quenna_app::share::ShareId id, ui::AsyncApp async);

}  // namespace quenna_app::tour::share
