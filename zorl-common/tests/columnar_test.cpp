/*
 * Runs the column encodings (run-length, delta run-length, boolean and delta-of-delta) through
 * exact bytes, fault kinds and texts, limits, random round trips and damaged input. A Codec hides
 * each encoder and decoder pair behind i64 values, so one table can drive them all: values go in
 * through encode, and the bytes come back through decode for a whole column or through take for a
 * known number of rows. take also returns the unread bytes, which is how columns written back to
 * back are told apart. The last tests leave the Codec table for the table and record framing and
 * for decode_column, which reports a fault on standard error instead of returning it.
 */
#include "zorl-common/columnar.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "zorl-common/compact.hpp"

namespace zorl_common::columnar {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Values = std::vector<std::int64_t>;

// One column encoding seen through i64 values, so one table can hold every encoding.
struct Codec {
  std::string name;
  // Values are narrowed to the encoder's own type here, so a row outside that type would not come
  // back as it went in.
  std::function<Bytes(const Values&)> encode;
  // Reads to the end of the input; a fault gives only the error, and the values read before it are
  // dropped.
  std::function<std::expected<Values, ColumnarError>(ByteSpan)> decode;
  // Reads n rows and pairs them with the bytes left over. The second part is a view into the
  // input, so the input must outlive it.
  std::function<std::expected<std::pair<Values, ByteSpan>, ColumnarError>(ByteSpan, std::size_t)>
      take;
};

// Drives next() until the column ends. Its result has three states: an error, an empty optional
// for a proper end, and a value, which is why the value takes two dereferences.
template <typename Decoder>
std::expected<Values, ColumnarError> decode_all(ByteSpan bytes) {
  Decoder decoder(bytes);
  Values out;
  for (;;) {
    auto v = decoder.next();
    if (!v) return std::unexpected(v.error());
    if (!*v) return out;
    out.push_back(static_cast<std::int64_t>(**v));
  }
}

// Widens the decoder's own value type to i64 and passes on the rest unchanged, so a test can hand
// it straight to the next column's reader.
template <typename Decoder>
std::expected<std::pair<Values, ByteSpan>, ColumnarError> take_n(ByteSpan bytes, std::size_t n) {
  Decoder decoder(bytes);
  auto taken = decoder.take(n);
  if (!taken) return std::unexpected(taken.error());
  Values values(taken->values.begin(), taken->values.end());
  return std::pair{values, taken->rest};
}

// Builds a Codec for encoders whose append cannot refuse a value. The lambda captures nothing, and
// the two function templates are bound by address, so the Codec depends on no outside state but
// its name.
template <typename Encoder, typename Decoder, typename T>
Codec codec(std::string name) {
  return Codec{std::move(name),
               [](const Values& values) {
                 Encoder encoder;
                 for (std::int64_t v : values) encoder.append(static_cast<T>(v));
                 return encoder.finish();
               },
               &decode_all<Decoder>, &take_n<Decoder>};
}

// Kept apart from codec() because this append can refuse a value when a difference overflows. A
// refusal here fails the running test instead of silently giving a shorter column.
Codec dod_codec() {
  return Codec{"dod",
               [](const Values& values) {
                 DeltaOfDeltaEncoder encoder;
                 for (std::int64_t v : values) EXPECT_TRUE(encoder.append(v));
                 return encoder.finish();
               },
               &decode_all<DeltaOfDeltaDecoder<std::int64_t>>,
               &take_n<DeltaOfDeltaDecoder<std::int64_t>>};
}

// This accessor and those below build their Codec once, on first use, and return a reference to a
// static. The case tables store such references, so they must not point at temporaries.
const Codec& rle_u32() {
  static const Codec c =
      codec<RleEncoder<std::uint32_t>, RleDecoder<std::uint32_t>, std::uint32_t>("rle u32");
  return c;
}
const Codec& rle_u8() {
  static const Codec c =
      codec<RleEncoder<std::uint8_t>, RleDecoder<std::uint8_t>, std::uint8_t>("rle u8");
  return c;
}
const Codec& delta_u32() {
  static const Codec c =
      codec<DeltaRleEncoder<std::uint32_t>, DeltaRleDecoder<std::uint32_t>, std::uint32_t>(
          "delta u32");
  return c;
}
const Codec& delta_i64() {
  static const Codec c =
      codec<DeltaRleEncoder<std::int64_t>, DeltaRleDecoder<std::int64_t>, std::int64_t>(
          "delta i64");
  return c;
}
// Here any nonzero value is encoded as true and reads back as 1, so only 0 and 1 survive a round
// trip.
const Codec& bool_rle() {
  static const Codec c = codec<BoolRleEncoder, BoolRleDecoder, bool>("bool");
  return c;
}
const Codec& dod() {
  static const Codec c = dod_codec();
  return c;
}

// Each byte is followed by a space, the last one too, so expected texts must end in a space, as in
// "03 01 02 ".
std::string hex(ByteSpan bytes) {
  std::string out;
  for (std::uint8_t b : bytes) out += fmt::format("{:02X} ", b);
  return out;
}

// Pins the written form in both directions. In the delta-of-delta rows, 01 14 is a present first
// value of 10 and 03 is the number of bits used in the last byte. A4 80 then starts with the bits
// 10 1001001 for a second difference of 10 (stored as 10 + 63 = 73), followed by two single 0 bits
// for the unchanged steps: 11 bits, or 8 + 3.
TEST(Columnar, GoldenBytesBothWays) {
  struct Case {
    const Codec& codec;
    Values values;
    Bytes bytes;
  };
  // A run count is zigzag coded: 0A is +5, a repeat run with one value after it, and 05 is -3, a
  // literal run with three values after it. Delta columns hold differences from a start of 0, so
  // 10, 3 is stored as 10, -7, or 14 0D. Boolean columns hold only run lengths that alternate from
  // false, so one that begins with true opens with 00.
  const Case cases[] = {
      {rle_u32(), {7, 7, 7, 7, 7}, {0x0A, 0x07}},
      {rle_u32(), {1, 2, 3}, {0x05, 0x01, 0x02, 0x03}},
      {rle_u32(), {1, 2, 2, 2, 3}, {0x01, 0x01, 0x06, 0x02, 0x01, 0x03}},
      {rle_u32(), {5, 5, 5, 7, 8}, {0x06, 0x05, 0x03, 0x07, 0x08}},
      {rle_u32(), {5, 5, 5}, {0x06, 0x05}},
      {rle_u32(), {7}, {0x01, 0x07}},  // a literal run of one, never a repeat run of one
      {rle_u32(), {7, 7}, {0x04, 0x07}},
      {rle_u32(), {1, 2, 2}, {0x01, 0x01, 0x04, 0x02}},
      {rle_u32(), {300}, {0x01, 0xAC, 0x02}},
      {rle_u32(), {}, {}},
      {rle_u8(), {200}, {0x01, 0xC8}},
      {delta_u32(), {10, 11, 12, 13}, {0x01, 0x14, 0x06, 0x02}},
      {delta_u32(), {5, 6, 7, 8}, {0x01, 0x0A, 0x06, 0x02}},
      {delta_u32(), {10, 3}, {0x03, 0x14, 0x0D}},
      {delta_u32(), {}, {}},
      {bool_rle(), {1, 1, 0}, {0x00, 0x02, 0x01}},
      {bool_rle(), {0, 0}, {0x02}},
      {bool_rle(), {0, 0, 1, 1, 1, 0}, {0x02, 0x03, 0x01}},
      {bool_rle(), {1}, {0x00, 0x01}},
      {bool_rle(), {}, {}},
      {dod(), {10, 20, 30, 40}, {0x01, 0x14, 0x03, 0xA4, 0x80}},
      {dod(), {}, {0x00, 0x00}},
      {dod(), {5}, {0x01, 0x0A, 0x00}},
  };
  for (const Case& c : cases) {
    // Names the codec and bytes in each failure, since the loop's checks share the same lines for
    // every row.
    SCOPED_TRACE(c.codec.name + " " + hex(c.bytes));
    EXPECT_EQ(hex(c.codec.encode(c.values)), hex(c.bytes));
    auto decoded = c.codec.decode(c.bytes);
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(*decoded, c.values);
  }
}

// Zigzag ULEB128 of a run count.
Bytes count_bytes(std::int64_t n) {
  // The sign picks the kind of run: 3 gives 06, a repeat run, and -3 gives 05, a literal run.
  Bytes out;
  leb128::write_zigzag64(out, n);
  return out;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Columnar, ReaderFaultTexts) {
  struct Case {
    const Codec& codec;
    Bytes bytes;
    ColumnarErrorKind kind;
    // Left empty where only the kind is checked.
    std::string message;
  };
  // One past the accepted limit. Both signs are tried because the limit applies to the size of the
  // count, while the message keeps the sign.
  const Bytes too_many = concat(count_bytes(1'000'000'001), {0x07});
  const Bytes too_many_literal = concat(count_bytes(-1'000'000'001), {0x07});
  Bytes i128_max_diff = {0x03, 0x0A};  // literal run of two: +5, then +i128 max
  leb128::write_zigzag128(i128_max_diff, I128_MAX);
  Bytes bool_too_long;
  leb128::write_unsigned(bool_too_long, 1'000'000'001);
  // The first delta row steps from 0 to -1, below the u32 range. The second holds 0x20 << 28 =
  // 2^33, which zigzag decoding halves to 2^32, one above the range. Among the delta-of-delta
  // rows, two end before the valid-bits byte and one claims 9 valid bits in a byte of 8.
  const Case cases[] = {
      {rle_u32(), {0x00}, ColumnarErrorKind::RleDecode, "`Invalid count` during rle decoding"},
      {rle_u32(), too_many, ColumnarErrorKind::RleDecode,
       "`decode Rle count is too large : 1000000001` during rle decoding"},
      {rle_u32(), too_many_literal, ColumnarErrorKind::RleDecode,
       "`decode Rle count is too large : -1000000001` during rle decoding"},
      {delta_u32(),
       {0x01, 0x01},
       ColumnarErrorKind::RleDecode,
       "`-1 cannot be safely converted from i128` during rle decoding"},
      {delta_u32(),
       {0x01, 0x80, 0x80, 0x80, 0x80, 0x20},
       ColumnarErrorKind::RleDecode,
       "`4294967296 cannot be safely converted from i128` during rle decoding"},
      // The running sum saturates instead of wrapping.
      {delta_i64(), i128_max_diff, ColumnarErrorKind::RleDecode,
       "`170141183460469231731687303715884105727 cannot be safely converted from i128` during "
       "rle decoding"},
      {bool_rle(), bool_too_long, ColumnarErrorKind::RleDecode,
       "`decode Rle count is too large : 1000000001` during rle decoding"},
      {dod(),
       {0x01, 0x14},
       ColumnarErrorKind::RleDecode,
       "`Invalid DeltaOfDelta input` during rle decoding"},
      {dod(),
       {0x00},
       ColumnarErrorKind::RleDecode,
       "`Invalid DeltaOfDelta input` during rle decoding"},
      {dod(),
       {0x01, 0x14, 0x09, 0x00, 0x00},
       ColumnarErrorKind::RleDecode,
       "`Invalid DeltaOfDelta input` during rle decoding"},
      // Compact-form faults: the input ends inside a value or a number is malformed.
      {rle_u32(), {0x01}, ColumnarErrorKind::Serialize, ""},
      {rle_u32(), {0x04}, ColumnarErrorKind::Serialize, ""},
      {rle_u32(), {0x01, 0x80}, ColumnarErrorKind::Serialize, ""},
      {rle_u8(), {0x03, 0x07}, ColumnarErrorKind::Serialize, ""},
      {rle_u32(), {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, ColumnarErrorKind::Serialize, ""},
      {rle_u32(), Bytes(11, 0xFF), ColumnarErrorKind::Serialize, ""},
      {dod(), {}, ColumnarErrorKind::Serialize, ""},
      {dod(), {0x02, 0x00}, ColumnarErrorKind::Serialize, ""},
      {dod(), {0x01, 0x80}, ColumnarErrorKind::Serialize, ""},
      // A code whose payload runs past the available bits (10 then only 5 payload bits).
      {dod(), {0x01, 0x14, 0x07, 0xA4}, ColumnarErrorKind::RleDecode, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec.name + " " + hex(c.bytes));
    auto decoded = c.codec.decode(c.bytes);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().kind, c.kind);
    if (!c.message.empty()) {
      EXPECT_EQ(decoded.error().message(), c.message);
    }
  }
}

// Engine errors carry the codec's text: column faults as decode errors, compact-form faults as
// unknown errors.
TEST(Columnar, ConvertsIntoEngineErrors) {
  auto zero = rle_u32().decode(Bytes{0x00});
  ASSERT_FALSE(zero);
  const ZorlError decode = ZorlError::from(zero.error());
  ASSERT_TRUE(std::holds_alternative<ZorlError::DecodeError>(decode.variant()));
  EXPECT_EQ(std::get<ZorlError::DecodeError>(decode.variant()).text,
            "Failed to decode Columnar: `Invalid count` during rle decoding");
  // The count 01 is -1, a literal run of one, but the input ends before its value, so the fault
  // comes from the compact form and not from the column rules.
  auto cut = rle_u32().decode(Bytes{0x01});
  ASSERT_FALSE(cut);
  const ZorlError unknown = ZorlError::from(cut.error());
  ASSERT_TRUE(std::holds_alternative<ZorlError::Unknown>(unknown.variant()));
  // The compact form's text arrives as it is, without the "Failed to decode Columnar: " prefix
  // that the column fault above carries.
  EXPECT_EQ(std::get<ZorlError::Unknown>(unknown.variant()).text,
            compact::message(compact::CompactError::UnexpectedEnd));
}

TEST(Columnar, RunCountLimitIsInclusive) {
  // The positive count is a repeat run and needs one value byte; the negative one is a literal run
  // and would need a billion. Only three are supplied, which is enough because take(3) does not
  // look at the rest of the run.
  for (std::int64_t n : {std::int64_t{1'000'000'000}, std::int64_t{-1'000'000'000}}) {
    Bytes bytes = count_bytes(n);
    for (std::int64_t i = 0; i < (n > 0 ? 1 : 3); ++i) bytes.push_back(0x07);
    RleDecoder<std::uint8_t> decoder(bytes);
    auto first = decoder.take(3);
    ASSERT_TRUE(first) << n << ": " << first.error().message();
    EXPECT_EQ(first->values, (std::vector<std::uint8_t>{7, 7, 7}));
  }
  Bytes run_length;
  leb128::write_unsigned(run_length, 1'000'000'000);
  BoolRleDecoder bools(run_length);
  auto taken = bools.take(2);
  ASSERT_TRUE(taken);
  // The first run length always counts false values, so both rows are false.
  EXPECT_EQ(taken->values, (std::vector<bool>{false, false}));
}

TEST(Columnar, ReaderHandsOutValuesBeforeTheFaultThenKeepsItsError) {
  // 1, 2 as a literal run, then a zero count.
  const Bytes bytes{0x03, 0x01, 0x02, 0x00};
  RleDecoder<std::uint32_t> decoder(bytes);
  EXPECT_EQ(**decoder.next(), 1u);
  EXPECT_EQ(**decoder.next(), 2u);
  auto fault = decoder.next();
  ASSERT_FALSE(fault);
  EXPECT_EQ(fault.error().message(), "`Invalid count` during rle decoding");
  // Asking again after a fault gives an error once more, not an end of column, so a loop over
  // next() cannot mistake a damaged column for a complete one.
  EXPECT_FALSE(decoder.next());
  // take(n) that fails gives only the error.
  RleDecoder<std::uint32_t> again(bytes);
  EXPECT_FALSE(again.take(3));
}

TEST(Columnar, TakeShortTexts) {
  const Bytes two_values = rle_u32().encode({4, 5});
  auto rle = rle_u32().take(two_values, 3);
  ASSERT_FALSE(rle);
  EXPECT_EQ(rle.error().message(),
            "`The elements of decoder is less than n(3)` during rle decoding");
  const Bytes two_bools = bool_rle().encode({1, 0});
  auto bools = bool_rle().take(two_bools, 3);
  ASSERT_FALSE(bools);
  EXPECT_EQ(bools.error().message(),
            "`The elements of decoder is less than n(3)` during rle decoding");
  const Bytes two_dods = dod().encode({4, 5});
  auto deltas = dod().take(two_dods, 3);
  ASSERT_FALSE(deltas);
  // This text has a space in "n (3)" that the run-length and boolean texts lack, so the messages
  // cannot be merged without changing one of them.
  EXPECT_EQ(deltas.error().message(),
            "`The elements of decoder is less than n (3)` during rle decoding");
}

TEST(Columnar, TakeStopsWhereItsValuesEnd) {
  // A repeat run is used whole; a literal run value by value.
  const Bytes rle = rle_u32().encode({9, 9, 9, 1, 2});  // 06 09 | 03 01 02
  // One 9 is returned, yet the rest starts after the entire run of three. The two other nines
  // cannot be reached through the rest.
  auto taken = rle_u32().take(rle, 1);
  ASSERT_TRUE(taken);
  EXPECT_EQ(hex(taken->second), "03 01 02 ");
  taken = rle_u32().take(rle, 4);
  ASSERT_TRUE(taken);
  // Three nines and the 1 are used, which cuts into the literal run. What remains is a bare value
  // without its count, so the rest starts a new column only when n is the full row count.
  EXPECT_EQ(hex(taken->second), "02 ");
  taken = rle_u32().take(rle, 0);
  ASSERT_TRUE(taken);
  // Asking for no rows reads no count and consumes nothing.
  EXPECT_EQ(taken->second.size(), rle.size());
  // Boolean: after the run length that supplies the n-th value.
  const Bytes bools = bool_rle().encode({0, 0, 1});  // 02 01
  // The run length 02 is consumed whole even if only one of its two values is wanted.
  EXPECT_EQ(hex(bool_rle().take(bools, 1)->second), "01 ");
  EXPECT_EQ(hex(bool_rle().take(bools, 2)->second), "01 ");
  // Delta-of-delta: right after the valid-bits byte until a code is read.
  const Bytes dods = concat(dod().encode({10, 20, 30, 40}), {0xEE});
  EXPECT_EQ(hex(dod().take(dods, 0)->second), "A4 80 EE ");
  // The first value sits in the head, before the bit stream, so taking it leaves the stream
  // untouched just as taking none does.
  EXPECT_EQ(hex(dod().take(dods, 1)->second), "A4 80 EE ");
  EXPECT_EQ(hex(dod().take(dods, 2)->second), "EE ");  // the 9th bit lies in the second byte
  EXPECT_EQ(hex(dod().take(dods, 4)->second), "EE ");
}

TEST(Columnar, ColumnsBackToBackReadWithTake) {
  const Values flags{1, 1, 0, 1, 0, 0}, counts{3, 3, 3, 4, 8, 8};
  const Values stamps{100, 160, 220, 281, 100000, 100001};
  // None of these encodings writes its total row count, so the columns can be joined only if the
  // reader knows it from elsewhere. Each take below must ask for exactly the rows written; then
  // its rest is the start of the next column.
  const Bytes bytes =
      concat(concat(bool_rle().encode(flags), dod().encode(stamps)), rle_u32().encode(counts));
  auto first = bool_rle().take(bytes, flags.size());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first, flags);
  auto second = dod().take(first->second, stamps.size());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->first, stamps);
  auto third = rle_u32().take(second->second, counts.size());
  ASSERT_TRUE(third);
  EXPECT_EQ(third->first, counts);
  EXPECT_TRUE(third->second.empty());
}

TEST(Columnar, BooleanReaderRules) {
  // Zero run lengths only flip; the column ends where no run length can be read.
  EXPECT_EQ(*bool_rle().decode(Bytes{0x00, 0x00, 0x02}), (Values{0, 0}));
  // Three flips with no rows between them make an empty column, not a fault.
  EXPECT_EQ(*bool_rle().decode(Bytes{0x00, 0x00, 0x00}), (Values{}));
  // After one false row, FF is a run length cut short. The boolean reader treats it as the end,
  // whereas a run-length column reports a cut count or value as an error.
  EXPECT_EQ(*bool_rle().decode(Bytes{0x01, 0xFF}), (Values{0}));
  // An overlong number also just ends the column. Only a run length that can be read but exceeds
  // the limit is a fault here.
  EXPECT_EQ(*bool_rle().decode(Bytes(12, 0xFF)), (Values{}));
}

// Bits of the code for a second difference dd, read from the valid-bits byte and length.
std::size_t code_bits(std::int64_t dd) {
  const Bytes bytes = dod().encode({0, dd});  // d = dd, previous d = 0
  const std::size_t head = 2;                 // 01 00
  // Leaves out the two head bytes and the valid-bits byte itself, so only the bytes of the bit
  // stream are counted.
  const std::size_t stream = bytes.size() - head - 1;
  const std::size_t valid = bytes[head];
  // All stream bytes but the last are full. For a 69-bit code the stream has 9 bytes with 5 bits
  // valid in the last: 8 * 8 + 5 = 69.
  return (stream - 1) * 8 + valid;
}

TEST(Columnar, DeltaOfDeltaCodeWidths) {
  struct Case {
    std::int64_t dd;
    std::size_t bits;
  };
  // The cases stand on both sides of each edge. The ranges reach one further up than down: 9 bits
  // hold -63 to 64, 12 bits -255 to 256, 16 bits -2047 to 2048 and 26 bits -1048575 to 1048576;
  // anything beyond takes 69 bits.
  const Case cases[] = {
      {64, 9},        {-63, 9},        {65, 12},        {-64, 12},      {256, 12},
      {-255, 12},     {257, 16},       {-256, 16},      {2048, 16},     {-2047, 16},
      {2049, 26},     {-2048, 26},     {1048576, 26},   {-1048575, 26}, {1048577, 69},
      {-1048576, 69}, {INT64_MAX, 69}, {INT64_MIN, 69}, {1, 9},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(code_bits(c.dd), c.bits) << c.dd;
    EXPECT_EQ(*dod().decode(dod().encode({0, c.dd})), (Values{0, c.dd})) << c.dd;
  }
}

TEST(Columnar, DeltaOfDeltaOverflowAndNarrowRows) {
  DeltaOfDeltaEncoder first;
  ASSERT_TRUE(first.append(INT64_MIN));
  // The difference 1 - INT64_MIN is 2^63 + 1, which does not fit in i64.
  auto overflow = first.append(1);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().message(), "`delta overflow 64 bits` during rle encoding");
  DeltaOfDeltaEncoder second;
  // These two rows set the previous difference to -1, so that the next one can overflow in the
  // second difference while its first difference still fits.
  ASSERT_TRUE(second.append(0));
  ASSERT_TRUE(second.append(-1));
  auto dd_overflow = second.append(INT64_MAX - 1);  // d = max fits, dd = max + 1 does not
  ASSERT_FALSE(dd_overflow);
  EXPECT_EQ(dd_overflow.error().message(), "`delta of delta overflow 64 bits` during rle encoding");
  // A refused value leaves the column as it was.
  EXPECT_EQ(*dod().decode(second.finish()), (Values{0, -1}));
  // A u32 row that a column written from i64 cannot hold.
  const Bytes negative = dod().encode({-1});
  // The bytes are a valid column; only the reader's narrower row type makes the value a fault.
  DeltaOfDeltaDecoder<std::uint32_t> narrow(negative);
  auto v = narrow.next();
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "`-1 cannot be safely converted from i128` during rle decoding");
}

TEST(Columnar, RoundTripsRandomColumns) {
  // A fixed seed makes each run draw the same columns from the generator, and it is printed on
  // failure.
  const std::uint64_t seed = 0xC011'0001;
  std::mt19937_64 rng(seed);
  struct Family {
    const Codec& codec;
    // Bounds of the drawn values, both inclusive. They must fit the codec's own type, and for
    // delta-of-delta they must also keep both differences within i64, or its append would refuse
    // the row.
    std::int64_t low, high;
  };
  const Family families[] = {
      {rle_u32(), 0, 6},
      {rle_u8(), 0, 255},
      {delta_u32(), 0, 4294967295},
      {delta_i64(), INT64_MIN, INT64_MAX},
      {bool_rle(), 0, 1},
      {dod(), -5000000, 5000000},
  };
  for (int round = 0; round < 300; ++round) {
    for (const Family& f : families) {
      std::uniform_int_distribution<std::int64_t> pick(f.low, f.high);
      // Between 0 and 39 rows, so empty columns are covered too.
      Values values(rng() % 40);
      for (std::size_t i = 0; i < values.size(); ++i) {
        // Runs and steady steps, the shapes the encodings are made for.
        const auto shape = rng() % 4;
        // The test against f.high keeps the step inside the family's range; for the i64 family,
        // adding 1 to INT64_MAX would overflow. At the bound, a fresh value is drawn instead.
        if (i > 0 && shape == 0)
          values[i] = values[i - 1];
        else if (i > 0 && shape == 1 && values[i - 1] < f.high)
          values[i] = values[i - 1] + 1;
        else
          values[i] = pick(rng);
      }
      const Bytes bytes = f.codec.encode(values);
      auto decoded = f.codec.decode(bytes);
      ASSERT_TRUE(decoded) << "seed " << seed << " " << f.codec.name << " "
                           << decoded.error().message();
      ASSERT_EQ(*decoded, values) << "seed " << seed << " " << f.codec.name;
      // The extra byte shows that take stops at the last row. A full decode of a boolean column
      // would read 2A as a run of 42 more rows.
      const Bytes with_tail = concat(bytes, {0x2A});
      auto taken = f.codec.take(with_tail, values.size());
      ASSERT_TRUE(taken) << "seed " << seed << " " << f.codec.name;
      EXPECT_EQ(taken->first, values) << "seed " << seed << " " << f.codec.name;
      EXPECT_EQ(hex(taken->second), "2A ") << "seed " << seed << " " << f.codec.name;
    }
  }
}

// There are no checks on the results, because a damaged column may still read as a valid one. The
// test passes if every call returns.
TEST(Columnar, TruncatedAndFlippedColumnsNeverStop) {
  const std::uint64_t seed = 0xC011'0002;
  std::mt19937_64 rng(seed);
  const Codec* codecs[] = {&rle_u32(), &rle_u8(), &delta_u32(), &delta_i64(), &bool_rle(), &dod()};
  for (const Codec* codec : codecs) {
    Values values;
    // Gives 0, 90 or 180, which fit u8, the narrowest integer row type here, so one column serves
    // all encoders. The boolean encoder sees 0 as false and the others as true.
    for (int i = 0; i < 30; ++i) values.push_back(static_cast<std::int64_t>(rng() % 3) * 90);
    const Bytes bytes = codec->encode(values);
    // A damaged count may announce up to 10^9 rows, so read a bounded number of them.
    for (std::size_t len = 0; len <= bytes.size(); ++len) {
      // Each reader also gets the bytes of the other encodings, which adds well-formed input of
      // the wrong kind to the cut input.
      for (const Codec* reader : codecs) {
        (void)reader->take(ByteSpan(bytes).first(len), 64);
      }
    }
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      Bytes flipped = bytes;
      // The mask lies between 1 and 255, never 0, so the byte is sure to change.
      flipped[at] ^= static_cast<std::uint8_t>(1 + rng() % 255);
      for (const Codec* reader : codecs) {
        (void)reader->take(flipped, 1 + rng() % 64);
      }
    }
  }
}

TEST(Columnar, TablesAndRecords) {
  // A table of no rows writes every column, each empty.
  std::vector<Bytes> columns(4);
  Bytes block;
  write_field_count(block, 1);
  write_table(block, columns);
  // One field, four columns, then a zero length for each column.
  EXPECT_EQ(hex(block), "01 04 00 00 00 00 ");

  // A record of a table and a plain byte string; a reader knowing 2 fields and 2 columns
  // skips the third column and the third field.
  Bytes record;
  write_field_count(record, 3);
  const std::vector<Bytes> three{rle_u32().encode({1, 1}), bool_rle().encode({1, 0}), {0x99}};
  write_table(record, three);
  write_byte_string(record, Bytes{0x61, 0x62});
  write_byte_string(record, Bytes{0x63});
  ByteSpan in = record;
  // The second argument is the least number of fields the reader needs, and the result is the
  // number written. Each successful read also moves `in` past what it consumed, so reads must
  // follow the order of the writes.
  ASSERT_EQ(*read_field_count(in, 2), 3u);
  auto table = read_table(in, 2);
  ASSERT_TRUE(table);
  // All three columns are returned although two were asked for. The unknown one is kept as raw
  // bytes and is simply not decoded.
  ASSERT_EQ(table->size(), 3u);
  EXPECT_EQ(*rle_u32().decode((*table)[0]), (Values{1, 1}));
  EXPECT_EQ(*bool_rle().decode((*table)[1]), (Values{1, 0}));
  auto plain = read_byte_string(in);
  ASSERT_TRUE(plain);
  EXPECT_EQ(hex(*plain), "61 62 ");

  // Too few fields or columns, and a byte length past the end, are compact-form faults.
  const Bytes short_record{0x01, 0x04};
  // Announces one field where two are needed.
  ByteSpan s = short_record;
  auto fields = read_field_count(s, 2);
  ASSERT_FALSE(fields);
  EXPECT_EQ(fields.error().kind, ColumnarErrorKind::Serialize);
  EXPECT_EQ(s.size(), 2u);  // nothing consumed on failure
  // Starts at the byte 04, a table of four columns where five are needed.
  ByteSpan t = ByteSpan(short_record).subspan(1);
  EXPECT_FALSE(read_table(t, 5));
  // Two columns are announced, but the first claims five bytes and only one is left.
  const Bytes overlong{0x02, 0x05, 0x01};
  ByteSpan u = overlong;
  auto truncated = read_table(u, 2);
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().kind, ColumnarErrorKind::Serialize);
  // A huge announced column count is refused without reserving for it.
  Bytes huge;
  leb128::write_unsigned(huge, std::uint64_t{1} << 60);
  ByteSpan h = huge;
  // 2^60 is above the minimum of 4, so the minimum alone would let this count through; it has to
  // be refused because no columns follow.
  EXPECT_FALSE(read_table(h, 4));
}

TEST(Columnar, EagerReadReportsTheFaultOnStandardError) {
  testing::internal::CaptureStderr();
  auto ok = decode_column<RleDecoder<std::uint32_t>>(rle_u32().encode({1, 2, 2}));
  auto bad = decode_column<RleDecoder<std::uint32_t>>(Bytes{0x00});
  // Capture ends before the first ASSERT, as an early return would otherwise leave it switched on
  // for later tests.
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::vector<std::uint32_t>{1, 2, 2}));
  ASSERT_FALSE(bad);
  // The exact match also shows that the good read printed nothing.
  EXPECT_EQ(err, "Column Deserialize Error: RleDecodeError(\"Invalid count\")\n");
}

TEST(Columnar, EagerReadStopsAtItsCap) {
  // A run of a billion values in a few bytes yields only as many as the caller can use.
  Bytes billion;
  leb128::write_zigzag64(billion, 1'000'000'000);
  billion.push_back(0x07);
  EXPECT_EQ(decode_column<RleDecoder<std::uint32_t>>(billion, 3),
            (std::vector<std::uint32_t>{7, 7, 7}));
  // A cap above the row count is no fault, unlike take(n), which fails when it comes up short.
  EXPECT_EQ(decode_column<RleDecoder<std::uint32_t>>(rle_u32().encode({1, 2}), 5),
            (std::vector<std::uint32_t>{1, 2}));
  // A cap of 0 gives an empty column, which differs from the missing result of a failed read.
  EXPECT_EQ(decode_column<RleDecoder<std::uint32_t>>(rle_u32().encode({1, 2}), 0),
            std::vector<std::uint32_t>{});
}

}  // namespace
}  // namespace zorl_common::columnar
