/*
 * Converts a block's text edits to six byte columns and back, storing places as differences from a
 * prediction. Writer and reader share the same steps for each row: find the container's caret
 * state, predict from it with `guessed_for`, then move it with `advance`. The prediction depends
 * on all earlier rows of that container, so rows must be read in the order they were written, with
 * the same container indexes and counters. Lengths, places and directions sit in separate columns,
 * each consumed at its own pace.
 */
#include "zorl-internal/oplog/change_store/text_ops.hpp"

#include <limits>
#include <utility>

#include "zorl-common/leb128.hpp"

namespace zorl_internal::oplog::change_store::text_ops {

namespace {

namespace columnar = zorl_common::columnar;
namespace leb128 = zorl_common::leb128;

constexpr std::size_t kColumns = 6;
constexpr std::uint8_t kDeletionBit = 8;
// The most that the three bits below `kDeletionBit` can hold. A row has at least one atom, which
// frees 0 to mean that the length is stored elsewhere.
constexpr std::uint32_t kLongestShortLength = 7;

std::unexpected<ZorlError> text_ops_corrupt() {
  return std::unexpected(ZorlError(ZorlError::DecodeDataCorruptionError{}));
}

// The guessed pos and start of a row, and the guess after it, from the rules in the header.
struct Guessed {
  std::int64_t pos = 0;
  std::int64_t start = 0;
};

// With caret 5 and before 4, deleting 2 atoms guesses start 3 either way, but pos 3 when forward
// and pos 4 when backward.
Guessed guessed_for(const CaretGuess& g, bool is_deletion, bool backward, std::uint32_t len) {
  if (!is_deletion) return {g.caret, 0};
  const std::int64_t n = len;
  return {backward ? g.caret - 1 : g.caret - n, g.before - n + 1};
}

// Moves the state by the row's real place, not the guessed one, so one miss does not carry into
// later rows. Inserting 5 atoms at 0 with counter 10 gives caret 5, before 14; backspacing 2 of
// them (pos 4, start 13) then misses by nothing and leaves caret 3, before 12.
void advance(CaretGuess& g, const TextRow& row, std::uint32_t len, Counter counter) {
  const std::int64_t n = len;
  if (!row.is_deletion) {
    g.left_of[counter] = g.before;
    g.caret = row.pos + n;
    g.before = std::int64_t{counter} + n - 1;
    return;
  }
  g.caret = row.backward ? row.pos - n + 1 : row.pos;
  // Found only when the deletion starts at the first atom of an insert. What precedes the caret is
  // then whatever preceded that insert, not the counter one lower.
  const auto left = g.left_of.find(row.start);
  g.before = left == g.left_of.end() ? std::int64_t{row.start} - 1 : left->second;
}

// Runs of more than one deletion are mostly backspacing; a single one is written forward.
bool guessed_backward(std::uint32_t len) { return len > 1; }

// The reference lasts only until another container is added, since `push_back` may move the
// vector's elements.
CaretGuess& find_guess(std::vector<CaretGuess>& guesses, std::uint32_t container) {
  // Blocks seldom edit more than one text, and the last one edited is the likeliest next.
  for (auto it = guesses.rbegin(); it != guesses.rend(); ++it) {
    if (it->container == container) return *it;
  }
  guesses.push_back({container, 0, 0, {}});
  return guesses.back();
}

// Misses 0, 0, 5, 0 write the single pair (2, 5); the last 0 stays in `zeros`.
void write_miss(std::vector<std::uint8_t>& out, std::uint64_t& zeros, std::int64_t miss) {
  if (miss == 0) {
    ++zeros;
    return;
  }
  leb128::write_unsigned(out, zeros);
  leb128::write_zigzag64(out, miss);
  zeros = 0;
}

// An exhausted column keeps answering 0, matching the trailing zeros the writer leaves out. A pair
// is held across calls: (2, 5) answers 0, 0, then 5.
std::expected<std::int64_t, ZorlError> read_miss(MissColumn& column) {
  if (!column.pending) {
    if (column.in.empty()) return 0;
    auto zeros = leb128::read_u64(column.in);
    if (!zeros) return text_ops_corrupt();
    auto value = leb128::read_zigzag64(column.in);
    if (!value) return text_ops_corrupt();
    column.zeros = *zeros;
    column.value = *value;
    column.pending = true;
  }
  if (column.zeros > 0) {
    --column.zeros;
    return 0;
  }
  column.pending = false;
  return column.value;
}

// `guess` + `miss`, or none when the sum passes 64 bits.
std::optional<std::int64_t> add_miss(std::int64_t guess, std::int64_t miss) {
  std::int64_t out = 0;
  // The miss comes from the input and may be any 64-bit value; plain signed addition could
  // overflow, which is undefined.
  if (__builtin_add_overflow(guess, miss, &out)) return std::nullopt;
  return out;
}

template <typename Decoder>
std::expected<typename Decoder::value_type, ZorlError> next_value(std::optional<Decoder>& d) {
  auto value = d->next();
  // A decoding error and a column that ends too early are both refused.
  if (!value || !*value) return text_ops_corrupt();
  return **value;
}

}  // namespace

CaretGuess& TextOpsWriter::guess(std::uint32_t container) {
  return find_guess(guesses_, container);
}

void TextOpsWriter::push(std::uint32_t container, Counter counter, const TextRow& row) {
  const std::uint32_t len = row.len;
  CaretGuess& g = guess(container);
  const Guessed at = guessed_for(g, row.is_deletion, row.backward, len);
  const bool is_short = len <= kLongestShortLength;
  // A deletion of 3 atoms gives 8 | 3 = 11; an insert of 9 gives 0 and sends 9 to the long
  // lengths.
  const auto nibble =
      static_cast<std::uint8_t>((row.is_deletion ? kDeletionBit : 0) | (is_short ? len : 0));
  if (rows_ % 2 == 0) {
    nibbles_.push_back(nibble);
  } else {
    nibbles_.back() |= static_cast<std::uint8_t>(nibble << 4);
  }
  if (!is_short) leb128::write_unsigned(long_lengths_, len);
  ++rows_;
  write_miss(pos_misses_, pos_zeros_, row.pos - at.pos);
  if (row.is_deletion) {
    peers_.append(row.peer_idx);
    write_miss(start_misses_, start_zeros_, std::int64_t{row.start} - at.start);
    // Stores whether the guess was wrong, so usual deletions form one long run of false.
    directions_.append(row.backward != guessed_backward(len));
  }
  advance(g, row, len, counter);
}

std::vector<std::uint8_t> TextOpsWriter::finish() {
  // Trailing rows that miss by 0 need no pair.
  const std::vector<std::uint8_t> columns[kColumns] = {
      std::move(nibbles_), std::move(long_lengths_), std::move(pos_misses_),
      peers_.finish(),     std::move(start_misses_), directions_.finish()};
  std::vector<std::uint8_t> out;
  columnar::write_field_count(out, 1);
  columnar::write_table(out, columns);
  return out;
}

std::expected<TextOpsReader, ZorlError> TextOpsReader::open(ByteSpan section) {
  ByteSpan in = section;
  if (!columnar::read_field_count(in, 1)) return text_ops_corrupt();
  auto columns = columnar::read_table(in, kColumns);
  if (!columns) return text_ops_corrupt();
  TextOpsReader reader;
  reader.nibbles_ = (*columns)[0];
  reader.long_lengths_ = (*columns)[1];
  reader.pos_misses_.in = (*columns)[2];
  reader.peers_.emplace((*columns)[3]);
  reader.start_misses_.in = (*columns)[4];
  reader.directions_.emplace((*columns)[5]);
  return reader;
}

CaretGuess& TextOpsReader::guess(std::uint32_t container) {
  return find_guess(guesses_, container);
}

std::expected<TextShape, ZorlError> TextOpsReader::next_shape() {
  TextShape shape;
  const std::size_t index = rows_++;
  if (index / 2 >= nibbles_.size()) return text_ops_corrupt();
  const std::uint8_t nibble = (nibbles_[index / 2] >> (index % 2 == 0 ? 0 : 4)) & 0x0F;
  shape.is_deletion = (nibble & kDeletionBit) != 0;
  shape.len = nibble & ~kDeletionBit & 0x0F;
  if (shape.len == 0) {
    auto len = leb128::read_u32(long_lengths_);
    // Refusing short values here leaves one encoding per length and keeps 0 out of the guesses.
    if (!len || *len <= kLongestShortLength) return text_ops_corrupt();
    shape.len = *len;
  }
  return shape;
}

std::expected<TextRow, ZorlError> TextOpsReader::next(std::uint32_t container, Counter counter) {
  TextRow row;
  auto shape = next_shape();
  if (!shape) return std::unexpected(shape.error());
  row.is_deletion = shape->is_deletion;
  row.len = shape->len;
  const std::uint32_t len = row.len;
  if (row.is_deletion) {
    auto peer = next_value(peers_);
    if (!peer) return std::unexpected(peer.error());
    row.peer_idx = *peer;
    auto backward = next_value(directions_);
    if (!backward) return std::unexpected(backward.error());
    // The same comparison undoes the writer's: for 4 atoms the guess is backward, so a stored true
    // means forward.
    row.backward = *backward != guessed_backward(len);
  }
  CaretGuess& g = guess(container);
  const Guessed at = guessed_for(g, row.is_deletion, row.backward, len);
  auto pos_miss = read_miss(pos_misses_);
  if (!pos_miss) return std::unexpected(pos_miss.error());
  const auto pos = add_miss(at.pos, *pos_miss);
  // Deletions keep what older layouts could hold (a 32-bit signed place) as well.
  const std::int64_t lowest = row.is_deletion ? std::numeric_limits<std::int32_t>::min() : 0;
  // These bounds also keep the sums in `advance` well inside 64 bits.
  if (!pos || *pos < lowest || *pos > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
    return text_ops_corrupt();
  }
  row.pos = *pos;
  // Inserts have no entry in this column; reading one for them would shift every later deletion's
  // miss.
  if (row.is_deletion) {
    auto start_miss = read_miss(start_misses_);
    if (!start_miss) return std::unexpected(start_miss.error());
    const auto start = add_miss(at.start, *start_miss);
    if (!start || *start < 0 || *start > std::numeric_limits<Counter>::max()) {
      return text_ops_corrupt();
    }
    row.start = static_cast<Counter>(*start);
  }
  advance(g, row, len, counter);
  return row;
}

std::expected<void, ZorlError> TextOpsReader::finish() const {
  // A pair still pending means its value was meant for a row that was not read.
  if (pos_misses_.pending || !pos_misses_.in.empty()) return text_ops_corrupt();
  if (start_misses_.pending || !start_misses_.in.empty()) return text_ops_corrupt();
  // Rounds up because two rows share a byte: 5 rows need exactly 3 bytes.
  if (nibbles_.size() != (rows_ + 1) / 2 || !long_lengths_.empty()) return text_ops_corrupt();
  return {};
}

}  // namespace zorl_internal::oplog::change_store::text_ops
