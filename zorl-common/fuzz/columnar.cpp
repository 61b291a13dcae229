// Feeds arbitrary bytes to every column reader and the block framing readers. A column that
// reads cleanly to its end must survive a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zorl-common/columnar.hpp"
#include "zorl-common/die.hpp"

namespace {

using zorl_common::columnar::ByteSpan;
namespace columnar = zorl_common::columnar;

// Damaged counts may announce up to 10^9 rows per run; a few thousand show every path.
constexpr std::size_t kMaxRows = 4096;

// Reads rows into `out` and returns true only if the decoder reports a clean end, which is a
// result holding an empty optional. A fault or the row cap returns false, so a column of exactly
// 4096 rows counts as unfinished: the loop stops before it can see the end. `out` must start
// empty, as its size is the row count, and it keeps the rows read before a fault.
template <typename Decoder>
bool read_some(ByteSpan bytes, std::vector<typename Decoder::value_type>& out) {
  Decoder decoder(bytes);
  while (out.size() < kMaxRows) {
    auto v = decoder.next();
    if (!v) return false;
    if (!*v) return true;
    out.push_back(**v);
  }
  return false;
}

// Compares rows rather than bytes, so the encoder may group runs differently from the input. Input
// that faults or reaches the cap is skipped, not reported.
template <typename Decoder, typename Encoder>
void check_round_trip(ByteSpan bytes) {
  std::vector<typename Decoder::value_type> values;
  if (!read_some<Decoder>(bytes, values)) return;
  Encoder encoder;
  for (auto v : values) encoder.append(v);
  const std::vector<std::uint8_t> written = encoder.finish();
  std::vector<typename Decoder::value_type> again;
  // At most 4095 rows get here, so an unchanged column cannot hit the cap on this second read;
  // false means a fault or extra rows.
  if (!read_some<Decoder>(written, again) || again != values) {
    zorl_common::die("column changed in a write and read");
  }
}

// Kept apart from the template because this encoder's append can refuse a value. The values came
// from the matching decoder, so a refusal is itself a failure.
void check_dod_round_trip(ByteSpan bytes) {
  std::vector<std::int64_t> values;
  if (!read_some<columnar::DeltaOfDeltaDecoder<std::int64_t>>(bytes, values)) return;
  columnar::DeltaOfDeltaEncoder encoder;
  for (auto v : values) {
    if (!encoder.append(v)) zorl_common::die("decoded delta-of-delta values did not encode");
  }
  const std::vector<std::uint8_t> written = encoder.finish();
  std::vector<std::int64_t> again;
  if (!read_some<columnar::DeltaOfDeltaDecoder<std::int64_t>>(written, again) ||
      again != values) {
    zorl_common::die("delta-of-delta column changed in a write and read");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a first byte there is no selector, and size - 1 below would wrap around.
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  const ByteSpan bytes(data + 1, size - 1);
  // The remainder picks the reader; case 7 also uses the quotient as its row count, so selector 25
  // takes 2 rows from each column.
  switch (selector % 9) {
    case 0:
      check_round_trip<columnar::RleDecoder<std::uint8_t>, columnar::RleEncoder<std::uint8_t>>(
          bytes);
      break;
    case 1:
      check_round_trip<columnar::RleDecoder<std::uint32_t>, columnar::RleEncoder<std::uint32_t>>(
          bytes);
      break;
    case 2:
      check_round_trip<columnar::RleDecoder<std::uint64_t>, columnar::RleEncoder<std::uint64_t>>(
          bytes);
      break;
    case 3:
      check_round_trip<columnar::DeltaRleDecoder<std::int32_t>,
                       columnar::DeltaRleEncoder<std::int32_t>>(bytes);
      break;
    case 4:
      check_round_trip<columnar::DeltaRleDecoder<std::uint64_t>,
                       columnar::DeltaRleEncoder<std::uint64_t>>(bytes);
      break;
    case 5:
      check_round_trip<columnar::BoolRleDecoder, columnar::BoolRleEncoder>(bytes);
      break;
    case 6:
      check_dod_round_trip(bytes);
      break;
    case 7: {
      // Back-to-back columns, the way block headers store them.
      const std::size_t n = selector / 9;
      columnar::BoolRleDecoder flags(bytes);
      auto taken = flags.take(n);
      if (!taken) break;
      // Each decoder starts at the bytes the previous take left over, so a failed take ends the
      // case.
      columnar::DeltaOfDeltaDecoder<std::uint32_t> stamps(taken->rest);
      auto more = stamps.take(n);
      if (!more) break;
      columnar::RleDecoder<std::uint32_t> lengths(more->rest);
      (void)lengths.take(n);
      break;
    }
    case 8: {
      ByteSpan in = bytes;
      // Both framing reads must succeed before the table's two columns are indexed. The rows are
      // then dropped, as this case looks only for crashes.
      if (!columnar::read_field_count(in, 1)) break;
      auto table = columnar::read_table(in, 2);
      if (!table) break;
      std::vector<std::uint32_t> a;
      std::vector<std::int64_t> b;
      (void)read_some<columnar::DeltaRleDecoder<std::uint32_t>>((*table)[0], a);
      (void)read_some<columnar::DeltaRleDecoder<std::int64_t>>((*table)[1], b);
      (void)columnar::read_byte_string(in);
      break;
    }
  }
  return 0;
}
