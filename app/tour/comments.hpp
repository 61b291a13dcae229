#pragma once

// Comments: the scripted run walks the whole life of a comment thread on a three-paragraph
// page. It selects a word, adds a comment on it from the keyboard, writes the comment and a
// reply, leaves the pane at rest, opens the comment for reading, resolves it, shows resolved
// comments, reopens it, adds a second comment through the page, steps from comment to comment
// with the keys, moves the keyboard between the panes and hides the comments pane from the
// View menu. Most steps end in a report line: every comment and its state, what the pane lists
// and reads, the washes the page drew and where its caret is.
//
// It leaves the fixture open in the window with both comments, the first one reopened with its
// reply, the comments pane put away, and the fixture's file deleted.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/tour/input.hpp"
#include "core/comment.hpp"
#include "core/session/comments.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/windows.hpp"

namespace quenna_app::shell {
class Shell;
}  // namespace quenna_app::shell

namespace quenna_app::tour::comments {

using quenna::session::comments::LocatedComment;
using View = input::View;

// The fixture's three paragraphs, in order.
inline constexpr std::string_view kFirst = "The orchard stood in rows that ran down to the river.";
inline constexpr std::string_view kSecond = "Every autumn she counted them again.";
inline constexpr std::string_view kThird = "The count was never the same twice.";
// The first comment's word, its text and its reply; the second comment's word, author and
// text.
inline constexpr std::string_view kCounted = "counted";
inline constexpr std::string_view kQuestion = "Which count?";
inline constexpr std::string_view kReply = "Twice at least";
inline constexpr std::string_view kOrchard = "orchard";
inline constexpr std::string_view kWriter = "Writer";
inline constexpr std::string_view kApples = "Apples?";

// What one report shows.
struct Seen {
  // Every comment of the page's session, by position, as `listed` writes it.
  std::vector<std::string> comments;
  // How many comments the pane lists.
  std::size_t entries = 0;
  // The text of the comment the pane reads, when it reads a located one.
  std::optional<std::string> read;
  // Some comment in the pane's own list is resolved, whatever its switch says.
  bool band = false;
  // The pane's show-resolved switch.
  bool showing_resolved = false;
  // The comment washes of the page's last frame.
  std::size_t washes = 0;
  // The caret's offset in characters.
  std::size_t caret = 0;
};

// A comment's text: its paragraphs joined by one space.
std::string text_of(const quenna::comment::Comment& comment);
// A comment as the report lists it: its text quoted, then " resolved" when it is, then
// " +{} reply" with the number of its replies when it has any.
std::string listed(const LocatedComment& comment);
// "drive: {label:<6} comments [{}] · {} entries · read {} · band {} · showing resolved {} · {}
// washes · caret {}", ended by a line feed.
std::string report_line(std::string_view label, const Seen& seen);
// "drive: reply  the reply field took the keyboard: {}": Ok(true) when the pane had a reply
// field and it took the keyboard, Ok(false) when it had none, Err(why) when the window could
// not be updated.
std::string reply_line(const std::expected<bool, std::string>& outcome);

// The character range of the first occurrence of `phrase` in `text`; 0 to the phrase's length
// when it does not occur.
std::pair<std::size_t, std::size_t> chars_of(std::string_view text, std::string_view phrase);
// The same over the page's flattened text. Reads the page directly: the run stops when the
// application has been released.
std::pair<std::size_t, std::size_t> chars_of(const View& canvas, std::string_view phrase,
                                             const ui::AsyncApp& async);
// Prints the report line of `label`, read from the shell, its comments pane and the page
// directly.
void report(const ui::Entity<quenna_app::shell::Shell>& shell, const View& canvas,
            std::string_view label, const ui::AsyncApp& async);

// The scenario.
ui::Task<void> comments(ui::Duration pace, ui::Entity<quenna_app::shell::Shell> shell,
                        ui::WindowHandle window, ui::AsyncApp async, bool shots);

}  // namespace quenna_app::tour::comments
