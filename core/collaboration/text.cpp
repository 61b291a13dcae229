/*
 * Turns a caret in a text run into an anchor that follows concurrent edits and back again, gives
 * anchors a byte form, and edits the text of runs. `Peer::text` resolves a run's ULID to its text
 * container, and the inserting, deleting, anchoring and locating methods all start from or pass
 * through it. `anchor` ties the caret to one side of a neighbouring character, and `locate` must
 * undo exactly that choice. The two edits commit at once when the engine accepts them; making or
 * locating an anchor commits nothing.
 */
#include "core/collaboration/text.hpp"

#include <algorithm>
#include <utility>

#include "core/collaboration.hpp"
#include "core/collaboration/nodes.hpp"
#include "zorl-internal/zorl.hpp"

namespace quenna::collaboration {

namespace {

using zorl_internal::cursor::CursorSide;
using zorl_internal::handler::TextPositionKind;

// The unit of the offsets and lengths handed to the engine's edits. It has to agree with
// `len_unicode`, against which carets are measured below.
constexpr TextPositionKind kUnicode = TextPositionKind::UnicodeChars;

}  // namespace

namespace text {

// Shifts of 56, 48 and so on down to 0 put the top byte of each half first, and `hi` goes before
// `lo`. The reserved 32 bytes are only a starting capacity, as the cursor's bytes may need more.
std::vector<std::uint8_t> TextAnchor::encode() const {
  std::vector<std::uint8_t> out;
  out.reserve(32);
  for (const std::uint64_t half : {run.hi, run.lo}) {
    for (int shift = 56; shift >= 0; shift -= 8) {
      out.push_back(static_cast<std::uint8_t>(half >> shift));
    }
  }
  const std::vector<std::uint8_t> rest = cursor.encode();
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

std::optional<TextAnchor> TextAnchor::decode(std::span<const std::uint8_t> bytes) {
  // Must precede the loops, which index bytes 0 to 15 unchecked. Exactly 16 bytes pass and leave
  // the cursor reader an empty span.
  if (bytes.size() < 16) return std::nullopt;
  Ulid run;
  for (std::size_t i = 0; i < 8; ++i) run.hi = (run.hi << 8) | bytes[i];
  for (std::size_t i = 8; i < 16; ++i) run.lo = (run.lo << 8) | bytes[i];
  auto cursor = zorl_internal::cursor::Cursor::decode(bytes.subspan(16));
  if (!cursor) return std::nullopt;
  return TextAnchor{std::move(*cursor), run};
}

}  // namespace text

Result<TextHandler> Peer::text(const Ulid& run) const {
  const auto node = tree_id(run);
  if (!node) return std::unexpected(CollaborationError::NoSuchNode{run});
  auto meta = tree().get_meta(*node);
  if (!meta) return std::unexpected(CollaborationError(std::move(meta.error())));
  // The presence of a text container decides, not the "kind" string, which is read only to
  // describe the node in the error.
  if (auto container = nodes::text_of(*meta)) return std::move(*container);
  return std::unexpected(CollaborationError::WrongKind{
      run, nodes::string(*meta, "kind").value_or("kindless"), "a text"});
}

Result<void> Peer::insert_text(const Ulid& run, std::size_t offset, std::string_view text) {
  // `this->` is needed because the parameter `text` hides the method of that name.
  auto container = this->text(run);
  if (!container) return std::unexpected(std::move(container.error()));
  if (auto ok = container->insert(offset, text, kUnicode); !ok) {
    return std::unexpected(CollaborationError(std::move(ok.error())));
  }
  commit();
  return {};
}

Result<void> Peer::delete_text(const Ulid& run, std::size_t offset, std::size_t length) {
  auto container = text(run);
  if (!container) return std::unexpected(std::move(container.error()));
  if (auto ok = container->delete_(offset, length, kUnicode); !ok) {
    return std::unexpected(CollaborationError(std::move(ok.error())));
  }
  commit();
  return {};
}

// In a run of 5 characters, offset 2 with `bias` becomes the left side of character 2, and without
// it the right side of character 1. Offset 5 with `bias` has no character after it, so it becomes
// the right side of character 4. Offset 0 has none before it and takes the left side of character
// 0 whatever the bias.
Result<text::TextAnchor> Peer::anchor(const cursor::Cursor& caret, bool bias) const {
  auto container = text(caret.node);
  if (!container) return std::unexpected(std::move(container.error()));
  auto length = container->len_unicode();
  if (!length) return std::unexpected(CollaborationError(std::move(length.error())));
  std::size_t position = 0;
  CursorSide side = CursorSide::Left;
  if (*length == 0) {
    // Position 0, before: the only place an empty run has.
  } else if (bias || caret.offset == 0) {
    if (caret.offset < *length) {
      position = caret.offset;
    } else {
      position = *length - 1;
      side = CursorSide::Right;
    }
  } else {
    position = caret.offset - 1;
    side = CursorSide::Right;
  }
  auto cursor = container->get_cursor_internal(position, side, false);
  if (!cursor) return std::unexpected(CollaborationError(std::move(cursor.error())));
  if (!*cursor) {
    return std::unexpected(
        CollaborationError::OutOfRange{caret.node, caret.offset, caret.offset, *length});
  }
  return text::TextAnchor{std::move(**cursor), caret.node};
}

Result<cursor::Cursor> Peer::locate(const text::TextAnchor& anchor) const {
  auto found = doc_->query_pos(anchor.cursor);
  if (!found) return std::unexpected(CollaborationError::Anchor{found.error()});
  auto container = text(anchor.run);
  if (!container) return std::unexpected(std::move(container.error()));
  auto length = container->len_unicode();
  if (!length) return std::unexpected(CollaborationError(std::move(length.error())));
  // The right side of character 1 is offset 2, which reverses the subtraction in `anchor`. The
  // clamp keeps the result within the run's present length.
  std::size_t offset = found->current.pos;
  if (anchor.cursor.side == CursorSide::Right) ++offset;
  return cursor::Cursor{anchor.run, std::min(offset, *length)};
}

}  // namespace quenna::collaboration
