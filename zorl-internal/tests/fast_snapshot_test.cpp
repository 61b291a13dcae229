/*
 * These tests cover the snapshot body from its byte layout up to whole documents. The first group
 * writes and reads the three sections by hand and checks the exact refusals. The next loads
 * sections straight into a new document, with the transaction lock held, and looks at change log,
 * state and arena after both success and failure, including histories that start late. The rest
 * import stored blobs in earlier layouts, edit and export them again, and replay a long random
 * editing session through both export modes.
 */
#include "zorl-internal/encoding/fast_snapshot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "zorl-internal/encoding.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/tests/printers.hpp"
#include "zorl-internal/tests/test_support.hpp"
#include "zorl-internal/zorl.hpp"
#include "zorl-kv-store/sstable.hpp"

namespace zorl_internal::encoding::fast_snapshot {
namespace {

using version::Frontiers;
using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::ZorlValue;

// Little-endian, lowest byte first: 258 becomes 2, 1, 0, 0.
std::vector<std::uint8_t> u32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

std::vector<std::uint8_t> cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes bytes(std::vector<std::uint8_t> v) { return Bytes(std::move(v)); }

TEST(FastSnapshotBody, WritesThreeLengthPrefixedSectionsAndReadsThemBack) {
  Snapshot with_state{bytes({1, 2, 3}), bytes({9}), bytes({})};
  std::vector<std::uint8_t> out;
  _encode_snapshot(with_state, out);
  // Each length stands directly before its section, and an empty section still gets one. The body
  // is 4+3, 4+1 and 4+0 bytes, 16 in all, which encoded_body_size must predict.
  EXPECT_EQ(out, cat({u32(3), {1, 2, 3}, u32(1), {9}, u32(0)}));
  EXPECT_EQ(out.size(), encoded_body_size(with_state));

  auto read = _decode_snapshot_bytes(bytes(out));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->oplog_bytes, with_state.oplog_bytes);
  EXPECT_EQ(read->state_bytes, with_state.state_bytes);
  EXPECT_TRUE(read->shallow_root_bytes.empty());

  // An absent state is the single byte "E"; a longer section starting with it is state bytes.
  Snapshot absent{bytes({7}), std::nullopt, bytes({5, 6})};
  // The buffer is reused, so it is emptied to let the comparison below see the second body alone.
  out.clear();
  _encode_snapshot(absent, out);
  EXPECT_EQ(out, cat({u32(1), {7}, u32(1), {'E'}, u32(2), {5, 6}}));
  EXPECT_EQ(out.size(), encoded_body_size(absent));
  read = _decode_snapshot_bytes(bytes(out));
  ASSERT_TRUE(read);
  // Absent must come back as no value, not as a section holding one byte, because loading treats a
  // missing state differently from a stored one.
  EXPECT_FALSE(read->state_bytes.has_value());
  EXPECT_EQ(read->shallow_root_bytes, absent.shallow_root_bytes);

  // Two bytes 'E' differ from the absent mark only by length, so the reader has to judge the whole
  // section and not its first byte.
  read = _decode_snapshot_bytes(bytes(cat({u32(0), u32(2), {'E', 'E'}, u32(0)})));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->state_bytes, bytes({'E', 'E'}));
}

TEST(FastSnapshotBody, ReaderRefusals) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> body;
    const char* text;
  };
  // The cases walk through the body in order, breaking each length and each section in turn. The
  // largest length guards the bounds check against wrapping: in 32 bits, offset 4 plus 0xFFFFFFFF
  // is 3, which would seem to lie inside the five-byte body. The last case is complete and has one
  // byte too many.
  const std::vector<Case> cases = {
      {"empty", {}, "decode_snapshot: unexpected end of snapshot bytes"},
      {"short first length", {1, 0, 0}, "decode_snapshot: unexpected end of snapshot bytes"},
      {"oplog past the end", cat({u32(5), {1, 2}}), "decode_snapshot: invalid oplog bytes length"},
      {"ends after the oplog", cat({u32(1), {1}}),
       "decode_snapshot: unexpected end of snapshot bytes"},
      {"state past the end", cat({u32(0), u32(9), {1}}),
       "decode_snapshot: invalid state bytes length"},
      {"ends after the state", cat({u32(0), u32(1), {'E'}}),
       "decode_snapshot: unexpected end of snapshot bytes"},
      {"root past the end", cat({u32(0), u32(0), u32(2), {1}}),
       "decode_snapshot: invalid shallow root bytes length"},
      {"largest length", cat({u32(0xFFFFFFFF), {1}}),
       "decode_snapshot: invalid oplog bytes length"},
      {"trailing byte", cat({u32(0), u32(0), u32(0), {0}}),
       "decode_snapshot: trailing bytes after snapshot"},
  };
  for (const Case& c : cases) {
    auto read = _decode_snapshot_bytes(bytes(c.body));
    ASSERT_FALSE(read) << c.name;
    // The whole error is compared, kind and text, so rewording a message in the reader means
    // changing this table too.
    EXPECT_EQ(read.error(), ZorlError(ZorlError::DecodeError{c.text})) << c.name;
  }
}

// The check takes a bare length, so the limit can be tested without building a section of 4 GB.
// 4294967295 is the last length a four-byte prefix can hold; the next one needs a size_t wider
// than 32 bits to be expressed here.
TEST(FastSnapshotBody, SectionLengthLimit) {
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  EXPECT_TRUE(check_section_length(kMax));
  auto refused = check_section_length(kMax + 1);
  ASSERT_FALSE(refused);
  const auto* internal = refused.error().get_if<ZorlEncodeError::InternalError>();
  ASSERT_NE(internal, nullptr);
  EXPECT_TRUE(internal->text.starts_with("snapshot length overflow")) << internal->text;
}

// A document with auto-commit on and edits in a root map and a root list.
struct EditedDoc {
  std::shared_ptr<zorl::ZorlDoc> doc = tests::new_doc();

  // The checks are EXPECT_TRUE because the fatal ASSERT macros return from the function, which a
  // constructor does not allow.
  EditedDoc() {
    auto map = *doc->try_get_map(ContainerID::new_root("m", ContainerType::Map));
    auto* m = map.get_if<handler::MapHandler>();
    EXPECT_TRUE(m->insert("title", ZorlValue("draft")));
    EXPECT_TRUE(m->insert("n", ZorlValue(3)));
    auto list = doc->get_list(ContainerID::new_root("l", ContainerType::List));
    auto* l = list.get_if<handler::ListHandler>();
    EXPECT_TRUE(l->insert(0, ZorlValue("a")));
    EXPECT_TRUE(l->insert(1, ZorlValue("b")));
    // Commits the edits, so that the tests can export them and compare frontiers that include
    // them.
    doc->commit_then_renew();
  }
};

ZorlValue deep(const std::shared_ptr<zorl::ZorlDoc>& doc, const ContainerID& id) {
  auto h = doc->get_handler(id);
  // A container the document does not have gives a default value instead of a failure, so a lost
  // container shows up as a mismatch with the source's value.
  if (!h) return ZorlValue();
  return tests::ok(h->get_deep_value());
}

Snapshot sections_of(zorl::ZorlDoc& doc) {
  auto blob = doc.export_(zorl::ExportMode{zorl::ExportMode::Snapshot{}});
  EXPECT_TRUE(blob);
  // The exported blob starts with a header that the body reader does not expect, so kHeaderSize
  // bytes are cut off first.
  auto read = _decode_snapshot_bytes(Bytes(*blob).slice_from(kHeaderSize));
  EXPECT_TRUE(read);
  return *read;
}

TEST(DecodeSnapshotInner, LoadsIntoAnEmptyDocument) {
  EditedDoc source;
  const Snapshot snapshot = sections_of(*source.doc);
  auto target = zorl::ZorlDoc::new_doc();
  {
    // decode_snapshot_inner is called with the document's transaction lock held, here and in the
    // tests below. The inner block ends the hold before the containers are read.
    auto slot = target->txn().lock();
    ASSERT_TRUE(decode_snapshot_inner(*target, snapshot, zorl_common::InternalString("")));
  }
  const ContainerID m = ContainerID::new_root("m", ContainerType::Map);
  const ContainerID l = ContainerID::new_root("l", ContainerType::List);
  EXPECT_EQ(deep(target, m), deep(source.doc, m));
  EXPECT_EQ(deep(target, l), deep(source.doc, l));
  EXPECT_EQ(target->oplog_frontiers(), source.doc->oplog_frontiers());
  // The state is compared with the source's change log frontiers: after loading, the document must
  // stand at the newest version and not just hold its history.
  EXPECT_EQ(target->state_frontiers(), source.doc->oplog_frontiers());
  EXPECT_FALSE(target->is_detached());

  // A second load into the now non-empty document is refused and changes nothing.
  auto slot = target->txn().lock();
  auto again = decode_snapshot_inner(*target, snapshot, zorl_common::InternalString(""));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), ZorlError(ZorlError::DecodeError{
                               "decode_snapshot: cannot import snapshot into a non-empty doc"}));
  // The refusal must come before anything is touched, so the frontiers are still those of the
  // first load.
  EXPECT_EQ(target->oplog_frontiers(), source.doc->oplog_frontiers());
}

// Without a state section the loaded history is checked out to its latest version, which must
// compute the whole state from an empty one.
TEST(DecodeSnapshotInner, AbsentStateIsComputedFromTheHistory) {
  EditedDoc source;
  Snapshot snapshot = sections_of(*source.doc);
  // Only the state is taken away; the change log section stays as exported, so the values compared
  // below can come from nowhere else.
  snapshot.state_bytes.reset();
  auto target = zorl::ZorlDoc::new_doc();
  {
    auto slot = target->txn().lock();
    auto loaded = decode_snapshot_inner(*target, snapshot, zorl_common::InternalString(""));
    ASSERT_TRUE(loaded) << loaded.error().message();
  }
  const ContainerID m = ContainerID::new_root("m", ContainerType::Map);
  const ContainerID l = ContainerID::new_root("l", ContainerType::List);
  EXPECT_EQ(deep(target, m), deep(source.doc, m));
  EXPECT_EQ(deep(target, l), deep(source.doc, l));
  EXPECT_EQ(target->state_frontiers(), source.doc->oplog_frontiers());
  // Computing the state goes through a checkout, which must not leave the document detached.
  EXPECT_FALSE(target->is_detached());
}

// A section that fails once loading began leaves change log, state and arena empty again.
TEST(DecodeSnapshotInner, FailedLoadsLeaveTheDocumentEmpty) {
  EditedDoc source;
  const Snapshot good = sections_of(*source.doc);
  struct Case {
    const char* name;
    Snapshot snapshot;
  };
  // Works on a copy, since the other cases still need the good state bytes.
  std::vector<std::uint8_t> flipped_state = good.state_bytes->to_vector();
  // Flips a single bit in the middle. The length stays right, so the damage has to be noticed from
  // the content.
  flipped_state[flipped_state.size() / 2] ^= 0x40;
  // Each case spoils one section and leaves the others good, so the failure comes at a different
  // stage of loading. In the last one both change log and state are good, and only the
  // trimmed-root section is bad, so what was loaded before it has to be undone.
  const std::vector<Case> cases = {
      {"change log cut",
       {good.oplog_bytes.slice(0, good.oplog_bytes.size() / 2), good.state_bytes, Bytes()}},
      {"state cut",
       {good.oplog_bytes, good.state_bytes->slice(0, good.state_bytes->size() - 3), Bytes()}},
      {"state flipped", {good.oplog_bytes, Bytes(flipped_state), Bytes()}},
      {"root not a table", {good.oplog_bytes, good.state_bytes, bytes({1, 2, 3})}},
  };
  for (const Case& c : cases) {
    // A new document for each case, so that leftovers of one failure cannot hide or cause another.
    auto target = zorl::ZorlDoc::new_doc();
    auto slot = target->txn().lock();
    auto loaded = decode_snapshot_inner(*target, c.snapshot, zorl_common::InternalString(""));
    ASSERT_FALSE(loaded) << c.name;
    // Change log, state, state frontiers and arena are checked one by one, because clearing one of
    // them says nothing about the others. A document that passes all four could take a snapshot
    // again.
    EXPECT_TRUE(target->oplog().lock()->dag().vv().empty()) << c.name;
    EXPECT_TRUE(target->state().lock()->can_import_snapshot()) << c.name;
    EXPECT_TRUE(target->state_frontiers().empty()) << c.name;
    EXPECT_TRUE(target->arena().can_import_snapshot()) << c.name;
  }
}

}  // namespace
}  // namespace zorl_internal::encoding::fast_snapshot

namespace zorl_internal::encoding::fast_snapshot {
namespace {

// A history trimmed to start at peer 2's one change: peer 1 writes, peer 2 writes on top, peer 1
// writes again. The trimmed-root section holds the state at that start.
struct TrimmedHistory {
  std::shared_ptr<zorl::ZorlDoc> doc = tests::new_doc();
  Frontiers start;
  Snapshot snapshot;

  TrimmedHistory() {
    // Each call makes one change: it sets one key and commits at once, so the four calls below
    // give four separate steps in the history.
    const auto set = [&](const char* key, int value) {
      auto map = *doc->try_get_map(ContainerID::new_root("m", ContainerType::Map));
      EXPECT_TRUE(map.get_if<handler::MapHandler>()->insert(key, ZorlValue(value)));
      doc->commit_then_renew();
    };
    EXPECT_TRUE(doc->set_peer_id(1));
    set("a", 1);
    set("b", 1);
    EXPECT_TRUE(doc->set_peer_id(2));
    set("a", 2);
    // Taken between peer 2's change and peer 1's last one, so the start is the version where a is
    // 2 and b is still 1.
    start = doc->oplog_frontiers();
    EXPECT_TRUE(doc->set_peer_id(1));
    set("b", 3);

    auto oplog = doc->oplog().lock();
    // Peer 1's first two operations, counters 0 and 1, lie before the cut. Peer 2 is not listed,
    // so its change is exported from counter 0, and so is peer 1's third operation, which sets b
    // to 3.
    const version::VersionVector start_vv{{1, 2}};
    snapshot.oplog_bytes = oplog->change_store().export_from(start_vv, start, oplog->dag().vv(),
                                                             oplog->dag().frontiers());
  }

  // The state as it stands now, as a section (its "fr" when `with_fr`).
  static Bytes state_section(zorl::ZorlDoc& doc, bool with_fr) {
    auto state = doc.state().lock();
    // Containers changed in memory have to be written to the key-value store before it is
    // exported, or the section would miss them.
    state->store.flush();
    const auto& kv = state->store.inner().kv();
    // The key "fr" carries the encoded frontiers that tell a reader which version the state
    // belongs to. It is put in for the export alone and taken out again below, so the document's
    // own store is left as it was.
    if (with_fr) kv.insert(std::vector<std::uint8_t>{'f', 'r'}, Bytes(state->frontiers.encode()));
    Bytes out = kv.export_all();
    if (with_fr) kv.remove(std::vector<std::uint8_t>{'f', 'r'});
    return out;
  }

  // The order matters: the state section is exported at the latest version, then the document is
  // moved back to the start to export the root section, and at the end it returns to the latest
  // version. `root_fr` concerns the root section alone; a state section gets its frontiers
  // regardless.
  void fill(bool with_state, bool root_fr) {
    snapshot.state_bytes.reset();
    if (with_state) snapshot.state_bytes = state_section(*doc, true);
    EXPECT_TRUE(doc->checkout(start));
    snapshot.shallow_root_bytes = state_section(*doc, root_fr);
    doc->checkout_to_latest();
  }
};

ZorlValue map_of(std::initializer_list<std::pair<const char*, int>> entries) {
  zorl_common::ZorlMap map;
  for (const auto& [k, v] : entries) map.emplace(k, ZorlValue(v));
  return ZorlValue(map);
}

TEST(DecodeSnapshotInner, TrimmedHistoryWithAndWithoutState) {
  const ContainerID m = ContainerID::new_root("m", ContainerType::Map);
  // Both ways must end in the same document: with a state section it can be read directly, and
  // without one it has to be built from the root state and the changes kept after it.
  for (bool with_state : {true, false}) {
    TrimmedHistory history;
    history.fill(with_state, true);
    auto target = zorl::ZorlDoc::new_doc();
    {
      auto slot = target->txn().lock();
      auto loaded =
          decode_snapshot_inner(*target, history.snapshot, zorl_common::InternalString(""));
      ASSERT_TRUE(loaded) << loaded.error().message();
    }
    // a is 2 already at the start, while b becomes 3 through the one change after it. Seeing b as
    // 1 here would mean that the root state was loaded and the later change was not applied.
    EXPECT_EQ(deep(target, m), map_of({{"a", 2}, {"b", 3}})) << with_state;
    EXPECT_EQ(target->state_frontiers(), history.doc->oplog_frontiers()) << with_state;
    EXPECT_FALSE(target->is_detached());
    EXPECT_EQ(target->oplog().lock()->dag().shallow_since_frontiers(), history.start);

    // The start is as far back as the document goes.
    auto before_start = target->checkout(Frontiers(zorl_common::ID{1, 0}));
    // Operation 0 of peer 1 was cut off with the trimmed part, so going there must be refused with
    // its own error rather than give a wrong state.
    ASSERT_FALSE(before_start);
    EXPECT_EQ(before_start.error(), ZorlError(ZorlError::SwitchToVersionBeforeShallowRoot{}));
    // The start itself is still reachable, and b goes back to 1 there, as the root section
    // recorded it.
    ASSERT_TRUE(target->checkout(history.start));
    EXPECT_EQ(deep(target, m), map_of({{"a", 2}, {"b", 1}}));
  }
}

TEST(DecodeSnapshotInner, TrimmedRootWithoutFrontiersNeedsAState) {
  TrimmedHistory history;
  // Leaves out both the state section and the root's frontiers, so nothing in the sections tells
  // which version the root state stands for.
  history.fill(false, false);
  auto target = zorl::ZorlDoc::new_doc();
  auto slot = target->txn().lock();
  auto loaded = decode_snapshot_inner(*target, history.snapshot, zorl_common::InternalString(""));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(
      loaded.error(),
      ZorlError(ZorlError::DecodeError{"decode_snapshot: shallow root frontiers are missing"}));
  // The refusal must also leave the document empty, as for the damaged sections above.
  EXPECT_TRUE(target->oplog().lock()->dag().vv().empty());
  EXPECT_TRUE(target->state().lock()->can_import_snapshot());
}

// A snapshot and an updates blob written before text ops had their own layout (text inserts as
// string values, text deletions counted from zero): "héllo wörld" typed, edited down to
// "ll✓xörld" with a forward delete, a typed run and backspaces, and a list [1, "a"] whose first
// element was deleted. Both still import, and what they give exports and imports again.
constexpr std::string_view kOlderLayoutSnapshot =
    "7a6f726c00000000000000000000000099f0e8dd0003c50000005a4f524c0000150015011001070000000000"
    "0000010100000000000501000001000b0204010200000401010002040174016c00200104050800030200070b"
    "000800050100070b050905090b0907030b03060201010f010302060004050807240405060906210d68c3a96c"
    "6c6f2077c3b6726c6404e29c93780702043ff00000000000000501610002006672010728000200767601072a"
    "000081008900030019a0c6ba01000000050000000c000000000000000007000000000002007676dc317855a2"
    "000000810000005a4f524c0001072800030081016c0101000104016101070000000000000001030201000201"
    "260201000003008201740201000b6c6ce29c9378c3b6726c640107000000000000000304020600040504180d"
    "020600040504000400000000030024000300ab8455b50100000005000000020066720003008201745c4b7b97"
    "6700000000000000";
constexpr std::string_view kOlderLayoutUpdates =
    "7a6f726c00000000000000000000000005a86ae8000481010015001501100107000000000000000101000000"
    "00000501000001000b0204010200000401010002040174016c00200104050800030200070b00080005010007"
    "0b050905090b0907030b03060201010f010302060004050807240405060906210d68c3a96c6c6f2077c3b672"
    "6c6404e29c93780702043ff0000000000000050161";

// Two digits make one byte: "7a6f" gives 0x7a, 0x6f. The loop needs a full pair, so a single digit
// left at the end is not used.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Runs the same checks on both blobs, since a snapshot and an updates blob take different ways
// into the document. The later edit at position 2 goes right after "ll", so the new character has
// to land next to imported text.
TEST(OlderTextLayout, SnapshotsAndUpdatesStillImport) {
  for (std::string_view hex : {kOlderLayoutSnapshot, kOlderLayoutUpdates}) {
    auto doc = tests::new_doc(9);
    ASSERT_TRUE(doc->import_(from_hex(hex)).has_value());
    EXPECT_EQ(tests::ok(tests::text(*doc).to_string()), "ll✓xörld");
    // The list is checked too, because its deleted first element shows that deletions outside the
    // text are read properly as well.
    auto list = *doc->get_list(tests::kList).get_if<handler::ListHandler>();
    EXPECT_EQ(tests::ok(list.get_value()), tests::list_of({ZorlValue("a")}));

    // Typing on goes on from the imported history, and the result travels in the new layout.
    tests::type(*doc, 2, "é");
    // The results are read by new documents, so nothing can come from the memory of the one that
    // imported the older blob. Snapshot and updates are tried separately.
    auto again = zorl::ZorlDoc::new_doc();
    ASSERT_TRUE(again->import_(*doc->export_(zorl::ExportMode{zorl::ExportMode::Snapshot{}})));
    EXPECT_EQ(tests::ok(tests::text(*again).to_string()), "llé✓xörld");
    auto by_updates = zorl::ZorlDoc::new_doc();
    ASSERT_TRUE(by_updates->import_(*doc->export_(zorl::ExportMode{zorl::ExportMode::Updates{}})));
    EXPECT_EQ(tests::ok(tests::text(*by_updates).to_string()), "llé✓xörld");
  }
}

// A snapshot and an updates blob written while text rows were of kind 18 (their place in the op
// columns, deletions counted back from the op): two peers typing, backspacing, deleting forward
// and across each other's text, typing concurrently and merging, to "¡hoé✓wold!?", and a list
// ["a"] whose first element was deleted.
constexpr std::string_view kKind18Snapshot =
    "7a6f726c000000000000000000000000fb4a1b8f0003370100005a4f524c0004224d18604082fc0000009200"
    "19001c021f020100010012020700f04f001601010300010101010800010000060100010004000b0204010200"
    "000401010002040174016c002701040510000302000c0d0012010f060210040b0100051012030b090b131405"
    "0602040502030201110103020800050704001c0c05074c00f30e07070203010501611268656c6c6f20776f72"
    "6b6c6421c2a178793f0705870062051405011b020c0010008800010200009600800101260000000501160021"
    "06019600f0350201740010010402040003030402020412030307040b01030201020201010201020005c3a9e2"
    "9c9300020066720101300002007676020132020a00009300f100f900040000000000b65e0e70010000000500"
    "00000c000000000000000001000000000102007676c101dd8b14010000a00000005a4f524c00010130000300"
    "81016c01010001040161010100000000000000010302010002012e0201060003008201740201000fc2a1686f"
    "c3a9e29c93776f6c64213f020100000000000000020000000000000003040706000302010400080d1e1d0801"
    "060c1007060003282704000901020400070200020300000000030024000300dbbe5dba010000000500000002"
    "0066720003008201745c4b7b978600000000000000";
constexpr std::string_view kKind18Updates =
    "7a6f726c000000000000000000000000a3ef092a000493010019001c021f0201000000000000000200000000"
    "0000001601010300010101010800010000060100010004000b0204010200000401010002040174016c002701"
    "040510000302000c0d0012010f060210040b0100051012030b090b1314050602040502030201110103020800"
    "050704001c0c05070100040007070203010501611268656c6c6f20776f726b6c6421c2a178793f5600051405"
    "011b020200000000000000010000000000000001010101010126000000050100000100060104010200000201"
    "740010010402040003030402020412030307040b01030201020201010201020005c3a9e29c93";

// Position 4 for the new character counts characters and not UTF-8 bytes: it stands after "¡hoé",
// which is six bytes long.
TEST(OlderTextLayout, Kind18RowsStillImport) {
  for (std::string_view hex : {kKind18Snapshot, kKind18Updates}) {
    auto doc = tests::new_doc(9);
    ASSERT_TRUE(doc->import_(from_hex(hex)).has_value());
    EXPECT_EQ(tests::ok(tests::text(*doc).to_string()), "¡hoé✓wold!?");
    auto list = *doc->get_list(tests::kList).get_if<handler::ListHandler>();
    EXPECT_EQ(tests::ok(list.get_value()), tests::list_of({ZorlValue("a")}));

    // Written again in the current layout, the history reads back to the same document.
    tests::type(*doc, 4, "ß");
    for (const auto& mode : {zorl::ExportMode{zorl::ExportMode::Snapshot{}},
                             zorl::ExportMode{zorl::ExportMode::Updates{}}}) {
      auto again = zorl::ZorlDoc::new_doc();
      ASSERT_TRUE(again->import_(*doc->export_(mode)));
      EXPECT_EQ(tests::ok(tests::text(*again).to_string()), "¡hoéß✓wold!?");
      // Equal text could hide lost or doubled operations, so the version vectors must agree too.
      EXPECT_EQ(again->oplog_vv(), doc->oplog_vv());
    }
  }
}

// The document of the snapshot below: sixty sentences typed one commit each, a few of them cut
// by three characters.
std::shared_ptr<zorl::ZorlDoc> river_doc() {
  // The stored snapshot is compared with this document by text, version vector and frontiers.
  // Changing the argument here, the words, the arithmetic or the commits would break that
  // comparison.
  auto doc = tests::new_doc(9);
  const char* words[] = {"the ", "river ", "ran ", "slowly ", "past ", "an ",
                         "old ", "mill ",  "and ", "under ",  "a ",    "bridge, "};
  std::size_t len = 0;
  for (int i = 0; i < 60; ++i) {
    std::string sentence;
    // Steps of 7 through 12 words reach all twelve before repeating, because 7 and 12 share no
    // factor; words 13 and 14 repeat the first two. Sentence 0 starts with words 0, 7, 2 and 9:
    // "the mill ran under".
    for (int w = 0; w < 14; ++w) sentence += words[(i * 5 + w * 7) % 12];
    sentence += ". ";
    tests::type(*doc, len, sentence);
    // The words are plain ASCII, so the size in bytes is also the number of characters that
    // positions are counted in.
    len += sentence.size();
    doc->commit_then_renew();
    if (i % 7 == 3) {
      // Removes three of the last five characters and keeps the final ". ". Sentence 3 ends in
      // "slowly a . " and becomes "slowly. ". This happens for i = 3, 10, 17 and so on up to 59,
      // nine times in all, and `len` has to shrink with it so that the next sentence is still
      // added at the end.
      EXPECT_TRUE(tests::text(*doc).delete_(len - 5, 3, handler::TextPositionKind::UnicodeChars));
      len -= 3;
      doc->commit_then_renew();
    }
  }
  return doc;
}

// That document's snapshot as written while the stores compressed their 4 KB blocks with LZ4:
// its change block and its text state are large blocks of LZ4 frames.
constexpr std::string_view kLz4StoresSnapshot =
    "7a6f726c0000000000000000000000006f82b8eb0003960100005a4f524c0004224d186040823b010000b200"
    "ef2000ef20011001090001002101010800f10805010000010006010401020000020174000e0104022e000300"
    "f63213022e000000d420746865206d696c6c2072616e20756e6465722070617374206272696467652c206f6c"
    "6420726976657220616e6420736c6f776c79206120616e3a00192e0e000f4800221b2e53000f45001e1f2e9b"
    "00030f48001b00c9000fe400040f4900191f2e31010d0f4d00121f2e7b01110f4a000e1f2ec901190f4e0008"
    "1f2e16021e0f4d00041f2e6502240b4f001f2eb00228064b001f2efb022d004b00162e0a03000f000f4403ff"
    "fffffffffffffffffffffffcf3236701060c000bb0000b0bb0b0b0b0000b1bc90145d3019e02cd019302ee03"
    "9002d401e403f003e003e4028b01220203000401040017000800000c000004008a0103021200120003020050"
    "0003020009000000000e65a1620109dc4100020076760109de4100000400020009724f2c0200000005000000"
    "0c000000000000000009000000008153010000020066720002007676260d14346a010000ce0100005a4f524c"
    "000109dc41000001006105443304224d1860408287010000f62f020100b920746865206d696c6c2072616e20"
    "756e6465722070617374206272696467652c206f6c6420726976657220616e6420736c6f776c79206120616e"
    "3a00192e0e000f4800221b2e53000f45001e1f2e9b00030f48001800c6000fe100040f4600182f202e2e010d"
    "0f4d00121f2e7801110f4a000e1f2ec601190f4e00081f2e13021e0f4d00041f2e6202240b4f001f2ead0228"
    "034b001f2ef5022d004800162e0403000f000f3e03e93f2061204103770f3e03ff4f015c040f36062c003203"
    "0f41032f0075020f86032c0f7c06700f3e037a106ef1050ff7071000c1010ff3040a0f7f06320f7c06c00f3e"
    "03770fbd09710fba092f0f3e03ff09106ccc030fd00b1d0fd903040fbd09310fba09300f3e03fb0145070f96"
    "0d020fc601040fd905040048070ffe0c2d0ffb0cff950f410332522e200109000100c1011705022e00130400"
    "040c010400f029080c0100100c03000c022e000cfff33ffff3f33f3f3f3fff031c92038001a603b2049a039c"
    "04d207a0049e03be07d607b607c8058c0200000000000055f7aa100200000005000000020066720002006672"
    "11000000030082017481f92c9498ab01000000000000";

// The compressions of the blocks in a snapshot's change-log and state sections.
std::vector<zorl_kv_store::CompressionType> section_compressions(
    const std::vector<std::uint8_t>& blob) {
  auto sections = _decode_snapshot_bytes(Bytes(blob).slice_from(kHeaderSize));
  EXPECT_TRUE(sections && sections->state_bytes);
  // EXPECT_TRUE reports a failure but goes on, so the function leaves here before reading sections
  // that are not there.
  if (!sections || !sections->state_bytes) return {};
  std::vector<zorl_kv_store::CompressionType> out;
  for (const auto& section : {sections->oplog_bytes, *sections->state_bytes}) {
    auto table = zorl_kv_store::SsTable::import_all_with(section, true);
    EXPECT_TRUE(table) << table.error().message();
    if (!table) return {};
    // Adds one entry per block listed in the table's metadata, so the caller sees the types of
    // both stores' blocks in one list.
    for (const auto& meta : table->meta()) out.push_back(meta.compression_type);
  }
  return out;
}

TEST(OlderStoreCompression, Lz4SnapshotsStillImportAndAreWrittenAgainWithZstd) {
  const auto old_blob = from_hex(kLz4StoresSnapshot);
  const auto old_types = section_compressions(old_blob);
  // Makes sure that the stored blob really holds LZ4 blocks; without this the import below could
  // pass without trying them.
  EXPECT_NE(std::find(old_types.begin(), old_types.end(), zorl_kv_store::CompressionType::LZ4),
            old_types.end());

  // The expected text is rebuilt by typing it again instead of being read from the blob, so a
  // misread blob cannot agree with itself.
  const auto original = river_doc();
  const std::string expected = tests::ok(tests::text(*original).to_string());
  auto doc = tests::new_doc(3);
  ASSERT_TRUE(doc->import_(old_blob).has_value());
  EXPECT_EQ(tests::ok(tests::text(*doc).to_string()), expected);
  EXPECT_EQ(doc->oplog_vv(), original->oplog_vv());
  EXPECT_EQ(doc->oplog_frontiers(), original->oplog_frontiers());

  // Typed on and written again, the stores' blocks are Zstandard frames and read back.
  tests::type(*doc, 0, "Once ");
  const auto again = *doc->export_(zorl::ExportMode{zorl::ExportMode::Snapshot{}});
  const auto new_types = section_compressions(again);
  // No LZ4 block may remain, yet not every block has to be Zstd: the next check asks for at least
  // one. Together they also fail if the list came back empty.
  EXPECT_EQ(std::count(new_types.begin(), new_types.end(), zorl_kv_store::CompressionType::LZ4), 0);
  EXPECT_NE(std::find(new_types.begin(), new_types.end(), zorl_kv_store::CompressionType::Zstd),
            new_types.end());
  // The new blob must be the smaller one although its text is five characters longer.
  EXPECT_LT(again.size(), old_blob.size());
  auto reader = zorl::ZorlDoc::new_doc();
  ASSERT_TRUE(reader->import_(again).has_value());
  EXPECT_EQ(tests::ok(tests::text(*reader).to_string()), "Once " + expected);
  EXPECT_EQ(reader->oplog_vv(), doc->oplog_vv());
}

// The bytes above were written before blobs named their format version: they are read as
// version 0, and import as their own tests show; what this engine writes names its version.
TEST(FormatVersion, OlderBlobsReadAsVersionZeroAndNewOnesNameTheirs) {
  // All the stored blobs from above take part, snapshots and updates alike, because the version is
  // read from the common header before the body matters.
  for (std::string_view hex : {kOlderLayoutSnapshot, kOlderLayoutUpdates, kKind18Snapshot,
                               kKind18Updates, kLz4StoresSnapshot}) {
    auto parsed = encoding::parse_header_and_body(Bytes(from_hex(hex)));
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(parsed->format_version, 0u);
    auto doc = tests::new_doc(9);
    ASSERT_TRUE(doc->import_(from_hex(hex)).has_value());
  }
  const auto doc = river_doc();
  for (const auto& mode : {zorl::ExportMode{zorl::ExportMode::Snapshot{}},
                           zorl::ExportMode{zorl::ExportMode::Updates{}}}) {
    auto parsed = encoding::parse_header_and_body(Bytes(*doc->export_(mode)));
    ASSERT_TRUE(parsed) << parsed.error().message();
    // Compared with the constant the engine writes, so raising the format version does not need a
    // new number here.
    EXPECT_EQ(parsed->format_version, encoding::kFormatVersion);
  }
}

// Two writers typing and backspacing at drifting carets in two texts, one commit per edit,
// deleting forward across each other's text and merging: what the history's blocks hold comes
// back the same through a snapshot and through updates, at the end and at an earlier version.
TEST(TypingSessionBlocks, SnapshotsAndUpdatesRebuildTheSameHistory) {
  const auto kChars = handler::TextPositionKind::UnicodeChars;
  const ContainerID second = ContainerID::new_root("u", ContainerType::Text);
  auto a = tests::new_doc(1);
  auto b = tests::new_doc(2);
  // A fixed seed gives the same series of edits on each run, so a failure can be repeated.
  std::mt19937 rng(11);
  std::size_t caret[2] = {0, 0};
  Frontiers middle;
  for (int i = 0; i < 1500; ++i) {
    // In each hundred steps the first 70 edits go to a and the last 30 to b. As they exchange only
    // at the end of the hundred, b types without having seen a's latest 70, which makes the edits
    // concurrent.
    auto& doc = i % 100 < 70 ? *a : *b;
    // About one edit in five goes to the second text, so operations of two containers are mixed in
    // one history.
    const std::size_t which = rng() % 5 == 0 ? 1 : 0;
    const auto text =
        *doc.get_text(which == 0 ? tests::kText : second).get_if<handler::TextHandler>();
    const std::size_t len = *text.len_unicode();
    // There is one caret per text, shared by both writers, so b goes on near the place where a
    // stopped.
    std::size_t& at = caret[which];
    // The caret may lie past the end, for example when it was left by the other writer, whose text
    // has a different length until the next exchange. A new place is then drawn from 0 to `len`,
    // both included, which also works for an empty text.
    if (at > len || rng() % 16 == 0) at = rng() % (len + 1);
    if (at > 0 && rng() % 4 == 0) {
      // A backspace: the caret moves first, so from 5 it removes character 4 and stays at 4.
      // Repeated, this gives deletions that run backwards.
      ASSERT_TRUE(text.delete_(--at, 1, kChars));
    } else if (len > at + 3 && rng() % 20 == 0) {
      // Deletes forward and leaves the caret in place. The condition above makes sure that three
      // characters stand to its right.
      ASSERT_TRUE(text.delete_(at, 3, kChars));
    } else {
      ASSERT_TRUE(text.insert(at++, rng() % 7 == 0 ? "é✓" : "x", kChars));
      if (rng() % 7 == 0) ++at;
    }
    doc.commit_then_renew();
    if (i % 100 == 99) {
      // b takes in a's history first, so what it then exports holds both sides, and after the
      // second import the two documents have the same history.
      ASSERT_TRUE(b->import_(*a->export_(zorl::ExportMode{zorl::ExportMode::Updates{}})));
      ASSERT_TRUE(a->import_(*b->export_(zorl::ExportMode{zorl::ExportMode::Updates{}})));
    }
    // Step 700 is the first edit after an exchange, so this version holds work of both writers and
    // lies well before the end.
    if (i == 700) middle = a->oplog_frontiers();
  }
  const auto texts = [&](zorl::ZorlDoc& doc) {
    return std::pair{tests::ok(tests::text(doc).to_string()),
                     tests::ok(doc.get_text(second).get_if<handler::TextHandler>()->to_string())};
  };
  // The last step, 1499, ends with an exchange, so a already holds all of b's edits here.
  const auto expected = texts(*a);
  ASSERT_TRUE(a->checkout(middle));
  const auto expected_middle = texts(*a);
  // Back to the latest version before exporting, after the earlier texts have been noted.
  a->checkout_to_latest();
  for (const auto& mode : {zorl::ExportMode{zorl::ExportMode::Snapshot{}},
                           zorl::ExportMode{zorl::ExportMode::Updates{}}}) {
    auto again = zorl::ZorlDoc::new_doc();
    ASSERT_TRUE(again->import_(*a->export_(mode)));
    EXPECT_EQ(texts(*again), expected);
    EXPECT_EQ(again->oplog_vv(), a->oplog_vv());
    // Going back makes the new document work out the earlier texts from the imported history,
    // which tests the order and the dependencies of the operations and not just the final result.
    ASSERT_TRUE(again->checkout(middle));
    EXPECT_EQ(texts(*again), expected_middle);
  }
}

}  // namespace
}  // namespace zorl_internal::encoding::fast_snapshot
