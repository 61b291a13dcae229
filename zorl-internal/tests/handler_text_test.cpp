/*
 * Checks how a text handler counts positions, edits, marks, deltas, cursors and events, both on a
 * text held by a document and on a detached one with its own state. `TextDoc` opens a document
 * with a text; a test edits through the handler, then compares what it reads back with the op
 * counter, the ops and the event hints of the open transaction. A refused edit is expected to
 * leave both text and counter as they were. Commits replace the open transaction, so its ops and
 * hints must be read before one. Two randomised tests compare the handler with simple models
 * computed on the side.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "zorl-common/utf.hpp"
#include "zorl-internal/container/richtext/richtext_state.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/handler/text.hpp"
#include "zorl-internal/state.hpp"
#include "zorl-internal/tests/test_support.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::handler {
namespace {

// On a text without marks, events and entities count as Unicode characters do. A mark adds two
// anchors, which the live state counts as entities but which event positions skip.
constexpr auto kUtf8 = TextPositionKind::Utf8Bytes;
constexpr auto kUnicode = TextPositionKind::UnicodeChars;
constexpr auto kUtf16 = TextPositionKind::Utf16Units;
constexpr auto kEvent = TextPositionKind::EventIndex;
constexpr auto kEntity = TextPositionKind::EntityIndex;

// "a", "é" (2 bytes) and "😀" (4 bytes, a surrogate pair): 7 bytes, 4 UTF-16 units, 3 scalars.
const std::string kText = "a\xC3\xA9\xF0\x9F\x98\x80";

// For `ToUnicode`, `pos` is counted in `kind` and `expected` in scalars; `FromUnicode` reads the
// same fields the other way round. An empty `expected` means the position lies past the end.
struct Case {
  std::size_t pos;
  TextPositionKind kind;
  std::optional<std::size_t> expected;
};

TEST(TextPositions, ToUnicode) {
  // Character starts are at bytes 0, 1 and 3, and the text ends at byte 7. So byte 6 lies in the
  // emoji and falls back to its index 2, 7 is the valid end, and 8 has no answer.
  const std::vector<Case> cases = {
      {1, kUtf8, 1},
      {2, kUtf8, 1},  // inside "é": that character
      {3, kUtf8, 2},
      {6, kUtf8, 2},
      {7, kUtf8, 3},
      {8, kUtf8, std::nullopt},
      {1, kUtf16, 1},
      {3, kUtf16, 2},  // between the halves of the pair
      {4, kUtf16, 3},
      {5, kUtf16, std::nullopt},
      {3, kUnicode, 3},
      {4, kUnicode, std::nullopt},
      {2, kEvent, 2},
      {3, kEntity, 3},
      {4, kEntity, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_pos_to_unicode(kText, c.pos, c.kind), c.expected)
        << "pos " << c.pos << " kind " << static_cast<int>(c.kind);
  }
}

TEST(TextPositions, FromUnicode) {
  // Scalar 2 comes after 1 + 2 = 3 bytes but only 2 UTF-16 units; scalar 3 comes after 7 bytes and
  // 4 units, as the emoji counts double in UTF-16. Scalar 4 is past the end, so it has no
  // counterpart.
  const std::vector<Case> cases = {
      {1, kUtf8, 1},
      {2, kUtf8, 3},
      {3, kUtf8, 7},
      {4, kUtf8, std::nullopt},
      {2, kUtf16, 2},
      {3, kUtf16, 4},
      {4, kUtf16, std::nullopt},
      {3, kUnicode, 3},
      {4, kEvent, std::nullopt},
      {2, kEntity, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unicode_to_text_pos(kText, c.pos, c.kind), c.expected)
        << "pos " << c.pos << " kind " << static_cast<int>(c.kind);
  }
}

TEST(TextPositions, ZeroIsZeroForEveryKindAndText) {
  // Position 0 is a valid end even for the empty string, where position 1 is already out of range.
  for (const std::string& text : {kText, std::string()}) {
    for (auto kind : {kUtf8, kUnicode, kUtf16, kEvent, kEntity}) {
      EXPECT_EQ(text_pos_to_unicode(text, 0, kind), 0u);
      EXPECT_EQ(unicode_to_text_pos(text, 0, kind), 0u);
    }
  }
  EXPECT_EQ(text_pos_to_unicode("", 1, kUtf8), std::nullopt);
}

TEST(TextPositions, CheckedDeltaIndexEnd) {
  EXPECT_EQ(checked_delta_index_end(3, 4), 7u);
  const std::size_t max = std::numeric_limits<std::size_t>::max();
  // (max - 1) + 2 does not fit, so the error reports the end as the largest value instead of a
  // wrapped 0, and gives the second argument as `len`.
  auto overflow = checked_delta_index_end(max - 1, 2);
  ASSERT_FALSE(overflow.has_value());
  const auto* bound = overflow.error().get_if<ZorlError::OutOfBound>();
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ(bound->pos, max);
  EXPECT_EQ(bound->len, 2u);
  // The reported place is that of the caller, here this file, so the location is taken at the call
  // and not inside the helper.
  EXPECT_TRUE(bound->info.starts_with("Position: handler_text_test.cpp:")) << bound->info;
}

TEST(DetachedText, EmptyTextReadsAsEmptyString) {
  const TextHandler text = TextHandler::new_detached();
  EXPECT_FALSE(text.is_attached());
  EXPECT_EQ(text.get_value(), ZorlValue(""));
  // A detached text has no id of its own: the id is derived from the container type alone.
  EXPECT_EQ(text.id(), detached_id(ContainerType::Text));
}

// ---- the handler on texts ----

using container::list::list_op::InnerListOp;
using zorl_common::ZorlMap;
using Delta = std::vector<TextDelta>;

using tests::ok;

// Expects `result` to fail with the error kind `E` and returns a copy of it. A mismatch is
// recorded and answered with a default `E`, so callers can go on to read its fields without
// checking a pointer first.
template <typename E, typename T>
E fails_with(const std::expected<T, ZorlError>& result) {
  EXPECT_FALSE(result.has_value());
  if (result.has_value()) return E{};
  const E* error = result.error().template get_if<E>();
  EXPECT_NE(error, nullptr) << result.error().message();
  return error != nullptr ? *error : E{};
}

// No attributes and an empty attribute map are different values here, so an expected plain run
// must leave them out.
TextDelta ins(std::string text, std::optional<ZorlMap> attributes = std::nullopt) {
  return {TextDelta::Insert{std::move(text), std::move(attributes)}};
}
TextDelta retain(std::size_t n, std::optional<ZorlMap> attributes = std::nullopt) {
  return {TextDelta::Retain{n, std::move(attributes)}};
}
TextDelta del(std::size_t n) { return {TextDelta::Delete{n}}; }
// Passing a null value gives the delta that takes bold away, as in `bold(ZorlValue())`.
ZorlMap bold(ZorlValue value = ZorlValue(true)) { return ZorlMap{{"bold", std::move(value)}}; }

}  // namespace

// Found by GoogleTest next to TextDelta.
void PrintTo(const TextDelta& item, std::ostream* out) {
  // A missing map prints nothing while a present one is printed, so a failure message shows which
  // of the two a delta held.
  auto attributes = [](const std::optional<ZorlMap>& map) {
    return map ? fmt::format(" {:?}", ZorlValue(*map)) : std::string();
  };
  if (const auto* insert = std::get_if<TextDelta::Insert>(&item.v)) {
    *out << "insert \"" << insert->insert << '"' << attributes(insert->attributes);
  } else if (const auto* kept = std::get_if<TextDelta::Retain>(&item.v)) {
    *out << "retain " << kept->retain << attributes(kept->attributes);
  } else {
    *out << "delete " << std::get<TextDelta::Delete>(item.v).count;
  }
}

namespace {

// A document with auto-commit on and its root text "t".
struct TextDoc : tests::EditingDoc {
  // The base class is built first, so `doc` exists when this is initialised. The text is a root
  // container, which needs no parent to be inserted into.
  TextHandler text =
      *doc->get_text(ContainerID::new_root("t", ContainerType::Text)).get_if<TextHandler>();
  // The tests read the hints, which are kept only while someone listens.
  zorl::Subscription listening = tests::listen_idly(*doc);

  // The ops of the open transaction.
  std::vector<op::Op> ops() {
    // The slot must hold an open transaction. The ops are copied, so the result keeps its contents
    // when later edits add more.
    const auto& local = (*doc->txn().lock())->local_ops();
    return {local.begin(), local.end()};
  }
  // The last event hint of the open transaction for the text.
  txn::EventHint last_hint() {
    // Needs an edit of this text since the last commit, as there must be a last hint to return.
    // Neighbouring edits can merge, so one hint may stand for several ops.
    return (*doc->txn().lock())->event_hints().at(text.inner().attached()->idx).back();
  }
  // The text's live state, built if it was not.
  const container::richtext::richtext_state::RichtextState& live() {
    // Calling this has a side effect: `built()` is true afterwards. A test that checks whether
    // reads leave the text unbuilt must not call it before that check.
    auto state = doc->state().lock();
    auto* text_state = (*state->store.get_or_create_mut(text.inner().attached()->idx))
                           ->get_if<state::richtext_state::RichtextState>();
    return text_state->live();
  }
  bool built() {
    // Looks up what is already loaded instead of using `get_or_create_mut`, so that asking does
    // not bring a state into being. The answer is false both for a text that is not loaded and for
    // one that is loaded but unbuilt.
    auto state = doc->state().lock();
    auto* wrapper = state->store.inner().get_loaded(text.inner().attached()->idx);
    return wrapper != nullptr && wrapper->state() != nullptr &&
           wrapper->state()->get_if<state::richtext_state::RichtextState>()->is_built();
  }
};

// The same reads answer alike on an attached text and on a detached one.
TEST(TextHandler, LengthsBoundariesConversionsAndSlicesInEveryUnit) {
  TextDoc d;
  const TextHandler detached = TextHandler::new_detached();
  // Both handlers run through the same body, which ends with the text it started from, "a€b".
  for (const TextHandler& text : {d.text, detached}) {
    SCOPED_TRACE(text.is_attached() ? "attached" : "detached");
    ok(text.insert(0,
                   "a\xE2\x82\xAC"
                   "b",
                   kUnicode));  // "a€b": € is 3 bytes, 1 UTF-16 unit
    EXPECT_EQ(ok(text.len_utf8()), 5u);
    EXPECT_EQ(ok(text.len_utf16()), 3u);
    EXPECT_EQ(ok(text.len_unicode()), 3u);
    EXPECT_EQ(ok(text.len(kEvent)), 3u);

    EXPECT_EQ(
        fails_with<ZorlError::UTF8InUnicodeCodePoint>(text.validate_text_boundary(2, kUtf8)).pos,
        2u);
    // Bytes 0, 1, 4 and 5 are character edges. Byte 6 is past the end and still accepted: the
    // check looks for a split character and leaves the length to others.
    for (std::size_t pos : {0, 1, 4, 5, 6}) ok(text.validate_text_boundary(pos, kUtf8));
    ok(text.validate_text_boundary(2, kUtf16));

    struct Conversion {
      std::size_t index;
      TextPositionKind from, to;
      std::optional<std::size_t> expected;
    };
    // In bytes, "a" is at 0, "€" at 1 to 3 and "b" at 4, so byte 4 is scalar 2 and the end, scalar
    // 3, is byte 5. Entity positions are not converted in either direction, and a position past
    // the end gives nothing unless the kinds are equal.
    const std::vector<Conversion> conversions = {
        {99, kUtf8, kUtf8, 99},  // equal kinds: unchecked
        {1, kUnicode, kEntity, std::nullopt},
        {1, kEntity, kUnicode, std::nullopt},
        {4, kUtf8, kUnicode, 2},
        {2, kUnicode, kUtf8, 4},
        {3, kEvent, kUtf16, 3},
        {3, kUnicode, kUtf8, 5},
        {4, kUnicode, kUtf8, std::nullopt},
        {6, kUtf8, kUnicode, std::nullopt},
    };
    for (const Conversion& c : conversions) {
      EXPECT_EQ(text.convert_pos(c.index, c.from, c.to), c.expected)
          << c.index << " from " << static_cast<int>(c.from) << " to " << static_cast<int>(c.to);
    }

    // A reversed range has its own error, which carries both ends as they were given.
    const auto reversed =
        fails_with<ZorlError::EndIndexLessThanStartIndex>(text.slice(3, 1, kUnicode));
    EXPECT_EQ(reversed.start, 3u);
    EXPECT_EQ(reversed.end, 1u);
    EXPECT_EQ(ok(text.slice(2, 2, kUnicode)), "");
    // An empty range is answered before the bounds are checked, so 9 to 9 gives an empty string on
    // a text of length 3.
    EXPECT_EQ(ok(text.slice(9, 9, kUnicode)), "");
    // The error names the end of the range and the length, both in the unit of the call.
    const auto past = fails_with<ZorlError::OutOfBound>(text.slice(0, 4, kUnicode));
    EXPECT_EQ(past.pos, 4u);
    EXPECT_EQ(past.len, 3u);
    // The same character is 1 to 2 in scalars and 1 to 4 in bytes, while "b" is unit 2 to 3 in
    // UTF-16.
    EXPECT_EQ(ok(text.slice(1, 2, kUnicode)), "\xE2\x82\xAC");
    EXPECT_EQ(ok(text.slice(1, 4, kUtf8)), "\xE2\x82\xAC");
    EXPECT_EQ(ok(text.slice(2, 3, kUtf16)), "b");

    // An insert inside a character is refused and changes nothing.
    EXPECT_EQ(fails_with<ZorlError::UTF8InUnicodeCodePoint>(text.insert(2, "x", kUtf8)).pos, 2u);
    // The start at 0 is fine here. It is the end, byte 2, that falls inside "€", so both ends of a
    // deletion have to be checked.
    fails_with<ZorlError::UTF8InUnicodeCodePoint>(text.delete_(0, 2, kUtf8));
    EXPECT_EQ(ok(text.to_string()),
              "a\xE2\x82\xAC"
              "b");

    // A character outside the Basic Multilingual Plane takes two UTF-16 units.
    ok(text.insert(3, "\xF0\x9F\x98\x80", kUnicode));
    EXPECT_EQ(ok(text.len_utf16()), 5u);
    EXPECT_EQ(
        fails_with<ZorlError::UTF16InUnicodeCodePoint>(text.validate_text_boundary(4, kUtf16)).pos,
        4u);
    ok(text.validate_text_boundary(5, kUtf16));
    ok(text.delete_(3, 2, kUtf16));
    EXPECT_EQ(ok(text.to_string()),
              "a\xE2\x82\xAC"
              "b");
  }
}

TEST(TextHandler, DetachedTextEditsItsOwnState) {
  const TextHandler text = TextHandler::new_detached();
  for (auto kind : {kUtf8, kUnicode, kUtf16, kEvent, kEntity}) EXPECT_EQ(ok(text.len(kind)), 0u);
  EXPECT_EQ(ok(text.to_string()), "");
  EXPECT_EQ(ok(text.get_delta()), Delta{});
  // An empty detached text has no cursor at all, whereas an empty attached one answers with a side
  // and no op id.
  EXPECT_EQ(ok(text.get_cursor_internal(0, cursor::CursorSide::Middle, false)), std::nullopt);

  // The text goes from "held" to "he_ld", five characters, so an empty insert at 5 is allowed and
  // an insert at 6 is out of bounds. Removing the first character leaves "e_ld".
  ok(text.insert(0, "held", kUnicode));
  ok(text.insert(2, "_", kUnicode));
  ok(text.insert(5, "", kUnicode));
  EXPECT_EQ(fails_with<ZorlError::OutOfBound>(text.insert(6, "x", kUnicode)).pos, 6u);
  ok(text.delete_(0, 1, kUnicode));
  // A deletion of length 0 does nothing and is accepted at a position far past the end.
  ok(text.delete_(40, 0, kUnicode));
  EXPECT_EQ(ok(text.to_string()), "e_ld");
  EXPECT_EQ(ok(text.get_delta()), Delta{ins("e_ld")});

  const auto refused = text.apply_delta(Delta{retain(1, bold())});
  EXPECT_EQ(fails_with<ZorlError::NotImplemented>(refused).text,
            "`apply_delta` on a detached text container");

  // The forms that run in a document's transaction refuse a detached text.
  TextDoc d;
  {
    // The guard has to outlive the reference to the transaction, and the inner block releases it
    // once the calls are done.
    auto slot = d.doc->txn().lock();
    txn::Transaction& txn = **slot;
    // The list is filled before the loop body runs, so all four calls have been made by the first
    // check. The final `get_delta` shows that none of them touched the text.
    for (const auto& misuse :
         {text.insert_with_txn(txn, 0, "x", kUnicode), text.insert_with_txn(txn, 0, "x", kUtf8),
          text.delete_with_txn_inline(txn, 0, 1, kUnicode),
          text.apply_delta_with_txn(txn, Delta{ins("x")})}) {
      EXPECT_EQ(fails_with<ZorlError::MisuseDetachedContainer>(misuse).method, "inner_state");
    }
  }
  EXPECT_EQ(ok(text.get_delta()), Delta{ins("e_ld")});
}

TEST(TextHandler, InsertAndDeleteBoundsAndOps) {
  TextDoc d;
  ok(d.text.insert(0, "hello", kUnicode));
  // Taken after "hello", so the counter comparisons below measure just the edits that follow.
  const zorl_common::Counter start = d.next_counter();
  ok(d.text.insert(3, "", kUnicode));
  EXPECT_EQ(d.next_counter(), start);
  // An empty insert is still checked against the length: at 3 it passed without making an op, at 6
  // it is refused. A deletion of length 0 is different and succeeds even at 100.
  const auto past = fails_with<ZorlError::OutOfBound>(d.text.insert(6, "", kUnicode));
  EXPECT_EQ(past.pos, 6u);
  EXPECT_EQ(past.len, 5u);
  EXPECT_TRUE(past.info.starts_with("Position: text.cpp:")) << past.info;
  ok(d.text.delete_(100, 0, kUnicode));
  EXPECT_EQ(d.next_counter(), start);

  const std::size_t max = std::numeric_limits<std::size_t>::max();
  // 2 + max would wrap to a small end that looks valid, so the sum is checked and the error
  // reports the largest value instead.
  const auto overflow = fails_with<ZorlError::OutOfBound>(d.text.delete_(2, max, kUnicode));
  EXPECT_EQ(overflow.pos, max);
  EXPECT_EQ(overflow.len, 5u);
  // The end is what counts: 3 + 3 = 6 is past the length of 5 although the start is inside.
  EXPECT_EQ(fails_with<ZorlError::OutOfBound>(d.text.delete_(3, 3, kUnicode)).pos, 6u);

  ok(d.text.insert(5, " world", kUnicode));
  // Each character typed or deleted uses one counter: 6 for " world" and 6 more for deleting
  // "hello ", which makes start + 12.
  EXPECT_EQ(d.next_counter(), start + 6);
  ok(d.text.delete_(0, 6, kUtf8));
  EXPECT_EQ(ok(d.text.to_string()), "world");
  EXPECT_EQ(d.next_counter(), start + 12);

  // Bytes that are not UTF-8 never reach the rich text, wherever in the text they sit and
  // whichever unit the position is counted in.
  for (const std::string_view bad : {"\xFF", "ab\x80", "abc\xE2\x82",
                                     "a\xED\xA0\x80"
                                     "b"}) {
    // The strings hold an invalid byte, a stray continuation byte, a cut-off three-byte character
    // and an encoded surrogate. Position 0 is valid in each unit, so the refusal can come only
    // from the text itself.
    for (const auto kind : {kUnicode, kUtf8, kUtf16}) {
      fails_with<ZorlError::ArgErr>(d.text.insert(0, bad, kind));
    }
  }
  EXPECT_EQ(d.next_counter(), start + 12);
  // The valid start "ok" must not be inserted before the broken tail is found.
  fails_with<ZorlError::ArgErr>(d.text.apply_delta(Delta{ins("ok\xC3")}));
  EXPECT_EQ(ok(d.text.to_string()), "world");
}

// Text that is not UTF-8 is refused as such before the edit starts anything: a document whose
// automatic commits are off keeps them off.
TEST(TextHandler, TextThatIsNotUtf8IsRefusedBeforeTheEditStarts) {
  const auto doc = zorl::ZorlDoc::new_doc();
  const TextHandler text =
      *doc->get_text(ContainerID::new_root("t", ContainerType::Text)).get_if<TextHandler>();
  // The test would prove nothing if commits were already automatic, so it stops here in that case.
  ASSERT_FALSE(doc->auto_commit());
  fails_with<ZorlError::ArgErr>(text.insert(0, "a\xFF", kUnicode));
  EXPECT_FALSE(doc->auto_commit());
}

// A text edited through another document's transaction is refused with that document's
// mismatch, on plain and on marked text alike, and neither document changes.
// A text opened by id in a loaded document, under parents not loaded yet: its first edit loads
// them while checking that it still hangs in the document, which may move the text's state.
TEST(TextHandler, TheFirstEditOfANestedTextOpenedByIdLoadsItsParentsAndLands) {
  const auto snapshot_of = [](zorl::ZorlDoc& doc) {
    auto bytes = doc.export_(zorl::ExportMode{zorl::ExportMode::Snapshot{}});
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or(std::vector<std::uint8_t>{});
  };
  // The text ends up under the root map and one to three nested maps, so the first edit has a
  // chain of differing length to load.
  for (const int depth : {1, 2, 3}) {
    SCOPED_TRACE(depth);
    auto first = tests::new_doc(9);
    MapHandler parent =
        *first->try_get_map(ContainerID::new_root("m", ContainerType::Map))->get_if<MapHandler>();
    // Each round inserts a new map under "a" and steps into it, leaving `parent` at the innermost
    // map.
    for (int level = 0; level < depth; ++level) {
      parent = *ok(parent.insert_container("a", MapHandler::new_detached().to_handler()))
                    .get_if<MapHandler>();
    }
    first->commit_then_renew();
    auto second = tests::new_doc(3);
    ok(second->import_(snapshot_of(*first)));
    // A handler belongs to its document, so the innermost map is fetched again by id from the
    // second one. The maps and the text thus come from different peers.
    parent = *second->get_handler(parent.id())->get_if<MapHandler>();
    const TextHandler made =
        *ok(parent.insert_container("t", TextHandler::new_detached().to_handler()))
             .get_if<TextHandler>();
    ok(made.insert(0, "hello", kUnicode));
    second->commit_then_renew();
    const auto snapshot = snapshot_of(*second);

    for (const bool deleting : {false, true}) {
      SCOPED_TRACE(deleting ? "deleting" : "typing");
      // Each kind of edit gets a fresh document, because the first edit loads the parents and a
      // second one would find them in place.
      auto loaded = tests::new_doc(5);
      ok(loaded->import_(snapshot));
      // Opened straight by id, without walking down from the root and without reading the text
      // first, so that the edit below is its first use.
      const TextHandler text = *loaded->get_handler(made.id())->get_if<TextHandler>();
      if (deleting) {
        ok(text.delete_(0, 1, kUnicode));
      } else {
        ok(text.insert(0, "x", kUnicode));
      }
      loaded->commit_then_renew();
      const std::string expected = deleting ? "ello" : "xhello";
      EXPECT_EQ(ok(text.to_string()), expected);
      // Exporting and importing once more shows that the edit is in the saved document and not
      // just in the state of the handler that made it.
      auto again = tests::new_doc(6);
      ok(again->import_(snapshot_of(*loaded)));
      EXPECT_EQ(ok(again->get_handler(made.id())->get_if<TextHandler>()->to_string()), expected);
    }
  }
}

TEST(TextHandler, EditsInAnotherDocumentsTransactionAreRefused) {
  for (const bool marked : {false, true}) {
    SCOPED_TRACE(marked ? "marked" : "plain");
    TextDoc d;
    TextDoc other;
    ok(d.text.insert(0, "abcd", kUnicode));
    // Makes "bc" bold, which puts anchors among the characters, so a deletion may have to be split
    // into runs before ops are made.
    if (marked) ok(d.text.apply_delta(Delta{retain(1), retain(2, bold())}));
    const zorl_common::Counter mine = d.next_counter();
    const zorl_common::Counter theirs = other.next_counter();
    // The first id is that of the document whose transaction was passed in, the second that of the
    // document the text belongs to.
    const ZorlError mismatch{ZorlError::UnmatchedContext{other.doc->peer_id(), d.doc->peer_id()}};
    {
      auto slot = other.doc->txn().lock();
      txn::Transaction& foreign = **slot;
      // The three calls cover an insert, a deletion over the bold stretch and a deletion counted
      // in bytes. The results are collected first, so the check for an empty op list after the
      // loop covers all of them.
      for (const auto& refused : {d.text.insert_with_txn(foreign, 2, "x", kUnicode),
                                  d.text.delete_with_txn_inline(foreign, 1, 2, kUnicode),
                                  d.text.delete_with_txn_inline(foreign, 3, 1, kUtf8)}) {
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), mismatch);
      }
      EXPECT_TRUE(foreign.local_ops().empty());
    }
    EXPECT_EQ(ok(d.text.to_string()), "abcd");
    EXPECT_EQ(ok(other.text.to_string()), "");
    EXPECT_EQ(d.next_counter(), mine);
    EXPECT_EQ(other.next_counter(), theirs);
  }
}

// Typing at a mark's end continues a mark that expands after it (bold) and not one that never
// expands (link); typing at its start joins neither.
TEST(TextHandler, TypingAtAMarkFollowsTheStyleConfiguration) {
  struct Case {
    std::string key;
    std::size_t at;
    bool styled;
  };
  // The mark covers "bcd", positions 1 to 4, so 4 is its end and 1 its start.
  const std::vector<Case> cases = {
      {"bold", 4, true}, {"bold", 1, false}, {"link", 4, false}, {"link", 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " at " + std::to_string(c.at));
    TextDoc d;
    ok(d.text.insert(0, "abcd", kUnicode));
    ok(d.text.apply_delta(Delta{retain(1), retain(3, ZorlMap{{c.key, ZorlValue(true)}})}));
    ok(d.text.insert(c.at, "X", kUnicode));
    // Reads just the typed character, so its attributes are not mixed up with those of its
    // neighbours.
    const auto typed = ok(d.text.slice_delta(c.at, c.at + 1, kUnicode));
    const std::optional<ZorlMap> expected =
        c.styled ? std::optional(ZorlMap{{c.key, ZorlValue(true)}}) : std::nullopt;
    EXPECT_EQ(typed, Delta{ins("X", expected)});
    // The event of the typed text tells the styles it took.
    const txn::EventHint last = d.last_hint();
    const auto& hint = std::get<txn::EventHint::TextInsert>(last.v);
    EXPECT_EQ(hint.pos, c.at);
    EXPECT_EQ(hint.styles.empty(), !c.styled);
  }
}

TEST(TextHandler, DeletingAcrossAMarkStartDeletesEachRunAndKeepsTheAnchors) {
  TextDoc d;
  ok(d.text.insert(0, "abcdef", kUnicode));
  ok(d.text.apply_delta(Delta{retain(2), retain(2, bold())}));  // "cd" bold
  const zorl_common::Counter start = d.next_counter();
  ok(d.text.delete_(1, 2, kUnicode));  // "b", the bold start anchor between, "c"

  const auto ops = d.ops();
  ASSERT_GE(ops.size(), 2u);
  // The last two ops are the two deletions, with the later run first. Entity 3 is "c" and entity 1
  // is "b"; removing "b" first would have moved "c" to 2 and made its position wrong.
  const auto later =
      std::get<InnerListOp::Delete>(std::get<InnerListOp>(ops.end()[-2].content.v).v);
  const auto earlier = std::get<InnerListOp::Delete>(std::get<InnerListOp>(ops.back().content.v).v);
  EXPECT_EQ(ops.end()[-2].counter, start);
  EXPECT_EQ(later.span.span.pos, 3);  // entities: a b <bold c d bold> e f
  EXPECT_EQ(earlier.span.span.pos, 1);
  EXPECT_EQ(d.next_counter(), start + 2);
  // The two runs' events cover Unicode positions 1 and 2, in whichever order they merged.
  const txn::EventHint last = d.last_hint();
  const auto& event = std::get<txn::EventHint::TextDelete>(last.v);
  EXPECT_EQ(event.unicode_len, 2u);
  EXPECT_EQ(event.span.atom_len(), 2u);
  // A negative length means the span runs backwards from `pos`, so its lowest position is pos +
  // length + 1. For a start of 2 and a length of -2 that is 1.
  const std::int64_t first =
      event.span.signed_len > 0 ? event.span.pos : event.span.pos + event.span.signed_len + 1;
  EXPECT_EQ(first, 1);

  EXPECT_EQ(ok(d.text.get_delta()), (Delta{ins("a"), ins("d", bold()), ins("ef")}));
  // Eight entities less the two deleted characters leave six. The start anchor stays although the
  // deletion ran across it, which is why "d" is still bold.
  EXPECT_EQ(d.live().len_in(kEntity), 6u);  // a, d, e, f and both anchors
}

// The events of edits among marks name the positions the edits were made at.
TEST(TextHandler, EditEventsCarryTheirPositionsAmongMarks) {
  // Deleting "b" and "c" across the bold start: the later run ("c", at 2) goes first, then
  // "b" at 1, which merge into one backward run from 2.
  {
    TextDoc d;
    ok(d.text.insert(0, "abcdef", kUnicode));
    ok(d.text.apply_delta(Delta{retain(2), retain(2, bold())}));
    ok(d.text.delete_(1, 2, kUnicode));
    const txn::EventHint last = d.last_hint();
    EXPECT_EQ(std::get<txn::EventHint::TextDelete>(last.v),
              (txn::EventHint::TextDelete{container::list::list_op::DeleteSpan{2, -2}, 2}));
  }
  // Typing inside a bold run, counted in each unit, gets the event index it was typed at.
  struct Case {
    std::size_t pos;
    TextPositionKind kind;
    std::uint32_t event;
  };
  // "aé" + "bcd", bold over "ébc".
  const std::vector<Case> cases = {
      {2, kUnicode, 2}, {3, kUnicode, 3}, {3, kUtf8, 2}, {4, kUtf8, 3}, {2, kUtf16, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE("pos " + std::to_string(c.pos) + " kind " +
                 std::to_string(static_cast<int>(c.kind)));
    TextDoc d;
    ok(d.text.insert(0,
                     "a\xC3\xA9"
                     "bcd",
                     kUnicode));
    ok(d.text.apply_delta(Delta{retain(1), retain(3, bold())}));
    ok(d.text.insert(c.pos, "X", c.kind));
    const txn::EventHint last = d.last_hint();
    const auto& hint = std::get<txn::EventHint::TextInsert>(last.v);
    EXPECT_EQ(hint.pos, c.event);
    EXPECT_FALSE(hint.styles.empty());
    // Anchors count neither as events nor as Unicode characters, so the event index can be used
    // directly for the slice.
    const std::size_t at = c.event;
    EXPECT_EQ(ok(d.text.slice(at, at + 1, kUnicode)), "X");
  }
}

// Deltas applied to "abc": the text and styles they leave (as `slice_delta` reads them, nulls
// left out), or the error they fail with.
TEST(TextHandler, ApplyDelta) {
  // When `error` is set it is the start of the expected message, and `expected` is not looked at.
  struct Case {
    std::string name;
    bool bold_text;  // "abc" starts bold throughout
    Delta delta;
    Delta expected;
    std::optional<std::string> error;
  };
  const ZorlMap link{{"link", ZorlValue("https://q")}};
  // A delta states styles exactly, so an insert without attributes stays plain even inside bold.
  // Marking 3 to 4 on "abc" pads one newline, and the next retain is measured against the new
  // length 4 and pads another. Marking 0 to 5 is refused, as it would need more than one newline
  // at once, and a retain of 0 with attributes is an error, not a step that does nothing.
  const std::vector<Case> cases = {
      {"insert inside bold without attributes is plain",
       true,
       {retain(2), ins("x")},
       {ins("ab", bold()), ins("x"), ins("c", bold())},
       {}},
      {"insert with attributes",
       false,
       {retain(1), ins("x", bold())},
       {ins("a"), ins("x", bold()), ins("bc")},
       {}},
      {"delete", false, {retain(1), del(1)}, {ins("ac")}, {}},
      {"retain past the end pads a newline",
       false,
       {retain(3), retain(1, bold())},
       {ins("abc"), ins("\n", bold())},
       {}},
      {"padding counts the real length",
       false,
       {retain(3), retain(1, link), retain(1, bold())},
       {ins("abc"), ins("\n", link), ins("\n", bold())},
       {}},
      {"unmark",
       true,
       {retain(1), retain(1, bold(ZorlValue()))},
       {ins("a", bold()), ins("b"), ins("c", bold())},
       {}},
      {"retain too far",
       false,
       {retain(5, bold())},
       {},
       "Index out of bound. The given pos is 5, but the length is 3."},
      {"empty mark",
       false,
       {retain(0, bold())},
       {},
       "Invalid argument (Start must be less than end)"},
      {"unknown key",
       false,
       {retain(1, ZorlMap{{"nope", ZorlValue(true)}})},
       {},
       "Style configuration missing for"},
      {"container value",
       false,
       {retain(1, ZorlMap{{"bold", ZorlValue(ContainerID::new_root("m", ContainerType::Map))}})},
       {},
       "Invalid argument (" + std::string(kContainerAsValueText)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextDoc d;
    ok(d.text.insert(0, "abc", kUnicode));
    if (c.bold_text) ok(d.text.apply_delta(Delta{retain(3, bold())}));
    // Applied after the bold setup has succeeded, so an error here belongs to the delta under
    // test.
    const auto applied = d.text.apply_delta(c.delta);
    if (c.error) {
      ASSERT_FALSE(applied.has_value());
      EXPECT_TRUE(applied.error().message().starts_with(*c.error)) << applied.error().message();
      continue;
    }
    ok(applied);
    EXPECT_EQ(ok(d.text.slice_delta(0, ok(d.text.len_unicode()), kUnicode)), c.expected);
  }
}

// A mark that can never fit the text, or a retain that overflows, is refused before any newline
// is padded for it: neither the text nor the open transaction changes.
TEST(TextHandler, ApplyDeltaRefusesUnfittableMarksWithoutPadding) {
  struct Case {
    std::string name;
    Delta delta;
    std::size_t pos;
  };
  const std::size_t max = std::numeric_limits<std::size_t>::max();
  // Larger than the largest 32-bit value, 4,294,967,295, while still far from overflowing a 64-bit
  // `std::size_t`.
  const std::size_t past_u32 = 5'000'000'000;
  // `pos` is the end of the refused mark. The first ends exactly at the largest value without
  // wrapping; the second, 2 + max, would wrap and is reported as the largest value. The last
  // covers 3 to 6 on "abc" and would need three newlines where one is allowed.
  const std::vector<Case> cases = {
      {"one past a position near the largest", {retain(max - 1), retain(1, bold())}, max},
      {"a retain whose end overflows", {retain(2), retain(max, bold())}, max},
      {"past what an op can carry", {retain(past_u32), retain(1, bold())}, past_u32 + 1},
      {"longer than one padded newline", {retain(3), retain(3, bold())}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextDoc d;
    ok(d.text.insert(0, "abc", kUnicode));
    const zorl_common::Counter start = d.next_counter();
    // The number of ops is compared as well as the counter, so that neither a padded newline nor
    // part of a mark can slip into the transaction.
    const std::size_t ops = d.ops().size();
    const auto refused = fails_with<ZorlError::OutOfBound>(d.text.apply_delta(c.delta));
    EXPECT_EQ(refused.pos, c.pos);
    EXPECT_EQ(refused.len, 3u);
    EXPECT_EQ(ok(d.text.to_string()), "abc");
    EXPECT_EQ(d.next_counter(), start);
    EXPECT_EQ(d.ops().size(), ops);
  }
}

TEST(TextHandler, MarksAlreadyInForceAddNoOps) {
  TextDoc d;
  ok(d.text.insert(0, "abcd", kUnicode));
  ok(d.text.apply_delta(Delta{retain(3, bold())}));
  const zorl_common::Counter start = d.next_counter();
  // Positions 1 to 3 lie within the bold stretch 0 to 3, so nothing changes. Removing italic on
  // the next line does nothing either, as it was never set.
  ok(d.text.apply_delta(Delta{retain(1), retain(2, bold())}));
  ok(d.text.apply_delta(Delta{retain(3), retain(1, ZorlMap{{"italic", ZorlValue()}})}));
  ok(d.text.apply_delta(Delta{ins("ab", bold())}));  // inherits nothing, then marked once
  // The first two deltas add nothing. The last uses two counters for "ab" and two for the anchors
  // of its mark, which is needed because typing at the start of bold does not join it.
  EXPECT_EQ(d.next_counter(), start + 2 + 2);
}

TEST(TextHandler, DeltasRoundTripAndDetachedTextsAttachWithTheirStyles) {
  TextDoc d;
  ok(d.text.insert(0, "plain bold both link", kUnicode));
  ok(d.text.apply_delta(Delta{retain(6), retain(9, bold())}));
  ok(d.text.apply_delta(Delta{retain(11), retain(9, ZorlMap{{"link", ZorlValue("u")}})}));
  const Delta styled = ok(d.text.get_delta());
  // Bold covers 6 to 15 and the link 11 to 20, which overlap in "both". The runs are "plain ",
  // "bold " in bold, "both" with both styles and " link" with the link.
  EXPECT_EQ(styled.size(), 4u);

  MapHandler root =
      *d.doc->try_get_map(ContainerID::new_root("m", ContainerType::Map))->get_if<MapHandler>();
  // Inserting a text that is already attached makes a second container with the same styled
  // content; the source remains readable, as the comparison shows.
  const Handler copy = ok(root.insert_container("copy", d.text));
  const TextHandler& target = *copy.get_if<TextHandler>();
  EXPECT_EQ(ok(target.get_richtext_value()), ok(d.text.get_richtext_value()));
  const TextHandler empty =
      *d.doc->get_text(ContainerID::new_root("e", ContainerType::Text)).get_if<TextHandler>();
  ok(empty.apply_delta(styled));
  EXPECT_EQ(ok(empty.get_richtext_value()), ok(d.text.get_richtext_value()));

  // A detached text with a bold run and a plain run.
  const TextHandler detached = TextHandler::new_detached();
  ok(detached.insert(0, "bold plain", kUnicode));
  {
    // `apply_delta` refuses a detached text, so the mark is laid straight on its state. No anchors
    // exist yet, so entities 0 to 4 are the four characters of "bold". The block ends before the
    // insert below, which has to read this state.
    auto guard = (*detached.inner().detached())->lock();
    auto style = std::make_shared<const container::richtext::config::StyleOp>(
        container::richtext::config::StyleOp{
            0, 1, 0, "bold", ZorlValue(true),
            container::richtext::config::TextStyleInfoFlag::from_expand_rule(
                container::richtext::config::ExpandRule::After, false)});
    guard->value.state->mark_with_entity_index(0, 4, style);
  }
  const Handler attached = ok(root.insert_container("detached", detached));
  const auto attached_delta = ok(attached.get_if<TextHandler>()->get_delta());
  ASSERT_EQ(attached_delta.size(), 2u);
  EXPECT_EQ(attached_delta[0], ins("bold", bold()));
  // Only the text of the second run is compared here. That it has no style is checked through
  // `slice_delta`, which leaves null attributes out.
  EXPECT_EQ(std::get<TextDelta::Insert>(attached_delta[1].v).insert, " plain");
  EXPECT_EQ(ok(attached.get_if<TextHandler>()->slice_delta(4, 10, kUnicode)), Delta{ins(" plain")});
  // After the insert the detached handler remembers the container it was attached as, so the two
  // can be matched by id.
  EXPECT_EQ((*detached.inner().detached())->lock()->attached->id, attached.id());
}

TEST(TextHandler, EntityLengthAndCursors) {
  TextDoc d;
  using Side = cursor::CursorSide;
  const ContainerID id = d.text.id();
  // An empty text has no character to point at, so the cursor has no op id and its position is 0,
  // even when 3 was asked for. Middle becomes Left, while Right is kept.
  EXPECT_EQ(ok(d.text.get_cursor_internal(0, Side::Middle, false)),
            (cursor::Cursor{std::nullopt, id, Side::Left, 0}));
  EXPECT_EQ(ok(d.text.get_cursor_internal(3, Side::Right, true)),
            (cursor::Cursor{std::nullopt, id, Side::Right, 0}));

  const zorl_common::Counter first = d.next_counter();
  ok(d.text.insert(0, "ab", kUnicode));
  ok(d.text.apply_delta(Delta{retain(2, bold())}));
  EXPECT_EQ(ok(d.text.len(kEntity)), 2u);  // anchors are not counted on an attached text
  EXPECT_EQ(d.live().len_in(kEntity), 4u);

  // Position 1 is "b", typed as the second character of the insert, so its op id is first + 1. At
  // the end, position 2, there is no character left: the id is empty and the side becomes Right
  // although Left was asked for.
  EXPECT_EQ(ok(d.text.get_cursor_internal(1, Side::Left, false)),
            (cursor::Cursor{zorl_common::ID{d.doc->peer_id(), first + 1}, id, Side::Left, 1}));
  EXPECT_EQ(ok(d.text.get_cursor_internal(2, Side::Left, false)),
            (cursor::Cursor{std::nullopt, id, Side::Right, 2}));
}

// A text still in its stored form answers lengths, conversions and slices from its string.
TEST(TextHandler, ReadsOfAnUnbuiltTextLeaveItUnbuilt) {
  TextDoc d;
  const ContainerIdx idx = d.text.inner().attached()->idx;
  {
    // Replaces the state of the text with one made from a loader, since a stored form is what the
    // test needs to start from. The state lock is released with the block, before the handler is
    // used.
    auto state = d.doc->state().lock();
    auto* stored =
        (*state->store.get_or_create_mut(idx))->get_if<state::richtext_state::RichtextState>();
    utils::append_only_bytes::AppendOnlyBytes bytes;
    bytes.push_str(
        "a\xE2\x82\xAC"
        "b");
    state::richtext_state::RichtextStateLoader loader;
    loader.push(container::richtext::text_chunk::TextChunk(bytes.slice(0, bytes.size()),
                                                           zorl_common::IdFull{7, 0, 0}));
    *stored = state::richtext_state::RichtextState(idx, std::move(loader),
                                                   d.doc->config().text_style_config);
  }
  ASSERT_FALSE(d.built());
  // The reads up to the `built()` check work from the stored string. In it byte 4 is UTF-16 unit
  // 2, and an out-of-range slice counted in bytes reports the length in bytes, 5.
  EXPECT_EQ(ok(d.text.len_utf8()), 5u);
  EXPECT_EQ(ok(d.text.len(kEntity)), 3u);
  EXPECT_EQ(d.text.convert_pos(4, kUtf8, kUtf16), 2u);
  EXPECT_EQ(d.text.convert_pos(2, kUtf8, kUnicode), 1u);  // inside €: from its start
  EXPECT_EQ(d.text.convert_pos(6, kUtf8, kUnicode), std::nullopt);
  EXPECT_EQ(ok(d.text.slice(1, 3, kUnicode)),
            "\xE2\x82\xAC"
            "b");
  EXPECT_EQ(fails_with<ZorlError::OutOfBound>(d.text.slice(0, 6, kUtf8)).len, 5u);
  EXPECT_EQ(ok(d.text.to_string()),
            "a\xE2\x82\xAC"
            "b");
  EXPECT_FALSE(d.built());

  // Reading the delta builds the live form, so it must come after the check that the text is still
  // unbuilt.
  EXPECT_EQ(ok(d.text.get_delta()), Delta{ins("a\xE2\x82\xAC"
                                              "b")});
  EXPECT_TRUE(d.built());
}

// A text typed only at its end keeps its stored form; it reads, exports and takes later edits
// exactly as a text whose live form was built before the first keystroke.
TEST(TextHandler, TypingAtTheEndKeepsTheTextUnbuiltAndAlikeToABuiltOne) {
  // `pos` is counted in Unicode characters; `commit` ends the transaction after this step, so the
  // next one starts in a new transaction.
  struct Step {
    std::size_t pos;
    std::string text;
    bool commit;
  };
  struct Script {
    const char* name;
    std::vector<Step> steps;
    bool stays_unbuilt;
  };
  // A text stays unbuilt while each step lands exactly at the end: after "aé" the end is 2
  // although the text has 3 bytes. The last two scripts type before existing text, which forces
  // the live form to be built.
  const Script scripts[] = {
      {"one line", {{0, "a line of verse", false}}, true},
      {"keystrokes in one transaction",
       {{0, "a", false}, {1, "\xC3\xA9", false}, {2, "\xF0\x9F\x98\x80", false}, {3, "b", false}},
       true},
      {"keystrokes across commits", {{0, "ab", true}, {2, "c", true}, {3, "d", false}}, true},
      {"typing before the end", {{0, "ac", true}, {1, "b", false}}, false},
      {"typing at the start", {{0, "b", false}, {0, "a", false}}, false},
  };
  const auto state_of = [](zorl::ZorlDoc& doc) {
    const ContainerIdx idx = tests::text(doc).inner().attached()->idx;
    auto state = doc.state().lock();
    return (*state->store.get_or_create_mut(idx))->get_if<state::richtext_state::RichtextState>();
  };
  const auto snapshot = [](zorl::ZorlDoc& doc) {
    auto bytes = doc.export_(zorl::ExportMode{zorl::ExportMode::Snapshot{}});
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or(std::vector<std::uint8_t>{});
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    // Both documents use the same peer id, so the same edits get the same op ids and the snapshots
    // can be compared byte for byte.
    auto lazy = tests::new_doc(7);
    auto built = tests::new_doc(7);
    (void)tests::text(*lazy);
    (void)tests::text(*built);
    // Builds the live form before the first keystroke, which is the one difference between the two
    // documents.
    state_of(*built)->live();
    for (const auto& doc : {lazy, built}) {
      for (const Step& step : script.steps) {
        ok(tests::text(*doc).insert(step.pos, step.text, kUnicode));
        if (step.commit) doc->commit_then_renew();
      }
      doc->commit_then_renew();
    }
    // Must be checked before the edits below, as an insert at 1 is not at the end and builds the
    // text.
    EXPECT_EQ(!state_of(*lazy)->is_built(), script.stays_unbuilt);
    EXPECT_EQ(ok(tests::text(*lazy).to_string()), ok(tests::text(*built).to_string()));
    EXPECT_EQ(ok(tests::text(*lazy).len_utf16()), ok(tests::text(*built).len_utf16()));
    EXPECT_EQ(snapshot(*lazy), snapshot(*built));
    // The scripts leave at least two characters, so 1 lies inside the text. The second insert
    // reads the length after the first, which puts "!" at the new end.
    for (const auto& doc : {lazy, built}) {
      ok(tests::text(*doc).insert(1, "-", kUnicode));
      ok(tests::text(*doc).insert(ok(tests::text(*doc).len_unicode()), "!", kUnicode));
      doc->commit_then_renew();
    }
    EXPECT_EQ(ok(tests::text(*lazy).get_delta()), ok(tests::text(*built).get_delta()));
    EXPECT_EQ(snapshot(*lazy), snapshot(*built));
  }
}

// Random edits in every unit against a string of scalars, on an attached and a detached text,
// with marks laid over the attached one so that anchors sit among the characters.
TEST(TextHandler, RandomEditsMatchAScalarOracle) {
  // Characters of one, two, three and four bytes make the units disagree, so a position counted in
  // the wrong one shows up. "xy" adds an insert of two characters.
  const std::vector<std::string> pieces = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                           "xy"};
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // A fixed seed repeats the same edits on each run with one standard library; the distribution
    // may draw other numbers with another.
    std::mt19937 rng(seed);
    TextDoc d;
    const TextHandler detached = TextHandler::new_detached();
    std::u32string oracle;
    // The upper bound is included, so an index into a container needs size - 1 and the container
    // must not be empty.
    auto pick = [&](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n)(rng);
    };
    for (int step = 0; step < 300; ++step) {
      const std::size_t pos = pick(oracle.size());
      const auto kind = std::vector{kUtf8, kUnicode, kUtf16, kEvent}[pick(3)];
      std::string utf8;
      for (char32_t c : oracle) zorl_common::utf::append_utf8(utf8, c);
      // The unit position is worked out from the oracle's own text, not from the handler being
      // tested. `pos` is at most the length, so there is always a result.
      const std::size_t unit_pos = *unicode_to_text_pos(utf8, pos, kind);
      // Inserts twice as often as it deletes, so the text tends to grow, and always inserts when
      // there is nothing to delete.
      if (pick(2) != 0 || oracle.empty()) {
        const std::string piece = pieces[pick(pieces.size() - 1)];
        // The list holds copies of the handlers, but a copy refers to the same text, so the edits
        // are there in the checks at the end of the step.
        for (const TextHandler& text : {d.text, detached}) ok(text.insert(unit_pos, piece, kind));
        std::size_t at = pos;
        // Adds the piece one scalar at a time, moving on by the width of the decoded character, as
        // one element of the oracle stands for one scalar.
        for (std::size_t b = 0; b < piece.size();) {
          std::size_t width = 0;
          oracle.insert(oracle.begin() + static_cast<std::ptrdiff_t>(at++),
                        zorl_common::utf::decode_at(piece, b, &width));
          b += width;
        }
      } else {
        // Cut to what is left after `pos`. At the end of the text this gives 0, and the handlers
        // must accept a deletion of nothing.
        const std::size_t count = std::min<std::size_t>(pick(3), oracle.size() - pos);
        // The end is converted on its own because the length depends on the characters: "é😀" is 2
        // scalars but 6 bytes.
        const std::size_t unit_end = *unicode_to_text_pos(utf8, pos + count, kind);
        for (const TextHandler& text : {d.text, detached}) {
          ok(text.delete_(unit_pos, unit_end - unit_pos, kind));
        }
        oracle.erase(pos, count);
      }
      // `from` is below the length and the marked part ends at the length at the latest, so the
      // delta never pads a newline that the oracle would not know of. The detached text gets no
      // marks, as it refuses them.
      if (step % 25 == 0 && !oracle.empty()) {
        const std::size_t from = pick(oracle.size() - 1);
        ok(d.text.apply_delta(
            Delta{retain(from), retain(1 + pick(oracle.size() - from - 1), bold())}));
      }
      std::string expected;
      for (char32_t c : oracle) zorl_common::utf::append_utf8(expected, c);
      for (const TextHandler& text : {d.text, detached}) {
        ASSERT_EQ(ok(text.to_string()), expected) << "step " << step;
        ASSERT_EQ(ok(text.len_utf16()), zorl_common::utf::utf16_count(expected));
      }
    }
  }
}

}  // namespace
}  // namespace zorl_internal::handler

namespace zorl_internal::handler {

// Found by GoogleTest next to MarkRange.
void PrintTo(const MarkRange& range, std::ostream* out) {
  *out << range.key.as_str() << '=' << fmt::format("{:?}", range.value) << " [" << range.start
       << ", " << range.end << ')';
}

namespace {

// The mark ranges a delta shows: per key, each maximal stretch of one value other than null,
// ordered by end, then key.
std::vector<MarkRange> mark_ranges_in(const std::vector<TextDelta>& delta) {
  // Walks the runs once. `open` holds the range in progress for each key and `at` the position in
  // scalars. With "ab" bold and then "c" bold and linked, the results are bold 0 to 3 and link 2
  // to 3.
  std::vector<MarkRange> out;
  std::map<std::string, MarkRange> open;
  std::size_t at = 0;
  for (const TextDelta& item : delta) {
    // Expects a delta that describes a whole text, which is made of inserts; another kind of item
    // would throw here.
    const auto& insert = std::get<TextDelta::Insert>(item.v);
    const ZorlMap none;
    const ZorlMap& attributes = insert.attributes ? *insert.attributes : none;
    // Closes the ranges whose key is gone or has another value in this run. A changed value is
    // closed here and opened again below at the same position, so this loop has to come first.
    // `erase` returns the next entry, so the iterator moves on by hand only when the range is
    // kept.
    for (auto it = open.begin(); it != open.end();) {
      const auto now = attributes.find(it->first);
      if (now != attributes.end() && now->second == it->second.value) {
        ++it;
        continue;
      }
      it->second.end = at;
      out.push_back(it->second);
      it = open.erase(it);
    }
    for (const auto& [key, value] : attributes) {
      // The end of 0 is a placeholder until the range is closed. A null value opens nothing, while
      // false does, as it is a value.
      if (!value.is_null() && !open.contains(key)) open.emplace(key, MarkRange{key, value, at, 0});
    }
    at += zorl_common::utf::scalar_count(insert.insert);
  }
  // Ranges still open after the last run reach to the end of the text.
  for (auto& [key, range] : open) {
    range.end = at;
    out.push_back(range);
  }
  // Ranges of one key do not overlap, so two of them cannot share an end, and end followed by key
  // gives one fixed order to compare in.
  std::sort(out.begin(), out.end(), [](const MarkRange& a, const MarkRange& b) {
    return a.end != b.end ? a.end < b.end : a.key < b.key;
  });
  return out;
}

TEST(TextHandler, MarkRangesAreTheStretchesTheDeltaShows) {
  const std::vector<std::string> keys = {"bold", "italic", "link"};
  // Null removes a mark, while false counts as a value of its own. "u" and "v" let a key change
  // its value in mid-text, which must split the range.
  const std::vector<ZorlValue> values = {ZorlValue(true), ZorlValue(false), ZorlValue(),
                                         ZorlValue("u"), ZorlValue("v")};
  for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n)(rng);
    };
    TextDoc d;
    ok(d.text.insert(0, "a\xC3\xA9\xF0\x9F\x98\x80 marks over words", kUnicode));
    for (int step = 0; step < 200; ++step) {
      const std::size_t length = ok(d.text.len_unicode());
      // Of ten equally likely draws one inserts and one may delete; the others mark, so the ranges
      // pile up.
      const std::size_t choice = pick(9);
      if (choice == 0) {
        ok(d.text.insert(pick(length), "xy", kUnicode));
      } else if (choice == 1 && length > 4) {
        // At most two characters go, and only from a text longer than 4, so at least 3 always
        // remain. The marks below rely on this for their fixed start at 2.
        const std::size_t from = pick(length - 2);
        ok(d.text.delete_(from, 1 + pick(1), kUnicode));
      } else {
        // Many ranges sharing an edge or nested in one another, as comments on one word are.
        const std::size_t from = pick(3) == 0 ? 2 : pick(length - 1);
        // `from` is at most length - 1, so the subtraction cannot wrap and `to` is always past
        // `from` and within the text. For a length of 20, a start of 2 often ends at 5, which
        // gives many ranges with the same edges.
        const std::size_t to =
            pick(2) == 0 ? std::min(length, from + 3) : from + 1 + pick(length - from - 1);
        ok(d.text.mark(from, to, keys[pick(keys.size() - 1)], values[pick(values.size() - 1)]));
      }
      // Compared after each step, so a failure names the first edit after which the two accounts
      // differ.
      ASSERT_EQ(ok(d.text.get_mark_ranges()), mark_ranges_in(ok(d.text.get_delta())))
          << "step " << step;
    }
  }
  const TextHandler detached = TextHandler::new_detached();
  ok(detached.insert(0, "plain", kUnicode));
  // A detached text without marks answers with an empty list, not with an error.
  EXPECT_EQ(ok(detached.get_mark_ranges()), std::vector<MarkRange>{});
}

}  // namespace
}  // namespace zorl_internal::handler
