#pragma once

// The stored form of a text container (what follows the blob header, state/container_wrapper):
// a value part holding the whole text and a state part saying who typed each run of it and
// where the marks start and end. One writer and one reader; identical texts give identical
// bytes, whether or not their tree was ever built.
//
// Encodings: LEB128 unsigned; zigzag = signed mapped to unsigned, then LEB128; string = LEB128
// byte length, then UTF-8; ZorlValue = its compact serial form (zorl-common/value.hpp).
//
//   value part   string        the whole text, every text chunk's bytes in order
//   state part   peer table    LEB128 count n, then n peers, each 8 bytes little-endian, in
//                              the order the writer first met them
//                field count   LEB128 3
//                spans         a columnar table (zorl-common/columnar.hpp): LEB128 column
//                              count 4, then four delta-RLE columns, each a LEB128 byte length
//                              and its bytes, one row per element in document order:
//                                column         text chunk        Start anchor   End anchor
//                                peer index u64 chunk id's peer   style's peer   style's peer
//                                counter i32    chunk's counter   cnt            cnt + 1
//                                lamport delta  lamport - counter lamport - cnt  lamport - cnt
//                                length i32     scalars (>= 1)    0              -1
//                              (32-bit subtractions wrap; the End anchor stands for the mark's
//                              second op, (peer, cnt + 1) at lamport + 1)
//                keys          LEB128 count, then each mark key as a string, in the order the
//                              writer first met them
//                marks         LEB128 count, then one per Start anchor, in their order: LEB128
//                              field count 3, LEB128 key index, the value (null for an unmark),
//                              one info byte (the mark's expand flags)
//
// The reader refuses, with ZorlError::DecodeError:
//   "Decode richtext state failed: invalid peer table length" / ": peer table byte length
//       overflow" / ": truncated peer table"
//   "Decode richtext state failed: value is not a string"
//   "Decode richtext state failed: invalid spans: {fault}" for a record of fewer than 3 fields,
//       a table of fewer than 4 columns, a column, key or mark that does not parse (a column
//       fault is also printed on standard error as "Column Deserialize Error: {debug form}")
//   per span, in this order: ": peer index out of range"; ": negative counter", ": lamport
//       overflow", ": negative lamport"; ": unmatched style end" (a -1 span with no open mark
//       at (peer, counter - 1)); ": text span exceeds value length"; ": invalid text span
//       length" (below -1); ": missing style mark"; ": style key index out of range"
//   after the spans, in this order: ": text value not fully covered", ": unused style mark",
//       ": unclosed style mark"
// The number of spans is the length of the shortest column; bytes after the marks are not
// read. A reader that fails keeps nothing.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "zorl-common/compact.hpp"
#include "zorl-common/error.hpp"
#include "zorl-common/internal_string.hpp"
#include "zorl-common/value.hpp"
#include "zorl-internal/state/richtext_state.hpp"

namespace zorl_internal::state::richtext_state::snapshot {

// Appends the value part and the state part of `state`; never builds its tree.
void encode(const RichtextState& state, zorl_common::compact::Buffer& out);

// One row of the span table, as stored.
struct EncodedSpan {
  std::uint64_t peer_idx = 0;
  std::int32_t counter = 0;
  std::int32_t lamport_delta = 0;
  std::int32_t len = 0;
};

// One mark record, as stored.
struct EncodedMark {
  std::uint64_t key_idx = 0;
  ZorlValue value;
  std::uint8_t info = 0;
};

// What follows the peer table: the span rows (as many as the shortest column), keys and marks.
struct EncodedText {
  std::vector<EncodedSpan> spans;
  std::vector<zorl_common::InternalString> keys;
  std::vector<EncodedMark> marks;
};

// Reads what follows the peer table; at most `span_cap` rows are read from a column. Bytes
// after the marks are not read.
std::expected<EncodedText, zorl_common::ColumnarError> read_encoded_text(ByteView in,
                                                                         std::size_t span_cap);
// Appends `text` in the form `read_encoded_text` reads.
void write_encoded_text(const EncodedText& text, zorl_common::compact::Buffer& out);

// Fills a loader from the text value and the state part.
std::expected<RichtextStateLoader, zorl_common::ZorlError> decode(const ZorlValue& value,
                                                                  ByteView state_part);

}  // namespace zorl_internal::state::richtext_state::snapshot
