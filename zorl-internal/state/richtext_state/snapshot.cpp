/*
 * Writes a text state as snapshot bytes and reads it back: the text as a string, then a state part
 * with peer table, span rows, style keys and marks. Encoding walks the elements in document order,
 * one row per text chunk or anchor; decoding walks the rows with one cursor into the text and one
 * into the marks, and refills a loader. Both directions go through `EncodedText`, so column, row
 * and mark order must agree between writer and reader. Another pair of functions swaps the text
 * for a two-byte marker and later rebuilds it from op ids, copying the rows unchanged.
 */
#include "zorl-internal/state/richtext_state/snapshot.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zorl-common/columnar.hpp"
#include "zorl-common/die.hpp"
#include "zorl-common/internal_string.hpp"
#include "zorl-common/leb128.hpp"
#include "zorl-common/utf.hpp"
#include "zorl-internal/encoding/value_register.hpp"
#include "zorl-internal/state/container_wrapper.hpp"
#include "zorl-internal/utils/append_only_bytes.hpp"

namespace zorl_internal::state::richtext_state {

namespace snapshot {

namespace {

namespace columnar = zorl_common::columnar;
namespace compact = zorl_common::compact;
using container::richtext::config::StyleOp;
using container::richtext::config::TextStyleInfoFlag;
using container::richtext::text_chunk::AnchorType;
using container::richtext::text_chunk::TextChunk;
using encoding::value_register::ValueRegister;
using zorl_common::ColumnarError;
using zorl_common::InternalString;
using zorl_common::PeerID;
using zorl_common::ZorlError;

// Prefix of the errors raised through `fail`; the peer table and lamport helpers receive it too,
// so their callers need not wrap what they return.
constexpr std::string_view kCtx = "Decode richtext state failed";

std::unexpected<ZorlError> fail(std::string_view what) {
  return std::unexpected(state_decode_error(fmt::format("{}: {}", kCtx, what)));
}

std::unexpected<ZorlError> invalid_spans(const ColumnarError& error) {
  return fail(fmt::format("invalid spans: {}", error.message()));
}

// The lamport column stores lamport minus counter, which stays constant while one peer types on.
// The subtraction runs in unsigned arithmetic because it may wrap, and signed overflow would be
// undefined: lamport 5 with counter 8 gives -3.
std::int32_t wrapping_sub(std::uint32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(a - static_cast<std::uint32_t>(b));
}

using Span = EncodedSpan;
using Mark = EncodedMark;
using Record = EncodedText;

// Must match the encoder of the same column in `write_encoded_text`: peers and lamport deltas are
// delta-coded there, while counter misses use the plain run-length pair.
template <class T>
using Column = columnar::DeltaRleDecoder<T>;

// These numbers open the record after the peer table and select its reader. 3 has a plain counter
// column, 1 has guessed counters, and 2 has the same rows as 1 but stands behind a value part
// without the text. `read_encoded_text` accepts 3 and 1; 2 has to pass through
// `resolve_text_by_reference` first.
constexpr std::uint64_t kOlderLayout = 3;
constexpr std::uint64_t kGuessedLayout = 1;
constexpr std::uint64_t kReferenceLayout = 2;
// The value part of a text held by reference: a one-byte string that is not UTF-8.
constexpr std::uint8_t kReferenceValue[] = {0x01, 0xFF};
// A text goes by reference only when its spans average this many bytes of it: the loader looks
// each span up in the change log (a cache miss apiece when edits were scattered), and shorter
// runs save fewer bytes than they cost it time.
constexpr std::uint64_t kReferenceBytesPerSpan = 4;
// In order: peer indexes, counter misses, lamport deltas, length nibbles, and the lengths that do
// not fit a nibble.
constexpr std::size_t kGuessedColumns = 5;
// Nibbles 0 to 14 hold length + 1, so they cover the lengths -1 to 13; 15 is the escape that sends
// the reader to the long length column.
constexpr std::uint8_t kLongNibble = 15;
constexpr std::int32_t kLongestShortLen = 13;

// Where a span's counter is guessed to be: right after the span before it (0) or after the one
// before that (1), as when typing elsewhere split a run and the run goes on.
std::int64_t span_end(const Span& span) {
  // An anchor row has length 0 or -1 but still takes one counter, hence the minimum of 1. Text at
  // counter 10 with length 5 ends at 15; a mark start at counter 7 ends at 8, which is the counter
  // `encode` gives its end anchor. The sum is 64-bit so a counter near the 32-bit limit cannot
  // overflow.
  return std::int64_t{span.counter} + std::max<std::int32_t>(span.len, 1);
}

// Guesses 0 when there are not enough earlier spans, so the first row's miss is its counter
// itself. Writer and reader both call this with the rows before the current one; a change here
// changes the meaning of stored bytes.
std::int64_t guessed_counter(std::span<const Span> before, std::uint64_t which) {
  const std::size_t back = static_cast<std::size_t>(which) + 1;
  return before.size() < back ? 0 : span_end(before[before.size() - back]);
}

// Tries both guesses and keeps the smaller code; the low bit records which guess was used. With
// earlier spans ending at 5 and then 23, counter 5 misses the nearer guess by -18 (zigzag 35, code
// 70) and the other by 0 (code 1), so 1 is stored.
std::uint64_t counter_miss(std::span<const Span> before, std::int32_t counter) {
  std::uint64_t best = 0;
  for (std::uint64_t which = 0; which < 2; ++which) {
    const std::int64_t miss = std::int64_t{counter} - guessed_counter(before, which);
    const std::uint64_t coded = (zorl_common::leb128::zigzag_encode64(miss) << 1) | which;
    if (which == 0 || coded < best) best = coded;
  }
  return best;
}

// Reads the layout that stores counters directly, in four parallel columns: peer index, counter,
// lamport delta, length.
std::expected<void, ColumnarError> read_older_spans(ByteView& in, std::size_t span_cap,
                                                    Record& record) {
  auto columns = columnar::read_table(in, 4);
  if (!columns) return std::unexpected(columns.error());
  auto peers = columnar::decode_column<Column<std::uint64_t>>((*columns)[0], span_cap);
  if (!peers) return std::unexpected(peers.error());
  auto counters = columnar::decode_column<Column<std::int32_t>>((*columns)[1], span_cap);
  if (!counters) return std::unexpected(counters.error());
  auto lamports = columnar::decode_column<Column<std::int32_t>>((*columns)[2], span_cap);
  if (!lamports) return std::unexpected(lamports.error());
  auto lens = columnar::decode_column<Column<std::int32_t>>((*columns)[3], span_cap);
  if (!lens) return std::unexpected(lens.error());

  // The shortest column sets the number of rows; surplus entries in the others are dropped. The
  // guessed layout differs: it carries a row count and refuses columns shorter than that.
  const std::size_t rows =
      std::min({peers->size(), counters->size(), lamports->size(), lens->size()});
  record.spans.reserve(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    record.spans.push_back({(*peers)[i], (*counters)[i], (*lamports)[i], (*lens)[i]});
  }
  return {};
}

// Rebuilds the rows one at a time, because each counter is stored relative to rows already
// decoded. `in` is left after the column table, where the keys and marks begin.
std::expected<void, ColumnarError> read_guessed_spans(ByteView& in, std::size_t span_cap,
                                                      Record& record) {
  auto count = zorl_common::leb128::read_u64(in);
  if (!count) return std::unexpected(columnar::leb128_fault(count.error()));
  // The count comes from the input, so it is bounded before it is used as a column limit and to
  // reserve memory.
  if (*count > span_cap) return std::unexpected(ColumnarError::rle_decode("too many spans"));
  const auto rows = static_cast<std::size_t>(*count);
  auto columns = columnar::read_table(in, kGuessedColumns);
  if (!columns) return std::unexpected(columns.error());
  auto peers = columnar::decode_column<Column<std::uint64_t>>((*columns)[0], rows);
  if (!peers) return std::unexpected(peers.error());
  auto misses = columnar::decode_column<columnar::RleDecoder<std::uint64_t>>((*columns)[1], rows);
  if (!misses) return std::unexpected(misses.error());
  auto lamports = columnar::decode_column<Column<std::int32_t>>((*columns)[2], rows);
  if (!lamports) return std::unexpected(lamports.error());
  const ByteView shapes = (*columns)[3];
  ByteView long_lens = (*columns)[4];
  const auto short_column = [] { return ColumnarError::rle_decode("span column too short"); };
  // Two lengths share a byte, so 5 rows need 3 bytes. Checking all sizes here lets the loop index
  // the columns without further tests; long lengths are checked as they are read, since their
  // number depends on the nibbles.
  if (peers->size() < rows || misses->size() < rows || lamports->size() < rows ||
      shapes.size() < (rows + 1) / 2) {
    return std::unexpected(short_column());
  }
  record.spans.reserve(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    Span span{(*peers)[i], 0, (*lamports)[i], 0};
    // Even rows sit in the low half of the byte and odd rows in the high half, as the writer packs
    // them.
    const std::uint8_t nibble = (shapes[i / 2] >> (i % 2 == 0 ? 0 : 4)) & 0x0F;
    if (nibble == kLongNibble) {
      auto len = zorl_common::leb128::read_zigzag32(long_lens);
      if (!len) return std::unexpected(columnar::leb128_fault(len.error()));
      // A length that fits a nibble must be stored as one, so a length has either the short or the
      // long form, never a choice: 13 is accepted as nibble 14 and refused as a long entry.
      if (*len >= -1 && *len <= kLongestShortLen) {
        return std::unexpected(ColumnarError::rle_decode("long span length in the short range"));
      }
      span.len = *len;
    } else {
      span.len = static_cast<std::int32_t>(nibble) - 1;
    }
    const std::uint64_t coded = (*misses)[i];
    const std::int64_t miss = zorl_common::leb128::zigzag_decode64(coded >> 1);
    // The miss is read from the input and can lie anywhere in the 64-bit range, so the sum is
    // taken in 128 bits and only then tested against the 32-bit counter range.
    const __int128 counter = __int128{guessed_counter(record.spans, coded & 1)} + miss;
    if (counter < std::numeric_limits<std::int32_t>::min() ||
        counter > std::numeric_limits<std::int32_t>::max()) {
      return std::unexpected(columnar::conversion_error(counter));
    }
    span.counter = static_cast<std::int32_t>(counter);
    // Pushed before the next turn because `guessed_counter` looks back at this row.
    record.spans.push_back(span);
  }
  return {};
}

// The key and mark tables that follow the spans.
std::expected<void, ColumnarError> read_keys_and_marks(ByteView in, Record& record);

// `span_cap` bounds how many rows are worth reading: every span of a valid text consumes a
// text byte, a mark or an open mark, so a column longer than that cannot be honest, and a run
// count of a billion must not turn into a billion rows in memory.
}  // namespace

std::expected<EncodedText, ColumnarError> read_encoded_text(ByteView in, std::size_t span_cap) {
  Record record;
  ByteView peek = in;
  // The layout is read from a copy, so when it is not the guessed one `in` still stands at the
  // first byte and the older reader can take that same number as its field count.
  if (auto layout = zorl_common::leb128::read_u64(peek); layout && *layout == kGuessedLayout) {
    in = peek;
    if (auto read = read_guessed_spans(in, span_cap, record); !read) {
      return std::unexpected(read.error());
    }
  } else {
    // The older layout opens with its field count, 3; anything else is refused as a record of
    // too few fields.
    if (auto fields = columnar::read_field_count(in, kOlderLayout); !fields) {
      return std::unexpected(fields.error());
    }
    if (auto read = read_older_spans(in, span_cap, record); !read) {
      return std::unexpected(read.error());
    }
  }

  if (auto read = read_keys_and_marks(in, record); !read) return std::unexpected(read.error());
  return record;
}

namespace {

// Reads the key strings, then the marks, each a record of three fields: key index, value, flag
// byte. Key indexes are not checked against the key list here; `decode` does that when a span uses
// the mark.
std::expected<void, ColumnarError> read_keys_and_marks(ByteView in, Record& record) {
  compact::Reader reader(in);
  const auto compact_fault = [](compact::CompactError e) {
    return std::unexpected(ColumnarError::serialize(e));
  };
  auto key_count = reader.read_usize();
  if (!key_count) return compact_fault(key_count.error());
  // Each key takes at least its length byte: the loop ends with the bytes, whatever the count.
  for (std::size_t i = 0; i < *key_count; ++i) {
    auto key = reader.read_str();
    if (!key) return compact_fault(key.error());
    record.keys.emplace_back(*key);
  }
  auto mark_count = reader.read_usize();
  if (!mark_count) return compact_fault(mark_count.error());
  for (std::size_t i = 0; i < *mark_count; ++i) {
    // The field count is read by a columnar helper that works on a byte span, so the reader is
    // dissolved into its remaining bytes and rebuilt after the count.
    columnar::ByteSpan rest = reader.remaining();
    if (auto fields = columnar::read_field_count(rest, 3); !fields) {
      return std::unexpected(fields.error());
    }
    reader = compact::Reader(rest);
    Mark mark;
    auto key_idx = reader.read_u64();
    if (!key_idx) return compact_fault(key_idx.error());
    mark.key_idx = *key_idx;
    auto value = ZorlValue::deserialize(reader);
    if (!value) return compact_fault(value.error());
    mark.value = std::move(*value);
    auto info = reader.read_u8();
    if (!info) return compact_fault(info.error());
    mark.info = *info;
    record.marks.push_back(std::move(mark));
  }
  return {};
}

}  // namespace

// Writes the guessed layout only, as the mirror of `read_guessed_spans` and `read_keys_and_marks`;
// any change to the order of writes here needs the same change there.
void write_encoded_text(const EncodedText& text, compact::Buffer& out) {
  columnar::DeltaRleEncoder<std::uint64_t> peer_col;
  columnar::RleEncoder<std::uint64_t> miss_col;
  columnar::DeltaRleEncoder<std::int32_t> lamport_col;
  std::vector<std::uint8_t> shapes((text.spans.size() + 1) / 2, 0);
  std::vector<std::uint8_t> long_lens;
  const std::span<const Span> spans = text.spans;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const EncodedSpan& span = spans[i];
    peer_col.append(span.peer_idx);
    // Only the rows before `i` may serve for the guess, since the reader has no others when it
    // reaches this row.
    miss_col.append(counter_miss(spans.first(i), span.counter));
    lamport_col.append(span.lamport_delta);
    std::uint8_t nibble = kLongNibble;
    // Lengths 3, 0 and 20 become nibbles 4, 1 and 15, packed as bytes 0x14 and 0x0F, with 20
    // appended to the long lengths.
    if (span.len >= -1 && span.len <= kLongestShortLen) {
      nibble = static_cast<std::uint8_t>(span.len + 1);
    } else {
      zorl_common::leb128::write_zigzag32(long_lens, span.len);
    }
    shapes[i / 2] |= static_cast<std::uint8_t>(nibble << (i % 2 == 0 ? 0 : 4));
  }
  zorl_common::leb128::write_unsigned(out, kGuessedLayout);
  zorl_common::leb128::write_unsigned(out, spans.size());
  // The position in this array is the index by which the reader picks the column.
  const std::vector<std::uint8_t> columns[] = {peer_col.finish(), miss_col.finish(),
                                               lamport_col.finish(), std::move(shapes),
                                               std::move(long_lens)};
  columnar::write_table(out, columns);
  compact::write_usize(out, text.keys.size());
  for (const InternalString& key : text.keys) compact::write_str(out, key.as_str());
  compact::write_usize(out, text.marks.size());
  for (const EncodedMark& mark : text.marks) {
    columnar::write_field_count(out, 3);
    compact::write_usize(out, mark.key_idx);
    mark.value.serialize(out);
    out.push_back(mark.info);
  }
}

namespace {

// The byte length of the first `k` scalars of `text` from byte `from`, or none when fewer
// remain. `text` is valid UTF-8 (the value part's reader checked it).
std::optional<std::size_t> scalar_bytes(std::string_view text, std::size_t from, std::int64_t k) {
  // `from` must not lie past the end, or `substr` throws; `decode` keeps to that by advancing only
  // by lengths returned from here.
  const std::string_view rest = text.substr(from);
  const auto scalars = static_cast<std::size_t>(k);
  const std::size_t bytes = zorl_common::utf::byte_offset_of_scalar(rest, scalars);
  // Reaching the end means exactly `k` scalars or fewer; only then is counting them needed.
  if (bytes == rest.size() && zorl_common::utf::scalar_count(rest) < scalars) return std::nullopt;
  return bytes;
}

}  // namespace

// Uses `get_value` and `for_each_element`, neither of which builds the tree, so saving an unbuilt
// text leaves it unbuilt. The text goes out first; rows are gathered in `encoded` and written
// after the walk.
void encode(const RichtextState& state, compact::Buffer& out) {
  const ZorlValue value = state.get_value();
  const auto* text = value.get_if<zorl_common::ZorlStringValue>();
  if (text == nullptr) zorl_common::die("internal error: entered unreachable code");
  compact::write_str(out, text->as_str());

  ValueRegister<PeerID> peers;
  ValueRegister<InternalString> keys;
  // Written by the same writer that rewrites blobs, so the two layouts cannot drift apart.
  EncodedText encoded;
  state.for_each_element([&](const RichtextStateChunk& e) {
    if (const TextChunk* t = e.as_text()) {
      // Length 0 marks a style start in the stored form, so an empty text chunk would be read back
      // as a mark.
      if (!(t->unicode_len() > 0)) zorl_common::die("assertion failed: t.unicode_len() > 0");
      encoded.spans.push_back({peers.register_value(t->id().peer), t->id().counter,
                               wrapping_sub(t->id().lamport, t->id().counter),
                               static_cast<std::int32_t>(t->unicode_len())});
      return;
    }
    const auto& anchor = *e.as_style();
    const StyleOp& style = *anchor.style;
    EncodedSpan span{peers.register_value(style.peer), 0, wrapping_sub(style.lamport, style.cnt),
                     0};
    if (anchor.anchor_type == AnchorType::Start) {
      span.counter = style.cnt;
      span.len = 0;
      // Only the start anchor stores the mark. `decode` takes marks in the order of the start
      // rows, so this push must stay in step with the span pushes.
      encoded.marks.push_back({keys.register_value(style.key), style.value, style.info.to_u8()});
    } else {
      // The end anchor is stored one counter after its start: style counter 7 gives a start row
      // (7, length 0) and an end row (8, length -1). The reader subtracts the 1 again to find the
      // start.
      span.counter = static_cast<std::int32_t>(static_cast<std::uint32_t>(style.cnt) + 1);
      span.len = -1;
    }
    encoded.spans.push_back(span);
  });

  // The peer table precedes the rows in the output but is complete only after the walk has
  // registered every peer.
  encode_peer_table(out, peers.values());
  encoded.keys.assign(keys.values().begin(), keys.values().end());
  write_encoded_text(encoded, out);
}

// Turns rows back into elements by length: above 0 is text, 0 a mark start, -1 a mark end,
// anything lower an error. The loader stops the program on an end without a start, so pairing is
// checked here first and bad input comes back as an error.
std::expected<RichtextStateLoader, ZorlError> decode(const ZorlValue& value, ByteView state_part) {
  ByteView in = state_part;
  auto peers = decode_peer_table(in, kCtx);
  if (!peers) return std::unexpected(std::move(peers.error()));
  const auto* string = value.get_if<zorl_common::ZorlStringValue>();
  if (string == nullptr) return fail("value is not a string");
  const std::string_view text = string->as_str();
  // Every text chunk becomes a slice of this one buffer, cut at byte offset `b`.
  const utils::append_only_bytes::AppendOnlyBytes buffer(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));

  // Row limit derived from the input size: 10 bytes of text and a state part of 30 bytes allow 71
  // rows.
  auto record = read_encoded_text(in, text.size() + 2 * state_part.size() + 1);
  if (!record) return invalid_spans(record.error());

  RichtextStateLoader loader;
  // Marks whose start has been read and whose end has not, by the op id of the start.
  zorl_common::FxHashMap<zorl_common::ID, SharedStyleOp> open;
  std::size_t next_mark = 0;
  std::size_t b = 0;
  for (const Span& span : record->spans) {
    if (span.peer_idx >= peers->size()) return fail("peer index out of range");
    const PeerID peer = (*peers)[span.peer_idx];
    // Computed for end rows too, although their lamport is not used, so a delta that cannot be
    // decoded fails the whole text there as well.
    auto lamport = decode_lamport_from_delta(span.counter, span.lamport_delta, kCtx);
    if (!lamport) return std::unexpected(std::move(lamport.error()));
    if (span.len == -1) {
      // The lowest counter has no predecessor; the test keeps the subtraction from overflowing.
      const std::int32_t start_counter = span.counter == std::numeric_limits<std::int32_t>::min()
                                             ? span.counter
                                             : span.counter - 1;
      auto it = open.find(zorl_common::ID{peer, start_counter});
      if (it == open.end()) return fail("unmatched style end");
      SharedStyleOp style = std::move(it->second);
      // Removing the entry makes a second end for the same start an error, and lets the emptiness
      // test after the loop detect marks left open.
      open.erase(it);
      loader.push(RichtextStateChunk::new_style(std::move(style), AnchorType::End));
    } else if (span.len > 0) {
      // Edits split and join runs by adding offsets to the counter, so one past the last
      // counter must still be a counter.
      if (span.counter > std::numeric_limits<std::int32_t>::max() - span.len) {
        return fail("text span counter overflow");
      }
      // Lengths count scalars while slices need bytes: for "héllo", a span of length 2 covers 3
      // bytes, so `b` moves from 0 to 3.
      const std::optional<std::size_t> bytes = scalar_bytes(text, b, span.len);
      if (!bytes) return fail("text span exceeds value length");
      loader.push(RichtextStateChunk(TextChunk(buffer.slice(b, b + *bytes),
                                               zorl_common::IdFull{peer, *lamport, span.counter})));
      b += *bytes;
    } else if (span.len < -1) {
      return fail("invalid text span length");
    } else {
      // The n-th start row owns the n-th mark; the row supplies the op id and lamport, the mark
      // supplies key, value and flags.
      if (next_mark >= record->marks.size()) return fail("missing style mark");
      Mark& mark = record->marks[next_mark++];
      if (mark.key_idx >= record->keys.size()) return fail("style key index out of range");
      auto style = std::make_shared<const StyleOp>(
          StyleOp{*lamport, peer, span.counter, record->keys[mark.key_idx], std::move(mark.value),
                  TextStyleInfoFlag(mark.info)});
      // The map takes its copy of the shared pointer before the next line moves `style` into the
      // start anchor, so both anchors refer to the same style object.
      open.insert_or_assign(zorl_common::ID{peer, span.counter}, style);
      loader.push(RichtextStateChunk::new_style(std::move(style), AnchorType::Start));
    }
  }
  // The rows must use up exactly what was stored: all text bytes, all marks, and an end for each
  // open start.
  if (b != text.size()) return fail("text value not fully covered");
  if (next_mark != record->marks.size()) return fail("unused style mark");
  if (!open.empty()) return fail("unclosed style mark");
  return loader;
}

// The byte 0xFF cannot occur in UTF-8, so no value part holding real text begins with these two
// bytes.
bool holds_text_by_reference(ByteView parts) {
  return parts.size() >= 2 && parts[0] == kReferenceValue[0] && parts[1] == kReferenceValue[1];
}

// Replaces the text by the marker and layout 1 by layout 2, copying the peer table, rows, keys and
// marks byte for byte. Returns none, meaning the caller keeps the text inline, for empty or
// unreadable text, a layout other than the guessed one, or runs that are too short. `short_runs`
// waives the last condition.
std::optional<std::vector<std::uint8_t>> text_by_reference(ByteView parts, bool short_runs) {
  compact::Reader reader(parts);
  auto text = reader.read_str();
  if (!text || text->empty()) return std::nullopt;
  const ByteView state_part = reader.remaining();
  ByteView in = state_part;
  if (!decode_peer_table(in, kCtx)) return std::nullopt;
  const std::size_t table_len = state_part.size() - in.size();
  auto layout = zorl_common::leb128::read_u64(in);
  if (!layout || *layout != kGuessedLayout) return std::nullopt;
  // The span count is read from a copy because `in` is appended below and must still begin with
  // that count.
  ByteView rows = in;
  auto span_count = zorl_common::leb128::read_u64(rows);
  if (!span_count) return std::nullopt;
  // With 4 bytes per span, a text of 43 bytes may have up to 10 spans; 11 keep it inline.
  if (!short_runs && *span_count > text->size() / kReferenceBytesPerSpan) return std::nullopt;
  std::vector<std::uint8_t> out(std::begin(kReferenceValue), std::end(kReferenceValue));
  out.reserve(out.size() + state_part.size());
  out.insert(out.end(), state_part.begin(), state_part.begin() + table_len);
  zorl_common::leb128::write_unsigned(out, kReferenceLayout);
  out.insert(out.end(), in.begin(), in.end());
  return out;
}

// The inverse of `text_by_reference`: asks `inserted` for the characters of each text row in
// document order, then puts the string in front of the copied state part and sets the layout back
// to 1. The result is ordinary input for `decode_value` and `decode`, which still check the marks.
std::expected<std::vector<std::uint8_t>, ZorlError> resolve_text_by_reference(
    ByteView parts, const InsertedText& inserted) {
  if (!holds_text_by_reference(parts)) return fail("text is not held by reference");
  const ByteView state_part = parts.subspan(std::size(kReferenceValue));
  ByteView in = state_part;
  auto peers = decode_peer_table(in, kCtx);
  if (!peers) return std::unexpected(std::move(peers.error()));
  const std::size_t table_len = state_part.size() - in.size();
  auto layout = zorl_common::leb128::read_u64(in);
  if (!layout || *layout != kReferenceLayout) return fail("text by reference in another layout");
  // Kept before the rows are parsed, so that the rows, keys and marks can be copied unchanged
  // behind the new layout number.
  const ByteView after_layout = in;
  Record record;
  // Every row takes half a byte of the length column at least.
  if (auto read = read_guessed_spans(in, 2 * state_part.size() + 1, record); !read) {
    return invalid_spans(read.error());
  }

  std::string text;
  for (const Span& span : record.spans) {
    // Anchor rows have no characters to look up.
    if (span.len <= 0) continue;
    if (span.peer_idx >= peers->size()) return fail("peer index out of range");
    if (span.counter < 0) return fail("negative counter");
    // The length is positive here, so this subtraction cannot overflow, whereas adding it to the
    // counter could.
    if (span.counter > std::numeric_limits<std::int32_t>::max() - span.len) {
      return fail("text span counter overflow");
    }
    // `text` is passed along for the callback to extend; what it holds after the last row becomes
    // the value part.
    auto got = inserted((*peers)[span.peer_idx], span.counter, span.len, text);
    if (!got) return std::unexpected(std::move(got.error()));
  }
  std::vector<std::uint8_t> out;
  out.reserve(text.size() + state_part.size() + 10);
  compact::write_str(out, text);
  out.insert(out.end(), state_part.begin(), state_part.begin() + table_len);
  zorl_common::leb128::write_unsigned(out, kGuessedLayout);
  out.insert(out.end(), after_layout.begin(), after_layout.end());
  return out;
}

}  // namespace snapshot

void RichtextState::encode_snapshot(zorl_common::compact::Buffer& out) const {
  snapshot::encode(*this, out);
}

// Splits the bytes after the string; the remainder is the state part that `decode_snapshot_fast`
// expects together with this value.
std::expected<std::pair<ZorlValue, ByteView>, ZorlError> RichtextState::decode_value(
    ByteView bytes) {
  zorl_common::compact::Reader reader(bytes);
  auto text = reader.read_str();
  if (!text) return std::unexpected(state_decode_error("Decode list value failed"));
  return std::pair{ZorlValue(*text), reader.remaining()};
}

std::expected<RichtextState, ZorlError> RichtextState::decode_snapshot_fast(
    ContainerIdx idx, ZorlValue value, ByteView state_part,
    configure::SharedStyleConfig style_config) {
  // The state takes over the loader as it is, so loading a snapshot builds no tree.
  auto loader = snapshot::decode(value, state_part);
  if (!loader) return std::unexpected(std::move(loader.error()));
  return RichtextState(idx, std::move(*loader), std::move(style_config));
}

}  // namespace zorl_internal::state::richtext_state
