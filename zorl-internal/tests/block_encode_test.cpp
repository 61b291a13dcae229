/*
 * Checks the encoded form of a block of changes from the outside in: the envelope, the header, the
 * key and container tables, then whole blocks and the ChangesBlock that holds them. BlockParts and
 * RawBlock build a block section by section, so a test can spoil one section while the others stay
 * valid. every_op_kind goes the other way and builds changes through an arena, to be encoded,
 * parsed into a second arena and compared. Sections refer to each other by table position, so the
 * order in which helpers register peers and names matters throughout.
 */
#include "zorl-internal/oplog/change_store/block_encode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "zorl-common/compact.hpp"
#include "zorl-common/leb128.hpp"
#include "zorl-internal/arena.hpp"
#include "zorl-internal/change.hpp"
#include "zorl-internal/encoding/arena.hpp"
#include "zorl-internal/oplog/change_store/text_ops.hpp"

namespace zorl_internal::oplog::change_store::block_encode {
namespace {

namespace leb128 = zorl_common::leb128;
using block_meta_encode::ChangeSummary;
using version::frontiers::Frontiers;
using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::ID;
using zorl_common::PeerID;
using Buf = std::vector<std::uint8_t>;

constexpr PeerID kP = 42;

// Other error kinds come back as a marked text, so a comparison with the wrong kind of error fails
// with a readable message instead of a null access.
std::string error_text(const ZorlError& e) {
  const auto* d = e.get_if<ZorlError::DecodeError>();
  return d == nullptr ? "not a DecodeError: " + e.message() : d->text;
}

// Writes the keys one after another, each with its length in front and with no count before them.
// This is why the reader has to go on to the end of the section.
Buf key_bytes(std::initializer_list<std::string_view> keys) {
  Buf out;
  for (auto key : keys) zorl_common::compact::write_str(out, key);
  return out;
}

// A block of two changes of kP at counters 5..8 and 8..10 whose sections other than the header
// and metadata are given; the container table names a root "doc" and a container of peer 9.
struct BlockParts {
  Buf header;
  Buf change_meta;
  Buf cids;
  Buf keys;
  Buf trailing;

  BlockParts() {
    encoding::value_register::ValueRegister<PeerID> peers;
    encoding::value_register::ValueRegister<zorl_common::InternalString> names;
    // The block's own peer must be registered first, since it is the first entry in the peer
    // table. Peer 9 follows from the container table and 7 from the dependencies, which gives the
    // order 42, 9, 7 checked below.
    peers.register_value(kP);
    encoding::arena::ContainerArena containers;
    containers.push(ContainerID::new_root("doc", ContainerType::Text), peers, names);
    containers.push(ContainerID(ContainerID::Normal{9, 3, ContainerType::Map}), peers, names);
    cids = containers.encode();
    // Has to match what the container table registered in names: the root is stored as a position
    // in this list, not as its text.
    keys = key_bytes({"doc"});
    // The changes follow on from each other: 5 + 3 = 8 is where the second starts, and its
    // dependency on counter 7 is the last operation of the first.
    const std::vector<ChangeSummary> changes = {
        {5, 3, 20, Frontiers(ID{7, 1}), 100, nullptr},
        {8, 2, 23, Frontiers(ID{kP, 7}), 100, std::make_shared<const std::string>("m")},
    };
    // Encoded after the containers, because it adds the dependency peers to the same register. The
    // other order would put 7 before 9.
    auto meta = block_meta_encode::encode_changes_meta(changes, peers);
    header = std::move(meta.header);
    change_meta = std::move(meta.change_meta);
  }

  Buf bytes() const {
    EncodedBlock block;
    block.counter_start = 5;
    // Totals over both changes: 3 + 2 counters, and lamports from 20 up to 23 + 2 = 25, so also 5.
    block.counter_len = 5;
    block.lamport_start = 20;
    block.lamport_len = 5;
    block.n_changes = 2;
    block.header = header;
    block.change_meta = change_meta;
    block.cids = cids;
    block.keys = keys;
    Buf out = block.encode();
    out.insert(out.end(), trailing.begin(), trailing.end());
    return out;
  }
};

TEST(BlockEnvelope, ReadsItsFieldsInOrderAndIgnoresTrailingBytes) {
  BlockParts parts;
  parts.trailing = {0xFF, 0x00, 0x13};
  const Buf bytes = parts.bytes();
  auto block = EncodedBlock::decode(bytes);
  ASSERT_TRUE(block.has_value()) << block.error().message();
  EXPECT_EQ(block->counts().counter_start, 5u);
  EXPECT_EQ(block->counts().counter_len, 5u);
  EXPECT_EQ(block->counts().lamport_start, 20u);
  EXPECT_EQ(block->counts().lamport_len, 5u);
  EXPECT_EQ(block->counts().n_changes, 2u);
  EXPECT_EQ(Buf(block->header.begin(), block->header.end()), parts.header);
  EXPECT_EQ(Buf(block->keys.begin(), block->keys.end()), parts.keys);
  EXPECT_TRUE(block->positions.empty());
  EXPECT_TRUE(block->values.empty());

  auto header = decode_header(bytes);
  ASSERT_TRUE(header.has_value()) << header.error().message();
  EXPECT_EQ(header->peers, (std::vector<PeerID>{kP, 9, 7}));
  // One entry more than there are changes: the starts 5 and 8 and then the end, 10. The lamports
  // below hold starts alone.
  EXPECT_EQ(header->counters, (std::vector<zorl_common::Counter>{5, 8, 10}));
  EXPECT_EQ(header->lamports, (std::vector<zorl_common::Lamport>{20, 23}));
  EXPECT_EQ(header->deps_groups[0], Frontiers(ID{7, 1}));
  EXPECT_EQ(header->deps_groups[1], Frontiers(ID{kP, 7}));

  auto range = decode_block_range(bytes);
  ASSERT_TRUE(range.has_value());
  // Starts and exclusive ends, from the two starts and lengths: 5 + 5 = 10 and 20 + 5 = 25.
  EXPECT_EQ(*range, (BlockRange{5, 10, 20, 25}));
}

// Cuts the block at each length from 0 to one byte short of the whole. The envelope has to report
// a cut at any of them, inside a length as well as inside a section.
TEST(BlockEnvelope, EveryTruncationIsADecodeBlockError) {
  const Buf bytes = BlockParts().bytes();
  for (std::size_t len = 0; len < bytes.size(); ++len) {
    const Buf cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(len));
    auto block = EncodedBlock::decode(cut);
    ASSERT_FALSE(block.has_value()) << len;
    // rfind with position 0 tests for a prefix, because the rest of the message depends on where
    // the cut fell.
    EXPECT_EQ(error_text(block.error()).rfind("Decode block error ", 0), 0u) << len;
    EXPECT_FALSE(decode_header(cut).has_value()) << len;
  }
}

TEST(BlockRangeReading, NamesTheFieldItCouldNotRead) {
  const std::string fault = "unexpected end of input inside a LEB128 integer";
  // The four numbers are read in order and the message names the one that failed. 80 80 80 80 10
  // encodes 2^32, one more than 32 bits hold. FF FF FF FF 07 is 2^31 - 1, so a length of 1 takes
  // the counter range past the signed limit; FF FF FF FF 0F is 2^32 - 1 and does the same to the
  // lamport range.
  const struct {
    Buf bytes;
    std::string text;
  } cases[] = {
      {{}, "Failed to read counter start: " + fault},
      {{0x05}, "Failed to read counter length: " + fault},
      {{0x05, 0x05}, "Failed to read lamport start: " + fault},
      {{0x05, 0x05, 0x14}, "Failed to read lamport length: " + fault},
      {{0x80, 0x80, 0x80, 0x80, 0x10},
       "Failed to read counter start: LEB128 integer overflows its "
       "width"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x01, 0, 0},
       "Failed to read counter length: the counter "
       "range overflows"},
      {{0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x01},
       "Failed to read lamport length: the lamport "
       "range overflows"},
  };
  for (const auto& c : cases) {
    auto range = decode_block_range(c.bytes);
    ASSERT_FALSE(range.has_value()) << c.text;
    EXPECT_EQ(error_text(range.error()), c.text);
  }
  // Only the first four numbers are read.
  auto range = decode_block_range(Buf{0x00, 0x01, 0x02, 0x03, 0x80});
  ASSERT_TRUE(range.has_value());
  // The ends are sums: 0 + 1 = 1 and 2 + 3 = 5. The final 0x80 begins an integer that never ends,
  // so reading a fifth number would have failed.
  EXPECT_EQ(*range, (BlockRange{0, 1, 2, 5}));
}

TEST(BlockKeys, ReadsToTheEndOfTheSection) {
  auto none = decode_keys({});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  // An empty key in the middle is an entry like the others. It must not be taken for the end of
  // the section.
  auto keys = decode_keys(key_bytes({"a", "", "bold"}));
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(*keys, (std::vector<zorl_common::InternalString>{"a", "", "bold"}));
  // A length of 2 with one byte after it, a length cut in the middle, and two bytes that are not
  // valid UTF-8 because 0x28 cannot follow 0xC3.
  for (const Buf& bad : {Buf{0x02, 'a'}, Buf{0x80}, Buf{0x02, 0xC3, 0x28}}) {
    auto decoded = decode_keys(bad);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_TRUE(decoded.error().is<ZorlError::DecodeDataCorruptionError>());
  }
}

TEST(BlockTables, CidsFillTheHeaderCellsOnceAndStayEmptyAfterAFailure) {
  const Buf bytes = BlockParts().bytes();
  // With no header passed in, the function decodes one itself and returns it with both cells
  // filled.
  auto header = decode_cids(bytes, nullptr);
  ASSERT_TRUE(header.has_value()) << header.error().message();
  ASSERT_NE((*header)->keys.get(), nullptr);
  EXPECT_EQ(*(*header)->keys.get(), (std::vector<zorl_common::InternalString>{"doc"}));
  ASSERT_NE((*header)->cids.get(), nullptr);
  EXPECT_EQ(*(*header)->cids.get(),
            (std::vector<ContainerID>{ContainerID::new_root("doc", ContainerType::Text),
                                      ContainerID(ContainerID::Normal{9, 3, ContainerType::Map})}));
  // Asked again with the filled header, the same cells are answered.
  auto again = decode_cids(bytes, *header);
  ASSERT_TRUE(again.has_value());
  // Compares pointers: the header passed in is returned, not decoded afresh.
  EXPECT_EQ(again->get(), header->get());

  // A root name past the key table: the container table fails; the keys it needed are kept.
  BlockParts bad;
  bad.keys = {};
  const Buf bad_bytes = bad.bytes();
  auto bad_header = decode_header(bad_bytes);
  ASSERT_TRUE(bad_header.has_value());
  // The test keeps its own reference to the header, as the failing call returns none, and looks at
  // the cells through it afterwards.
  auto shared = std::make_shared<const ChangesBlockHeader>(std::move(*bad_header));
  auto failed = decode_cids(bad_bytes, shared);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().is<ZorlError::DecodeDataCorruptionError>());
  EXPECT_EQ(shared->cids.get(), nullptr);
  // Bad key bytes leave both cells empty.
  bad.keys = {0x05};
  // The key section now announces five bytes and holds none, so the failure comes one step earlier
  // than above, before the container table is tried.
  const Buf worse = bad.bytes();
  // Decoding the header works although the keys are broken, which is what lets the test reach
  // decode_cids at all.
  auto worse_header = std::make_shared<const ChangesBlockHeader>(*decode_header(worse));
  EXPECT_FALSE(decode_cids(worse, worse_header).has_value());
  EXPECT_EQ(worse_header->keys.get(), nullptr);
  EXPECT_EQ(worse_header->cids.get(), nullptr);
}

TEST(ChangesBlockBytesHeader, IsDecodedOnceAndSharedByLaterCopies) {
  ChangesBlockBytes block(zorl_common::Bytes(BlockParts().bytes()));
  // Copied while the header cell is still empty, to compare with late, which is copied after the
  // cell was filled.
  ChangesBlockBytes early = block;
  auto header = block.ensure_header();
  ASSERT_TRUE(header.has_value()) << header.error().message();
  EXPECT_EQ(block.ensure_header()->get(), header->get());
  ChangesBlockBytes late = block;
  ASSERT_NE(late.header.get(), nullptr);
  EXPECT_EQ(late.header.get()->get(), header->get());
  // A copy taken before the decoding has a cell of its own.
  EXPECT_EQ(early.header.get(), nullptr);

  ChangesBlockBytes broken(zorl_common::Bytes(Buf{0x01, 0x01}));
  EXPECT_FALSE(broken.ensure_header().has_value());
  // A failed decoding must not leave anything behind in the cell, since a filled cell is taken as
  // a decoded header.
  EXPECT_EQ(broken.header.get(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Whole blocks

using change::Change;
using op::content::FutureInnerContent;
using op::content::InnerContent;
using op::content::InnerListOp;
using op::content::MapSet;
using op::content::TreeOp;
using zorl_common::ZorlValue;

const ContainerID kText = ContainerID::new_root("text", ContainerType::Text);
const ContainerID kList = ContainerID::new_root("list", ContainerType::List);
const ContainerID kMovable = ContainerID::new_root("movable", ContainerType::MovableList);
const ContainerID kMap = ContainerID::new_root("map", ContainerType::Map);
const ContainerID kTree = ContainerID::new_root("tree", ContainerType::Tree);
const ContainerID kCounter = ContainerID::new_root("counter", ContainerType::Counter);
// The one container here that is not a root, with a type number this engine has no operations for.
// Its creator, 77, shows where container peers go in the peer table.
const ContainerID kFuture = ContainerID(ContainerID::Normal{77, 4, ContainerType::unknown(9)});

// Appends to `change` an op of `content` at the change's next counter.
void push_op(Change& change, const arena::SharedArena& arena, const ContainerID& container,
             InnerContent content) {
  // Read before the push, so change.id must be set before the first operation is added. With a
  // start of 100, a text insert of five characters takes 100 to 104 and the next operation gets
  // 105.
  const auto counter = static_cast<zorl_common::Counter>(change.ctr_end());
  change.ops.push(op::Op{counter, arena.register_container(container), std::move(content)});
}

InnerContent list(InnerListOp::Insert op) { return InnerContent{InnerListOp{op}}; }
template <typename T>
InnerContent list_op(T op) {
  return InnerContent{InnerListOp{std::move(op)}};
}
// Tree operations are held by shared pointer inside the content, so the value is moved into a new
// shared object here.
InnerContent tree(TreeOp op) { return InnerContent{std::make_shared<const TreeOp>(std::move(op))}; }
InnerContent counter(double x) {
  return InnerContent{FutureInnerContent{FutureInnerContent::Counter{x}}};
}

ZorlValue map_value(std::initializer_list<std::pair<const char*, ZorlValue>> entries) {
  zorl_common::ZorlMap map;
  for (const auto& [k, v] : entries) map.insert_or_assign(k, v);
  return ZorlValue(std::move(map));
}

// Three changes of kP holding every kind of op this engine writes.
std::vector<Change> every_op_kind(const arena::SharedArena& arena) {
  // Containers are registered and text and values stored in the arena passed in, so the returned
  // changes make sense with that arena alone.
  std::vector<Change> changes(3);
  Change& a = changes[0];
  a.id = {kP, 100};
  a.lamport = 500;
  a.deps = Frontiers{ID{7, 3}, ID{8, 0}};
  a.timestamp = 1700000000;
  a.commit_msg = std::make_shared<const std::string>("first edit");
  auto text = arena.alloc_str_with_slice("héllo");
  // The length is 5, counted in scalars, although "héllo" takes six bytes. The position in the
  // arena comes from the allocation, as other text may precede it.
  push_op(a, arena, kText, list_op(InnerListOp::InsertText{text.slice, text.unicode_start, 5, 0}));
  push_op(a, arena, kText, list_op(InnerListOp::Delete{{ID{kP, 101}, {1, 2}}}));
  push_op(a, arena, kText, list_op(InnerListOp::StyleStart{0, 3, "bold", ZorlValue(true), 0x05}));
  push_op(a, arena, kText, list_op(InnerListOp::StyleEnd{}));
  // Element 2 is a map the insert creates; it is named after the insert's counter + 2.
  const auto insert_at = static_cast<zorl_common::Counter>(a.ctr_end());
  // The insert takes one counter for each value, so the third value belongs to insert_at + 2. A
  // different counter in this id would not fit the place where the element is created.
  const std::vector<ZorlValue> values = {
      ZorlValue(std::int64_t{1}), ZorlValue("two"),
      ZorlValue(ContainerID(ContainerID::Normal{kP, insert_at + 2, ContainerType::Map}))};
  push_op(a, arena, kList, list(InnerListOp::Insert{arena.alloc_values(values), 0}));
  push_op(a, arena, kList, list_op(InnerListOp::Delete{{ID{9, 4}, {2, -2}}}));

  Change& b = changes[1];
  // Starts where the previous change ends: the counters in a block have no gaps. The lamports may
  // jump, here to 600.
  b.id = {kP, static_cast<zorl_common::Counter>(a.ctr_end())};
  b.lamport = 600;
  // Depends on the last operation of the change before, the usual case for one peer's consecutive
  // edits. The first and third changes depend on other peers too.
  b.deps = Frontiers(ID{kP, b.id.counter - 1});
  b.timestamp = 1700000100;
  push_op(b, arena, kMovable,
          list(InnerListOp::Insert{arena.alloc_values(std::vector<ZorlValue>{ZorlValue(1.5)}), 0}));
  // Peers 12 and 13 occur nowhere but in these two element ids, so the peer table shows whether
  // move and set register theirs, and in which order.
  push_op(b, arena, kMovable, list_op(InnerListOp::Move{0, zorl_common::IdLp{12, 12}, 1}));
  push_op(b, arena, kMovable,
          list_op(InnerListOp::Set{zorl_common::IdLp{13, 13}, ZorlValue("set")}));
  push_op(b, arena, kMap,
          InnerContent{MapSet{"title", map_value({{"inner", ZorlValue(std::int64_t{-3})}})}});
  push_op(b, arena, kMap, InnerContent{MapSet{"gone", std::nullopt}});

  Change& c = changes[2];
  c.id = {kP, static_cast<zorl_common::Counter>(b.ctr_end())};
  c.lamport = 700;
  c.deps = Frontiers{ID{kP, c.id.counter - 1}, ID{11, 6}};
  // Earlier than the timestamp of the change before it, so the encoding has to cope with time
  // going backwards.
  c.timestamp = 1700000050;
  c.commit_msg = std::make_shared<const std::string>("");
  // A created node is named after the counter of the operation that creates it, so the id is built
  // before that operation is pushed and moves the end on.
  const zorl_common::TreeID created{kP, c.id.counter};
  push_op(c, arena, kTree, tree({TreeOp::Kind::Create, created, std::nullopt, {0x80}}));
  push_op(c, arena, kTree,
          tree({TreeOp::Kind::Move, zorl_common::TreeID{5, 1}, created, {0x40, 0x01}}));
  push_op(c, arena, kTree, tree({TreeOp::Kind::Delete, zorl_common::TreeID{5, 2}, {}, {}}));
  // Covers both ways a number is written. -0.0 comes back as 0.0, but the two compare equal, so
  // the comparison of whole changes still holds.
  for (double x : {5.0, 5.5, 200000000.0, -0.0}) push_op(c, arena, kCounter, counter(x));
  auto future_value = std::make_shared<op::content::EncodedValue>(
      op::content::EncodedValue{0x95, 0x02, 0xAB, 0xCD});  // kind 21, two bytes of content
  push_op(c, arena, kFuture,
          InnerContent{FutureInnerContent{FutureInnerContent::Unknown{-4, future_value}}});
  return changes;
}

TEST(ChangeBlock, EveryOpKindReencodesIdenticallyAndParsesToEqualChanges) {
  arena::SharedArena arena;
  const std::vector<Change> changes = every_op_kind(arena);
  const Buf bytes = encode_block(changes, arena);

  arena::SharedArena fresh;
  auto parsed = ChangesBlockBytes(zorl_common::Bytes(bytes)).parse(fresh);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  // The last change's empty message was stored as length 0 and reads back as none.
  std::vector<Change> expected = changes;
  expected[2].commit_msg = nullptr;
  EXPECT_EQ(*parsed, expected);
  // Parsing into a new arena and encoding from there must give the same bytes, which also catches
  // differences that the comparison of changes would not see.
  EXPECT_EQ(encode_block(*parsed, fresh), bytes);

  auto block = EncodedBlock::decode(bytes);
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->counts().counter_start, 100u);
  EXPECT_EQ(block->counts().counter_len,
            static_cast<std::uint32_t>(changes.back().ctr_end() - 100));
  EXPECT_EQ(block->counts().lamport_start, 500u);
  // The lamport range runs from the start of the first change to the end of the last, gaps
  // included; it is not the sum of the changes' lengths.
  EXPECT_EQ(block->counts().lamport_len, 700 + changes.back().atom_len() - 500);
  EXPECT_EQ(block->counts().n_changes, 3u);

  auto header = decode_cids(bytes, nullptr);
  ASSERT_TRUE(header.has_value());
  // P; payload peers in op order (9 deleted-from, 12 and 13 elements, 5 tree nodes, then the
  // deleted-root peer); container creators (77); dependency peers (7, 8, 11).
  EXPECT_EQ((*header)->peers,
            (std::vector<PeerID>{kP, 9, 12, 13, 5, 0xFFFFFFFFFFFFFFFF, 77, 7, 8, 11}));
  // Op keys in op order (nested ones included), then root names.
  EXPECT_EQ(*(*header)->keys.get(), (std::vector<zorl_common::InternalString>{
                                        "bold", "title", "inner", "gone", "text", "list", "movable",
                                        "map", "tree", "counter"}));
  EXPECT_EQ((*header)->deps_groups[1], Frontiers(ID{kP, changes[1].id.counter - 1}));

  // The created list element is a child of the list; the created tree node's map of the tree.
  const auto child = fresh.id_to_idx(
      ContainerID(ContainerID::Normal{kP, changes[0].ops[4].counter + 2, ContainerType::Map}));
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(fresh.get_parent(*child), fresh.id_to_idx(kList));
  const auto node_map = fresh.id_to_idx(
      ContainerID(ContainerID::Normal{kP, changes[2].id.counter, ContainerType::Map}));
  ASSERT_TRUE(node_map.has_value());
  EXPECT_EQ(fresh.get_parent(*node_map), fresh.id_to_idx(kTree));
}

TEST(ChangeBlock, CounterIncrementsGoAsIntegersOnlyWhenExact) {
  arena::SharedArena arena;
  std::vector<Change> changes(1);
  changes[0].id = {kP, 0};
  const double xs[] = {5.0, 5.5, 200000000.0, -0.0, -7.0, 134217727.0, 134217728.0};
  // 134217727 is 2^27 - 1 and is still written as an integer. The next number, 2^27, is just as
  // exact but goes as a double, as does 200000000.
  for (double x : xs) push_op(changes[0], arena, kCounter, counter(x));
  const Buf bytes = encode_block(changes, arena);
  auto block = EncodedBlock::decode(bytes);
  ASSERT_TRUE(block.has_value());
  auto rows = encoding::arena::IterableEncodedOp::open(block->ops);
  ASSERT_TRUE(rows.has_value());
  std::vector<std::uint8_t> kinds;
  while (auto row = rows->next()) {
    // A row that cannot be read ends the loop early. The list of kinds is then too short, and the
    // comparison below fails.
    if (!*row) break;
    kinds.push_back((*row)->value_type);
  }
  // Value type 3 is the integer form and 4 the double. -0.0, the fourth entry, goes as an integer
  // and loses its sign on the way.
  EXPECT_EQ(kinds, (std::vector<std::uint8_t>{3, 4, 4, 3, 3, 3, 4}));
  // 5 and 0 and -7 and 134217727 as SLEB128, the others as big-endian doubles.
  EXPECT_EQ(Buf(block->values.begin(), block->values.begin() + 1), Buf{0x05});

  arena::SharedArena fresh;
  auto parsed = ChangesBlockBytes(zorl_common::Bytes(bytes)).parse(fresh);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  std::vector<double> back;
  for (const op::Op& op : (*parsed)[0].ops) {
    back.push_back(
        std::get<FutureInnerContent::Counter>(std::get<FutureInnerContent>(op.content.v).v).value);
  }
  EXPECT_EQ(back,
            (std::vector<double>{5.0, 5.5, 200000000.0, 0.0, -7.0, 134217727.0, 134217728.0}));
  // Needed on top of the comparison above, which cannot tell 0.0 from -0.0 because they compare
  // equal.
  EXPECT_FALSE(std::signbit(back[3]));
}

TEST(ChangeBlock, TablesThatHoldNothingAreEmptySections) {
  arena::SharedArena arena;
  std::vector<Change> changes(1);
  changes[0].id = {kP, 0};
  auto text = arena.alloc_str_with_slice("ab");
  // A lone text insert has no style range and no deletion, so the sections checked below have
  // nothing to hold. They must be empty, not an encoded table of zero rows.
  push_op(changes[0], arena, kText,
          list_op(InnerListOp::InsertText{text.slice, text.unicode_start, 2, 0}));
  const Buf bytes = encode_block(changes, arena);
  auto block = EncodedBlock::decode(bytes);
  ASSERT_TRUE(block.has_value());
  EXPECT_TRUE(block->positions.empty());
  EXPECT_TRUE(block->delete_id_starts.empty());
  // One change: no lengths and an empty lamport column at the end of the header.
  ASSERT_GE(block->header.size(), 2u);
  EXPECT_EQ(Buf(block->header.end() - 2, block->header.end()), (Buf{0x00, 0x00}));
  arena::SharedArena fresh;
  auto parsed = ChangesBlockBytes(zorl_common::Bytes(bytes)).parse(fresh);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  EXPECT_EQ(*parsed, changes);
}

// The two changes take the opposite ends of the 64-bit range, whose difference does not fit 64
// bits either. Both timestamps come back at the block's limit, with the sign kept, and the rest of
// the block is unaffected.
TEST(ChangeBlock, AbsurdTimestampsAreClampedNotRefused) {
  arena::SharedArena arena;
  std::vector<Change> changes(2);
  changes[0].id = {kP, 0};
  changes[0].timestamp = std::numeric_limits<std::int64_t>::max();
  push_op(changes[0], arena, kCounter, counter(1));
  changes[1].id = {kP, 1};
  changes[1].lamport = 1;
  changes[1].deps = Frontiers(ID{kP, 0});
  changes[1].timestamp = std::numeric_limits<std::int64_t>::min();
  push_op(changes[1], arena, kCounter, counter(1));
  auto parsed = ChangesBlockBytes(zorl_common::Bytes(encode_block(changes, arena))).parse(arena);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  EXPECT_EQ((*parsed)[0].timestamp, block_meta_encode::kMaxBlockTimestamp);
  EXPECT_EQ((*parsed)[1].timestamp, -block_meta_encode::kMaxBlockTimestamp);
}

// A one-change block of `ops` rows over the containers `cids`, with the given sections.
struct RawBlock {
  // A row reads as container position, place, value type and length. {2, 0, 5, 2}, for example,
  // names the third container of a table that holds two.
  std::vector<encoding::arena::EncodedOp> ops;
  // Peer position, counter and signed length for value type 9. With value type 18 the counter is
  // instead a distance back from the operation's own counter, and the last number is a direction,
  // 1 or -1.
  std::vector<encoding::arena::EncodedDeleteStart> delete_starts;
  Buf values;
  // Position 0 is the text and position 1 the movable list; the rows below refer to them by these
  // numbers.
  std::vector<ContainerID> containers = {kText, kMovable};
  std::uint32_t counter_len = 1;
  std::string texts;
  Buf text_ops = {};

  Buf bytes() const {
    encoding::value_register::ValueRegister<PeerID> peers;
    encoding::value_register::ValueRegister<zorl_common::InternalString> names;
    peers.register_value(kP);
    encoding::arena::ContainerArena table;
    // Must come before the keys are written: pushing a root container registers its name, and the
    // key section is made from the registered names.
    for (const auto& id : containers) table.push(id, peers, names);
    const Buf cids = table.encode();
    Buf keys;
    for (const auto& name : names.values()) zorl_common::compact::write_str(keys, name.as_str());
    // One change from counter 0 and lamport 0. Its length comes from counter_len and not from the
    // rows, so a test can make the two disagree.
    const std::vector<ChangeSummary> changes = {{0, counter_len, 0, Frontiers{}, 0, nullptr}};
    auto meta = block_meta_encode::encode_changes_meta(changes, peers);
    const Buf op_bytes = encoding::arena::encode_ops(ops);
    const Buf starts = encoding::arena::encode_delete_starts(delete_starts);
    EncodedBlock block;
    block.counter_len = counter_len;
    block.lamport_len = counter_len;
    block.n_changes = 1;
    block.header = meta.header;
    block.change_meta = meta.change_meta;
    block.cids = cids;
    block.keys = keys;
    block.ops = op_bytes;
    block.delete_id_starts = starts;
    block.values = values;
    // A view of the string member, with no copy. Taking raw bytes lets a test put text here that
    // is not valid UTF-8.
    block.texts = std::span(reinterpret_cast<const std::uint8_t*>(texts.data()), texts.size());
    block.text_ops = text_ops;
    return block.encode();
  }
};

// The `text_ops` section of one insert of `len` scalars at 0.
Buf one_insert(std::uint32_t len) {
  // The length is kept in this section, which is why rows of value type 19 have length 0
  // themselves.
  text_ops::TextOpsWriter writer;
  writer.push(0, 0, {len, false, 0, 0, 0, false});
  return writer.finish();
}

TEST(ChangeBlock, OpRowsMustAgreeWithTheHeader) {
  const Buf text_ab = {0x02, 'a', 'b'};
  // In value type 18 the row's last number holds two things: the low bit marks a deletion and the
  // rest is the length. So 4 inserts two scalars, 3 deletes one and 1 deletes none. In "text
  // deletion before counter 0" the operation is at counter 0 and its start lies 1 back, which
  // gives -1. In the case passing 2^31 - 1 it is at 1, so 1 + 0x7FFFFFFD = 0x7FFFFFFE, and two ids
  // from there go past the limit.
  const struct {
    const char* name;
    RawBlock block;
  } cases[] = {
      {"text longer than its row", {{{0, 0, 5, 1}}, {}, text_ab, {kText, kMovable}, 1, ""}},
      {"rows end before the counter end", {{{0, 0, 5, 2}}, {}, text_ab, {kText, kMovable}, 3, ""}},
      {"rows run past the counter end",
       {{{0, 0, 5, 2}, {0, 0, 0, 1}}, {}, text_ab, {kText, kMovable}, 2, ""}},
      {"row of length 0", {{{0, 0, 0, 0}, {0, 0, 5, 2}}, {}, text_ab, {kText, kMovable}, 2, ""}},
      {"container past the table", {{{2, 0, 5, 2}}, {}, text_ab, {kText, kMovable}, 2, ""}},
      {"deletion without a start", {{{0, 0, 9, 2}}, {}, {}, {kText, kMovable}, 2, ""}},
      {"deletion whose ids pass 2^31 - 1",
       {{{0, 0, 9, 2}}, {{0, 0x7FFFFFFE, 2}}, {}, {kText, kMovable}, 2, ""}},
      {"deletion of a length other than its row",
       {{{0, 0, 9, 2}}, {{0, 5, -3}}, {}, {kText, kMovable}, 2, ""}},
      {"move of an element with lamport 2^32 - 1",
       {{{1, 0, 14, 1}}, {}, {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, {kText, kMovable}, 1, ""}},
      {"set of an element with lamport 2^32 - 1",
       {{{1, 0, 15, 1}}, {}, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00}, {kText, kMovable}, 1, ""}},
      {"text row longer than the texts", {{{0, 0, 18, 4}}, {}, {}, {kText}, 2, "a"}},
      {"text row cutting a character", {{{0, 0, 18, 2}}, {}, {}, {kText}, 1, "\xC3"}},
      {"texts that are not UTF-8", {{{0, 0, 18, 2}}, {}, {}, {kText}, 1, "\xFF"}},
      {"texts no row takes", {{{0, 0, 18, 2}}, {}, {}, {kText}, 1, "ab"}},
      {"text row of length 0", {{{0, 0, 18, 1}, {0, 0, 18, 2}}, {{0, 0, 0}}, {}, {kText}, 1, "a"}},
      {"text deletion without a start", {{{0, 0, 18, 3}}, {}, {}, {kText}, 1, ""}},
      {"text deletion before counter 0", {{{0, 0, 18, 3}}, {{0, 1, 1}}, {}, {kText}, 1, ""}},
      {"text deletion of an unknown peer",
       {{{0, 0, 18, 2}, {0, 0, 18, 3}}, {{5, 1, 1}}, {}, {kText}, 2, "a"}},
      {"text deletion whose ids pass 2^31 - 1",
       {{{0, 0, 18, 2}, {0, 0, 18, 5}}, {{0, -0x7FFFFFFD, 1}}, {}, {kText}, 3, "a"}},
      {"text deletion in no direction",
       {{{0, 0, 18, 2}, {0, 0, 18, 3}}, {{0, 1, 0}}, {}, {kText}, 2, "a"}},
      {"text deletion with a length for a direction",
       {{{0, 0, 18, 2}, {0, 0, 18, 3}}, {{0, 1, -2}}, {}, {kText}, 2, "a"}},
      {"text row of the current kind without its section",
       {{{0, 0, 19, 0}}, {}, {}, {kText}, 1, "a"}},
      {"text row of the current kind with a length",
       {{{0, 0, 19, 1}}, {}, {}, {kText}, 1, "a", one_insert(1)}},
      {"text row of the current kind longer than its change",
       {{{0, 0, 19, 0}}, {}, {}, {kText}, 1, "ab", one_insert(2)}},
      {"text section rows no op takes",
       {{{0, 0, 19, 0}},
        {},
        {},
        {kText},
        1,
        "a",
        [] {
          // Writes two section rows for a block with one text operation. The second stays unused,
          // which must be an error just like text bytes that no row takes.
          text_ops::TextOpsWriter writer;
          writer.push(0, 0, {1, false, 0, 0, 0, false});
          writer.push(0, 1, {1, false, 9, 0, 0, false});
          return writer.finish();
        }()}},
  };
  for (const auto& c : cases) {
    // A new arena for each case, so that nothing a failed parse registered can affect the next
    // one.
    arena::SharedArena arena;
    auto parsed = ChangesBlockBytes(zorl_common::Bytes(c.block.bytes())).parse(arena);
    ASSERT_FALSE(parsed.has_value()) << c.name;
    // The envelope of these blocks is sound, so the failure must be reported as corrupt data from
    // the rows and not as an envelope error.
    EXPECT_TRUE(parsed.error().is<ZorlError::DecodeDataCorruptionError>())
        << c.name << ": " << parsed.error().message();
  }
  // The same shapes made right parse.
  for (const RawBlock& good :
       {RawBlock{{{0, 0, 5, 2}}, {}, text_ab, {kText, kMovable}, 2, ""},
        RawBlock{{{0, 0, 9, 2}}, {{0, 0x7FFFFFFD, 2}}, {}, {kText}, 2, ""},
        RawBlock{{{1, 0, 14, 1}}, {}, {0x00, 0x00, 0x05}, {kText, kMovable}, 1, ""},
        RawBlock{{{0, 0, 18, 4}, {0, 1, 18, 3}}, {{0, 1, -1}}, {}, {kText}, 3, "é✓"},
        RawBlock{{{0, 0, 19, 0}}, {}, {}, {kText}, 2, "é✓", one_insert(2)},
        // A deletion at a place below 0, which the older text rows could hold.
        RawBlock{{{0, 0, 18, 2}, {0, -3, 18, 3}}, {{0, 1, 1}}, {}, {kText}, 2, "a"}}) {
    // These blocks sit right at the limits used above: a deletion from 0x7FFFFFFD of length 2 ends
    // at exactly 2^31 - 1, and "é✓" is two scalars in five bytes, so the lengths must count
    // scalars.
    arena::SharedArena arena;
    auto parsed = ChangesBlockBytes(zorl_common::Bytes(good.bytes())).parse(arena);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    // Written again in the current layout, it reads back the same.
    const Buf written = encode_block(*parsed, arena);
    arena::SharedArena again;
    auto reread = ChangesBlockBytes(zorl_common::Bytes(written)).parse(again);
    ASSERT_TRUE(reread.has_value()) << reread.error().message();
    EXPECT_EQ(*reread, *parsed);
  }
}

TEST(ChangeBlock, HandMadeBadBlocksGiveTheirDecodeBlockErrors) {
  arena::SharedArena arena;
  const Buf good = encode_block(every_op_kind(arena), arena);
  auto envelope = EncodedBlock::decode(good);
  ASSERT_TRUE(envelope.has_value());
  // Copies the good envelope, lets edit change it and encodes the result. An edit that points a
  // section at new bytes puts them in storage, which lives until encode has returned.
  const auto with = [&](auto edit) {
    EncodedBlock block = *envelope;
    Buf storage;
    edit(block, storage);
    return block.encode();
  };
  // The range cases start 16 below a limit: 0xFFFFFFF0 for lamports and 0x7FFFFFF0 for counters.
  // The block is longer than 16 in both, so start plus length passes the limit.
  const struct {
    const char* name;
    Buf bytes;
    std::string text;
  } cases[] = {
      {"cut envelope", Buf(good.begin(), good.begin() + 7),
       "Decode block error unexpected end of input"},
      {"no changes", with([](EncodedBlock& b, Buf&) { b.n_changes = 0; }),
       "Decode block error: empty change block"},
      {"no peers", with([](EncodedBlock& b, Buf& s) {
         s = {0x00};
         b.header = s;
       }),
       "Decode block error: invalid peer table"},
      {"lamports past u32", with([](EncodedBlock& b, Buf&) { b.lamport_start = 0xFFFFFFF0; }),
       "Decode block error: invalid lamport"},
      {"counters past i32", with([](EncodedBlock& b, Buf&) { b.counter_start = 0x7FFFFFF0; }),
       "Decode block error: counter overflow"},
  };
  for (const auto& c : cases) {
    // The errors must appear when the bytes are taken in, before the operations are looked at.
    auto block = ChangesBlock::from_bytes(zorl_common::Bytes(c.bytes));
    ASSERT_FALSE(block.has_value()) << c.name;
    EXPECT_EQ(error_text(block.error()).rfind(c.text, 0), 0u)
        << c.name << ": " << error_text(block.error());
  }
}

TEST(ChangeBlock, DamagedBlocksGiveErrorsNeverAStop) {
  arena::SharedArena source;
  const Buf good = encode_block(every_op_kind(source), source);
  // Runs the readers and drops what they return. The call just has to come back, as a damaged
  // block may still decode to something valid.
  const auto read = [](const Buf& bytes) {
    arena::SharedArena arena;
    (void)decode_block_range(bytes);
    if (auto block = ChangesBlock::from_bytes(zorl_common::Bytes(bytes))) {
      (void)block->ensure_changes(arena);
    }
  };
  for (std::size_t len = 0; len < good.size(); ++len) {
    const Buf cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(len));
    read(cut);
    arena::SharedArena arena;
    // A cut block, unlike one with a changed bit, can never be complete, so here the failure
    // itself is required.
    EXPECT_FALSE(ChangesBlockBytes(zorl_common::Bytes(cut)).parse(arena).has_value()) << len;
  }
  // Changes each single bit of the block in turn, which reaches lengths, table positions and
  // payload alike. No result is expected, since a changed letter in a text, say, still parses.
  for (std::size_t i = 0; i < good.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      Buf flipped = good;
      flipped[i] ^= static_cast<std::uint8_t>(1u << bit);
      read(flipped);
    }
  }
  Buf padded = good;
  // Bytes after the envelope are ignored by a full parse too, not just by the envelope reader.
  padded.insert(padded.end(), {0x01, 0x02, 0x03});
  arena::SharedArena arena;
  EXPECT_TRUE(ChangesBlockBytes(zorl_common::Bytes(padded)).parse(arena).has_value());
}

TEST(ChangesBlockState, MovesBetweenBytesAndChangesOnlyThroughItsOperations) {
  arena::SharedArena arena;
  const std::vector<Change> changes = every_op_kind(arena);
  const Buf bytes = encode_block(changes, arena);

  auto block = ChangesBlock::from_bytes(zorl_common::Bytes(bytes));
  ASSERT_TRUE(block.has_value()) << block.error().message();
  EXPECT_EQ(block->peer, kP);
  EXPECT_EQ(block->counter_range,
            (CounterRange{100, static_cast<zorl_common::Counter>(changes.back().ctr_end())}));
  EXPECT_EQ(block->lamport_range,
            (LamportRange{500, static_cast<zorl_common::Lamport>(700 + changes[2].atom_len())}));
  // For a block taken from bytes the size estimate is the exact encoded size, and the block counts
  // as flushed.
  EXPECT_EQ(block->estimated_size, bytes.size());
  EXPECT_TRUE(block->flushed);
  ASSERT_TRUE(std::holds_alternative<ChangesBlockContent::Encoded>(block->content.v));
  // Reading the ranges needs the header, so it is already in its cell when from_bytes returns.
  EXPECT_NE(block->content.bytes()->header.get(), nullptr);

  arena::SharedArena fresh;
  ASSERT_TRUE(block->ensure_changes(fresh).has_value());
  ASSERT_TRUE(std::holds_alternative<ChangesBlockContent::ParsedAndEncoded>(block->content.v));
  std::vector<Change> expected = changes;
  expected[2].commit_msg = nullptr;  // an empty message reads back as none
  EXPECT_EQ(**block->content.changes(), expected);
  ASSERT_TRUE(block->ensure_changes(fresh).has_value());  // nothing more to do

  // Writing turns the state back to Encoded and lets go of the parsed changes. Callers that need
  // them again must call ensure_changes, as is done further down.
  const ChangesBlockBytes out = block->to_bytes(fresh);
  EXPECT_EQ(Buf(out.bytes.begin(), out.bytes.end()), bytes);
  EXPECT_TRUE(std::holds_alternative<ChangesBlockContent::Encoded>(block->content.v));

  // Starts from the other end, with changes and no bytes. Encoding fills the content with bytes
  // and a header, so this block ends up in the same state as one that was read.
  ChangesBlock parsed;
  parsed.peer = kP;
  parsed.content.v =
      ChangesBlockContent::Parsed{std::make_shared<const std::vector<Change>>(changes)};
  const ChangesBlockBytes written = parsed.to_bytes(arena);
  EXPECT_EQ(Buf(written.bytes.begin(), written.bytes.end()), bytes);
  ASSERT_TRUE(std::holds_alternative<ChangesBlockContent::Encoded>(parsed.content.v));
  EXPECT_NE(parsed.content.bytes()->header.get(), nullptr);
  ASSERT_TRUE(parsed.ensure_changes(arena).has_value());

  // A block whose ops cannot be read stays encoded, with its header.
  auto broken = EncodedBlock::decode(bytes);
  // An empty section takes the payloads away from rows that still expect them. The header is
  // intact, so taking the bytes in succeeds and just the parsing fails; the content must then stay
  // as it was.
  Buf no_values;
  broken->values = no_values;
  auto bad = ChangesBlock::from_bytes(zorl_common::Bytes(broken->encode()));
  ASSERT_TRUE(bad.has_value());
  EXPECT_FALSE(bad->ensure_changes(fresh).has_value());
  EXPECT_TRUE(std::holds_alternative<ChangesBlockContent::Encoded>(bad->content.v));
}

TEST(ChangesBlockState, FindsChangesByCounterAndByLamport) {
  arena::SharedArena arena;
  ChangesBlock block;
  auto changes = std::make_shared<std::vector<Change>>(3);
  // Counters [10, 12), [12, 15), [15, 16); lamports [20, 22), [30, 33), [33, 34).
  const std::int32_t counters[] = {10, 12, 15};
  const std::uint32_t lamports[] = {20, 30, 33};
  const int lens[] = {2, 3, 1};
  for (int i = 0; i < 3; ++i) {
    Change& c = (*changes)[i];
    c.id = {kP, counters[i]};
    c.lamport = lamports[i];
    // Each increment takes one counter and one lamport, so the number of operations sets the
    // length of both ranges.
    for (int k = 0; k < lens[i]; ++k) push_op(c, arena, kCounter, counter(1));
  }
  block.content.v = ChangesBlockContent::Parsed{changes};
  const struct {
    zorl_common::Counter counter;
    // Whether a change holds the counter, and its position. If none does, the position is where
    // such a change would go: 0 for counter 9, before the first, and 3 for 16, after the last.
    ChangeSearch expected;
  } by_counter[] = {{9, {false, 0}}, {10, {true, 0}}, {11, {true, 0}},
                    {12, {true, 1}}, {15, {true, 2}}, {16, {false, 3}}};
  for (const auto& c : by_counter) {
    EXPECT_EQ(block.get_change_index_by_counter(c.counter), c.expected) << c.counter;
  }
  const struct {
    zorl_common::Lamport lamport;
    // The last change that starts at or before the lamport, even if it ends earlier: 25 lies in
    // the gap after [20, 22) and still gives 0, and 99 gives the last change. Before the first
    // start, as for 19, there is none.
    std::optional<std::size_t> expected;
  } by_lamport[] = {{19, std::nullopt}, {20, 0}, {21, 0}, {25, 0}, {30, 1}, {33, 2}, {99, 2}};
  for (const auto& c : by_lamport) {
    EXPECT_EQ(block.get_change_index_by_lamport_lte(c.lamport), c.expected) << c.lamport;
  }
}

}  // namespace
}  // namespace zorl_internal::oplog::change_store::block_encode
