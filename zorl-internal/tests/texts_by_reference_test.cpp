#include "zorl-internal/encoding/texts_by_reference.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "zorl-common/leb128.hpp"
#include "zorl-internal/encoding.hpp"
#include "zorl-internal/encoding/fast_snapshot.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/state/container_wrapper.hpp"
#include "zorl-internal/state/richtext_state/snapshot.hpp"
#include "zorl-internal/tests/printers.hpp"
#include "zorl-internal/tests/support/snapshot_reseal.hpp"
#include "zorl-internal/tests/test_support.hpp"
#include "zorl-internal/undo.hpp"
#include "zorl-internal/utils/kv_wrapper.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::encoding::texts_by_reference {
namespace {

namespace fast_snapshot = encoding::fast_snapshot;
namespace text_snapshot = state::richtext_state::snapshot;
using handler::TextHandler;
using handler::TextPositionKind;
using state::container_wrapper::ContainerWrapper;
using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::ZorlValue;
using Blob = std::vector<std::uint8_t>;

const ContainerID kSecondText = ContainerID::new_root("u", ContainerType::Text);

TextHandler text_of(zorl::ZorlDoc& doc, const ContainerID& id) {
  return *doc.get_text(id).get_if<TextHandler>();
}

Blob snapshot_of(zorl::ZorlDoc& doc) {
  auto blob = doc.export_(zorl::ExportMode{zorl::ExportMode::Snapshot{}});
  EXPECT_TRUE(blob.has_value());
  return blob.value_or(Blob{});
}

fast_snapshot::Snapshot sections_of(const Blob& blob) {
  auto read = fast_snapshot::_decode_snapshot_bytes(Bytes(blob).slice_from(kHeaderSize));
  EXPECT_TRUE(read.has_value());
  return read.value_or(fast_snapshot::Snapshot{});
}

Blob blob_of(const fast_snapshot::Snapshot& sections) {
  return fast_snapshot::encode_snapshot_blob(sections).value();
}

// The text blobs of a state section (or of a document's own state store), by container key.
std::vector<std::pair<Bytes, Bytes>> text_blobs(const utils::KvWrapper& kv) {
  std::vector<std::pair<Bytes, Bytes>> out;
  for (auto& [key, blob] : kv.scan_all_entries()) {
    auto header = ContainerWrapper::decode_header(blob.span());
    if (header && header->kind == ContainerType::Text) out.emplace_back(key, blob);
  }
  return out;
}

bool held_by_reference(const Bytes& blob) {
  auto header = ContainerWrapper::decode_header(blob.span());
  return header && text_snapshot::holds_text_by_reference(blob.span().subspan(header->len));
}

// What a reader compares: each text's string and delta, and the versions.
void expect_same_document(zorl::ZorlDoc& original, zorl::ZorlDoc& imported,
                          const std::string& what) {
  for (const ContainerID& id : {tests::kText, kSecondText}) {
    EXPECT_EQ(tests::ok(text_of(imported, id).to_string()),
              tests::ok(text_of(original, id).to_string()))
        << what;
    EXPECT_EQ(tests::ok(text_of(imported, id).get_richtext_value()),
              tests::ok(text_of(original, id).get_richtext_value()))
        << what;
  }
  EXPECT_EQ(imported.oplog_vv(), original.oplog_vv()) << what;
  EXPECT_EQ(imported.oplog_frontiers(), original.oplog_frontiers()) << what;
  EXPECT_EQ(imported.state_frontiers(), original.oplog_frontiers()) << what;
}

// Three peers edit two texts with characters of one to four UTF-8 bytes, marks and unmarks,
// deletions across each other's text and undo, exchanging updates now and then so that their
// edits interleave; every snapshot holds its texts by reference and reads back to the same
// document, and so does the snapshot of the imported document.
TEST(TextsByReference, RandomHistoriesReadBackToTheSameDocument) {
  // Runs long enough that the texts go by reference (see `text_by_reference`).
  const std::vector<std::string> pieces = {"the quiet river ",
                                           "héllo wörld ",
                                           "✓ checked ✓ ",
                                           "𝄞 music 𝄞 ",
                                           "😀 smile 😀 ",
                                           "straße\n",
                                           "\xd7\x90\xd7\x91\xd7\x92 abc "};
  std::size_t by_reference = 0;
  std::size_t snapshots = 0;
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    std::vector<std::shared_ptr<zorl::ZorlDoc>> docs;
    std::vector<std::unique_ptr<undo::UndoManager>> undos;
    for (zorl_common::PeerID peer = 1; peer <= 3; ++peer) {
      docs.push_back(tests::new_doc(peer * 1000 + seed));
      undos.push_back(std::make_unique<undo::UndoManager>(docs.back()));
    }
    version::Frontiers halfway;
    for (int step = 0; step < 160; ++step) {
      if (step == 80) halfway = docs[0]->oplog_frontiers();
      const std::size_t who = rng() % docs.size();
      zorl::ZorlDoc& doc = *docs[who];
      TextHandler text = text_of(doc, rng() % 4 == 0 ? kSecondText : tests::kText);
      const std::size_t len = tests::ok(text.len_unicode());
      const auto action = rng() % 12;
      if (action < 6 || len == 0) {
        ASSERT_TRUE(text.insert(rng() % (len + 1), pieces[rng() % pieces.size()],
                                TextPositionKind::UnicodeChars))
            << seed;
      } else if (action < 8) {
        const std::size_t at = rng() % len;
        ASSERT_TRUE(text.delete_(at, 1 + rng() % std::min<std::size_t>(len - at, 4),
                                 TextPositionKind::UnicodeChars))
            << seed;
      } else if (action < 10) {
        const std::size_t start = rng() % len;
        const std::size_t end = start + 1 + rng() % (len - start);
        const ZorlValue value = rng() % 3 == 0 ? ZorlValue() : ZorlValue(std::int64_t(rng() % 3));
        ASSERT_TRUE(text.mark(start, end, rng() % 2 == 0 ? "bold" : "link", value)) << seed;
      } else if (action == 10) {
        ASSERT_TRUE(undos[who]->undo()) << seed;
      } else {
        const std::size_t to = rng() % docs.size();
        ASSERT_TRUE(docs[to]->import_(
            *doc.export_(zorl::ExportMode{zorl::ExportMode::Updates{docs[to]->oplog_vv()}})))
            << seed;
      }
      doc.commit_then_renew();
    }
    for (const auto& doc : docs) {
      const Blob blob = snapshot_of(*doc);
      by_reference += sections_of(blob).texts_by_reference ? 1 : 0;
      ++snapshots;
      auto imported = tests::new_doc(77);
      ASSERT_TRUE(imported->import_(blob)) << seed;
      expect_same_document(*doc, *imported, "seed " + std::to_string(seed));
      auto again = tests::new_doc(78);
      ASSERT_TRUE(again->import_(snapshot_of(*imported))) << seed;
      expect_same_document(*doc, *again, "again, seed " + std::to_string(seed));
    }
    // A detached document writes its latest version all the same.
    auto latest = tests::new_doc(79);
    ASSERT_TRUE(latest->import_(snapshot_of(*docs[0])));
    ASSERT_TRUE(docs[0]->checkout(halfway)) << seed;
    auto from_detached = tests::new_doc(80);
    ASSERT_TRUE(from_detached->import_(snapshot_of(*docs[0]))) << seed;
    expect_same_document(*latest, *from_detached, "detached, seed " + std::to_string(seed));
  }
  EXPECT_GE(by_reference * 10, snapshots * 9);
}

// A snapshot as the reader before texts by reference wrote it (Zstandard stores, text state
// layout 1): two writers on "Hé𝄞llo wörld ✓" with a bold and a link mark, typing concurrently at
// the front and deleting across each other's text, merged to "¡H𝄞xo wöörld ✓".
constexpr std::string_view kLayoutOneSnapshot =
    "7a6f726c000000000000000000000000dc06d3480003070100005a4f524c0028b52ffd601e008d060022ce2c2f"
    "606b920e30140481ba0a08d3556532a6284164de9f478f0d870a82007015417911c578766d6cbb0efbff09d944"
    "ca141f27ec1bdf1a03eb66735f60cc40dcc8250bb17bd828793afa5fa7af47ca1a763ed98fc01a70458b41c883"
    "3b7b4b33360a0ba2360e703ed5058687e542653e15850543511a9d8c0f8eca81a0a281b3189905671de88f3727"
    "d30d4d431380e49302d611c8518f0a6b28311141dd85c23c1c7497c7f6cdd99e1f49be4881dbac09ad5c390a00"
    "a621867e27caa4c49bd4ec8192bd1232c6cdb15b11603c8023b14e3b1801000000050000000c00000000000000"
    "0005000000000202007676b519ffa6e40000009d0000005a4f524c0001052800030082017402010016c2a148f0"
    "9d849e786f2077c3b6c3b6726c6420e29c930206000000000000000500000000000000010d050503000216000e"
    "190034030444162a0501070105010503201f16000712220213230304000204626f6c64046c696e6b0203000101"
    "8403010403782e79800000030002003e6860e60100000005000000020066720003008201745c4b7b9783000000"
    "00000000";

Blob from_hex(std::string_view hex) {
  Blob out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Two writers: "Hé𝄞llo wörld ✓" typed by one, a bold and a link mark, the other typing
// concurrently at the front and deleting across both, then merged.
std::shared_ptr<zorl::ZorlDoc> two_writers_doc() {
  auto a = tests::new_doc(5);
  tests::type(*a, 0, "Hé𝄞llo wörld ✓");
  EXPECT_TRUE(tests::text(*a).mark(0, 5, "bold", ZorlValue(true)));
  a->commit_then_renew();
  auto b = tests::new_doc(6);
  EXPECT_TRUE(b->import_(*a->export_(zorl::ExportMode{zorl::ExportMode::Snapshot{}})));
  tests::type(*b, 0, "¡");
  EXPECT_TRUE(tests::text(*b).delete_(4, 2, handler::TextPositionKind::UnicodeChars));
  b->commit_then_renew();
  tests::type(*a, 9, "ö");
  EXPECT_TRUE(tests::text(*a).mark(7, 12, "link", ZorlValue("x.y")));
  EXPECT_TRUE(tests::text(*a).delete_(1, 1, handler::TextPositionKind::UnicodeChars));
  a->commit_then_renew();
  EXPECT_TRUE(a->import_(*b->export_(zorl::ExportMode{zorl::ExportMode::Updates{}})));
  tests::type(*a, 3, "x");
  a->commit_then_renew();
  return a;
}

TEST(TextsByReference, SnapshotsOfTheLayoutBeforeStillImport) {
  const auto original = two_writers_doc();
  ASSERT_EQ(tests::ok(tests::text(*original).to_string()), "¡H𝄞xo wöörld ✓");
  const Blob old_blob = from_hex(kLayoutOneSnapshot);
  EXPECT_FALSE(sections_of(old_blob).texts_by_reference);
  auto doc = tests::new_doc(9);
  ASSERT_TRUE(doc->import_(old_blob));
  expect_same_document(*original, *doc, "layout 1");

  // Typed on and written again, the text goes by reference and reads back the same.
  tests::type(*doc, 14, ", typed on at the end of the text in one long run, as a writer does");
  doc->commit_then_renew();
  const Blob again = snapshot_of(*doc);
  EXPECT_TRUE(sections_of(again).texts_by_reference);
  auto reader = tests::new_doc(10);
  ASSERT_TRUE(reader->import_(again));
  expect_same_document(*doc, *reader, "by reference");
}

// A run long enough for a text to go by reference.
constexpr std::string_view kTail = "0123456789012345678901234567890";

// Peer 1 types "abc" into the text (ops 0 to 2), deletes "b" (op 3), marks "a" bold (ops 4 and
// 5), types "xyz" into the second text (ops 6 to 8), then `kTail` at the end of each.
std::shared_ptr<zorl::ZorlDoc> small_doc() {
  auto doc = tests::new_doc(1);
  tests::type(*doc, 0, "abc");
  EXPECT_TRUE(tests::text(*doc).delete_(1, 1, TextPositionKind::UnicodeChars));
  EXPECT_TRUE(tests::text(*doc).mark(0, 1, "bold", ZorlValue(true)));
  EXPECT_TRUE(text_of(*doc, kSecondText).insert(0, "xyz", TextPositionKind::UnicodeChars));
  tests::type(*doc, 2, kTail);
  EXPECT_TRUE(text_of(*doc, kSecondText).insert(3, kTail, TextPositionKind::UnicodeChars));
  doc->commit_then_renew();
  return doc;
}

const std::string kSmallText = "ac" + std::string(kTail);
const std::string kSecondSmallText = "xyz" + std::string(kTail);

// `blob`'s header, then a text by reference with the given peer table and text spans (no
// marks), its layout number set to `layout`.
Bytes reference_blob(const Bytes& blob, const std::vector<zorl_common::PeerID>& peers,
                     const std::vector<text_snapshot::EncodedSpan>& spans,
                     std::uint8_t layout = 2) {
  const auto header = ContainerWrapper::decode_header(blob.span()).value();
  Blob out(blob.span().begin(), blob.span().begin() + header.len);
  out.insert(out.end(), {0x01, 0xFF});
  state::encode_peer_table(out, peers);
  Blob rest;
  text_snapshot::write_encoded_text({spans, {}, {}}, rest);
  rest[0] = layout;
  out.insert(out.end(), rest.begin(), rest.end());
  return Bytes(std::move(out));
}

// `sections` with the text's blob replaced.
Blob with_text_blob(fast_snapshot::Snapshot sections, const Bytes& blob) {
  const auto kv = utils::KvWrapper::new_mem();
  EXPECT_TRUE(kv.import_all(*sections.state_bytes));
  kv.insert(tests::kText.to_bytes(), blob);
  sections.state_bytes = kv.export_all();
  return blob_of(sections);
}

TEST(TextsByReference, OnlyAFullSnapshotHoldsThem) {
  const auto doc = small_doc();
  const Blob blob = snapshot_of(*doc);
  const auto sections = sections_of(blob);
  EXPECT_TRUE(sections.texts_by_reference);
  const auto section = utils::KvWrapper::new_mem();
  ASSERT_TRUE(section.import_all(*sections.state_bytes));
  const auto in_section = text_blobs(section);
  ASSERT_EQ(in_section.size(), 2u);
  for (const auto& [key, text] : in_section) EXPECT_TRUE(held_by_reference(text));

  // The document's own store, and a snapshot read back, keep every text whole.
  auto imported = tests::new_doc(2);
  ASSERT_TRUE(imported->import_(blob));
  for (const auto& d : {doc, imported}) {
    for (const auto& [key, text] : text_blobs(d->state().lock()->store.inner().kv())) {
      EXPECT_FALSE(held_by_reference(text));
    }
  }

  // Trimmed and state-only snapshots carry no change log that could answer for a text.
  for (const zorl::ExportMode& mode :
       {zorl::ExportMode{zorl::ExportMode::ShallowSnapshot{doc->oplog_frontiers()}},
        zorl::ExportMode{zorl::ExportMode::StateOnly{}}}) {
    const auto trimmed = sections_of(*doc->export_(mode));
    EXPECT_FALSE(trimmed.texts_by_reference);
    std::vector<Bytes> parts = {trimmed.shallow_root_bytes};
    if (trimmed.state_bytes) parts.push_back(*trimmed.state_bytes);
    for (const Bytes& part : parts) {
      const auto kv = utils::KvWrapper::new_mem();
      ASSERT_TRUE(kv.import_all(part));
      for (const auto& [key, text] : text_blobs(kv)) EXPECT_FALSE(held_by_reference(text));
    }
    auto reader = tests::new_doc(3);
    ASSERT_TRUE(reader->import_(*doc->export_(mode)));
    EXPECT_EQ(tests::ok(tests::text(*reader).to_string()), kSmallText);
  }

  // An empty text is written whole: it holds nothing to refer to.
  EXPECT_FALSE(text_snapshot::text_by_reference(std::vector<std::uint8_t>{0x00, 0x00, 0x01}));

  // So is a text of one-character runs, typed backwards: rebuilding it would cost the loader a
  // lookup per character.
  auto backwards = tests::new_doc(4);
  for (char c : std::string("abcdefghijklmnopqrstuvwxyz")) tests::type(*backwards, 0, {&c, 1});
  backwards->commit_then_renew();
  const Blob backwards_blob = snapshot_of(*backwards);
  EXPECT_FALSE(sections_of(backwards_blob).texts_by_reference);
  auto backwards_reader = tests::new_doc(5);
  ASSERT_TRUE(backwards_reader->import_(backwards_blob));
  EXPECT_EQ(tests::ok(tests::text(*backwards_reader).to_string()), "zyxwvutsrqponmlkjihgfedcba");
}

// The form a reader before texts by reference cannot read: it refuses the text's value part and
// its state part, and the body's closing byte; merged into a document, only the change log counts.
TEST(TextsByReference, OlderReadersRefuseTheForm) {
  const auto doc = small_doc();
  const Blob blob = snapshot_of(*doc);
  const auto sections = sections_of(blob);
  const auto section = utils::KvWrapper::new_mem();
  ASSERT_TRUE(section.import_all(*sections.state_bytes));
  const Bytes text = *section.get(tests::kText.to_bytes());

  auto wrapper = ContainerWrapper::try_new_from_bytes(text).value();
  const auto idx = doc->arena().id_to_idx(tests::kText).value();
  auto value = wrapper.try_get_value(idx, 0);
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error(), ZorlError(ZorlError::DecodeError{"Decode list value failed"}));
  const auto header = ContainerWrapper::decode_header(text.span()).value();
  auto state = state::richtext_state::RichtextState::decode_snapshot_fast(
      idx, ZorlValue("ac"), text.span().subspan(header.len + 2), {});
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), ZorlError(ZorlError::DecodeError{
                               "Decode richtext state failed: invalid spans: record has 2 fields, "
                               "expected at least 3"}));

  // The body is the three sections and one "R"; anything else after them is refused.
  Blob body = fast_snapshot::encode_snapshot_blob(sections).value();
  ASSERT_EQ(body.back(), fast_snapshot::kTextsByReferenceMark);
  for (const Blob& tail : {Blob{'R', 'R'}, Blob{'E'}, Blob{0}}) {
    Blob other(body.begin() + kHeaderSize, body.end() - 1);
    other.insert(other.end(), tail.begin(), tail.end());
    auto read = fast_snapshot::_decode_snapshot_bytes(Bytes(other));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(),
              ZorlError(ZorlError::DecodeError{"decode_snapshot: trailing bytes after snapshot"}));
  }

  // Merged into a document with a history of its own, the snapshot gives its changes.
  auto other = tests::new_doc(2);
  tests::type(*other, 0, "!");
  other->commit_then_renew();
  ASSERT_TRUE(other->import_(blob));
  EXPECT_EQ(tests::ok(text_of(*other, kSecondText).to_string()), kSecondSmallText);
  EXPECT_EQ(tests::ok(tests::text(*other).to_string()).size(), 1 + kSmallText.size());
}

TEST(TextsByReference, ReferencesTheChangeLogCannotAnswerAreRefusedWithNothingKept) {
  const auto doc = small_doc();
  const Blob good = snapshot_of(*doc);
  const auto sections = sections_of(good);
  const auto section = utils::KvWrapper::new_mem();
  ASSERT_TRUE(section.import_all(*sections.state_bytes));
  const Bytes text = *section.get(tests::kText.to_bytes());
  using Span = text_snapshot::EncodedSpan;
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const std::string kAbsent = "text span names characters the history does not hold";

  struct Case {
    const char* name;
    std::vector<zorl_common::PeerID> peers;
    std::vector<Span> spans;
    std::string error;  // after "Decode richtext state failed: "; empty when it reads
    std::uint8_t layout = 2;
  };
  const std::vector<Case> cases = {
      {"the text as stored", {1}, {{0, 0, 0, 1}, {0, 2, 0, 1}}, ""},
      {"a deleted character", {1}, {{0, 0, 0, 2}}, ""},
      {"ops past the history", {1}, {{0, 100, 0, 1}}, kAbsent},
      {"an insert cut short", {1}, {{0, 2, 0, 3}}, kAbsent},
      {"a deletion", {1}, {{0, 3, 0, 1}}, kAbsent},
      {"a mark", {1}, {{0, 4, 0, 1}}, kAbsent},
      {"another text's insert", {1}, {{0, 6, 0, 1}}, kAbsent},
      {"a peer without history", {1, 99}, {{1, 0, 0, 1}}, kAbsent},
      {"a peer index past the table", {1}, {{1, 0, 0, 1}}, "peer index out of range"},
      {"a negative counter", {1}, {{0, -1, 0, 1}}, "negative counter"},
      {"a counter overflowing", {1}, {{0, kMax, 0, 2}}, "text span counter overflow"},
      {"a run named twice",
       {1},
       {{0, 9, 0, 31}, {0, 9, 0, 31}},
       "text span names characters twice"},
      {"layout 1 behind the reference value",
       {1},
       {{0, 0, 0, 1}},
       "text by reference in another layout",
       1},
  };
  for (const Case& c : cases) {
    auto target = tests::new_doc(5);
    auto imported =
        target->import_(with_text_blob(sections, reference_blob(text, c.peers, c.spans, c.layout)));
    if (c.error.empty()) {
      ASSERT_TRUE(imported) << c.name << ": " << imported.error().message();
      continue;
    }
    ASSERT_FALSE(imported) << c.name;
    EXPECT_EQ(imported.error(),
              ZorlError(ZorlError::DecodeError{"Decode richtext state failed: " + c.error}))
        << c.name;
    EXPECT_TRUE(target->oplog_vv().empty()) << c.name;
    ASSERT_TRUE(target->import_(good)) << c.name;
    EXPECT_EQ(tests::ok(tests::text(*target).to_string()), kSmallText) << c.name;
  }

  // The stored spans give back the text; a span over the deleted "b" gives it back too, since
  // the change log keeps every character typed.
  auto target = tests::new_doc(5);
  ASSERT_TRUE(target->import_(with_text_blob(sections, reference_blob(text, {1}, {{0, 0, 0, 3}}))));
  EXPECT_EQ(tests::ok(tests::text(*target).to_string()), "abc");

  // The "R" needs the whole history and a state to answer for.
  for (bool with_state : {false, true}) {
    auto shallow = sections_of(
        *doc->export_(zorl::ExportMode{zorl::ExportMode::ShallowSnapshot{doc->oplog_frontiers()}}));
    shallow.texts_by_reference = true;
    if (!with_state) {
      shallow = sections;
      shallow.state_bytes.reset();
    }
    auto reader = tests::new_doc(6);
    auto refused = reader->import_(blob_of(shallow));
    ASSERT_FALSE(refused) << with_state;
    EXPECT_EQ(refused.error(), ZorlError(ZorlError::DecodeError{
                                   "decode_snapshot: texts by reference need the whole history "
                                   "and its state"}));
    EXPECT_TRUE(reader->oplog_vv().empty());
  }

  // Without its "R" (cut off, the blob re-sealed) the same state is refused, rather than loaded
  // to fail at the first read of its text.
  Blob unmarked = good;
  ASSERT_EQ(unmarked.back(), fast_snapshot::kTextsByReferenceMark);
  unmarked.pop_back();
  testing::reseal_blob(unmarked);
  auto reader = tests::new_doc(6);
  auto refused = reader->import_(unmarked);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ZorlError(ZorlError::DecodeError{
                                 "decode_snapshot: a text held by reference in a snapshot not "
                                 "marked to hold texts by reference"}));
  EXPECT_TRUE(reader->oplog_vv().empty());
}

// Spans that go back and forth through one long insert of multi-byte characters (each
// character named once, alternately from its second half and its first) read back right, and
// without rescanning the insert from its start for every span: read that way, 200,000
// characters took seconds.
TEST(TextsByReference, SpansGoingBackThroughALongInsertReadBackRight) {
  constexpr std::string_view kChars[] = {"\u00e9", "\u0436", "\u20ac", "\U0001D11E"};
  constexpr std::int32_t kLen = 200'000;
  std::string typed;
  for (std::int32_t i = 0; i < kLen; ++i) typed += kChars[i % 4];
  auto doc = tests::new_doc(1);
  tests::type(*doc, 0, typed);
  doc->commit_then_renew();
  const auto sections = sections_of(snapshot_of(*doc));
  const auto section = utils::KvWrapper::new_mem();
  ASSERT_TRUE(section.import_all(*sections.state_bytes));
  const Bytes text = *section.get(tests::kText.to_bytes());

  std::vector<text_snapshot::EncodedSpan> spans;
  std::string expected;
  for (std::int32_t i = 0; i < kLen / 2; ++i) {
    for (const std::int32_t at : {kLen / 2 + i, i}) {
      spans.push_back({0, at, 0, 1});
      expected += kChars[at % 4];
    }
  }
  auto target = tests::new_doc(5);
  ASSERT_TRUE(target->import_(with_text_blob(sections, reference_blob(text, {1}, spans))));
  EXPECT_TRUE(tests::ok(tests::text(*target).to_string()) == expected);
}

// A text written out whole that does not match the history (here "zq..." over runs that typed
// "ac...") loads as it says, and the snapshots of that document keep it whole, so they load too;
// the texts that do match go by reference again.
TEST(TextsByReference, TextsFromOutsideAreCheckedBeforeTheyGoByReference) {
  const auto doc = small_doc();
  (void)snapshot_of(*doc);  // writes the document's own store
  const auto stored = doc->state().lock()->store.inner().kv().get(tests::kText.to_bytes());
  ASSERT_TRUE(stored.has_value());
  const Bytes whole = *stored;
  Blob altered(whole.span().begin(), whole.span().end());
  const auto header = ContainerWrapper::decode_header(whole.span()).value();
  ASSERT_EQ(altered[header.len], kSmallText.size());
  altered[header.len + 1] = 'z';
  altered[header.len + 2] = 'q';
  const std::string altered_text = "zq" + std::string(kTail);
  const Bytes second = *doc->state().lock()->store.inner().kv().get(kSecondText.to_bytes());
  for (bool marked : {false, true}) {
    // Without the "R" every text is whole, as the writer before texts by reference wrote them.
    auto sections = sections_of(snapshot_of(*doc));
    sections.texts_by_reference = marked;
    if (!marked) {
      const auto kv = utils::KvWrapper::new_mem();
      EXPECT_TRUE(kv.import_all(*sections.state_bytes));
      kv.insert(kSecondText.to_bytes(), second);
      sections.state_bytes = kv.export_all();
    }
    auto target = tests::new_doc(4);
    ASSERT_TRUE(target->import_(with_text_blob(sections, Bytes(altered)))) << marked;
    EXPECT_EQ(tests::ok(tests::text(*target).to_string()), altered_text);

    const Blob again = snapshot_of(*target);
    const auto written = utils::KvWrapper::new_mem();
    ASSERT_TRUE(written.import_all(*sections_of(again).state_bytes));
    EXPECT_FALSE(held_by_reference(*written.get(tests::kText.to_bytes())));
    EXPECT_TRUE(held_by_reference(*written.get(kSecondText.to_bytes())));
    auto reader = tests::new_doc(5);
    ASSERT_TRUE(reader->import_(again)) << marked;
    EXPECT_EQ(tests::ok(tests::text(*reader).to_string()), altered_text);
    EXPECT_EQ(tests::ok(text_of(*reader, kSecondText).to_string()), kSecondSmallText);
  }
}

// Every byte of a text held by reference flipped, and the blob cut at every length: the import
// reads or refuses; a refusal keeps nothing, and what reads answers every read.
TEST(TextsByReference, DamagedReferencesNeverStopTheProgram) {
  const auto doc = small_doc();
  tests::type(*doc, 1, "é𝄞");
  doc->commit_then_renew();
  const auto sections = sections_of(snapshot_of(*doc));
  const auto section = utils::KvWrapper::new_mem();
  ASSERT_TRUE(section.import_all(*sections.state_bytes));
  const Bytes text = *section.get(tests::kText.to_bytes());
  ASSERT_TRUE(held_by_reference(text));
  const auto check = [&](const Bytes& damaged, const std::string& what) {
    auto target = tests::new_doc(5);
    if (target->import_(with_text_blob(sections, damaged))) {
      (void)tests::text(*target).to_string();
      (void)tests::text(*target).get_richtext_value();
      (void)tests::text(*target).insert(0, "q", TextPositionKind::UnicodeChars);
    } else {
      EXPECT_TRUE(target->oplog_vv().empty()) << what;
    }
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
      Blob damaged(text.span().begin(), text.span().end());
      damaged[i] ^= flip;
      check(Bytes(std::move(damaged)), "flip " + std::to_string(i));
    }
    check(text.slice(0, i), "cut " + std::to_string(i));
  }
}

}  // namespace
}  // namespace zorl_internal::encoding::texts_by_reference
