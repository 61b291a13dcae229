#pragma once

// Row-wise reading of columnar id tables, shared by the list and movable list state parts: a
// row takes the next value of every column, and the table ends with its shortest column.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "zorl-common/columnar.hpp"
#include "zorl-common/error.hpp"

namespace zorl_internal::state::id_table {

using zorl_common::ColumnarError;
using zorl_common::columnar::ByteSpan;

// One id as a row of the table: peer index, counter, and lamport - counter.
struct EncodedIdFull {
  std::uint64_t peer_idx = 0;
  std::int32_t counter = 0;
  std::int32_t lamport_sub_counter = 0;
  friend bool operator==(const EncodedIdFull&, const EncodedIdFull&) = default;
};

template <typename T>
using RowResult = std::expected<std::optional<T>, ColumnarError>;

// Reads the next value of every column; a row exists only while every column still has one.
template <typename Row, typename... Decoders>
class RowReader {
 public:
  explicit RowReader(std::array<ByteSpan, sizeof...(Decoders)> columns)
      : RowReader(columns, std::index_sequence_for<Decoders...>{}) {}

  RowResult<Row> next() {
    return std::apply([](auto&... d) { return read_row(d...); }, decoders_);
  }

 private:
  template <std::size_t... I>
  RowReader(std::array<ByteSpan, sizeof...(Decoders)> columns, std::index_sequence<I...>)
      : decoders_(Decoders(columns[I])...) {}

  template <typename... D>
  static RowResult<Row> read_row(D&... decoders) {
    std::optional<ColumnarError> error;
    bool ended = false;
    const auto take = [&](auto& decoder) {
      using V = typename std::remove_reference_t<decltype(decoder)>::value_type;
      V out{};
      if (error || ended) return out;
      auto v = decoder.next();
      if (!v) {
        error = v.error();
      } else if (!*v) {
        ended = true;
      } else {
        out = **v;
      }
      return out;
    };
    // Braced initialisation evaluates the columns left to right.
    Row row{take(decoders)...};
    if (error) return std::unexpected(*error);
    if (ended) return std::optional<Row>{};
    return std::optional<Row>{row};
  }

  std::tuple<Decoders...> decoders_;
};

// The rows of an id table: three delta-RLE columns.
using IterableEncodedIdFull =
    RowReader<EncodedIdFull, zorl_common::columnar::DeltaRleDecoder<std::uint64_t>,
              zorl_common::columnar::DeltaRleDecoder<std::int32_t>,
              zorl_common::columnar::DeltaRleDecoder<std::int32_t>>;

}  // namespace zorl_internal::state::id_table
