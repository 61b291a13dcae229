/*
 * Unpacks, cuts, joins and prints the spans of a rich text sequence. A chunk is two numbers: start
 * is either a text offset or a marker for another kind, and end changes its meaning with it, which
 * value() sorts out. FugueSpan adds ids, origins and status to a chunk; can_merge accepts a right
 * neighbour that looks as split would have made it, and merge_right relies on that test having
 * passed.
 */
#include "zorl-internal/container/richtext/fugue_span.hpp"

#include <fmt/format.h>

#include "zorl-common/die.hpp"

namespace zorl_internal::container::richtext::fugue_span {

using zorl_common::die;
using zorl_common::debug_format::DebugStruct;
using zorl_common::debug_format::DebugTuple;

namespace {

constexpr Counter kMaxCounter = 2147483647;

// (peer, counter + n) as a compact id; a counter that reaches 2147483647 cannot be held.
CompactId advanced(PeerID peer, Counter counter, std::uint32_t n) {
  std::int64_t c = static_cast<std::int64_t>(counter) + n;
  // The sum is taken in 64 bits so it cannot wrap before this test, which must come first because
  // the result of try_from is dereferenced unchecked.
  if (c >= kMaxCounter) die("fugue_span: counter overflow in a compact id");
  return *CompactId::try_from(ID{peer, static_cast<Counter>(c)});
}

}  // namespace

RichtextChunkValue RichtextChunk::value() const {
  RichtextChunkValue v;
  switch (start) {
    case kUnknown:
      v.kind = RichtextChunkValue::Kind::Unknown;
      v.unknown_len = end;
      break;
    case kStartStyleAnchor:
    case kEndStyleAnchor:
      v.kind = RichtextChunkValue::Kind::StyleAnchor;
      v.id = end;
      v.anchor_type = start == kStartStyleAnchor ? AnchorType::Start : AnchorType::End;
      break;
    case kMoveAnchor:
      v.kind = RichtextChunkValue::Kind::MoveAnchor;
      break;
    default:
      v.kind = RichtextChunkValue::Kind::Text;
      v.start = start;
      v.end = end;
  }
  return v;
}

bool RichtextChunk::can_merge(const RichtextChunk& a, const RichtextChunk& b) {
  if (a.is_text() && b.is_text()) return a.end == b.start;
  return a.is_unknown() && b.is_unknown();
}

void RichtextChunk::merge_right(const RichtextChunk& b) {
  if (is_text()) {
    end = b.end;
  } else if (is_unknown()) {
    // end is a length here, not an offset, so 2 and 4 give 6, while text 3..5 with 5..9 takes over
    // the end 9.
    end += b.end;
  } else {
    die("internal error: entered unreachable code");
  }
}

RichtextChunk RichtextChunk::_slice(std::uint32_t from, std::uint32_t to) const {
  std::uint32_t n = to >= from ? to - from : 0;
  if (is_text()) {
    if (to < from || n > len()) die("assertion failed: range.len() <= self.len()");
    return {start + from, start + to};
  }
  if (is_unknown()) {
    if (to < from || n > len()) die("assertion failed: range.len() <= self.len()");
    return new_unknown(n);
  }
  if (to < from || n != 1) die("assertion failed: range.len() == 1");
  return *this;
}

bool FugueSpan::can_merge(const FugueSpan& a, const FugueSpan& b) {
  std::uint32_t n = a.rle_len();
  if (a.id.peer != b.id.peer) return false;
  if (a.status != b.status || a.diff_status != b.diff_status) return false;
  if (static_cast<std::int64_t>(b.id.counter) != static_cast<std::int64_t>(a.id.counter) + n ||
      static_cast<std::uint64_t>(b.id.lamport) != static_cast<std::uint64_t>(a.id.lamport) + n) {
    return false;
  }
  // Inside a span each element has the one before it as left origin, so b has to name a's last
  // element: with a at counter 10 and length 3 that is 12.
  if (!b.origin_left || b.origin_left->peer() != a.id.peer ||
      static_cast<std::int64_t>(b.origin_left->counter()) !=
          static_cast<std::int64_t>(a.id.counter) + n - 1) {
    return false;
  }
  if (a.origin_right != b.origin_right) return false;
  if (!RichtextChunk::can_merge(a.content, b.content)) return false;
  if (a.real_id.has_value() != b.real_id.has_value()) return false;
  if (!a.real_id) return true;
  return *b.real_id == advanced(a.real_id->peer(), a.real_id->counter(), n);
}

// Only the content grows: the ids and left origin describe the first element, which stays, and
// can_merge has found the status and right origin equal.
void FugueSpan::merge_right(const FugueSpan& b) { content.merge_right(b.content); }

// offset must be at least 1, since the right part's left origin is the element at offset - 1.
// Splitting counters 10 to 14 at 2 keeps 10 and 11 here and returns a part that starts at 12 with
// left origin 11.
FugueSpan FugueSpan::split(std::uint32_t offset) {
  FugueSpan right = *this;
  right.id = id.inc(static_cast<Counter>(offset));
  if (real_id) right.real_id = advanced(real_id->peer(), real_id->counter(), offset);
  right.origin_left = advanced(id.peer, id.counter, offset - 1);
  // The right part is cut first, while content still covers the whole span.
  right.content = content._slice(offset, rle_len());
  content = content._slice(0, offset);
  return right;
}

void fmt_debug(std::string& out, const RichtextChunkValue& v, bool alternate) {
  switch (v.kind) {
    case RichtextChunkValue::Kind::Text:
      DebugTuple(out, "Text", alternate).field_text(fmt::format("{}..{}", v.start, v.end)).finish();
      return;
    case RichtextChunkValue::Kind::StyleAnchor:
      DebugStruct(out, "StyleAnchor", alternate)
          .field("id", v.id)
          .field("anchor_type", v.anchor_type)
          .finish();
      return;
    case RichtextChunkValue::Kind::Unknown:
      DebugTuple(out, "Unknown", alternate).field(v.unknown_len).finish();
      return;
    case RichtextChunkValue::Kind::MoveAnchor:
      out += "MoveAnchor";
      return;
  }
}

void fmt_debug(std::string& out, const RichtextChunk& v, bool alternate) {
  // Unpacks first, so the printed form shows the kind instead of the raw marker.
  fmt_debug(out, v.value(), alternate);
}

void fmt_debug(std::string& out, const Status& v, bool alternate) {
  DebugStruct(out, "Status", alternate)
      .field("future", v.future)
      .field("delete_times", v.delete_times)
      .finish();
}

void fmt_debug(std::string& out, const FugueSpan& v, bool alternate) {
  DebugStruct(out, "FugueSpan", alternate)
      .field("id", v.id)
      .field("real_id", v.real_id)
      .field("status", v.status)
      .field("diff_status", v.diff_status)
      .field("origin_left", v.origin_left)
      .field("origin_right", v.origin_right)
      .field("content", v.content)
      .finish();
}

}  // namespace zorl_internal::container::richtext::fugue_span
