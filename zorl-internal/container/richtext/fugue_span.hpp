#pragma once

// The element of the merge tracker's rope: a run of consecutively inserted elements of one
// peer, with where it was inserted (its origins), what it stands for (`RichtextChunk`) and its
// state in the tracker's current version (`Status`).

#include <cstdint>
#include <optional>
#include <string>

#include "zorl-common/debug_format.hpp"
#include "zorl-common/id.hpp"
#include "zorl-internal/container/richtext/text_chunk.hpp"

namespace zorl_internal::container::richtext::fugue_span {

using zorl_common::CompactId;
using zorl_common::Counter;
using zorl_common::ID;
using zorl_common::IdFull;
using zorl_common::PeerID;

// One anchor type for the tracker's chunks and the live text's style anchors.
using text_chunk::AnchorType;

// The readable view of a chunk.
struct RichtextChunkValue {
  enum class Kind : std::uint8_t { Text, StyleAnchor, Unknown, MoveAnchor };
  Kind kind = Kind::Text;
  std::uint32_t start = 0;  // Text: first content position
  std::uint32_t end = 0;    // Text: one past the last
  std::uint32_t id = 0;     // StyleAnchor: the mark index
  AnchorType anchor_type = AnchorType::Start;
  std::uint32_t unknown_len = 0;  // Unknown: the length

  friend bool operator==(const RichtextChunkValue&, const RichtextChunkValue&) = default;
};

// What a rope element stands for, in two words:
//   start below 0xFFFFFFFC   content positions start .. end of the owning calculator's store
//   start 0xFFFFFFFE         anchor opening mark number `end` (length 1)
//   start 0xFFFFFFFD         anchor closing mark number `end` (length 1)
//   start 0xFFFFFFFC         move anchor, end also 0xFFFFFFFC (length 1)
//   start 0xFFFFFFFF         content from before tracking began, `end` elements long
struct RichtextChunk {
  static constexpr std::uint32_t kMoveAnchor = 0xFFFFFFFC;
  static constexpr std::uint32_t kEndStyleAnchor = 0xFFFFFFFD;
  static constexpr std::uint32_t kStartStyleAnchor = 0xFFFFFFFE;
  static constexpr std::uint32_t kUnknown = 0xFFFFFFFF;

  std::uint32_t start = 0;
  std::uint32_t end = 0;

  static constexpr RichtextChunk new_text(std::uint32_t start, std::uint32_t end) {
    return {start, end};
  }
  static constexpr RichtextChunk new_unknown(std::uint32_t len) { return {kUnknown, len}; }
  static constexpr RichtextChunk new_style_anchor(std::uint32_t mark, AnchorType type) {
    return {type == AnchorType::Start ? kStartStyleAnchor : kEndStyleAnchor, mark};
  }
  static constexpr RichtextChunk new_move_anchor() { return {kMoveAnchor, kMoveAnchor}; }

  constexpr bool is_text() const { return start < kMoveAnchor; }
  constexpr bool is_unknown() const { return start == kUnknown; }
  constexpr bool is_style_anchor() const {
    return start == kStartStyleAnchor || start == kEndStyleAnchor;
  }
  constexpr bool is_move_anchor() const { return start == kMoveAnchor; }

  // Number of elements: end - start for content, end for unknown content, 1 for anchors.
  constexpr std::uint32_t len() const {
    if (is_text()) return end - start;
    if (is_unknown()) return end;
    return 1;
  }

  RichtextChunkValue value() const;

  // Content merges with content that starts where it ends, unknown with unknown; anchors
  // never merge.
  static bool can_merge(const RichtextChunk& a, const RichtextChunk& b);
  // Appends `b` to this chunk (`can_merge(*this, b)` must hold).
  void merge_right(const RichtextChunk& b);

  // Elements from .. to of the chunk; an anchor only as its whole. A range longer than the
  // chunk is a broken invariant.
  RichtextChunk _slice(std::uint32_t from, std::uint32_t to) const;

  friend bool operator==(const RichtextChunk&, const RichtextChunk&) = default;
};

// An element's state in one version.
struct Status {
  // Delete operations (and moves away) of the version that delete the element; wraps at the
  // 16-bit limit so that retreating deletions stays exact.
  std::int16_t delete_times = 0;
  // The operation that inserted the element is not in the version.
  bool future = false;

  constexpr bool is_activated() const { return delete_times == 0 && !future; }
  friend bool operator==(const Status&, const Status&) = default;
};

// One rope element: `content.len()` consecutive elements inserted by one op run. Element k
// has counter id.counter + k, lamport id.lamport + k, left origin (peer, id.counter + k - 1)
// for k >= 1 and the run's `origin_right`.
struct FugueSpan {
  IdFull id;
  // The identity operations address the first element under; absent for content from
  // before tracking began until a deletion names it.
  std::optional<CompactId> real_id;
  Status status;
  // The state at the far end of a diff being computed.
  std::optional<Status> diff_status;
  std::optional<CompactId> origin_left;
  std::optional<CompactId> origin_right;
  RichtextChunk content;

  std::uint32_t rle_len() const { return content.len(); }
  bool is_activated() const { return status.is_activated(); }
  // Elements visible in the current version: the length when active, else 0.
  std::uint32_t activated_len() const { return is_activated() ? rle_len() : 0; }

  // Whether `b` may join onto the end of `a` as one element.
  static bool can_merge(const FugueSpan& a, const FugueSpan& b);
  // Appends `b` (can_merge(*this, b) must hold); this element keeps its fields.
  void merge_right(const FugueSpan& b);
  // Keeps elements 0 .. offset and returns the element for offset .. len.
  FugueSpan split(std::uint32_t offset);

  friend bool operator==(const FugueSpan&, const FugueSpan&) = default;
};

void fmt_debug(std::string& out, const RichtextChunkValue& v, bool alternate);
void fmt_debug(std::string& out, const RichtextChunk& v, bool alternate);
void fmt_debug(std::string& out, const Status& v, bool alternate);
void fmt_debug(std::string& out, const FugueSpan& v, bool alternate);

}  // namespace zorl_internal::container::richtext::fugue_span
