/*
 * Tests the tables of an encoded block: positions cut to shared prefixes, container records, op
 * rows and delete starts. The table tests round-trip values, pin exact bytes, or feed hand-built
 * bytes and check which kind of error comes back. The DecodeOp fixture covers the next step, where
 * decode_op turns a container type, a value and a prop into an op by looking up indexes in the
 * peer, key and position tables. Calls within one such test share the pending delete starts and
 * the arena, so their order matters.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "zorl-common/columnar.hpp"
#include "zorl-common/leb128.hpp"
#include "zorl-internal/arena.hpp"
#include "zorl-internal/encoding/arena.hpp"
#include "zorl-internal/tests/damaged_bytes.hpp"

namespace zorl_internal::encoding::arena {
namespace {

using Buf = std::vector<std::uint8_t>;

// Another kind of error yields its own message behind a marker, so a failed comparison shows what
// actually came back.
std::string error_text(const ZorlError& e) {
  const auto* d = e.get_if<ZorlError::DecodeError>();
  return d == nullptr ? "not a DecodeError: " + e.message() : d->text;
}

PositionArena arena_of(const std::vector<Buf>& positions) {
  std::vector<std::span<const std::uint8_t>> views(positions.begin(), positions.end());
  return PositionArena::from_positions(views);
}

TEST(PositionArena, CutsSharedPrefixesAndRoundTripsThroughItsBytes) {
  const std::vector<Buf> positions = {{0x61, 0x62}, {0x61, 0x62, 0x63}, {0x62}};
  const PositionArena arena = arena_of(positions);
  // A prefix counts bytes shared with the position directly before. {61 62 63} shares two bytes
  // with {61 62} and keeps 63; {62} differs from {61 62 63} in its first byte, so it is stored
  // whole.
  EXPECT_EQ(arena.positions,
            (std::vector<PositionDelta>{{0, {0x61, 0x62}}, {2, {0x63}}, {0, {0x62}}}));

  // Byte by byte: 01 field, 02 columns, 04 as the size of the prefix column, 05 as the header of
  // the literal run, then 00 02 00. The rests take 08 bytes: a count of 03, then 02 61 62, 01 63
  // and 01 62, each behind its length.
  const Buf bytes = arena.encode();
  // One field; two columns: RLE prefixes (literal run of 3: 0, 2, 0), then the rests.
  EXPECT_EQ(bytes, (Buf{0x01, 0x02, 0x04, 0x05, 0x00, 0x02, 0x00, 0x08, 0x03, 0x02, 0x61, 0x62,
                        0x01, 0x63, 0x01, 0x62}));
  auto decoded = PositionArena::decode(bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(decoded->positions, arena.positions);
  auto rebuilt = decoded->try_parse_to_positions();
  ASSERT_TRUE(rebuilt.has_value());
  EXPECT_EQ(*rebuilt, positions);
}

TEST(PositionArena, NoPositionsIsNoBytes) {
  // An empty arena leaves out the table framing, so the reader has to take zero bytes as zero
  // positions, not as truncated input.
  EXPECT_TRUE(PositionArena{}.encode().empty());
  auto decoded = PositionArena::decode({});
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(decoded->positions.empty());
  EXPECT_TRUE(decoded->try_parse_to_positions()->empty());
}

TEST(PositionArena, RefusesDeltasThatCannotBeRebuilt) {
  // Both faults are found while rebuilding. In the first case there is no earlier position to
  // share a byte with; in the second the earlier position has one byte, while the prefix asks for
  // two.
  const struct {
    std::vector<PositionDelta> deltas;
    const char* text;
  } cases[] = {
      {{{1, {0x61}}}, "Decode position arena failed: first common prefix is nonzero"},
      {{{0, {0x61}}, {2, {0x78}}}, "Decode position arena failed: common prefix out of range"},
  };
  for (const auto& c : cases) {
    auto result = PositionArena{c.deltas}.try_parse_to_positions();
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(error_text(result.error()), c.text);
  }
}

TEST(PositionArena, RefusesPositionsRebuildingPastTheByteBound) {
  // One position of L bytes, then N rows repeating all of it plus one byte: about L + 2N stored
  // bytes rebuild to L * N.
  constexpr std::size_t L = 1 << 14, N = (1 << 14) + 1;
  // 16384 * 16385 is 268451840. If the bound grew past that, the input would no longer reach the
  // refusal tested here.
  static_assert(L * N > PositionArena::kMaxPositionBytes);
  PositionArena quadratic;
  quadratic.positions.push_back({0, Buf(L, 0x41)});
  // Each row is valid by itself: its prefix L fits in the position before it, which has L bytes
  // for the first row and L + 1 after that. It is the running total that passes the bound.
  for (std::size_t i = 0; i < N; ++i) quadratic.positions.push_back({L, {0x42}});
  const Buf bytes = quadratic.encode();
  EXPECT_LT(bytes.size(), 4 * (L + N));
  // Decoding keeps the deltas as they are and succeeds; the bound applies in
  // try_parse_to_positions, so that result needs checking too.
  auto decoded = PositionArena::decode(bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  auto rebuilt = decoded->try_parse_to_positions();
  ASSERT_FALSE(rebuilt.has_value());
  EXPECT_EQ(error_text(rebuilt.error()), "Decode position arena failed: position length overflow");
}

TEST(PositionArena, ReaderSkipsExtraColumnsAndPairsUpToTheShorterColumn) {
  // Three prefixes, two rests, and a third column to skip.
  const Buf bytes = {0x01, 0x03, 0x04, 0x05, 0x00, 0x01, 0x00, 0x05,
                     0x02, 0x01, 0x61, 0x01, 0x62, 0x01, 0xFF};
  // The prefixes are 0, 1, 0 and the rests 61 and 62, so the third prefix has no partner and is
  // dropped without an error. The extra column holds FF, an unfinished LEB128 number that would
  // fault if it were read.
  auto decoded = PositionArena::decode(bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(decoded->positions, (std::vector<PositionDelta>{{0, {0x61}}, {1, {0x62}}}));
}

TEST(PositionArena, DamagedBytesGiveErrorsNeverAStop) {
  const Buf good = arena_of({{0x61, 0x62}, {0x61, 0x62, 0x63}, {0x62}}).encode();
  // Rebuilding runs on whatever still decodes, since damage to a prefix may first show up there.
  // The results are discarded: an error and a changed value are both acceptable, a crash is not.
  tests::for_each_damaged(good, [](const Buf& bad) {
    if (auto decoded = PositionArena::decode(bad)) (void)decoded->try_parse_to_positions();
  });
  // A zero run count in the prefix column is a run-length fault.
  auto zero_count = PositionArena::decode(Buf{0x01, 0x02, 0x01, 0x00, 0x01, 0x00});
  ASSERT_FALSE(zero_count.has_value());
  EXPECT_EQ(error_text(zero_count.error()),
            "Failed to decode Columnar: `Invalid count` during rle decoding");
  // Too few columns is a fault of the framing beneath.
  EXPECT_FALSE(PositionArena::decode(Buf{0x01, 0x01, 0x00}).has_value());
}

// `runs` repeat runs of a billion zeros each: six bytes a run.
Buf billion_row_runs(int runs) {
  // A run header is the count shifted left by one, with a clear low bit for a repeat run; the
  // literal run of three above has the odd header 05. Two billion needs five LEB128 bytes, and the
  // repeated value is the sixth.
  Buf out;
  for (int i = 0; i < runs; ++i) {
    zorl_common::leb128::write_unsigned(out, std::uint64_t{1'000'000'000} << 1);
    out.push_back(0x00);
  }
  return out;
}

TEST(PositionArena, HugePrefixRunsAreReadNoFurtherThanTheRests) {
  // Four billion prefixes and no rests: 29 bytes that must not become four billion rows.
  Buf bytes{0x01};
  const Buf columns[] = {billion_row_runs(4), Buf{0x00}};
  zorl_common::columnar::write_table(bytes, columns);
  // 1 field byte, 1 column count, 1 + 24 for the prefixes and 1 + 1 for the rests. The shorter
  // column decides the number of rows, so the runs must not be expanded up front.
  ASSERT_EQ(bytes.size(), 29u);
  auto decoded = PositionArena::decode(bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_TRUE(decoded->positions.empty());

  // Two rests pair with the first two of a billion prefixes.
  Buf two{0x01};
  const Buf two_columns[] = {billion_row_runs(1), Buf{0x02, 0x01, 0x61, 0x01, 0x62}};
  zorl_common::columnar::write_table(two, two_columns);
  decoded = PositionArena::decode(two);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(decoded->positions, (std::vector<PositionDelta>{{0, {0x61}}, {0, {0x62}}}));
}

bool is_corruption(const ZorlError& e) { return e.is<ZorlError::DecodeDataCorruptionError>(); }

TEST(ContainerArena, RoundTripsRootsNormalsAndUnknownTypes) {
  value_register::ValueRegister<zorl_common::PeerID> peers;
  value_register::ValueRegister<zorl_common::InternalString> keys;
  // Takes key index 0 beforehand, so that "body" gets index 1 and a lookup that ignored the index
  // would show.
  keys.register_value("key");
  const std::vector<zorl_common::ContainerID> ids = {
      zorl_common::ContainerID::new_root("body", zorl_common::ContainerType::Text),
      zorl_common::ContainerID::new_normal({42, -3}, zorl_common::ContainerType::Tree),
      zorl_common::ContainerID::new_normal({7, 9}, zorl_common::ContainerType::unknown(12)),
  };
  ContainerArena arena;
  for (const auto& id : ids) arena.push(id, peers, keys);
  const Buf bytes = arena.encode();
  // 03 records, each opening with its field count 04. The last field is a zigzag number: 02 is key
  // index 1, 05 is counter -3 and 12 is counter 9. Peers are numbered as they are pushed, so 42 is
  // index 0 and 7 is index 1.
  EXPECT_EQ(bytes, (Buf{0x03, 0x04, 0x01, 0x02, 0x00, 0x02, 0x04, 0x00, 0x03, 0x00, 0x05, 0x04,
                        0x00, 0x0C, 0x01, 0x12}));
  auto decoded = ContainerArena::decode(bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  ASSERT_EQ(decoded->containers, arena.containers);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto id = decoded->containers[i].as_container_id(peers.values(), keys.values());
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id, ids[i]);
  }
}

TEST(ContainerArena, RefusesBadRecords) {
  // These faults lie in the record bytes, so the reader itself refuses them as Unknown. The huge
  // count is 4294967295 with nothing behind it.
  const struct {
    const char* name;
    Buf bytes;
  } reader_faults[] = {
      {"is-root byte 2", {0x01, 0x04, 0x02, 0x00, 0x00, 0x00}},
      {"three fields", {0x01, 0x03, 0x00, 0x00, 0x00, 0x00}},
      {"huge count, no records", {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {"truncated", {0x01, 0x04, 0x00, 0x00}},
  };
  for (const auto& c : reader_faults) {
    auto decoded = ContainerArena::decode(c.bytes);
    ASSERT_FALSE(decoded.has_value()) << c.name;
    EXPECT_TRUE(decoded.error().is<ZorlError::Unknown>()) << c.name;
  }
  // A fifth announced field is not read: the next record follows the fourth.
  auto extra = ContainerArena::decode(Buf{0x01, 0x05, 0x00, 0x01, 0x00, 0x02});
  ASSERT_TRUE(extra.has_value());
  EXPECT_EQ(extra->containers, (std::vector<EncodedContainer>{{false, 1, 0, 1}}));

  const std::vector<zorl_common::PeerID> peers = {1};
  const std::vector<zorl_common::InternalString> keys = {"a"};
  // These rows read well but do not resolve: key index 1 in a table of one, key index -1, and peer
  // index 1 in a table of one. The lookup reports them as corruption.
  for (const EncodedContainer row :
       {EncodedContainer{true, 0, 0, 1}, EncodedContainer{true, 0, 0, -1},
        EncodedContainer{false, 0, 1, 0}}) {
    auto id = row.as_container_id(peers, keys);
    ASSERT_FALSE(id.has_value());
    EXPECT_TRUE(is_corruption(id.error()));
  }
}

// Drains the reader. next has three outcomes: an error, a row, or an empty optional at the end; an
// error drops the rows read so far.
std::expected<std::vector<EncodedOp>, ZorlError> read_ops(const Buf& bytes) {
  auto ops = IterableEncodedOp::open(bytes);
  if (!ops) return std::unexpected(ops.error());
  std::vector<EncodedOp> out;
  for (;;) {
    auto op = ops->next();
    if (!op) return std::unexpected(op.error());
    if (!*op) return out;
    out.push_back(**op);
  }
}

TEST(OpsSection, WritesAndReadsRowsInStep) {
  EXPECT_EQ(encode_ops({}), (Buf{0x01, 0x04, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(read_ops(encode_ops({}))->empty());

  const std::vector<EncodedOp> ops = {
      {0, 0, 5, 3},
      {0, 3, 5, 1},
      {1, -2, 9, 2},
      {4294967295u, std::numeric_limits<std::int32_t>::min(), 0x91, 0}};
  auto back = read_ops(encode_ops(ops));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, ops);

  // A fifth column is skipped.
  Buf five = {0x01, 0x05};
  for (const Buf& column :
       {Buf{0x02, 0x00}, Buf{0x02, 0x00}, Buf{0x01, 0x05}, Buf{0x01, 0x01}, Buf{0xAB}}) {
    // One byte is enough for the size because these columns are shorter than 128 bytes. The fifth
    // column's AB is an unfinished LEB128 number, so reading it would fail.
    five.push_back(static_cast<std::uint8_t>(column.size()));
    five.insert(five.end(), column.begin(), column.end());
  }
  auto read = read_ops(five);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(*read, (std::vector<EncodedOp>{{0, 0, 5, 1}}));
}

TEST(OpsSection, FaultsKeepTheirKinds) {
  // A zero run count in the first column.
  auto rle = read_ops(Buf{0x01, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00});
  ASSERT_FALSE(rle.has_value());
  EXPECT_EQ(error_text(rle.error()),
            "Failed to decode Columnar: `Invalid count` during rle decoding");
  // Three columns where four are read, and a column ending inside a run.
  for (const Buf& bytes :
       {Buf{0x01, 0x03, 0x00, 0x00, 0x00}, Buf{0x01, 0x04, 0x01, 0x02, 0x00, 0x00, 0x00}}) {
    // The second input has a first column of just 02, the header of a run of one with no value
    // after it. Both inputs give Unknown, while the zero count above gives a DecodeError.
    auto faulty = read_ops(bytes);
    ASSERT_FALSE(faulty.has_value());
    EXPECT_TRUE(faulty.error().is<ZorlError::Unknown>()) << faulty.error().message();
  }
}

TEST(DeleteStartsSection, EmptyIsNoBytesAndRowsRoundTrip) {
  EXPECT_TRUE(encode_delete_starts({}).empty());
  EXPECT_TRUE(decode_delete_starts({}, 5)->empty());
  // The peer index is not looked up at this stage, so the largest 64-bit index round-trips;
  // decode_op refuses an index past the peer table.
  const std::vector<EncodedDeleteStart> starts = {
      {0, 5, 3},
      {0, 6, -2},
      {std::numeric_limits<std::uint64_t>::max(), -1, std::numeric_limits<std::int64_t>::min()}};
  auto back = decode_delete_starts(encode_delete_starts(starts), 3);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, starts);
  EXPECT_FALSE(decode_delete_starts(Buf{0x01, 0x02, 0x00, 0x00}, 5).has_value());
}

TEST(DeleteStartsSection, ReadsNoMoreRowsThanItsCallerCanUse) {
  const std::vector<EncodedDeleteStart> starts = {{0, 5, 3}, {1, 6, -2}, {2, 9, 1}};
  auto first_two = decode_delete_starts(encode_delete_starts(starts), 2);
  ASSERT_TRUE(first_two.has_value()) << first_two.error().message();
  EXPECT_EQ(*first_two, (std::vector<EncodedDeleteStart>{{0, 5, 3}, {1, 6, -2}}));

  // Three billion peer rows in 23 bytes, no counters or lengths: no rows, and no billions.
  Buf bytes{0x01};
  const Buf columns[] = {billion_row_runs(3), Buf{}, Buf{}};
  zorl_common::columnar::write_table(bytes, columns);
  // 1 + 1 + (1 + 18) + 1 + 1 bytes. The empty counter and length columns end the rows before the
  // limit of 4 matters.
  ASSERT_EQ(bytes.size(), 23u);
  auto none = decode_delete_starts(bytes, 4);
  ASSERT_TRUE(none.has_value()) << none.error().message();
  EXPECT_TRUE(none->empty());
}

// decode_op over one block's tables.
class DecodeOp : public ::testing::Test {
 protected:
  using InnerContent = op::content::InnerContent;
  using InnerListOp = op::content::InnerListOp;
  using Value = value::Value;

  // The largest peer ID stands for the root of deleted nodes. It is index 2 below, so a tree move
  // whose parent peer index is 2 is a deletion.
  static constexpr zorl_common::PeerID kDeletedPeer =
      std::numeric_limits<zorl_common::PeerID>::max();
  const std::vector<zorl_common::PeerID> peers = {100, 200, kDeletedPeer};
  const std::vector<zorl_common::InternalString> keys = {"title", "bold"};
  const std::vector<Buf> positions = {{0x80}, {0x80, 0x40}};
  // Declared after the three vectors because members are initialised in order of declaration and
  // this one is built from them.
  const BlockTables tables{peers, keys, positions};
  const zorl_common::ID op_id{100, 20};
  std::vector<EncodedDeleteStart> starts = {{1, 4, -2}, {0, 7, 3}};
  // A view into `starts` that decode_op shortens from the front as it uses rows. Assigning to
  // `starts` may move its storage, so `pending` has to be set again afterwards.
  std::span<const EncodedDeleteStart> pending = starts;
  zorl_internal::arena::SharedArena shared;

  static zorl_common::ContainerID of_type(zorl_common::ContainerType type) {
    return zorl_common::ContainerID::new_normal({1, 1}, type);
  }
  template <typename T>
  static Value value(T alternative) {
    Value v;
    v.v = std::move(alternative);
    return v;
  }
  std::expected<InnerContent, ZorlError> run(zorl_common::ContainerType type, Value v,
                                             std::int32_t prop) {
    // State carries over between calls: `pending` loses a row for a DeleteRun, and `shared` grows
    // with inserted text and lists.
    return decode_op(of_type(type), std::move(v), prop, pending, tables, op_id, shared);
  }
  template <typename T>
  static const T& list_op(const InnerContent& content) {
    // std::get throws on a wrong alternative, so this also checks the op's kind. The reference
    // points into `content`, which has to outlive its use.
    return std::get<T>(std::get<InnerListOp>(content.v).v);
  }
  static const op::content::TreeOp& tree_op(const InnerContent& content) {
    return *std::get<std::shared_ptr<const op::content::TreeOp>>(content.v);
  }
};

TEST_F(DecodeOp, TextRows) {
  using zorl_common::ContainerType;
  const Buf hello = {0x68, 0xC3, 0xA9, 0x21};  // "hé!"
  // Four bytes but three characters, since C3 A9 is one code point. The first insert takes
  // characters 0 to 2 of the shared arena, so the second starts at 3 even though its text is the
  // same.
  auto first = run(ContainerType::Text, value(Value::Str{hello}), 2);
  auto second = run(ContainerType::Text, value(Value::Str{hello}), 0);
  ASSERT_TRUE(first && second);
  const auto& insert = list_op<InnerListOp::InsertText>(*first);
  EXPECT_EQ(insert.slice.as_str(), "h\xC3\xA9!");
  EXPECT_EQ(insert.pos, 2u);
  EXPECT_EQ(insert.unicode_len, 3u);
  EXPECT_EQ(list_op<InnerListOp::InsertText>(*second).unicode_start, 3u);

  // The value carries a length and prop the start: 5 + 4 gives the end 9.
  auto mark = run(ContainerType::Text,
                  value(value::MarkStart{4, "bold", zorl_common::ZorlValue(true), 2}), 5);
  ASSERT_TRUE(mark);
  const auto& style = list_op<InnerListOp::StyleStart>(*mark);
  EXPECT_EQ(style.start, 5u);
  EXPECT_EQ(style.end, 9u);
  EXPECT_EQ(style.key->as_str(), "bold");
  EXPECT_EQ(style.value, zorl_common::ZorlValue(true));
  EXPECT_EQ(style.info, 2);

  auto end = run(ContainerType::Text, value(Value::Null{}), 0);
  ASSERT_TRUE(end);
  EXPECT_NO_THROW(list_op<InnerListOp::StyleEnd>(*end));
}

TEST_F(DecodeOp, DeletionsTakeDeleteStartsInOrder) {
  using zorl_common::ContainerType;
  for (auto type : {ContainerType::Text, ContainerType::List, ContainerType::MovableList}) {
    pending = starts;
    auto first = run(type, value(Value::DeleteRun{}), 6);
    auto second = run(type, value(Value::DeleteRun{}), 1);
    ASSERT_TRUE(first && second);
    // The position comes from prop, the rest from the delete start: peer index 1 gives 200, so the
    // span starts at 200:4 and keeps its length of -2.
    EXPECT_EQ(list_op<InnerListOp::Delete>(*first).span,
              (op::content::DeleteSpanWithId{{200, 4}, {6, -2}}));
    EXPECT_EQ(list_op<InnerListOp::Delete>(*second).span,
              (op::content::DeleteSpanWithId{{100, 7}, {1, 3}}));
    auto missing = run(type, value(Value::DeleteRun{}), 0);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(is_corruption(missing.error()));
  }
  // A delete start naming a peer past the table.
  starts = {{3, 0, 1}};
  pending = starts;
  EXPECT_FALSE(run(ContainerType::List, value(Value::DeleteRun{}), 0));
}

TEST_F(DecodeOp, ListAndMovableListRows) {
  using zorl_common::ContainerType;
  using zorl_common::ZorlValue;
  const ZorlValue items(zorl_common::ZorlList{ZorlValue(1), ZorlValue("x")});
  for (auto type : {ContainerType::List, ContainerType::MovableList}) {
    auto insert = run(type, value(Value::Zorl{items}), 3);
    ASSERT_TRUE(insert);
    const auto& op = list_op<InnerListOp::Insert>(*insert);
    EXPECT_EQ(op.pos, 3u);
    EXPECT_EQ(shared.get_values(op.slice), items.get_if<zorl_common::ZorlListValue>()->get());
    EXPECT_FALSE(run(type, value(Value::Zorl{ZorlValue(1)}), 0));
  }
  // ListMove holds the source, a peer index and a lamport; the target comes from prop. Peer index
  // 1 gives 200, so the element is lamport 9 of peer 200.
  auto move = run(ContainerType::MovableList, value(Value::ListMove{4, 1, 9}), 0);
  ASSERT_TRUE(move);
  const auto& m = list_op<InnerListOp::Move>(*move);
  EXPECT_EQ(m.from, 4u);
  EXPECT_EQ(m.to, 0u);
  EXPECT_EQ(m.elem_id, (zorl_common::IdLp{9, 200}));
  auto set = run(ContainerType::MovableList, value(Value::ListSet{0, 8, ZorlValue("v")}), 0);
  ASSERT_TRUE(set);
  EXPECT_EQ(list_op<InnerListOp::Set>(*set).elem_id, (zorl_common::IdLp{8, 100}));
  EXPECT_EQ(list_op<InnerListOp::Set>(*set).value, ZorlValue("v"));
  EXPECT_FALSE(run(ContainerType::MovableList, value(Value::ListSet{3, 8, ZorlValue()}), 0));
}

TEST_F(DecodeOp, MapRows) {
  using zorl_common::ContainerType;
  auto set = run(ContainerType::Map, value(Value::Zorl{zorl_common::ZorlValue(5)}), 0);
  ASSERT_TRUE(set);
  const auto& map_set = std::get<op::content::MapSet>(set->v);
  EXPECT_EQ(map_set.key.as_str(), "title");
  EXPECT_EQ(map_set.value, zorl_common::ZorlValue(5));
  // For maps prop is an index into the key table, so 1 gives "bold". A deletion becomes a MapSet
  // whose value is absent, not a separate kind of op.
  auto del = run(ContainerType::Map, value(Value::DeleteOne{}), 1);
  ASSERT_TRUE(del);
  EXPECT_EQ(std::get<op::content::MapSet>(del->v).key.as_str(), "bold");
  EXPECT_FALSE(std::get<op::content::MapSet>(del->v).value.has_value());
  for (std::int32_t prop : {2, -1}) {
    auto bad = run(ContainerType::Map, value(Value::DeleteOne{}), prop);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(is_corruption(bad.error()));
  }
}

TEST_F(DecodeOp, TreeRows) {
  using zorl_common::ContainerType;
  using Kind = op::content::TreeOp::Kind;
  // Subject equal to the op's own id: a creation under the root.
  auto create = run(ContainerType::Tree, value(Value::TreeMove{0, 20, 1, true, 0, 0}), 0);
  // TreeMove holds the subject's peer index and counter, a position index, a flag for no parent,
  // and the parent's peer index and counter. Peer index 0 with counter 20 is 100:20, the same as
  // op_id.
  ASSERT_TRUE(create);
  EXPECT_EQ(tree_op(*create).kind, Kind::Create);
  EXPECT_FALSE(tree_op(*create).parent.has_value());
  EXPECT_EQ(tree_op(*create).position, positions[1]);

  // Subject 200:3 differs from the op's id 100:20, so this moves an existing node, here under the
  // one created above.
  auto move = run(ContainerType::Tree, value(Value::TreeMove{1, 3, 0, false, 0, 20}), 0);
  ASSERT_TRUE(move);
  EXPECT_EQ(tree_op(*move).kind, Kind::Move);
  EXPECT_EQ(tree_op(*move).target, (zorl_common::TreeID{200, 3}));
  EXPECT_EQ(tree_op(*move).parent, (zorl_common::TreeID{100, 20}));

  // Under the deleted-nodes root: a deletion, its position index never looked up.
  auto del =
      run(ContainerType::Tree,
          value(Value::TreeMove{1, 3, 99, false, 2, std::numeric_limits<std::int32_t>::max()}), 0);
  ASSERT_TRUE(del);
  EXPECT_EQ(tree_op(*del).kind, Kind::Delete);
  EXPECT_EQ(tree_op(*del).target, (zorl_common::TreeID{200, 3}));

  // Peer or position past its table; a subject or parent counter of 2^31 or more, which the
  // value codec's u32 turns negative.
  constexpr std::int32_t kWrapped = std::numeric_limits<std::int32_t>::min();
  // In order: subject peer 3 of three, position 2 of two, parent peer 5, subject counter
  // -2147483648, subject counter -1, parent counter -2147483648. Each row has one bad field, so
  // each check is tested by itself.
  for (const Value::TreeMove bad :
       {Value::TreeMove{3, 0, 0, true, 0, 0}, Value::TreeMove{0, 0, 2, true, 0, 0},
        Value::TreeMove{0, 0, 0, false, 5, 0}, Value::TreeMove{0, kWrapped, 0, true, 0, 0},
        Value::TreeMove{0, -1, 0, false, 0, 20}, Value::TreeMove{0, 3, 0, false, 0, kWrapped}}) {
    auto result = run(ContainerType::Tree, value(bad), 0);
    ASSERT_FALSE(result);
    EXPECT_TRUE(is_corruption(result.error()));
  }
}

TEST_F(DecodeOp, CounterRowsAndCombinationsWithoutMeaning) {
  using zorl_common::ContainerType;
  using Counter = op::content::FutureInnerContent::Counter;
  auto whole = run(ContainerType::Counter, value(Value::I64{-3}), 0);
  auto part = run(ContainerType::Counter, value(Value::F64{0.5}), 0);
  ASSERT_TRUE(whole && part);
  EXPECT_EQ(std::get<Counter>(std::get<op::content::FutureInnerContent>(whole->v).v).value, -3.0);
  EXPECT_EQ(std::get<Counter>(std::get<op::content::FutureInnerContent>(part->v).v).value, 0.5);

  const Buf bytes = {0x01};
  // Several of these values are valid elsewhere: Null closes a style in text, ListMove works in a
  // movable list, and I64 fits a counter while I32 does not. The pairing decides, not the value
  // alone.
  const std::pair<zorl_common::ContainerType, Value> meaningless[] = {
      {ContainerType::Map, value(Value::Str{bytes})},
      {ContainerType::Text, value(Value::Future{40, bytes})},
      {ContainerType::Text, value(Value::Zorl{})},
      {ContainerType::List, value(Value::ListMove{0, 0, 0})},
      {ContainerType::Tree, value(Value::I64{1})},
      {ContainerType::Tree, value(Value::IndexedTreeMove{})},
      {ContainerType::Counter, value(Value::I32{1})},
      {ContainerType::MovableList, value(Value::Null{})},
  };
  for (const auto& [type, v] : meaningless) {
    pending = starts;
    auto result = run(type, v, 0);
    ASSERT_FALSE(result);
    EXPECT_TRUE(is_corruption(result.error()));
  }
}

TEST_F(DecodeOp, UnknownContainerOpsKeepTheirBytes) {
  const auto unknown = zorl_common::ContainerType::unknown(30);
  // A future kind and a value naming a key: both come back as the bytes they were read from.
  const std::pair<std::uint8_t, Buf> cases[] = {
      {0x91, {0x02, 0xAA, 0xBB}},
      {0x0B, {0x08, 0x01, 0x01, 0x03, 0x04}},
      {0x0E, {0x03, 0x01, 0x09}},
  };
  for (const auto& [kind, content] : cases) {
    value::ByteSpan in = content;
    auto decoded = Value::decode(value::ValueKind::from_u8(kind), in, keys, op_id);
    ASSERT_TRUE(decoded.has_value());
    // An unknown container gives prop no table to index, so -7 is kept as it is, where a map would
    // refuse a negative prop.
    auto result = run(unknown, *decoded, -7);
    ASSERT_TRUE(result);
    const auto& kept = std::get<op::content::FutureInnerContent::Unknown>(
        std::get<op::content::FutureInnerContent>(result->v).v);
    EXPECT_EQ(kept.prop, -7);
    Buf expected = {kind};
    expected.insert(expected.end(), content.begin(), content.end());
    EXPECT_EQ(*kept.value, expected);
  }
}

}  // namespace
}  // namespace zorl_internal::encoding::arena
