#include "zorl-internal/oplog/change_store/block_encode.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zorl-common/compact.hpp"
#include "zorl-common/leb128.hpp"
#include "zorl-internal/encoding/arena.hpp"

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

std::string error_text(const ZorlError& e) {
  const auto* d = e.get_if<ZorlError::DecodeError>();
  return d == nullptr ? "not a DecodeError: " + e.message() : d->text;
}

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
    peers.register_value(kP);
    encoding::arena::ContainerArena containers;
    containers.push(ContainerID::new_root("doc", ContainerType::Text), peers, names);
    containers.push(ContainerID(ContainerID::Normal{9, 3, ContainerType::Map}), peers, names);
    cids = containers.encode();
    keys = key_bytes({"doc"});
    const std::vector<ChangeSummary> changes = {
        {5, 3, 20, Frontiers(ID{7, 1}), 100, nullptr},
        {8, 2, 23, Frontiers(ID{kP, 7}), 100, std::make_shared<const std::string>("m")},
    };
    auto meta = block_meta_encode::encode_changes_meta(changes, peers);
    header = std::move(meta.header);
    change_meta = std::move(meta.change_meta);
  }

  Buf bytes() const {
    EncodedBlock block;
    block.counter_start = 5;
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
  EXPECT_EQ(header->counters, (std::vector<zorl_common::Counter>{5, 8, 10}));
  EXPECT_EQ(header->lamports, (std::vector<zorl_common::Lamport>{20, 23}));
  EXPECT_EQ(header->deps_groups[0], Frontiers(ID{7, 1}));
  EXPECT_EQ(header->deps_groups[1], Frontiers(ID{kP, 7}));

  auto range = decode_block_range(bytes);
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(*range, (BlockRange{5, 10, 20, 25}));
}

TEST(BlockEnvelope, EveryTruncationIsADecodeBlockError) {
  const Buf bytes = BlockParts().bytes();
  for (std::size_t len = 0; len < bytes.size(); ++len) {
    const Buf cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(len));
    auto block = EncodedBlock::decode(cut);
    ASSERT_FALSE(block.has_value()) << len;
    EXPECT_EQ(error_text(block.error()).rfind("Decode block error ", 0), 0u) << len;
    EXPECT_FALSE(decode_header(cut).has_value()) << len;
  }
}

TEST(BlockRangeReading, NamesTheFieldItCouldNotRead) {
  const std::string fault = "unexpected end of input inside a LEB128 integer";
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
  EXPECT_EQ(*range, (BlockRange{0, 1, 2, 5}));
}

TEST(BlockKeys, ReadsToTheEndOfTheSection) {
  auto none = decode_keys({});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  auto keys = decode_keys(key_bytes({"a", "", "bold"}));
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(*keys, (std::vector<zorl_common::InternalString>{"a", "", "bold"}));
  for (const Buf& bad : {Buf{0x02, 'a'}, Buf{0x80}, Buf{0x02, 0xC3, 0x28}}) {
    auto decoded = decode_keys(bad);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_TRUE(decoded.error().is<ZorlError::DecodeDataCorruptionError>());
  }
}

TEST(BlockTables, CidsFillTheHeaderCellsOnceAndStayEmptyAfterAFailure) {
  const Buf bytes = BlockParts().bytes();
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
  EXPECT_EQ(again->get(), header->get());

  // A root name past the key table: the container table fails; the keys it needed are kept.
  BlockParts bad;
  bad.keys = {};
  const Buf bad_bytes = bad.bytes();
  auto bad_header = decode_header(bad_bytes);
  ASSERT_TRUE(bad_header.has_value());
  auto shared = std::make_shared<const ChangesBlockHeader>(std::move(*bad_header));
  auto failed = decode_cids(bad_bytes, shared);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().is<ZorlError::DecodeDataCorruptionError>());
  EXPECT_EQ(shared->cids.get(), nullptr);
  // Bad key bytes leave both cells empty.
  bad.keys = {0x05};
  const Buf worse = bad.bytes();
  auto worse_header = std::make_shared<const ChangesBlockHeader>(*decode_header(worse));
  EXPECT_FALSE(decode_cids(worse, worse_header).has_value());
  EXPECT_EQ(worse_header->keys.get(), nullptr);
  EXPECT_EQ(worse_header->cids.get(), nullptr);
}

TEST(ChangesBlockBytesHeader, IsDecodedOnceAndSharedByLaterCopies) {
  ChangesBlockBytes block(zorl_common::Bytes(BlockParts().bytes()));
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
  EXPECT_EQ(broken.header.get(), nullptr);
}

}  // namespace
}  // namespace zorl_internal::oplog::change_store::block_encode
