#include "zorl-internal/encoding/shallow_snapshot.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zorl-common/compact.hpp"
#include "zorl-internal/encoding.hpp"
#include "zorl-internal/encoding/value.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/handler/text.hpp"
#include "zorl-internal/state/container_wrapper.hpp"
#include "zorl-internal/state/richtext_state/snapshot.hpp"
#include "zorl-internal/tests/printers.hpp"
#include "zorl-internal/tests/test_support.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::encoding::shallow_snapshot {
namespace {

using handler::TextDelta;
using handler::TextHandler;
using handler::TextPositionKind;
using zorl::ExportMode;
using zorl::ZorlDoc;
using zorl_common::Bytes;
using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::ID;
using zorl_common::ZorlError;
using zorl_common::ZorlMap;
using zorl_common::ZorlValue;

constexpr auto kUnicode = TextPositionKind::UnicodeChars;
const ContainerID kText = ContainerID::new_root("t", ContainerType::Text);
const ContainerID kMap = ContainerID::new_root("m", ContainerType::Map);

using tests::new_doc;
using tests::ok;

TextHandler text_of(ZorlDoc& doc) { return *doc.get_text(kText).get_if<TextHandler>(); }

void type(ZorlDoc& doc, std::size_t pos, const std::string& text) {
  ok(text_of(doc).insert(pos, text, kUnicode));
  doc.commit_then_renew();
}
void erase(ZorlDoc& doc, std::size_t pos, std::size_t len) {
  ok(text_of(doc).delete_(pos, len, kUnicode));
  doc.commit_then_renew();
}
// Marks [start, end) with `key` = `value`.
void mark(ZorlDoc& doc, std::size_t start, std::size_t end, const std::string& key,
          ZorlValue value) {
  std::vector<TextDelta> delta = {TextDelta{TextDelta::Retain{start, std::nullopt}},
                                  TextDelta{TextDelta::Retain{end - start, ZorlMap{{key, value}}}}};
  ok(text_of(doc).apply_delta(delta));
  doc.commit_then_renew();
}
void set(ZorlDoc& doc, const std::string& key, ZorlValue value) {
  auto map = *doc.try_get_map(kMap);
  ok(map.get_if<handler::MapHandler>()->insert(key, std::move(value)));
  doc.commit_then_renew();
}

ZorlValue deep(ZorlDoc& doc, const ContainerID& id) {
  auto h = doc.get_handler(id);
  return h ? ok(h->get_deep_value()) : ZorlValue();
}
// The text with its marks, and the map.
std::pair<ZorlValue, ZorlValue> content(ZorlDoc& doc) {
  auto h = doc.get_handler(kText);
  ZorlValue text = h ? ok(h->get_if<TextHandler>()->get_richtext_value()) : ZorlValue();
  return {text, deep(doc, kMap)};
}

std::vector<std::uint8_t> export_ok(ZorlDoc& doc, const ExportMode& mode) {
  auto blob = doc.export_(mode);
  EXPECT_TRUE(blob.has_value()) << (blob ? "" : blob.error().message());
  return blob ? *blob : std::vector<std::uint8_t>();
}

fast_snapshot::Snapshot sections_of(const std::vector<std::uint8_t>& blob) {
  auto read = fast_snapshot::_decode_snapshot_bytes(Bytes(blob).slice_from(kHeaderSize));
  EXPECT_TRUE(read.has_value());
  return read ? *read : fast_snapshot::Snapshot{};
}

std::shared_ptr<ZorlDoc> load(const std::vector<std::uint8_t>& blob) {
  auto doc = new_doc();
  (void)ok(doc->import_(blob));
  return doc;
}

ExportMode shallow_at(version::Frontiers frontiers) {
  return ExportMode{ExportMode::ShallowSnapshot{std::move(frontiers)}};
}

std::string encode_error_text(const zorl_common::ZorlEncodeError& error) {
  if (const auto* text = error.get_if<zorl_common::ZorlEncodeError::FrontiersNotFound>()) {
    return "FrontiersNotFound: " + text->text;
  }
  if (const auto* text = error.get_if<zorl_common::ZorlEncodeError::InternalError>()) {
    return "Internal: " + text->text;
  }
  return error.message();
}

// Peer 1 writes "hello" and sets a key, then (at `start`) more text and keys; `after` more
// characters follow the start in one insert.
struct History {
  std::shared_ptr<ZorlDoc> doc = new_doc(1);
  version::Frontiers start;

  explicit History(std::size_t after) {
    type(*doc, 0, "hello");
    set(*doc, "k", ZorlValue(1));
    start = doc->oplog_frontiers();
    set(*doc, "k", ZorlValue(2));
    type(*doc, 5, std::string(after, 'x'));
  }
};

// ---- loading a shallow snapshot ----

TEST(ShallowSnapshot, LoadsTheLatestStateAndConvergesWithTheFullDocument) {
  for (std::size_t after : {std::size_t{3}, std::size_t{400}}) {
    SCOPED_TRACE("kept ops after the start: " + std::to_string(after));
    History source(after);
    const auto blob = export_ok(*source.doc, shallow_at(source.start));
    auto trimmed = load(blob);

    EXPECT_TRUE(trimmed->is_shallow());
    EXPECT_EQ(trimmed->shallow_since_frontiers(), source.start);
    EXPECT_EQ(content(*trimmed), content(*source.doc));
    EXPECT_EQ(trimmed->oplog_frontiers(), source.doc->oplog_frontiers());
    EXPECT_FALSE(trimmed->is_detached());

    // Nothing before the start can be checked out; the start itself can.
    auto before = trimmed->checkout(version::Frontiers(ID{1, 2}));
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error(), ZorlError(ZorlError::SwitchToVersionBeforeShallowRoot{}));
    ok(trimmed->checkout(source.start));
    EXPECT_EQ(deep(*trimmed, kMap), ZorlValue(ZorlMap{{"k", ZorlValue(1)}}));
    trimmed->checkout_to_latest();

    // Both go on editing and exchange updates.
    ok(trimmed->set_peer_id(2));
    type(*trimmed, 0, "A");
    type(*source.doc, 5, "B");
    const auto to_source = export_ok(
        *trimmed, ExportMode{ExportMode::Updates{source.doc->oplog().lock()->dag().vv()}});
    const auto to_trimmed = export_ok(
        *source.doc, ExportMode{ExportMode::Updates{trimmed->oplog().lock()->dag().vv()}});
    ok(source.doc->import_(to_source));
    ok(trimmed->import_(to_trimmed));
    EXPECT_EQ(content(*trimmed), content(*source.doc));
    EXPECT_EQ(trimmed->oplog_frontiers(), source.doc->oplog_frontiers());
  }
}

TEST(ShallowSnapshot, CompleteDocumentsAreNotShallow) {
  History source(3);
  EXPECT_FALSE(source.doc->is_shallow());
  EXPECT_TRUE(source.doc->shallow_since_frontiers().empty());
  auto copy = load(export_ok(*source.doc, ExportMode{ExportMode::Snapshot{}}));
  EXPECT_FALSE(copy->is_shallow());
  EXPECT_TRUE(copy->shallow_since_frontiers().empty());
}

// ---- the trimmed start ----

TEST(ShallowSnapshot, TrimmedStartTable) {
  // A mark's first op moves the start to its second op; other ops keep it.
  {
    auto doc = new_doc(1);
    type(*doc, 0, "abcd");                      // 1@0..3
    mark(*doc, 1, 3, "bold", ZorlValue(true));  // style start 1@4, end 1@5
    type(*doc, 0, "z");                         // 1@6
    auto oplog = doc->oplog().lock();
    EXPECT_EQ(calc_shallow_doc_start(*oplog, version::Frontiers(ID{1, 4})),
              version::Frontiers(ID{1, 5}));
    EXPECT_EQ(calc_shallow_doc_start(*oplog, version::Frontiers(ID{1, 2})),
              version::Frontiers(ID{1, 2}));
    EXPECT_EQ(calc_shallow_doc_start(*oplog, version::Frontiers()), version::Frontiers());
  }
  // Two concurrent heads give their common ancestor.
  {
    auto a = new_doc(1);
    type(*a, 0, "ab");  // 1@0..1
    auto b = load(export_ok(*a, ExportMode{ExportMode::Snapshot{}}));
    ok(b->set_peer_id(2));
    type(*a, 2, "c");  // 1@2
    type(*b, 0, "d");  // 2@0
    ok(a->import_(export_ok(*b, ExportMode{ExportMode::Updates{{}}})));
    const version::Frontiers heads{ID{1, 2}, ID{2, 0}};
    ASSERT_EQ(a->oplog_frontiers(), heads);
    auto oplog = a->oplog().lock();
    EXPECT_EQ(calc_shallow_doc_start(*oplog, heads), version::Frontiers(ID{1, 1}));
  }
  // Two heads without shared history: the empty start, and the export keeps every change.
  {
    auto a = new_doc(1);
    auto b = new_doc(2);
    type(*a, 0, "ab");
    type(*b, 0, "cd");
    ok(a->import_(export_ok(*b, ExportMode{ExportMode::Updates{{}}})));
    {
      const version::Frontiers heads = a->oplog_frontiers();
      ASSERT_EQ(heads.size(), 2u);
      auto oplog = a->oplog().lock();
      EXPECT_EQ(calc_shallow_doc_start(*oplog, heads), version::Frontiers());
    }
    auto copy = load(export_ok(*a, shallow_at(a->oplog_frontiers())));
    EXPECT_FALSE(copy->is_shallow());
    EXPECT_EQ(copy->oplog().lock()->dag().vv(), a->oplog().lock()->dag().vv());
    EXPECT_EQ(content(*copy), content(*a));
  }
  // Three heads whose first pair meets on the peer of the third: the start is that meeting
  // point, an ancestor of every head, and the trimmed snapshot loads.
  {
    auto c = new_doc(3);
    type(*c, 0, "ab");  // 3@0..1
    auto a = load(export_ok(*c, ExportMode{ExportMode::Snapshot{}}));
    ok(a->set_peer_id(1));
    auto b = load(export_ok(*c, ExportMode{ExportMode::Snapshot{}}));
    ok(b->set_peer_id(2));
    type(*c, 2, "c");  // 3@2
    type(*a, 0, "x");  // 1@0
    type(*b, 0, "y");  // 2@0
    ok(a->import_(export_ok(*b, ExportMode{ExportMode::Updates{{}}})));
    ok(a->import_(export_ok(*c, ExportMode{ExportMode::Updates{{}}})));
    const version::Frontiers heads{ID{1, 0}, ID{2, 0}, ID{3, 2}};
    ASSERT_EQ(a->oplog_frontiers(), heads);
    {
      auto oplog = a->oplog().lock();
      EXPECT_EQ(calc_shallow_doc_start(*oplog, heads), version::Frontiers(ID{3, 1}));
    }
    auto blob = a->export_(shallow_at(heads));
    ASSERT_TRUE(blob.has_value()) << encode_error_text(blob.error());
    auto copy = new_doc();
    auto loaded = copy->import_(*blob);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    EXPECT_EQ(copy->shallow_since_frontiers(), version::Frontiers(ID{3, 1}));
    EXPECT_EQ(content(*copy), content(*a));
  }
}

// Ops made beside the start (concurrently with it) would be replayed on a state they were not
// made on: the start moves back until every kept op has seen it, and the copy loads and shows
// what its source shows.
TEST(ShallowSnapshot, EveryKeptOpHasSeenTheStart) {
  auto updates = [](ZorlDoc& from) { return export_ok(from, ExportMode{ExportMode::Updates{{}}}); };
  // A past version whose concurrent change came later.
  {
    auto a = new_doc(1);
    type(*a, 0, "abc");  // 1@0..2
    auto b = load(export_ok(*a, ExportMode{ExportMode::Snapshot{}}));
    ok(b->set_peer_id(2));
    erase(*a, 1, 1);  // 1@3
    const version::Frontiers past = a->oplog_frontiers();
    type(*b, 2, "X");  // 2@0, made on "abc"
    ok(a->import_(updates(*b)));
    {
      auto oplog = a->oplog().lock();
      EXPECT_EQ(calc_shallow_doc_start(*oplog, past), version::Frontiers(ID{1, 2}));
    }
    auto blob = a->export_(shallow_at(past));
    ASSERT_TRUE(blob.has_value()) << encode_error_text(blob.error());
    auto copy = new_doc();
    auto loaded = copy->import_(*blob);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    EXPECT_EQ(content(*copy), content(*a));
    // The requested version is still there to go back to.
    ok(copy->checkout(past));
    ok(a->checkout(past));
    EXPECT_EQ(content(*copy), content(*a));
  }
  // Two heads whose common history ends at peer 2's merge 2@1, which ops on both sides have
  // not seen: peer 1's "V" and peer 3's "Y" were typed before it. The start goes back to 3@1.
  {
    auto c = new_doc(3);
    type(*c, 0, "ab");  // 3@0..1
    auto a = load(export_ok(*c, ExportMode{ExportMode::Snapshot{}}));
    ok(a->set_peer_id(1));
    auto b = load(export_ok(*c, ExportMode{ExportMode::Snapshot{}}));
    ok(b->set_peer_id(2));
    type(*a, 0, "X");  // 1@0
    type(*b, 2, "Z");  // 2@0
    ok(b->import_(updates(*a)));
    type(*b, 1, "W");  // 2@1, after 1@0 and 2@0
    type(*a, 2, "V");  // 1@1, beside 2@1
    ok(a->import_(updates(*b)));
    type(*a, 0, "U");  // 1@2
    type(*c, 1, "Y");  // 3@2, beside everything after 3@1
    ok(c->import_(updates(*b)));
    type(*c, 0, "T");  // 3@3
    ok(a->import_(updates(*c)));
    const version::Frontiers heads{ID{1, 2}, ID{3, 3}};
    ASSERT_EQ(a->oplog_frontiers(), heads);
    {
      auto oplog = a->oplog().lock();
      EXPECT_EQ(calc_shallow_doc_start(*oplog, heads), version::Frontiers(ID{3, 1}));
    }
    // A state-only copy starts there too, and both go back to a version after the start as the
    // source does.
    const version::Frontiers side(ID{1, 2});
    ok(a->checkout(side));
    const auto at_side = content(*a);
    a->checkout_to_latest();
    for (const ExportMode& mode : {shallow_at(heads), ExportMode{ExportMode::StateOnly{heads}}}) {
      auto blob = a->export_(mode);
      ASSERT_TRUE(blob.has_value()) << encode_error_text(blob.error());
      auto copy = new_doc();
      auto loaded = copy->import_(*blob);
      ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
      EXPECT_EQ(copy->shallow_since_frontiers(), version::Frontiers(ID{3, 1}));
      EXPECT_EQ(content(*copy), content(*a));
      ok(copy->checkout(side));
      EXPECT_EQ(content(*copy), at_side);
    }
  }
}

TEST(ShallowSnapshot, VersionsOutsideTheKeptHistoryAreRefused) {
  History source(3);
  auto trimmed = load(export_ok(*source.doc, shallow_at(source.start)));
  struct Case {
    version::Frontiers frontiers;
    std::string text;
  };
  const std::vector<Case> cases = {
      {version::Frontiers(ID{1, 2}), "FrontiersNotFound: Frontiers([2@1])"},
      {version::Frontiers(ID{7, 0}), "FrontiersNotFound: Frontiers([0@7])"},
      {version::Frontiers(ID{1, 9999}), "FrontiersNotFound: Frontiers([9999@1])"},
      {version::Frontiers(), "FrontiersNotFound: Frontiers([])"},
  };
  for (const Case& c : cases) {
    for (const ExportMode& mode :
         {shallow_at(c.frontiers), ExportMode{ExportMode::StateOnly{c.frontiers}},
          ExportMode{ExportMode::SnapshotAt{c.frontiers}}}) {
      auto blob = trimmed->export_(mode);
      ASSERT_FALSE(blob);
      EXPECT_EQ(encode_error_text(blob.error()), c.text);
    }
  }
  // Displayed with the fixed sentence.
  auto blob = trimmed->export_(shallow_at(version::Frontiers(ID{1, 2})));
  ASSERT_FALSE(blob);
  EXPECT_EQ(blob.error().message(), "The frontiers are not found in this doc: Frontiers([2@1])");
}

// ---- sections ----

TEST(ShallowSnapshot, OverlayOnlyAboveTwoHundredFiftySixKeptOps) {
  for (const auto& [extra, overlay] : {std::pair{255, false}, std::pair{256, true}}) {
    auto doc = new_doc(1);
    type(*doc, 0, "s");  // the start, 1@0, is a kept op
    type(*doc, 1, std::string(static_cast<std::size_t>(extra), 'y'));
    const auto sections = sections_of(export_ok(*doc, shallow_at(version::Frontiers(ID{1, 0}))));
    EXPECT_EQ(sections.state_bytes.has_value(), overlay) << extra + 1 << " kept ops";
    EXPECT_EQ(content(*load(export_ok(*doc, shallow_at(version::Frontiers(ID{1, 0}))))),
              content(*doc));
  }
}

TEST(ShallowSnapshot, TrimmedDocumentReexportsItsStoredStart) {
  History source(3);
  const auto first = sections_of(export_ok(*source.doc, shallow_at(source.start)));
  auto trimmed = load(export_ok(*source.doc, shallow_at(source.start)));
  for (const ExportMode& mode : {ExportMode{ExportMode::Snapshot{}}, shallow_at(source.start)}) {
    const auto again = sections_of(export_ok(*trimmed, mode));
    EXPECT_EQ(again.shallow_root_bytes, first.shallow_root_bytes);
    EXPECT_FALSE(again.state_bytes.has_value());
    EXPECT_EQ(content(*load(export_ok(*trimmed, mode))), content(*source.doc));
  }
}

// The three ways to the start state give the same document: the stored start, a fresh replay
// (many kept ops, state at the latest version) and checkouts (a detached source).
TEST(ShallowSnapshot, StartStatePathsLoadTheSameDocument) {
  auto doc = new_doc(1);
  type(*doc, 0, std::string(1000, 'a'));
  mark(*doc, 10, 20, "bold", ZorlValue(true));
  set(*doc, "k", ZorlValue("v"));
  const version::Frontiers start = doc->oplog_frontiers();
  type(*doc, 500, std::string(70000, 'b'));
  set(*doc, "k", ZorlValue("w"));
  const version::Frontiers mid = doc->oplog_frontiers();
  erase(*doc, 0, 5);

  const auto replayed = load(export_ok(*doc, shallow_at(start)));
  ok(doc->checkout(mid));
  const auto checked_out = load(export_ok(*doc, shallow_at(start)));
  EXPECT_EQ(doc->state_frontiers(), mid);
  EXPECT_TRUE(doc->is_detached());
  doc->checkout_to_latest();
  const auto reused = load(export_ok(*replayed, shallow_at(start)));

  for (const auto& copy : {replayed, checked_out, reused}) {
    EXPECT_EQ(content(*copy), content(*doc));
    EXPECT_EQ(copy->shallow_since_frontiers(), start);
    ok(copy->checkout(start));
    ok(doc->checkout(start));
    EXPECT_EQ(content(*copy), content(*doc));
    doc->checkout_to_latest();
  }
}

TEST(ShallowSnapshot, ValueBytesCapped) {
  ZorlMap one_key;
  one_key.emplace("ab", ZorlValue());
  const std::vector<ZorlValue> nested = {ZorlValue("0123456789"), ZorlValue(1)};
  struct Case {
    ZorlValue value;
    std::uint64_t cap;
    std::uint64_t bytes;
  };
  const std::vector<Case> cases = {
      {ZorlValue(), 15, 16},
      {ZorlValue("0123456789"), 15, 16},
      {ZorlValue(), 0, 1},
      {ZorlValue("0123456789"), 100, 26},
      {ZorlValue(one_key), 100, 34},
      {ZorlValue(std::vector<std::uint8_t>(5, 0)), 100, 21},
      {ZorlValue(true), 100, 16},
      {ZorlValue(zorl_common::ZorlList(nested)), 100, 16 + 26 + 16},
      // The list stops once past the cap: 16 + 26 > 40, the second item is not counted.
      {ZorlValue(zorl_common::ZorlList(nested)), 40, 16 + 26},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value_bytes_capped(c.value, c.cap), c.bytes) << "case " << (&c - cases.data());
  }
}

// The stored value of an op of a kind this version cannot interpret counts by what it holds,
// not by its encoded length.
TEST(ShallowSnapshot, UnknownOpValueBytes) {
  namespace value = encoding::value;
  const auto encode = [](value::Value v) {
    std::vector<std::uint8_t> out{v.kind().to_u8()};
    value::ValueRegisters registers;
    value::write_value_content(out, v, registers);
    return out;
  };
  const auto of = [](auto alt) {
    value::Value v;
    v.v = std::move(alt);
    return v;
  };
  const std::string hello = "hello";
  const std::vector<std::uint8_t> three(3, 7);
  const value::ByteSpan hello_bytes(reinterpret_cast<const std::uint8_t*>(hello.data()),
                                    hello.size());
  ZorlMap keyed;
  keyed.emplace("ab", ZorlValue(1));
  const auto needs_keys = encode(of(value::Value::Zorl{ZorlValue(keyed)}));
  struct Case {
    std::vector<std::uint8_t> encoded;
    std::uint64_t cap;
    std::uint64_t bytes;
  };
  const std::vector<Case> cases = {
      {encode(of(value::Value::I64{300})), 100, 16},
      {encode(of(value::Value::True{})), 100, 16},
      {encode(of(value::Value::Str{hello_bytes})), 100, 16 + 5},
      {encode(of(value::Value::Binary{value::ByteSpan(three)})), 100, 16 + 3},
      {encode(of(value::Value::Zorl{ZorlValue("0123456789")})), 100, 16 + 26},
      {encode(of(value::Value::ListSet{0, 0, ZorlValue(true)})), 100, 16 + 16},
      {encode(of(value::Value::Future{20, value::ByteSpan(three)})), 100, 16 + 3},
      {encode(of(value::Value::Str{hello_bytes})), 15, 16},
      // Map keys live in the block's key table, which the stored value no longer has.
      {needs_keys, 100, 16 + needs_keys.size()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unknown_op_value_bytes(c.encoded, c.cap), c.bytes) << "case " << (&c - cases.data());
  }
}

// ---- state-only and at-version snapshots ----

TEST(StateOnlySnapshot, ShowsTheRequestedVersion) {
  auto doc = new_doc(1);
  type(*doc, 0, "abc");
  set(*doc, "k", ZorlValue(1));
  const version::Frontiers older = doc->oplog_frontiers();
  set(*doc, "k", ZorlValue(2));
  type(*doc, 3, "d");
  ok(doc->checkout(older));
  const auto at_older = content(*doc);
  doc->checkout_to_latest();

  auto copy = load(export_ok(*doc, ExportMode{ExportMode::StateOnly{older}}));
  EXPECT_EQ(content(*copy), at_older);
  EXPECT_EQ(copy->oplog_frontiers(), older);

  // Without a version: the latest, with only the last op's change kept.
  const auto sections = sections_of(export_ok(*doc, ExportMode{ExportMode::StateOnly{}}));
  EXPECT_TRUE(sections.state_bytes.has_value());
  auto latest = load(export_ok(*doc, ExportMode{ExportMode::StateOnly{}}));
  EXPECT_EQ(content(*latest), content(*doc));
  EXPECT_EQ(latest->shallow_since_frontiers(), doc->oplog_frontiers());
}

TEST(SnapshotAt, HoldsExactlyTheHistoryUpToTheVersion) {
  auto doc = new_doc(1);
  type(*doc, 0, "abc");
  set(*doc, "k", ZorlValue(1));
  const version::Frontiers older = doc->oplog_frontiers();
  version::VersionVector older_vv = doc->oplog().lock()->dag().vv();
  set(*doc, "k", ZorlValue(2));
  type(*doc, 3, "d");
  ok(doc->checkout(older));
  const auto at_older = content(*doc);
  doc->checkout_to_latest();

  auto copy = load(export_ok(*doc, ExportMode{ExportMode::SnapshotAt{older}}));
  EXPECT_EQ(content(*copy), at_older);
  EXPECT_EQ(copy->oplog_frontiers(), older);
  EXPECT_EQ(copy->oplog().lock()->dag().vv(), older_vv);
  EXPECT_FALSE(copy->is_shallow());

  // The state section holds the containers alive at the version only.
  {
    auto map = *doc->try_get_map(kMap);
    auto* m = map.get_if<handler::MapHandler>();
    const auto before_v =
        ok(m->insert_container("before", handler::Handler::new_unattached(ContainerType::Text)));
    doc->commit_then_renew();
    const version::Frontiers v = doc->oplog_frontiers();
    const auto after_v =
        ok(m->insert_container("after", handler::Handler::new_unattached(ContainerType::Text)));
    ok(m->delete_("before"));
    doc->commit_then_renew();
    const auto sections = sections_of(export_ok(*doc, ExportMode{ExportMode::SnapshotAt{v}}));
    ASSERT_TRUE(sections.state_bytes.has_value());
    KvWrapper state = KvWrapper::new_mem();
    ASSERT_TRUE(state.import_all(*sections.state_bytes));
    EXPECT_TRUE(state.get(before_v.id().to_bytes()).has_value());
    EXPECT_FALSE(state.get(after_v.id().to_bytes()).has_value());
    EXPECT_TRUE(sections.shallow_root_bytes.empty());
  }

  // A trimmed document cannot give its past whole.
  History source(3);
  auto trimmed = load(export_ok(*source.doc, shallow_at(source.start)));
  auto refused = trimmed->export_(ExportMode{ExportMode::SnapshotAt{trimmed->oplog_frontiers()}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(encode_error_text(refused.error()),
            "Internal: Not implemented: fork_at on shallow docs");
}

// Every export leaves the source where it stood, detached or not, and tells no subscriber.
TEST(SnapshotExports, SourceStaysPutAndSilent) {
  History source(300);
  auto trimmed = load(export_ok(*source.doc, shallow_at(source.start)));
  for (auto* doc_ptr : {&source.doc, &trimmed}) {
    ZorlDoc& doc = **doc_ptr;
    int heard = 0;
    auto subscription =
        doc.subscribe_root(std::make_shared<const std::function<void(const event::DiffEvent&)>>(
            [&](const event::DiffEvent&) { ++heard; }));
    const version::Frontiers latest = doc.oplog_frontiers();
    const version::Frontiers mid{ID{1, 30}};
    // Attached; detached at an older version; detached back at the latest version, where a
    // checkout to the latest version would clear the flag.
    for (const auto* where : {static_cast<const version::Frontiers*>(nullptr), &mid, &latest}) {
      doc.checkout_to_latest();
      if (where != nullptr) {
        ok(doc.checkout(mid));
        ok(doc.checkout(*where));
      }
      const bool detached = where != nullptr;
      ASSERT_EQ(doc.is_detached(), detached);
      heard = 0;
      const version::Frontiers before = doc.state_frontiers();
      for (const ExportMode& mode :
           {ExportMode{ExportMode::Snapshot{}}, shallow_at(source.start), shallow_at(latest),
            ExportMode{ExportMode::StateOnly{mid}}, ExportMode{ExportMode::StateOnly{}},
            ExportMode{ExportMode::StateOnly{latest}}, ExportMode{ExportMode::SnapshotAt{mid}},
            ExportMode{ExportMode::SnapshotAt{latest}}, shallow_at(version::Frontiers(ID{9, 9}))}) {
        (void)doc.export_(mode);
        EXPECT_EQ(doc.state_frontiers(), before);
        EXPECT_EQ(doc.is_detached(), detached) << "mode " << mode.v.index();
      }
      EXPECT_EQ(heard, 0);
    }
    doc.checkout_to_latest();
  }
}

// ---- redaction ----

// A text blob split into the parts redaction keeps and the column data it may rewrite.
struct TextBlob {
  std::vector<std::uint8_t> kept;  // header, text value, peer table
  state::richtext_state::snapshot::EncodedText columns;

  explicit TextBlob(const Bytes& blob) {
    auto header = state::container_wrapper::ContainerWrapper::decode_header(blob.span());
    EXPECT_TRUE(header.has_value());
    zorl_common::compact::Reader reader(blob.span().subspan(header->len));
    EXPECT_TRUE(reader.read_bytes().has_value());
    std::span<const std::uint8_t> cursor = reader.remaining();
    EXPECT_TRUE(state::decode_peer_table(cursor, "test").has_value());
    kept.assign(blob.span().begin(), blob.span().end() - cursor.size());
    auto read = state::richtext_state::snapshot::read_encoded_text(cursor, 1000);
    EXPECT_TRUE(read.has_value());
    if (read) columns = std::move(*read);
  }
  Bytes bytes() const {
    zorl_common::compact::Buffer out(kept.begin(), kept.end());
    state::richtext_state::snapshot::write_encoded_text(columns, out);
    return Bytes(std::vector<std::uint8_t>(out.begin(), out.end()));
  }
};

const std::vector<std::uint8_t> kTextKey = kText.to_bytes();

// The document's flushed state store, copied.
KvWrapper store_of(ZorlDoc& doc) {
  auto state = doc.state().lock();
  state->store.flush();
  return state->store.inner().kv();
}

TEST(RedactDeadTextStyles, Table) {
  struct Case {
    const char* name;
    std::function<void(ZorlDoc&)> edit;
    bool redacted;
  };
  // "hello world": marks over "world" (6..11), then the edit.
  const std::vector<Case> cases = {
      {"comment over deleted text", [](ZorlDoc& d) { erase(d, 6, 5); }, true},
      {"expands both ways", [](ZorlDoc& d) { erase(d, 6, 5); }, false},
      {"one character left", [](ZorlDoc& d) { erase(d, 6, 4); }, false},
      {"null value", [](ZorlDoc& d) { erase(d, 6, 5); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = new_doc(1);
    configure::StyleConfigMap styles = configure::StyleConfigMap::default_rich_text_config();
    styles.insert("grow", {container::richtext::config::ExpandRule::Both});
    doc->config_text_style(styles);
    type(*doc, 0, "hello world");
    mark(*doc, 0, 5, "comment", ZorlValue("keep"));
    const std::string name = c.name;
    if (name == "expands both ways") {
      mark(*doc, 6, 11, "grow", ZorlValue("g"));
    } else {
      mark(*doc, 6, 11, "comment", ZorlValue("c"));
    }
    const ID dead_mark = ID{1, 13};  // after 11 characters and the first mark's two ops
    c.edit(*doc);

    KvWrapper store = store_of(*doc);
    if (name == "null value") {
      // A mark whose value is null already (marking with null adds no op, so it is written
      // into the stored state).
      TextBlob blob(*store.get(kTextKey));
      blob.columns.marks[1].value = ZorlValue();
      store.insert(kTextKey, blob.bytes());
    }
    const Bytes before = *store.get(kTextKey);
    // The rewriting writer reproduces the engine's own encoding, so a blob rewritten below
    // differs from it only where a value was nulled.
    EXPECT_EQ(TextBlob(before).bytes(), before);
    auto result = redact_dead_text_styles(store, nullptr);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    const Bytes after = *store.get(kTextKey);
    if (!c.redacted) {
      EXPECT_FALSE(result->has_value());
      EXPECT_EQ(after, before);
      continue;
    }
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ(**result, RedactedIds{dead_mark});
    // Only the dead mark's value changed.
    TextBlob expected(before);
    ASSERT_EQ(expected.columns.marks.size(), 2u);
    EXPECT_EQ(expected.columns.marks[1].value, ZorlValue("c"));
    expected.columns.marks[1].value = ZorlValue();
    EXPECT_EQ(after, expected.bytes());
    EXPECT_EQ(TextBlob(after).kept, TextBlob(before).kept);

    // A filter without the mark leaves it.
    KvWrapper filtered = KvWrapper::new_mem();
    filtered.insert(kTextKey, before);
    const RedactedIds other{ID{1, 0}};
    auto none = redact_dead_text_styles(filtered, &other);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    EXPECT_EQ(*filtered.get(kTextKey), before);
  }
}

// The overlay is redacted only for marks already dead at the trimmed start.
TEST(RedactDeadTextStyles, OverlayFollowsTheStartState) {
  auto doc = new_doc(1);
  type(*doc, 0, "hello world");
  mark(*doc, 6, 11, "comment", ZorlValue("c"));
  KvWrapper alive_at_start = store_of(*doc);
  erase(*doc, 6, 5);
  KvWrapper dead_at_start = store_of(*doc);
  type(*doc, 0, "x");

  KvWrapper overlay = store_of(*doc);
  const Bytes latest = *overlay.get(kTextKey);
  auto unchanged = redact_export_states(alive_at_start, &overlay);
  ASSERT_TRUE(unchanged.has_value());
  EXPECT_FALSE(*unchanged);
  EXPECT_EQ(*overlay.get(kTextKey), latest);

  auto changed = redact_export_states(dead_at_start, &overlay);
  ASSERT_TRUE(changed.has_value());
  EXPECT_TRUE(*changed);
  EXPECT_NE(*overlay.get(kTextKey), latest);
  EXPECT_EQ(TextBlob(*overlay.get(kTextKey)).columns.marks[0].value, ZorlValue());

  // Through an export: the start state section carries the null value, and the loaded text
  // shows no trace of the dead mark.
  auto copy = load(export_ok(*doc, shallow_at(doc->oplog_frontiers())));
  EXPECT_EQ(content(*copy), content(*doc));
}

TEST(RedactDeadTextStyles, MalformedTextStates) {
  auto doc = new_doc(1);
  type(*doc, 0, "hello");
  mark(*doc, 1, 3, "comment", ZorlValue("c"));
  const Bytes good = *store_of(*doc).get(kTextKey);

  struct Case {
    const char* name;
    std::function<void(TextBlob&)> damage;
    const char* text;
  };
  using Spans = std::vector<state::richtext_state::snapshot::EncodedSpan>;
  const auto drop_end = [](TextBlob& b) {
    Spans& spans = b.columns.spans;
    std::erase_if(spans, [](const auto& s) { return s.len == -1; });
  };
  const std::vector<Case> cases = {
      {"unclosed", drop_end, "unclosed style mark"},
      {"unused mark", [](TextBlob& b) { b.columns.marks.push_back(b.columns.marks[0]); },
       "unused style mark"},
      {"missing mark", [](TextBlob& b) { b.columns.marks.clear(); }, "missing style mark"},
      {"bad length", [](TextBlob& b) { b.columns.spans[0].len = -2; }, "invalid text span length"},
      {"unmatched end",
       [](TextBlob& b) {
         for (auto& s : b.columns.spans) {
           if (s.len == -1) s.counter += 7;
         }
       },
       "unmatched style end"},
  };
  for (const Case& c : cases) {
    TextBlob blob(good);
    c.damage(blob);
    KvWrapper store = KvWrapper::new_mem();
    store.insert(kTextKey, blob.bytes());
    auto result = redact_dead_text_styles(store, nullptr);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(
        encode_error_text(result.error()),
        std::string("Internal: Decode error: (Redact dead style values failed: ") + c.text + ")")
        << c.name;
  }
  // Every cut of a blob with a dead mark gives an answer or an error.
  erase(*doc, 1, 2);
  const Bytes dead = *store_of(*doc).get(kTextKey);
  for (std::size_t len = 1; len < dead.size(); ++len) {
    KvWrapper cut = KvWrapper::new_mem();
    cut.insert(kTextKey, dead.slice(0, len));
    (void)redact_dead_text_styles(cut, nullptr);
  }

  // A text value that is not UTF-8.
  std::vector<std::uint8_t> bad = good.to_vector();
  const auto header = state::container_wrapper::ContainerWrapper::decode_header(good.span());
  bad[header->len + 1] = 0xFF;
  KvWrapper store = KvWrapper::new_mem();
  store.insert(kTextKey, Bytes(bad));
  auto result = redact_dead_text_styles(store, nullptr);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(encode_error_text(result.error()),
            "Internal: Decode error: (Redact dead style values failed: invalid text value)");
}

}  // namespace
}  // namespace zorl_internal::encoding::shallow_snapshot
