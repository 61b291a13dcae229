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
//                layout        LEB128 1 (the older layout below opens with 3 instead)
//                span count    LEB128 s
//                spans         a columnar table (zorl-common/columnar.hpp): LEB128 column
//                              count 5 (a reader needs 5 and skips the rest), then five
//                              columns, each a LEB128 byte length and its bytes, one row per
//                              element in document order:
//                                column         text chunk        Start anchor   End anchor
//                                peer index     chunk id's peer   style's peer   style's peer
//                                  (delta RLE u64)
//                                counter        chunk's counter   cnt            cnt + 1
//                                  (RLE u64 of misses, below)
//                                lamport delta  lamport - counter lamport - cnt  lamport - cnt
//                                  (delta RLE i32)
//                                length         scalars (>= 1)    0              -1
//                                  (one nibble per row, row i in the low nibble of byte i / 2
//                                  when i is even, else the high one, ceil(s / 2) bytes: the
//                                  length + 1 for lengths -1 to 13, else 15 and the length in
//                                  the fifth column)
//                                long lengths: zigzag LEB128 i32 per row whose nibble is 15
//                              (32-bit subtractions wrap; the End anchor stands for the mark's
//                              second op, (peer, cnt + 1) at lamport + 1). A counter is stored
//                              as a miss against one of two guesses: the end of the row before
//                              (guess 0) or of the one before that (guess 1; typing elsewhere
//                              splits a run, which goes on after the insert), where a row's end
//                              is its counter plus its length, at least 1, and a missing row's
//                              end is 0. The stored value is zigzag(counter - guess) * 2 +
//                              which guess; the writer takes the smaller of the two.
//                keys          LEB128 count, then each mark key as a string, in the order the
//                              writer first met them
//                marks         LEB128 count, then one per Start anchor, in their order: LEB128
//                              field count 3, LEB128 key index, the value (null for an unmark),
//                              one info byte (the mark's expand flags)
//
// The older layout, still read: after the peer table a LEB128 field count (at least 3), then a
// table of at least four delta-RLE columns: peer index u64, counter i32, lamport delta i32,
// length i32, rows as above, as many as the shortest column holds; keys and marks as above.
// Readers of only that layout refuse the current one: its 1 reads as a record of too few fields.
//
// The reader refuses, with ZorlError::DecodeError:
//   "Decode richtext state failed: invalid peer table length" / ": peer table byte length
//       overflow" / ": truncated peer table"
//   "Decode richtext state failed: value is not a string"
//   "Decode richtext state failed: invalid spans: {fault}" for a layout of 0 or 2 (read as a
//       record of too few fields), a table of too few columns, a column, key or mark that does
//       not parse (a column fault is also printed on standard error as "Column Deserialize
//       Error: {debug form}"), more spans than the text could hold ("too many spans"), columns
//       holding fewer rows than the span count ("span column too short"), a long length of -1
//       to 13, and a counter outside i32 after its miss
//   per span, in this order: ": peer index out of range"; ": negative counter", ": lamport
//       overflow", ": negative lamport"; ": unmatched style end" (a -1 span with no open mark
//       at (peer, counter - 1)); ": text span exceeds value length"; ": invalid text span
//       length" (below -1); ": missing style mark"; ": style key index out of range"
//   after the spans, in this order: ": text value not fully covered", ": unused style mark",
//       ": unclosed style mark"
// Bytes after the marks are not read. A reader that fails keeps nothing.
//
// The text by reference, written only inside a snapshot whose change log holds every insert the
// spans name (encoding/texts_by_reference.hpp), never kept in a document's own state store, and
// by the writer only for a text whose spans average 4 of its bytes or more (readers take any):
//
//   value part   the two bytes 0x01 0xFF, a one-byte string that is not UTF-8, so that every
//                reader of the value part above refuses it ("Decode list value failed")
//   state part   as above with layout 2 (which readers of layout 1 refuse as a record of too few
//                fields); its text spans, in document order, name the characters of the text:
//                span (peer, counter, length) stands for the characters the change log's text
//                inserts of this container gave the ops (peer, counter) .. (peer, counter +
//                length - 1)
//
// Resolving it writes the value part out again from the change log and the layout back as 1; the
// rest of the state part is kept byte for byte. It refuses, with ZorlError::DecodeError:
//   the peer table faults above; "Decode richtext state failed: text by reference in another
//       layout" (a layout other than 2); ": invalid spans: {fault}" as above
//   per text span, in document order: ": peer index out of range"; ": negative counter"; ": text
//       span counter overflow"; then the change log's own refusal of the characters it is asked
//       for (encoding/texts_by_reference.hpp)
// Everything else in the state part is left to the reader above.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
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

// Whether `parts` (a text blob's value part and state part) hold the text by reference.
bool holds_text_by_reference(ByteView parts);

// `parts` with the text held by reference; none for an empty text, for a text whose spans
// average fewer than 4 of its bytes each unless `short_runs` (rebuilding it would cost the loader
// more than its bytes save), or for parts that are not a string and a state part in layout 1
// (they are then written as they are).
std::optional<std::vector<std::uint8_t>> text_by_reference(ByteView parts, bool short_runs = false);

// Appends to `out` the characters the change log's text inserts of the container being resolved
// gave the ops (peer, counter) .. (peer, counter + len - 1), len >= 1; or refuses.
using InsertedText = std::function<std::expected<void, zorl_common::ZorlError>(
    zorl_common::PeerID peer, std::int32_t counter, std::int32_t len, std::string& out)>;

// The parts of a text held by reference with its value part written out again from `inserted`
// (refusals at the top of this file).
std::expected<std::vector<std::uint8_t>, zorl_common::ZorlError> resolve_text_by_reference(
    ByteView parts, const InsertedText& inserted);

}  // namespace zorl_internal::state::richtext_state::snapshot
