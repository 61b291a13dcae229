#include "zorl-internal/encoding/arena.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "zorl-common/columnar.hpp"
#include "zorl-common/leb128.hpp"

namespace zorl_internal::encoding::arena {

namespace columnar = zorl_common::columnar;
namespace leb128 = zorl_common::leb128;
using zorl_common::ColumnarError;

namespace {

ZorlError arena_error(const char* what) {
  return ZorlError(ZorlError::DecodeError{std::string("Decode position arena failed: ") + what});
}

// Column 2: a count, then that many byte strings. The count comes from outside bytes, so room
// grows as strings arrive.
std::expected<std::vector<std::vector<std::uint8_t>>, ColumnarError> read_rests(
    columnar::ByteSpan column) {
  auto count = leb128::read_u64(column);
  if (!count) return std::unexpected(columnar::leb128_fault(count.error()));
  std::vector<std::vector<std::uint8_t>> rests;
  rests.reserve(std::min<std::uint64_t>(*count, column.size()));
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto rest = columnar::read_byte_string(column);
    if (!rest) return std::unexpected(rest.error());
    rests.emplace_back(rest->begin(), rest->end());
  }
  return rests;
}

}  // namespace

PositionArena PositionArena::from_positions(
    std::span<const std::span<const std::uint8_t>> positions) {
  PositionArena arena;
  arena.positions.reserve(positions.size());
  std::span<const std::uint8_t> previous;
  for (const auto& position : positions) {
    const auto mismatch = std::ranges::mismatch(previous, position);
    const auto common = static_cast<std::size_t>(mismatch.in2 - position.begin());
    arena.positions.push_back(
        {common, std::vector<std::uint8_t>(position.begin() + common, position.end())});
    previous = position;
  }
  return arena;
}

std::vector<std::uint8_t> PositionArena::encode() const {
  std::vector<std::uint8_t> out;
  if (positions.empty()) return out;
  columnar::RleEncoder<std::uint64_t> prefixes;
  std::vector<std::uint8_t> rests;
  leb128::write_unsigned(rests, positions.size());
  for (const auto& delta : positions) {
    prefixes.append(delta.common_prefix_length);
    columnar::write_byte_string(rests, delta.rest);
  }
  const std::vector<std::uint8_t> columns[] = {prefixes.finish(), std::move(rests)};
  columnar::write_field_count(out, 1);
  columnar::write_table(out, columns);
  return out;
}

std::expected<PositionArena, ZorlError> PositionArena::decode(std::span<const std::uint8_t> bytes) {
  PositionArena arena;
  if (bytes.empty()) return arena;
  const auto fail = [](ColumnarError error) {
    return std::unexpected(ZorlError::from(std::move(error)));
  };
  columnar::ByteSpan in = bytes;
  if (auto fields = columnar::read_field_count(in, 1); !fields) return fail(fields.error());
  auto columns = columnar::read_table(in, 2);
  if (!columns) return fail(columns.error());
  auto prefixes = columnar::decode_column<columnar::RleDecoder<std::uint64_t>>((*columns)[0]);
  if (!prefixes) return fail(prefixes.error());
  auto rests = read_rests((*columns)[1]);
  if (!rests) return fail(rests.error());
  const std::size_t rows = std::min(prefixes->size(), rests->size());
  arena.positions.reserve(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    arena.positions.push_back({(*prefixes)[i], std::move((*rests)[i])});
  }
  return arena;
}

std::expected<std::vector<std::vector<std::uint8_t>>, ZorlError>
PositionArena::try_parse_to_positions() const {
  std::vector<std::vector<std::uint8_t>> out;
  out.reserve(positions.size());
  for (const auto& delta : positions) {
    const std::size_t previous_len = out.empty() ? 0 : out.back().size();
    if (out.empty() && delta.common_prefix_length != 0) {
      return std::unexpected(arena_error("first common prefix is nonzero"));
    }
    if (delta.common_prefix_length > previous_len) {
      return std::unexpected(arena_error("common prefix out of range"));
    }
    const auto prefix = static_cast<std::size_t>(delta.common_prefix_length);
    std::size_t total = 0;
    if (__builtin_add_overflow(prefix, delta.rest.size(), &total) ||
        total == std::numeric_limits<std::size_t>::max()) {
      return std::unexpected(arena_error("position length overflow"));
    }
    std::vector<std::uint8_t> position;
    position.reserve(total);
    if (prefix > 0) position.assign(out.back().begin(), out.back().begin() + prefix);
    position.insert(position.end(), delta.rest.begin(), delta.rest.end());
    out.push_back(std::move(position));
  }
  return out;
}

}  // namespace zorl_internal::encoding::arena
