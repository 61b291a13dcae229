/*
 * Checks that a block's change summaries survive encoding into a header section and a metadata
 * section and decoding back. Most round trips go through encode(), which also derives the block
 * counts, because the decoder takes the counter and lamport ranges and the number of changes from
 * outside the header bytes. Other tests compare exact bytes, or build sections column by column
 * with a single fault and compare the error that decoding gives. The header carries peers,
 * lengths, dependencies and lamports; the metadata section carries timestamps and commit messages.
 */
#include "zorl-internal/oplog/change_store/block_meta_encode.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "zorl-common/columnar.hpp"
#include "zorl-common/leb128.hpp"

namespace zorl_internal::oplog::change_store::block_meta_encode {
namespace {

namespace columnar = zorl_common::columnar;
namespace leb128 = zorl_common::leb128;
using zorl_common::ID;
using zorl_common::PeerID;
using Buf = std::vector<std::uint8_t>;
using Peers = encoding::value_register::ValueRegister<PeerID>;

// All eight bytes differ, so a byte-exact comparison shows the order they are written in:
// little-endian gives 08 07 06 05 04 03 02 01.
constexpr PeerID kP = 0x0102030405060708;

// An error of another kind comes back with a prefix, so it cannot equal an expected decode text
// and the failure output still shows what was returned.
std::string error_text(const ZorlError& e) {
  const auto* d = e.get_if<ZorlError::DecodeError>();
  return d == nullptr ? "not a DecodeError: " + e.message() : d->text;
}

CommitMessage msg(const char* text) { return std::make_shared<const std::string>(text); }

// One encoded block with what is needed to read it again: `counts` goes to the decoder beside the
// header, and `peers` is the final table that dependency indices point into.
struct Encoded {
  EncodedChangesMeta sections;
  std::vector<PeerID> peers;
  BlockCounts counts;
};

// Writes `changes` as a block of peer kP would, with `first_peers` registered after P.
Encoded encode(const std::vector<ChangeSummary>& changes, std::vector<PeerID> first_peers = {}) {
  // kP is registered first and so takes index 0; the decoder reports the first peer of the table
  // as the block's own peer.
  Peers peers;
  peers.register_value(kP);
  for (PeerID p : first_peers) peers.register_value(p);
  Encoded out;
  out.sections = encode_changes_meta(changes, peers);
  // Read only after encoding, since encode_changes_meta adds the peers of dependencies that were
  // not registered before.
  out.peers = peers.values();
  // `changes` must not be empty, as front() and back() are both used. The list is expected in
  // counter order, so its last entry ends the block.
  const ChangeSummary& last = changes.back();
  out.counts.counter_start = static_cast<std::uint32_t>(changes.front().counter);
  // The length runs from the first change's start to the last one's end. For changes at 10, 13 and
  // 15 with a last length of 4 it is 15 + 4 - 10 = 9.
  out.counts.counter_len =
      static_cast<std::uint32_t>(last.counter + static_cast<std::int32_t>(last.atom_len)) -
      out.counts.counter_start;
  out.counts.lamport_start = changes.front().lamport;
  // Gaps between changes count too: lamports 100 to 200 with a last length of 4 give 204 - 100 =
  // 104, although the changes hold only 9 ops.
  out.counts.lamport_len = last.lamport + last.atom_len - changes.front().lamport;
  out.counts.n_changes = static_cast<std::uint32_t>(changes.size());
  return out;
}

TEST(BlockMetaEncode, ChangesRoundTripWithTheirDependenciesTimestampsAndMessages) {
  // The three changes mix the cases: dependencies on foreign peers only, on the previous op only
  // (13 - 1 = 12), and on both. The last timestamp is below the one before it, so a negative
  // difference must survive as well.
  const std::vector<ChangeSummary> changes = {
      {10, 3, 100, Frontiers{ID{7, 4}, ID{9, 0}}, 1700000000, msg("first")},
      {13, 2, 103, Frontiers(ID{kP, 12}), 1700000005, msg("")},
      {15, 4, 200, Frontiers{ID{kP, 14}, ID{9, 8}, ID{5, 2}}, 1699999999, nullptr},
  };
  const Encoded e = encode(changes, {5});
  // P, then the registered 5, then dependency peers in change order, each once.
  EXPECT_EQ(e.peers, (std::vector<PeerID>{kP, 5, 7, 9}));

  auto header = decode_changes_header(e.sections.header, e.counts);
  ASSERT_TRUE(header.has_value()) << header.error().message();
  EXPECT_EQ(header->peer, kP);
  EXPECT_EQ(header->counter, 10);
  EXPECT_EQ(header->n_changes, 3u);
  EXPECT_EQ(header->peers, e.peers);
  // There is one more counter than there are changes, the extra one being the block's end. The
  // last length is not stored: 9 - 3 - 2 = 4 leads from 15 to 19.
  EXPECT_EQ(header->counters, (std::vector<zorl_common::Counter>{10, 13, 15, 19}));
  EXPECT_EQ(header->lamports, (std::vector<zorl_common::Lamport>{100, 103, 200}));
  ASSERT_EQ(header->deps_groups.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(header->deps_groups[i], changes[i].deps) << i;
  // Decoding the header alone leaves keys and container ids unset.
  EXPECT_EQ(header->keys.get(), nullptr);
  EXPECT_EQ(header->cids.get(), nullptr);

  auto meta = decode_changes_meta(e.sections.change_meta, 3);
  ASSERT_TRUE(meta.has_value()) << meta.error().message();
  EXPECT_EQ(meta->timestamps, (std::vector<std::int64_t>{1700000000, 1700000005, 1699999999}));
  ASSERT_EQ(meta->messages.size(), 3u);
  ASSERT_NE(meta->messages[0], nullptr);
  EXPECT_EQ(*meta->messages[0], "first");
  EXPECT_EQ(meta->messages[1], nullptr);  // an empty message is stored as length 0: none
  EXPECT_EQ(meta->messages[2], nullptr);
}

TEST(BlockMetaEncode, OneChangeStoresNoLengthsAndAnEmptyLamportColumn) {
  // With a single change, its length equals the block's counter length and its lamport follows
  // from the block's lamport range, so neither needs a place in the header.
  const Encoded e = encode({{0, 5, 0, Frontiers{}, 0, nullptr}});
  // Peer count 1, P little-endian, no change lengths, self flags [false] (a run of one false),
  // dependency counts [0] (a literal run of one), no dependency peers, then two empty
  // delta-of-delta columns: dependency counters and lamports, 00 00 each.
  EXPECT_EQ(e.sections.header, (Buf{0x01, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x01,
                                    0x01, 0x00, 0x00, 0x00, 0x00, 0x00}));
  // Timestamps [0] (head 1, value 0, no codes), message lengths [0].
  EXPECT_EQ(e.sections.change_meta, (Buf{0x01, 0x00, 0x00, 0x01, 0x00}));

  // The same bytes are read with other counts (counter start 7, length 5, lamport start 30, length
  // 5, one change). The results follow the counts: the counters are 7 and 7 + 5 = 12, and the
  // lamport is 30 + 5 - 5 = 30.
  BlockCounts counts{7, 5, 30, 5, 1};
  auto header = decode_changes_header(e.sections.header, counts);
  ASSERT_TRUE(header.has_value()) << header.error().message();
  EXPECT_EQ(header->counters, (std::vector<zorl_common::Counter>{7, 12}));
  EXPECT_EQ(header->lamports, (std::vector<zorl_common::Lamport>{30}));
}

TEST(BlockMetaEncode, SelfDependencyIsAFlagOnly) {
  const Encoded self = encode({{20, 1, 4, Frontiers(ID{kP, 19}), 0, nullptr}});
  EXPECT_EQ(self.peers, (std::vector<PeerID>{kP}));
  // After P: flags [true] (a zero run of false, then one true), dependency counts [0], no
  // dependency peers or counters, no lamports. Nothing names the dependency itself.
  EXPECT_EQ(Buf(self.sections.header.begin() + 9, self.sections.header.end()),
            (Buf{0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}));
  auto header = decode_changes_header(self.sections.header, self.counts);
  ASSERT_TRUE(header.has_value()) << header.error().message();
  EXPECT_EQ(header->deps_groups[0], Frontiers(ID{kP, 19}));
}

// A dependency on another op of P (one a damaged block may hold, which later checks refuse) is
// stored as any other, so the block reads back as it was rather than as its previous op.
TEST(BlockMetaEncode, OtherOwnOpsAreStoredAsOrdinaryDependencies) {
  // The change starts at 20, so its previous op is 19. The first case names a different own op;
  // the second names the previous op together with another own op, and both must come back.
  for (const Frontiers& deps : {Frontiers(ID{kP, 100}), Frontiers({ID{kP, 19}, ID{kP, 3}})}) {
    const Encoded e = encode({{20, 1, 4, deps, 0, nullptr}});
    auto header = decode_changes_header(e.sections.header, e.counts);
    ASSERT_TRUE(header.has_value()) << header.error().message();
    EXPECT_EQ(header->deps_groups[0], deps);
  }
  // A change at counter 0 has no previous op, so a dependency on its own peer must not be turned
  // into the flag here either.
  const Encoded first = encode({{0, 1, 4, Frontiers(ID{kP, 100}), 0, nullptr}});
  auto header = decode_changes_header(first.sections.header, first.counts);
  ASSERT_TRUE(header.has_value()) << header.error().message();
  EXPECT_EQ(header->deps_groups[0], Frontiers(ID{kP, 100}));
}

TEST(BlockMetaEncode, TimestampsAreClampedSoAnyChangeCanBeWritten) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // The two extremes stand next to each other because their difference does not fit in 64 bits,
  // and the column stores differences. Clamping to plus and minus kMaxBlockTimestamp keeps the
  // append possible, and the ordinary value after them must come through unchanged.
  const Encoded e = encode({{0, 1, 0, Frontiers{}, kMax, nullptr},
                            {1, 1, 1, Frontiers(ID{kP, 0}), kMin, nullptr},
                            {2, 1, 2, Frontiers(ID{kP, 1}), 1700000000, nullptr}});
  auto meta = decode_changes_meta(e.sections.change_meta, 3);
  ASSERT_TRUE(meta.has_value()) << meta.error().message();
  EXPECT_EQ(meta->timestamps,
            (std::vector<std::int64_t>{kMaxBlockTimestamp, -kMaxBlockTimestamp, 1700000000}));
}

// Header bytes made column by column, so each part can be made wrong on its own.
struct RawHeader {
  // The defaults describe one change of P without dependencies, which fits counts of {0, 1, 0, 1,
  // 1}. A case then alters only the part it is about.
  std::vector<PeerID> peers = {kP};
  // Holds the lengths of all changes but the last, whose length follows from the block's counter
  // length. `lamports` likewise leaves out the last change.
  std::vector<std::uint32_t> lengths;
  std::vector<bool> self = {false};
  std::vector<std::uint64_t> counts = {0};
  std::vector<std::uint64_t> dep_peers;
  std::vector<std::int64_t> dep_counters;
  std::vector<std::int64_t> lamports;
  // False leaves the column out altogether. That differs from an empty `lamports`, which still
  // writes the bytes of an empty column.
  bool lamport_column = true;

  // The parts have no tags or section lengths between them, so their order is the format: peers,
  // lengths, self flags, dependency counts, dependency peers, dependency counters, lamports.
  Buf bytes() const {
    Buf out;
    leb128::write_unsigned(out, peers.size());
    for (PeerID p : peers) {
      for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(p >> (8 * i)));
    }
    for (std::uint32_t l : lengths) leb128::write_unsigned(out, l);
    columnar::BoolRleEncoder flags;
    for (bool b : self) flags.append(b);
    columnar::RleEncoder<std::uint64_t> count_column;
    for (auto c : counts) count_column.append(c);
    columnar::RleEncoder<std::uint64_t> peer_column;
    for (auto p : dep_peers) peer_column.append(p);
    columnar::DeltaOfDeltaEncoder counter_column;
    // An append can fail, and a value dropped unnoticed would make a different header than the
    // case describes. EXPECT is used because ASSERT cannot stand in a function that returns a
    // value.
    for (auto c : dep_counters) EXPECT_TRUE(counter_column.append(c).has_value());
    columnar::DeltaOfDeltaEncoder lamport_column_bytes;
    for (auto l : lamports) EXPECT_TRUE(lamport_column_bytes.append(l).has_value());
    for (const Buf& part :
         {flags.finish(), count_column.finish(), peer_column.finish(), counter_column.finish()}) {
      out.insert(out.end(), part.begin(), part.end());
    }
    if (lamport_column) {
      const Buf part = lamport_column_bytes.finish();
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  }
};

TEST(BlockMetaEncode, HandMadeHeadersGiveTheirErrors) {
  constexpr std::uint32_t kMaxCounter = 0x7FFFFFFF;
  // A first change of length 3 and a second that depends on its previous op. The second one's
  // length is whatever the counts leave over: a counter length of 4 gives it 1.
  const auto two_changes = [] {
    RawHeader h;
    h.lengths = {3};
    h.self = {false, true};
    h.counts = {0, 0};
    h.lamports = {0};
    return h;
  };
  struct Case {
    const char* name;
    Buf header;
    BlockCounts counts;
    std::string text;
  };
  std::vector<Case> cases;
  // The header bytes are well formed; it is the count of zero changes that is refused.
  cases.push_back({"no changes",
                   RawHeader{}.bytes(),
                   {0, 1, 0, 1, 0},
                   "Decode block error: empty change block"});
  cases.push_back({"no bytes",
                   {},
                   {0, 1, 0, 1, 1},
                   "Decode block error unexpected end of input inside a LEB128 integer"});
  {
    Buf b;
    // Each peer takes 8 bytes, and 2^61 * 8 = 2^64 no longer fits in a 64-bit size.
    leb128::write_unsigned(b, std::uint64_t{1} << 61);
    cases.push_back({"2^61 peers", b, {0, 1, 0, 1, 1}, "Decode block error: peer length overflow"});
  }
  {
    RawHeader h;
    // Zero peers are refused because the table must at least name the block's own peer.
    h.peers = {};
    cases.push_back(
        {"no peers", h.bytes(), {0, 1, 0, 1, 1}, "Decode block error: invalid peer table"});
    // A count of 2 calls for 16 bytes, but only 8 follow.
    Buf b = {0x02, 1, 2, 3, 4, 5, 6, 7, 8};
    cases.push_back(
        {"peers past the end", b, {0, 1, 0, 1, 1}, "Decode block error: invalid peer table"});
  }
  // Two changes need one stored length, and the bytes end right after P.
  cases.push_back({"length missing",
                   Buf{0x01, 8, 7, 6, 5, 4, 3, 2, 1},
                   {0, 4, 0, 4, 2},
                   "Decode block error unexpected end of input inside a LEB128 integer"});
  {
    RawHeader h;
    // The lengths add up to 2^31, one more than a signed 32-bit counter holds. The block length of
    // 2^32 - 1 is large enough that the sum stays below it, so the overflow is what gets reported.
    h.lengths = {kMaxCounter, 1};
    h.self = {false, false, false};
    h.counts = {0, 0, 0};
    h.lamports = {0, 1};
    cases.push_back({"lengths overflow",
                     h.bytes(),
                     {0, 0xFFFFFFFF, 0, 10, 3},
                     "Decode block error: counter length overflow"});
  }
  // The first change alone has 3 ops, more than the 2 the counts give to the whole block.
  cases.push_back({"lengths above the block's length",
                   two_changes().bytes(),
                   {0, 2, 0, 10, 2},
                   "Decode block error: invalid counter length"});
  // The rest for the last change would be 2^32 - 1 - 3, far above the largest signed 32-bit
  // length.
  cases.push_back({"last length past i32",
                   two_changes().bytes(),
                   {0, 0xFFFFFFFF, 0, 10, 2},
                   "Decode block error: invalid counter length"});
  // The start, 2^31 - 1, still fits, but adding the length of 1 gives an end of 2^31.
  cases.push_back({"counter end past i32",
                   RawHeader{}.bytes(),
                   {kMaxCounter, 1, 0, 1, 1},
                   "Decode block error: counter overflow"});
  cases.push_back({"counter start past i32",
                   RawHeader{}.bytes(),
                   {kMaxCounter + 1, 0, 0, 1, 1},
                   "Decode block error: counter overflow"});
  {
    Buf b = {0x01, 8, 7, 6, 5, 4, 3, 2, 1};  // nothing after the peers
    cases.push_back(
        {"dependency columns missing", b, {0, 1, 0, 1, 1}, "Decode block error: invalid deps"});
    RawHeader h;
    h.counts = {1};  // one dependency announced, none stored
    cases.push_back(
        {"dependency missing", h.bytes(), {0, 1, 0, 1, 1}, "Decode block error: invalid deps"});
    h.counts = {std::uint64_t{1} << 40};  // far more than the bytes could hold
    cases.push_back({"dependency count past the bytes",
                     h.bytes(),
                     {0, 1, 0, 1, 1},
                     "Decode block error: invalid deps"});
    RawHeader big;
    big.counts = {1};
    big.peers = {kP, 9};
    big.dep_peers = {1};
    // Index 1 is valid in this table of two peers, so only the counter, one past the signed 32-bit
    // range, can cause the error.
    big.dep_counters = {std::int64_t{1} << 31};
    cases.push_back({"dependency counter 2^31",
                     big.bytes(),
                     {0, 1, 0, 1, 1},
                     "Decode block error: invalid deps"});
    // The counter goes back to the largest accepted value, which leaves index 2 in a two-entry
    // table (valid: 0 and 1) as the one fault.
    big.dep_counters = {kMaxCounter};
    big.dep_peers = {2};
    cases.push_back({"dependency peer past the table",
                     big.bytes(),
                     {0, 1, 0, 1, 1},
                     "Decode block error: invalid peer index"});
  }
  {
    RawHeader h;
    h.lamport_column = false;
    cases.push_back({"lamport column missing",
                     h.bytes(),
                     {0, 1, 0, 1, 1},
                     "Decode block error: invalid lamport"});
    // Here the column exists but is empty, while two changes need one stored lamport.
    RawHeader two = two_changes();
    two.lamports = {};
    two.lamport_column = true;
    cases.push_back(
        {"lamport missing", two.bytes(), {0, 4, 0, 4, 2}, "Decode block error: invalid lamport"});
    // The last lamport is computed from the end of the block: 0 + 4 - 5 = -1.
    cases.push_back({"last lamport below zero",
                     RawHeader{}.bytes(),
                     {0, 5, 0, 4, 1},
                     "Decode block error: invalid lamport"});
    // The end would be 2^32 - 1 + 1, which does not fit in 32 bits.
    cases.push_back({"lamport end past u32",
                     RawHeader{}.bytes(),
                     {0, 1, 0xFFFFFFFF, 1, 1},
                     "Decode block error: invalid lamport"});
    // The second change has 4 - 3 = 1 op, so its lamport is 0 + 3 - 1 = 2. The first change covers
    // lamports 0 to 2, so the two would overlap.
    cases.push_back({"next change starts inside the previous one's lamports",
                     two_changes().bytes(),
                     {0, 4, 0, 3, 2},
                     "Decode block error: invalid lamport"});
    // The stored first lamport is 1 while the counts say 0; the two sources must agree.
    RawHeader shifted = two_changes();
    shifted.lamports = {1};
    cases.push_back({"first lamport is not the envelope's start",
                     shifted.bytes(),
                     {0, 4, 0, 4, 2},
                     "Decode block error: invalid lamport"});
  }
  {
    RawHeader h;
    // The flag stands for the op just before the change, which at counter 0 would be counter -1.
    h.self = {true};
    cases.push_back({"self dependency at counter 0",
                     h.bytes(),
                     {0, 1, 0, 1, 1},
                     "Decode block error: invalid self dependency"});
  }
  for (const Case& c : cases) {
    auto header = decode_changes_header(c.header, c.counts);
    ASSERT_FALSE(header.has_value()) << c.name;
    EXPECT_EQ(error_text(header.error()), c.text) << c.name;
  }
}

TEST(BlockMetaEncode, MessagesMustFitTheSectionAndBeUtf8) {
  // Builds the metadata of one change: timestamp column, length column, then the message text. The
  // announced length is separate from the text, so the two can disagree.
  const auto meta_bytes = [](std::uint32_t length, Buf text) {
    columnar::DeltaOfDeltaEncoder timestamps;
    EXPECT_TRUE(timestamps.append(0).has_value());
    columnar::RleEncoder<std::uint32_t> lengths;
    lengths.append(length);
    Buf out = timestamps.finish();
    const Buf l = lengths.finish();
    out.insert(out.end(), l.begin(), l.end());
    out.insert(out.end(), text.begin(), text.end());
    return out;
  };
  // The matching pair must decode first; otherwise the failures below could come from the helper
  // rather than from the altered part.
  ASSERT_TRUE(decode_changes_meta(meta_bytes(2, {'o', 'k'}), 1).has_value());
  // The first input announces 3 bytes and holds 2. In the second, 0xC3 opens a two-byte UTF-8
  // sequence but 0x28 is not a continuation byte.
  for (const Buf& bad : {meta_bytes(3, {'o', 'k'}), meta_bytes(2, {0xC3, 0x28})}) {
    auto meta = decode_changes_meta(bad, 1);
    ASSERT_FALSE(meta.has_value());
    EXPECT_TRUE(meta.error().is<ZorlError::DecodeDataCorruptionError>());
  }
  // A column fault is the columnar error.
  auto truncated = decode_changes_meta(Buf{0x01}, 1);
  // The single byte announces a first timestamp whose value is not there, so reading stops in the
  // column before any message is looked at.
  ASSERT_FALSE(truncated.has_value());
  EXPECT_FALSE(truncated.error().is<ZorlError::DecodeDataCorruptionError>());
}

}  // namespace
}  // namespace zorl_internal::oplog::change_store::block_meta_encode
