/*
 * Tests the blob format that carries history between documents: a 22-byte header with magic,
 * version, checksum and mode, then a body of updates or a snapshot. Log pairs an arena with an op
 * log; type commits a change and returns the counters it took, the export functions turn such
 * spans into a blob, and import checks the header before decoding the body into another log. The
 * tests compare versions on both sides, or damage a blob and check which error is reported. Broken
 * bodies are resealed through with_body, because the checksum would otherwise stop them first.
 */
#include "zorl-internal/encoding.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zorl-common/leb128.hpp"
#include "zorl-internal/oplog/change_store.hpp"
#include "zorl-internal/tests/damaged_bytes.hpp"
#include "zorl-kv-store/utils.hpp"

namespace zorl_internal::encoding {
namespace {

using change::Change;
using container::idx::ContainerIdx;
using container::list::list_op::InnerListOp;
using op::Op;
using version::Frontiers;
using version::VersionVector;
using zorl_common::Bytes;
using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::Counter;
using zorl_common::ID;
using zorl_common::IdSpan;
using zorl_common::PeerID;
using zorl_common::ZorlError;
using Blob = std::vector<std::uint8_t>;

// One document's history: a text container and changes typed into it.
struct Log {
  // Declared first because both members below are initialised from it, and members are built in
  // order of declaration.
  zorl_internal::arena::SharedArena arena;
  ContainerIdx text = arena.register_container(ContainerID::new_root("t", ContainerType::Text));
  oplog::OpLog oplog{arena, std::make_shared<std::atomic<std::int64_t>>(1000)};

  // Commits `s` as one change of `peer` on top of `deps` (the latest version when absent).
  IdSpan type(PeerID peer, const std::string& s, std::optional<Frontiers> deps = std::nullopt) {
    Change change;
    // The version vector holds the end of what a peer has written, which is also its next free
    // counter; a new peer starts at 0.
    const Counter counter = oplog.dag().vv().get(peer).value_or(0);
    change.id = ID{peer, counter};
    change.deps = deps ? *deps : oplog.dag().frontiers();
    // Needs the deps to be set first. The result is dereferenced without a check, so `deps` has to
    // name changes already in this log.
    change.lamport = *oplog.dag().get_change_lamport_from_deps(change.deps);
    change.timestamp = 1000 + counter;
    const auto allocated = arena.alloc_str_with_slice(s);
    const InnerListOp::InsertText insert{allocated.slice, allocated.unicode_start,
                                         allocated.unicode_end - allocated.unicode_start, 0};
    change.ops.push(Op{counter, text, {InnerListOp{insert}}});
    // Read before the change is moved from on the next line.
    const auto end = static_cast<Counter>(change.ctr_end());
    oplog.insert_new_change(std::move(change), false);
    return IdSpan(peer, counter, end);
  }

  std::expected<ImportStatus, ZorlError> import(const Blob& blob) {
    auto parsed = parse_header_and_body(Bytes(blob));
    if (!parsed) return std::unexpected(parsed.error());
    return decode_oplog(oplog, *parsed);
  }
};

Blob with_body(BlobMode mode, const Blob& body) {
  // encode_with_capacity writes the header and its checksum around the body, so a deliberately
  // broken body still gets past the header reader.
  return *encode_with_capacity(mode, kHeaderSize, [&](Blob& out) {
    out.insert(out.end(), body.begin(), body.end());
    return std::expected<void, zorl_common::ZorlEncodeError>();
  });
}

// The header reader's error; none when it accepts the blob.
std::optional<ZorlError> error_of(const Blob& blob) {
  auto parsed = parse_header_and_body(Bytes(blob));
  if (parsed) return std::nullopt;
  return parsed.error();
}

ZorlError decode_error(const char* text) { return ZorlError::DecodeError{text}; }

std::vector<std::pair<PeerID, std::pair<Counter, Counter>>> sorted(const version::VersionRange& r) {
  std::vector<std::pair<PeerID, std::pair<Counter, Counter>>> out(r.begin(), r.end());
  std::sort(out.begin(), out.end());
  return out;
}

using Ranges = std::vector<std::pair<PeerID, std::pair<Counter, Counter>>>;

TEST(EncodingTest, UpdatesFromTheLatestVersionIsTheBareHeader) {
  Log a;
  a.type(1, "abc");
  const Blob blob = export_updates(a.oplog, a.oplog.dag().vv());
  // 4 bytes of magic, 4 of format version, 8 zeros, 4 of checksum and 2 of mode. No body follows,
  // since there is nothing to send.
  ASSERT_EQ(blob.size(), 22u);
  const Blob expected_prefix = {'z', 'o', 'r', 'l', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Blob(blob.begin(), blob.begin() + 16), expected_prefix);
  // The checksum covers the mode and the body, from byte 20 to the end; without a body that is
  // these two bytes.
  const std::uint8_t mode[2] = {0x00, 0x04};
  EXPECT_EQ(zorl_kv_store::utils::load_u32_le(blob, 16),
            zorl_kv_store::utils::xxhash32(std::span<const std::uint8_t>(mode, 2)));
  EXPECT_EQ(blob[20], 0x00);
  EXPECT_EQ(blob[21], 0x04);

  // Beyond the latest version, and importing it anywhere, changes nothing.
  EXPECT_EQ(export_updates(a.oplog, VersionVector{{1, 50}}), blob);
  Log b;
  auto status = b.import(blob);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_TRUE(status->applied.empty());
  EXPECT_FALSE(status->pending);
  EXPECT_TRUE(b.oplog.dag().vv().empty());
}

TEST(EncodingTest, HeaderChecksInOrder) {
  Log a;
  a.type(1, "hello");
  const Blob good = export_updates(a.oplog, {});
  ASSERT_GT(good.size(), 22u);
  ASSERT_EQ(error_of(good), std::nullopt);

  const auto edited = [&](auto edit) {
    Blob b = good;
    edit(b);
    return b;
  };
  // The mode is big-endian: 01 00 is 256.
  const auto mode = [&](std::uint8_t hi, std::uint8_t lo) {
    return edited([&](Blob& b) {
      b[20] = hi;
      b[21] = lo;
    });
  };
  const ZorlError checksum = ZorlError::DecodeChecksumMismatchError{};
  const ZorlError too_short = decode_error("Invalid import data");
  struct Case {
    const char* name;
    Blob blob;
    std::optional<ZorlError> error;
  };
  // Blobs with two faults show the order. 21 bytes of x lack the magic too, yet the length is
  // reported. Changing the mode to 0, 5, 256 or Auto also breaks the checksum, yet the mode is
  // reported, so it is judged first. Modes 1 and 3 are known, so there the checksum decides.
  const std::vector<Case> cases = {
      {"21 bytes, not even the magic", Blob(21, 'x'), too_short},
      {"21 bytes of a good blob", Blob(good.begin(), good.begin() + 21), too_short},
      {"wrong magic", edited([](Blob& b) { b[0] = 'Z'; }), decode_error("Invalid magic bytes")},
      {"flipped checksum", edited([](Blob& b) { b[17] ^= 0x01; }), checksum},
      {"flipped body byte", edited([](Blob& b) { b.back() ^= 0x80; }), checksum},
      {"bytes 4-16 are not checked", edited([](Blob& b) { b[9] = 0x33; }), std::nullopt},
      {"mode changed to 3", mode(0x00, 0x03), checksum},
      {"mode changed to 1 (MD5 then)", mode(0x00, 0x01), checksum},
      {"mode 5", mode(0x00, 0x05), ZorlError::IncompatibleFutureEncodingError{5}},
      {"mode 256", mode(0x01, 0x00), ZorlError::IncompatibleFutureEncodingError{256}},
      {"mode 0", mode(0x00, 0x00), ZorlError::IncompatibleFutureEncodingError{0}},
      {"mode Auto", mode(0x00, 0xFF), decode_error("Invalid import mode `Auto` in encoded blob")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(c.blob), c.error) << c.name;
  }
}

TEST(EncodingTest, TheFormatVersionIsReadBeforeTheChecksum) {
  Log a;
  a.type(1, "hello");
  const Blob good = export_updates(a.oplog, {});
  const auto with_version = [&](std::uint32_t version, bool damaged) {
    Blob b = good;
    // Little-endian at bytes 4 to 7, outside the checksum, so an edited version needs no
    // resealing. The case 0x100 sets byte 5 alone and shows that more than the first byte is read.
    for (std::size_t i = 0; i < 4; ++i) b[4 + i] = static_cast<std::uint8_t>(version >> (8 * i));
    if (damaged) b.back() ^= 0x01;
    return b;
  };
  const ZorlError newer = decode_error("written by a newer version");
  struct Case {
    std::uint32_t version;
    bool damaged;
    std::optional<ZorlError> error;
  };
  const std::vector<Case> cases = {
      {0, false, std::nullopt},  // written before the version was recorded
      {1, false, std::nullopt},
      {0, true, ZorlError::DecodeChecksumMismatchError{}},
      {2, false, newer},
      {2, true, newer},  // a newer format may checksum otherwise: the version decides first
      {0x100, false, newer},
      {0xFFFF'FFFF, false, newer},
  };
  for (const Case& c : cases) {
    const Blob blob = with_version(c.version, c.damaged);
    EXPECT_EQ(error_of(blob), c.error) << c.version << (c.damaged ? " damaged" : "");
    if (auto parsed = parse_header_and_body(Bytes(blob))) {
      EXPECT_EQ(parsed->format_version, c.version);
    }
  }
  EXPECT_EQ(kFormatVersion, 1u);
  EXPECT_EQ(parse_header_and_body(Bytes(good))->format_version, kFormatVersion);

  // The old modes carry an MD5 where the version would be: no version is read from them.
  Blob old = {'z', 'o', 'r', 'l'};
  // Magic, 16 bytes for the digest, then mode 2. With no body the MD5 covers the two mode bytes,
  // and it fills bytes 4 to 19, across the place of the version.
  old.resize(20, 0);
  old.push_back(0);
  old.push_back(2);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  ASSERT_EQ(EVP_Digest(old.data() + 20, 2, digest, &len, EVP_md5(), nullptr), 1);
  std::copy(digest, digest + 16, old.begin() + 4);
  auto parsed_old = parse_header_and_body(Bytes(old));
  ASSERT_TRUE(parsed_old) << parsed_old.error().message();
  EXPECT_EQ(parsed_old->format_version, 0u);
}

TEST(EncodingTest, OldModesAreCheckedByMd5ThenRefused) {
  Blob blob = {'z', 'o', 'r', 'l'};
  blob.resize(20, 0);
  blob.insert(blob.end(), {0x00, 0x01, 0xAB, 0xCD});
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  ASSERT_EQ(EVP_Digest(blob.data() + 20, blob.size() - 20, digest, &len, EVP_md5(), nullptr), 1);
  std::copy(digest, digest + 16, blob.begin() + 4);

  // The header reader verifies the MD5 and accepts the blob; the refusal comes later, from
  // decode_oplog_changes. An accepted header therefore does not mean that the body can be read.
  auto parsed = parse_header_and_body(Bytes(blob));
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(parsed->mode, BlobMode::OldUpdates);
  Log b;
  auto changes = decode_oplog_changes(b.oplog, *parsed);
  ASSERT_FALSE(changes);
  EXPECT_EQ(changes.error(), ZorlError::ImportUnsupportedEncodingMode{});

  blob.back() ^= 1;
  EXPECT_EQ(error_of(blob), ZorlError(ZorlError::DecodeChecksumMismatchError{}));
}

TEST(EncodingTest, BadRecordFramingInAnUpdatesBody) {
  Log a;
  a.type(1, "hello");
  const Blob good = export_updates(a.oplog, {});
  const Blob body(good.begin() + 22, good.end());

  Blob past_end = body;  // the one record's length, one more than its block
  {
    std::span<const std::uint8_t> rest(body);
    // read_u64 moves `rest` past the length, which leaves the block itself to be copied behind the
    // new, larger length.
    const std::uint64_t n = *zorl_common::leb128::read_u64(rest);
    past_end.clear();
    zorl_common::leb128::write_unsigned(past_end, n + 1);
    past_end.insert(past_end.end(), rest.begin(), rest.end());
  }
  Blob unterminated = body;
  // 80 announces another byte, but none follows.
  unterminated.push_back(0x80);
  Blob too_wide = body;  // ten bytes whose last is above 1: more than 64 bits
  // Nine bytes carry 63 bits, so the tenth has room for one more: 1 sets the top bit of a 64-bit
  // number, 2 lies beyond it.
  too_wide.insert(too_wide.end(), 9, 0xFF);
  too_wide.push_back(0x02);
  // This length fits in 64 bits; adding the current offset to it is what overflows, so a plain
  // comparison of the sum with the body size would be fooled.
  Blob overflowing = body;  // 2^64 - 1
  overflowing.insert(overflowing.end(), 9, 0xFF);
  overflowing.push_back(0x01);

  struct Case {
    const char* name;
    Blob body;
    ZorlError error;
  };
  const std::vector<Case> cases = {
      {"length past the end", past_end, decode_error("decode_updates: truncated block payload")},
      {"ends inside a length", unterminated, decode_error("decode_updates: invalid block length")},
      {"length over 64 bits", too_wide, decode_error("decode_updates: invalid block length")},
      {"end offset overflows", overflowing, decode_error("decode_updates: block length overflow")},
  };
  for (const Case& c : cases) {
    Log b;
    auto status = b.import(with_body(BlobMode::Updates, c.body));
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error(), c.error) << c.name;
  }
}

TEST(EncodingTest, EachCommitsUpdatesRebuildTheHistoryElsewhere) {
  Log a;
  Log b;
  std::vector<Blob> sent;
  // A failed ASSERT_TRUE leaves just this lambda, so the outer test runs on and may fail again
  // further down.
  const auto commit = [&](PeerID peer, const std::string& s,
                          std::optional<Frontiers> deps = std::nullopt) {
    const IdSpan span = a.type(peer, s, deps);
    const IdSpan spans[] = {span};
    sent.push_back(export_updates_in_range(a.oplog, spans));
    auto status = b.import(sent.back());
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(sorted(status->applied), (Ranges{{peer, {span.counter.start, span.counter.end}}}));
    EXPECT_FALSE(status->pending);
  };
  commit(7, "one");
  commit(3, "two");
  commit(7, "three");
  // "two" took counters 0 to 2 of peer 3, so 3:2 is its last op. This leaves two heads, and the
  // next commit, by peer 9, depends on both.
  commit(3, "conc", Frontiers(ID{3, 2}));  // concurrent with 7's second change
  commit(9, "x");
  EXPECT_EQ(b.oplog.dag().vv(), a.oplog.dag().vv());
  EXPECT_EQ(b.oplog.dag().frontiers(), a.oplog.dag().frontiers());

  for (const Blob& blob : sent) {
    auto again = b.import(blob);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_TRUE(again->applied.empty());
    EXPECT_FALSE(again->pending);
  }
  auto everything = b.import(export_updates(a.oplog, {}));
  ASSERT_TRUE(everything);
  EXPECT_TRUE(everything->applied.empty());
  EXPECT_EQ(b.oplog.dag().vv(), a.oplog.dag().vv());
}

TEST(EncodingTest, MissingDependencyWaitsUntilItArrives) {
  Log a;
  const IdSpan first = a.type(1, "ab");
  const IdSpan second = a.type(2, "cde");  // depends on peer 1's change
  const IdSpan first_spans[] = {first};
  const IdSpan second_spans[] = {second};

  Log b;
  auto early = b.import(export_updates_in_range(a.oplog, second_spans));
  ASSERT_TRUE(early) << early.error().message();
  EXPECT_TRUE(early->applied.empty());
  ASSERT_TRUE(early->pending);
  EXPECT_EQ(sorted(*early->pending), (Ranges{{2, {0, 3}}}));
  EXPECT_TRUE(b.oplog.dag().vv().empty());

  auto late = b.import(export_updates_in_range(a.oplog, first_spans));
  ASSERT_TRUE(late) << late.error().message();
  // The arrival of peer 1's change also releases the waiting one, and the status lists both,
  // though this blob carried just the first.
  EXPECT_EQ(sorted(late->applied), (Ranges{{1, {0, 2}}, {2, {0, 3}}}));
  EXPECT_FALSE(late->pending);
  EXPECT_EQ(b.oplog.dag().vv(), a.oplog.dag().vv());
  EXPECT_EQ(b.oplog.dag().frontiers(), a.oplog.dag().frontiers());
}

TEST(EncodingTest, WritersCutChangesToTheRequestedCounters) {
  Log a;
  a.type(1, "abcdefgh");  // counters 0..7, one change
  a.type(2, "xy");        // lamport 8, 9: after all of peer 1
  Log empty;

  // Decodes against a log that stays empty, so nothing is trimmed as already known. The strings
  // read peer:start..end @lamport, with the end excluded. EXPECT is used because ASSERT cannot
  // leave a lambda that returns a value.
  const auto counters_of = [&](const Blob& blob) {
    std::vector<std::string> out;
    auto parsed = parse_header_and_body(Bytes(blob));
    EXPECT_TRUE(parsed);
    auto changes = decode_oplog_changes(empty.oplog, *parsed);
    EXPECT_TRUE(changes) << changes.error().message();
    for (const Change& c : *changes) {
      out.push_back(fmt::format("{}:{}..{} @{}", c.id.peer, c.id.counter, c.ctr_end(), c.lamport));
    }
    return out;
  };
  using Strings = std::vector<std::string>;

  // Counting down from 5 to just above 2 covers 5, 4 and 3, which is 3..6 going up. The lamport
  // moves with the cut: 0 + 3.
  const IdSpan reversed[] = {IdSpan(1, 5, 2)};
  EXPECT_EQ(counters_of(export_updates_in_range(a.oplog, reversed)), (Strings{"1:3..6 @3"}));
  // A negative start is cut to 0 and an end past the change to the change's end, so (2, 1, 9)
  // gives 1..2 at lamport 8 + 1. The span from -3 to 0 holds no real counter and adds nothing.
  const IdSpan forward[] = {IdSpan(1, -4, 2), IdSpan(2, 1, 9), IdSpan(1, -3, 0)};
  EXPECT_EQ(counters_of(export_updates_in_range(a.oplog, forward)),
            (Strings{"1:0..2 @0", "2:1..2 @9"}));
  // Overlapping and separate spans of one peer: each counter once, gaps left out.
  const IdSpan scattered[] = {IdSpan(1, 5, 7), IdSpan(1, 0, 2), IdSpan(1, 1, 3)};
  // 0..2 and 1..3 merge into 0..3; 5..7 stays apart because counters 3 and 4 were not asked for.
  EXPECT_EQ(counters_of(export_updates_in_range(a.oplog, scattered)),
            (Strings{"1:0..3 @0", "1:5..7 @5"}));
  // Sorted by lamport, though peer 2's block is written first when peer 1 is cut late.
  EXPECT_EQ(counters_of(export_updates(a.oplog, VersionVector{{1, 6}, {2, -3}})),
            (Strings{"1:6..8 @6", "2:0..2 @8"}));

  // A receiver holding part of a change gets only the rest of it.
  Log b;
  const IdSpan head[] = {IdSpan(1, 0, 3)};
  ASSERT_TRUE(b.import(export_updates_in_range(a.oplog, head)));
  auto parsed = parse_header_and_body(Bytes(export_updates(a.oplog, {})));
  // Trims against what `b` holds but does not apply the result, so the same parsed blob can still
  // be imported below. `b` has counters 0 to 2 of peer 1, so that change is cut to 3..8.
  auto rest = decode_oplog_changes(b.oplog, *parsed);
  ASSERT_TRUE(rest);
  ASSERT_EQ(rest->size(), 2u);
  EXPECT_EQ((*rest)[0].id, (ID{1, 3}));
  EXPECT_EQ((*rest)[0].ctr_end(), 8);
  auto status = decode_oplog(b.oplog, *parsed);
  ASSERT_TRUE(status);
  EXPECT_EQ(sorted(status->applied), (Ranges{{1, {3, 8}}, {2, {0, 2}}}));
}

TEST(EncodingTest, SnapshotBodyGivesItsChangeLog) {
  Log a;
  a.type(1, "abc");
  a.type(2, "de");
  const Bytes history =
      a.oplog.change_store().encode_all(a.oplog.dag().vv(), a.oplog.dag().frontiers());
  Blob body;
  // The body opens with the little-endian size of the change log, which lets the reader find its
  // end and leave the sections behind it alone.
  zorl_kv_store::utils::put_u32_le(body, static_cast<std::uint32_t>(history.size()));
  body.insert(body.end(), history.begin(), history.end());
  body.insert(body.end(), {1, 2, 3});  // later sections are not read here

  Log b;
  auto status = b.import(with_body(BlobMode::Snapshot, body));
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(b.oplog.dag().vv(), a.oplog.dag().vv());

  // Three bytes are too few for the four-byte size. The other body claims at least 65535 bytes,
  // since its two lowest size bytes are FF, and holds far fewer.
  Blob short_body = {1, 0, 0};
  Blob long_length = body;
  long_length[0] = 0xFF;
  long_length[1] = 0xFF;
  EXPECT_EQ(Log().import(with_body(BlobMode::Snapshot, short_body)).error(),
            decode_error("decode_oplog: missing length prefix"));
  EXPECT_EQ(Log().import(with_body(BlobMode::Snapshot, long_length)).error(),
            decode_error("decode_oplog: invalid oplog length"));
}

TEST(EncodingTest, DamagedBodiesGiveErrorsNotStops) {
  Log a;
  // Text with two-byte and four-byte characters, so that damage can also hit the middle of a UTF-8
  // sequence.
  a.type(1, "hé");
  a.type(2, "😀x");
  const Blob good = export_updates(a.oplog, {});
  const Blob body(good.begin() + 22, good.end());
  // Resealed, so that the damage reaches the body reader rather than the checksum.
  tests::for_each_damaged(body, [](std::span<const std::uint8_t> damaged) {
    Log b;
    (void)b.import(with_body(BlobMode::Updates, Blob(damaged.begin(), damaged.end())));
  });
  // This round keeps the old checksum, so damage past the header meets the checksum before the
  // body reader. A fresh log for each input keeps one import from affecting the next.
  tests::for_each_damaged(good, [](std::span<const std::uint8_t> damaged) {
    Log b;
    (void)b.import(Blob(damaged.begin(), damaged.end()));
  });
}

}  // namespace
}  // namespace zorl_internal::encoding
