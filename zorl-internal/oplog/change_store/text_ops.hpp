#pragma once

// The `text_ops` section of a change block: where each text row (kind 19) of the block edits
// and, for a deletion, which elements it removes. Each is written as its miss against a guess
// both sides make the same way, so typing and backspacing at a writer's caret cost next to
// nothing and only jumps of the caret and unusual deletions take bytes.
//
// The guess, kept per container (the row's container index), starting at caret 0, before 0:
//   caret    the text position after the last edit
//   before   the counter of the element just before the caret, as far as the edits tell
//   left of  for each insert of the block so far, its counter c -> `before` when it was made
// For a row of n atoms and op counter c:
//   insert at pos      guessed pos caret;                 then left of c = before,
//                                                         caret = pos + n, before = c + n - 1
//   forward deletion   guessed pos caret - n, guessed start before - n + 1;
//                      then caret = pos, before = left of start, else start - 1
//   backward deletion  guessed pos caret - 1, guessed start before - n + 1;
//                      then caret = pos - n + 1, before = left of start, else start - 1
//   direction          guessed backward when n > 1
// (a forward deletion removes pos .. pos + n - 1, a backward one pos, pos - 1, ... pos - n + 1;
// `start` is the lowest counter of the deleted elements, as in DeleteSpanWithId).
//
// Section bytes, a columnar record (zorl-common/columnar.hpp): ULEB128 1 (field count), then a
// table: ULEB128 column count C (6 when written; a reader needs at least 6 and skips the rest),
// then C columns, each a ULEB128 byte length and its bytes:
//   1 shapes          per text row one nibble, row i in the low nibble of byte i / 2 when i is
//                     even, else in the high one; exactly ceil(rows / 2) bytes. Bit 3: the row
//                     deletes; bits 0-2: its atom length 1 to 7, or 0 when that is in column 2
//   2 long lengths    ULEB128 u32 atom lengths above 7, one per row whose nibble holds 0
//   3 position misses per text row, pos minus its guess, as misses (below)
//   4 deletion peers  per deletion, the peer index of the deleted elements, RLE u64
//   5 start misses    per deletion, start minus its guess, as misses
//   6 directions      per deletion, a boolean RLE column: true where the direction is not the
//                     guessed one
// Misses: pairs back to back to the end of the column, each a ULEB128 count of rows whose miss
// is 0, then the zigzag ULEB128 (i64) miss of the next row; rows after the last pair miss by 0.
//
// A reader refuses with DecodeDataCorruptionError: an unreadable framing or column, a column
// ending before a row needs it, a long length of 7 or less, a pos outside 0 .. 2^32 - 1 (for a
// deletion -2^31 .. 2^32 - 1, which holds what older block layouts could), a
// start outside 0 .. 2^31 - 1, a guess plus its miss passing 64 bits, and shapes, long lengths
// or misses left over after the last row.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "zorl-common/columnar.hpp"
#include "zorl-common/error.hpp"
#include "zorl-common/fx_hash.hpp"
#include "zorl-common/id.hpp"

namespace zorl_internal::oplog::change_store::text_ops {

using ByteSpan = std::span<const std::uint8_t>;
using zorl_common::Counter;
using zorl_common::ZorlError;

// What a text row says beyond its container, counter and length.
struct TextRow {
  std::uint32_t len = 0;  // atoms, at least 1
  bool is_deletion = false;
  std::int64_t pos = 0;  // insert: where; deletion: the first position it deletes at
  // Deletions only.
  std::uint64_t peer_idx = 0;
  Counter start = 0;  // lowest counter of the deleted elements
  bool backward = false;

  friend bool operator==(const TextRow&, const TextRow&) = default;
};

// A text row's atom length and whether it deletes: the first two columns alone.
struct TextShape {
  std::uint32_t len = 0;  // atoms, at least 1
  bool is_deletion = false;
};

// The guess of one container's caret, shared by the writer and the reader.
struct CaretGuess {
  std::uint32_t container = 0;
  std::int64_t caret = 0;
  std::int64_t before = 0;
  zorl_common::FxHashMap<std::int64_t, std::int64_t> left_of;
};

// Writes the section, one row at a time in op order.
class TextOpsWriter {
 public:
  // A row of an op of `container` at `counter`; its length is at least 1.
  void push(std::uint32_t container, Counter counter, const TextRow& row);
  bool empty() const { return rows_ == 0; }
  // The section bytes; the writer is spent afterwards.
  std::vector<std::uint8_t> finish();

 private:
  CaretGuess& guess(std::uint32_t container);

  std::vector<CaretGuess> guesses_;
  std::size_t rows_ = 0;
  std::vector<std::uint8_t> nibbles_;
  std::vector<std::uint8_t> long_lengths_;
  std::vector<std::uint8_t> pos_misses_;
  std::uint64_t pos_zeros_ = 0;
  zorl_common::columnar::RleEncoder<std::uint64_t> peers_;
  std::vector<std::uint8_t> start_misses_;
  std::uint64_t start_zeros_ = 0;
  zorl_common::columnar::BoolRleEncoder directions_;
};

// A column of misses being read: the bytes left, and the pair read ahead (`zeros` rows of 0,
// then `value`) when `pending`.
struct MissColumn {
  ByteSpan in;
  std::uint64_t zeros = 0;
  bool pending = false;
  std::int64_t value = 0;
};

// Reads the section back, one row at a time in op order. Borrows the section bytes.
class TextOpsReader {
 public:
  static std::expected<TextOpsReader, ZorlError> open(ByteSpan section);

  // The next row, read for an op of `container` at `counter`.
  std::expected<TextRow, ZorlError> next(std::uint32_t container, Counter counter);
  // The next row's shape alone, for a reader that needs no places; it then reads every row so
  // (the other columns stay unread and `finish` does not apply).
  std::expected<TextShape, ZorlError> next_shape();
  // Fails when shapes, long lengths or misses are left that no row took.
  std::expected<void, ZorlError> finish() const;

 private:
  TextOpsReader() = default;
  CaretGuess& guess(std::uint32_t container);

  std::vector<CaretGuess> guesses_;
  ByteSpan nibbles_;
  ByteSpan long_lengths_;
  std::size_t rows_ = 0;
  MissColumn pos_misses_;
  std::optional<zorl_common::columnar::RleDecoder<std::uint64_t>> peers_;
  MissColumn start_misses_;
  std::optional<zorl_common::columnar::BoolRleDecoder> directions_;
};

}  // namespace zorl_internal::oplog::change_store::text_ops
