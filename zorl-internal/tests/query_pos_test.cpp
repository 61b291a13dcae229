#include "zorl-internal/zorl/query_pos.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-common/diagnostics.hpp"
#include "zorl-internal/cursor.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/handler/movable_list.hpp"
#include "zorl-internal/handler/text.hpp"
#include "zorl-internal/tests/test_support.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::zorl {
namespace {

using cursor::AbsolutePosition;
using cursor::CannotFindRelativePosition;
using cursor::Cursor;
using cursor::CursorSide;
using handler::ListHandler;
using handler::MovableListHandler;
using handler::TextPositionKind;
using zorl_common::ContainerType;
using zorl_common::ID;
using zorl_common::ZorlValue;

using tests::kList;
using tests::kText;

const ContainerID kMovable = ContainerID::new_root("m", ContainerType::MovableList);
constexpr auto kUnicode = TextPositionKind::UnicodeChars;

using tests::new_doc;
using tests::ok;
using tests::text;

Cursor text_cursor(ZorlDoc& doc, std::size_t pos, CursorSide side = CursorSide::Middle) {
  auto made = ok(text(doc).get_cursor_internal(pos, side, true));
  EXPECT_TRUE(made.has_value());
  return *made;
}

// Sends everything `from` has to `to`.
void sync(ZorlDoc& from, ZorlDoc& to) {
  auto bytes = from.export_(ExportMode{ExportMode::Updates{}});
  ASSERT_TRUE(bytes.has_value());
  ASSERT_TRUE(to.import_(*bytes).has_value());
}

bool committed(ZorlDoc& doc, ID id) {
  return doc.oplog().lock()->change_store().get_change(id).has_value();
}

// A live anchor is read from the state: nothing pending is committed and no cursor comes back.
// A cursor without an anchor stands at the start or the end by its side.
TEST(QueryPos, LiveAnchorsAndEndsComeFromTheState) {
  auto doc = new_doc(1);
  ok(text(*doc).insert(0, "abcdef", kUnicode));
  const Cursor at_d = text_cursor(*doc, 3);
  ok(text(*doc).insert(0, "XY", kUnicode));

  struct Case {
    Cursor cursor;
    AbsolutePosition expected;
  };
  const Case cases[] = {
      {at_d, {5, CursorSide::Middle}},
      {Cursor{std::nullopt, kText, CursorSide::Left, 7}, {0, CursorSide::Left}},
      {Cursor{std::nullopt, kText, CursorSide::Right, 0}, {8, CursorSide::Right}},
  };
  for (const Case& c : cases) {
    auto found = doc->query_pos(c.cursor);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->current, c.expected);
    EXPECT_FALSE(found->update.has_value());
  }
  EXPECT_FALSE(committed(*doc, ID{1, 0}));
  EXPECT_EQ((*doc->txn().lock())->local_ops().size(), 2u);
}

// The anchored character is gone: the answer is where it would stand, with a fresh cursor there;
// the pending edits are committed on the way and the next transaction is open.
TEST(QueryPos, DeletedCharacterResolvesThroughTheHistory) {
  auto doc = new_doc(1);
  ok(text(*doc).insert(0, "abcdef", kUnicode));
  const Cursor at_d = text_cursor(*doc, 3);
  ok(text(*doc).delete_(1, 3, kUnicode));  // "aef"

  auto found = doc->query_pos(at_d);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->current, (AbsolutePosition{1, CursorSide::Left}));
  ASSERT_TRUE(found->update.has_value());
  EXPECT_EQ(found->update->id, (ID{1, 4}));  // 'e'
  EXPECT_EQ(found->update->side, CursorSide::Left);
  EXPECT_TRUE(committed(*doc, ID{1, 0}));
  EXPECT_TRUE(doc->txn().lock()->has_value());

  // Later edits before it move it along; the fresh cursor resolves from the state alone.
  ok(text(*doc).insert(0, "ZZ", kUnicode));
  found = doc->query_pos(at_d);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->current.pos, 3u);
  auto fresh = doc->query_pos(*found->update);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->current, (AbsolutePosition{3, CursorSide::Left}));
  EXPECT_FALSE(fresh->update.has_value());

  // Cursor bytes written and read back resolve alike.
  auto decoded = Cursor::decode(at_d.encode());
  ASSERT_TRUE(decoded.has_value());
  auto again = doc->query_pos(*decoded);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->current, found->current);
  EXPECT_EQ(again->update, found->update);
}

// Two peers delete around the same character without seeing each other (with equal lamports,
// and with one peer ahead); after the exchange both resolve the cursor to the same place.
TEST(QueryPos, ConcurrentDeletionsOfOneCharacter) {
  struct Case {
    const char* name;
    std::size_t a_pos, a_len;
    std::size_t b_pos, b_len;
    bool b_types_first;  // b's deletion gets the greater lamport
    std::size_t expected;
  };
  const Case cases[] = {
      {"same char, equal lamports", 2, 1, 2, 1, false, 2},
      {"same char, b ahead", 2, 1, 2, 1, true, 2},
      {"overlapping ranges", 1, 2, 2, 2, false, 1},
      {"overlapping ranges, b ahead", 1, 2, 2, 2, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = new_doc(1);
    auto b = new_doc(2);
    ok(text(*a).insert(0, "abcdef", kUnicode));
    sync(*a, *b);
    const Cursor at_c = text_cursor(*a, 2);
    ok(text(*a).delete_(c.a_pos, c.a_len, kUnicode));
    if (c.b_types_first) ok(text(*b).insert(6, "XYZ", kUnicode));
    ok(text(*b).delete_(c.b_pos, c.b_len, kUnicode));
    sync(*a, *b);
    sync(*b, *a);
    for (ZorlDoc* doc : {a.get(), b.get()}) {
      auto found = doc->query_pos(at_c);
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->current.pos, c.expected);
      EXPECT_TRUE(found->update.has_value());
    }
  }
}

// The deleting writer typed elsewhere first and the other writer typed without seeing that: the
// replay from the deletion meets work that has not seen all that came before it, and the deleted
// character, older than both, still resolves to its place.
TEST(QueryPos, DeletedCharacterOlderThanConcurrentWork) {
  auto a = new_doc(1);
  auto b = new_doc(2);
  ok(text(*a).insert(0, "abcdef", kUnicode));
  sync(*a, *b);
  const Cursor at_c = text_cursor(*a, 2);
  ok(text(*b).insert(6, "Q", kUnicode));  // "abcdefQ"
  ok(text(*b).delete_(2, 1, kUnicode));   // "abdefQ"
  ok(text(*a).insert(0, "X", kUnicode));  // "Xabcdef"
  sync(*a, *b);
  sync(*b, *a);
  for (ZorlDoc* doc : {a.get(), b.get()}) {
    EXPECT_EQ(ok(text(*doc).to_string()), "XabdefQ");
    auto found = doc->query_pos(at_c);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->current.pos, 3u);
    EXPECT_TRUE(found->update.has_value());
  }
}

// The deletion the replay starts from: the greatest lamport, and on equal lamports the greater
// peer, whichever peer's changes are read first.
TEST(QueryPos, LastDeletionIsTheGreatestLamportThenPeer) {
  struct Case {
    const char* name;
    bool a_types_first;  // a's deletion gets the greater lamport
    bool b_types_first;  // b's deletion gets the greater lamport
    query_pos::Deletion expected;
  };
  const Case cases[] = {
      {"equal lamports: the greater peer", false, false, {ID{2, 0}, 6}},
      {"the smaller peer ahead", true, false, {ID{1, 9}, 9}},
      {"the greater peer ahead", false, true, {ID{2, 3}, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = new_doc(1);
    auto b = new_doc(2);
    ok(text(*a).insert(0, "abcdef", kUnicode));
    sync(*a, *b);
    const Cursor at_c = text_cursor(*a, 2);
    if (c.a_types_first) ok(text(*a).insert(6, "XYZ", kUnicode));
    if (c.b_types_first) ok(text(*b).insert(6, "XYZ", kUnicode));
    ok(text(*a).delete_(2, 1, kUnicode));
    ok(text(*b).delete_(2, 1, kUnicode));
    sync(*a, *b);
    sync(*b, *a);
    for (ZorlDoc* doc : {a.get(), b.get()}) {
      const auto container = doc->arena().id_to_idx(kText);
      ASSERT_TRUE(container.has_value());
      auto oplog = doc->oplog().lock();
      EXPECT_EQ(query_pos::find_last_deletion(*oplog, *container, *at_c.id), c.expected);
    }
  }
}

// The replay counts a text's mark anchors; the answer counts characters only.
TEST(QueryPos, DeletedCharacterAfterMarksGivesACharacterIndex) {
  auto doc = new_doc(1);
  ok(text(*doc).insert(0, "abcdef", kUnicode));
  const zorl_common::ZorlMap bold{{"bold", ZorlValue(true)}};
  const std::vector<handler::TextDelta> delta{
      handler::TextDelta{handler::TextDelta::Retain{1, std::nullopt}},
      handler::TextDelta{handler::TextDelta::Retain{2, bold}}};
  ok(text(*doc).apply_delta(delta));
  const Cursor at_e = text_cursor(*doc, 4);
  ok(text(*doc).delete_(4, 1, kUnicode));  // a<b>bc</b>df

  auto found = doc->query_pos(at_e);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->current.pos, 4u);
  ASSERT_TRUE(found->update.has_value());
  EXPECT_EQ(doc->query_pos(*found->update)->current.pos, 4u);
}

// A document checked out at an older version has no place in its text for where the replay puts
// the character today: that is refused, not answered with some other position.
TEST(QueryPos, DeletedCharacterBeyondAnOlderStateIsNotFound) {
  auto doc = new_doc(1);
  ok(text(*doc).insert(0, "ab", kUnicode));
  doc->commit_then_renew();
  ok(text(*doc).insert(2, "cd", kUnicode));
  const Cursor at_c = text_cursor(*doc, 2);
  ok(text(*doc).insert(0, "XYZ", kUnicode));
  ok(text(*doc).delete_(5, 1, kUnicode));  // XYZabd
  ok(doc->checkout(Frontiers(ID{1, 1})));
  ASSERT_EQ(ok(text(*doc).to_string()), "ab");

  auto found = doc->query_pos(at_c);
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error(), CannotFindRelativePosition::IdNotFound);
}

// Lists count elements; movable lists count visible elements, moves included.
TEST(QueryPos, DeletedListElements) {
  auto doc = new_doc(1);
  const auto list = *doc->get_list(kList).get_if<ListHandler>();
  const auto movable = *doc->get_movable_list(kMovable).get_if<MovableListHandler>();
  for (std::int64_t i = 0; i < 5; ++i) {
    ok(list.insert(static_cast<std::size_t>(i), ZorlValue(i)));
    ok(movable.insert(static_cast<std::size_t>(i), ZorlValue(i)));
  }
  const auto list_at_3 = ok(list.get_cursor(3, CursorSide::Middle));
  const auto movable_at_3 = ok(movable.get_cursor(3, CursorSide::Middle));
  ASSERT_TRUE(list_at_3 && movable_at_3);

  ok(list.delete_(1, 3));  // [0, 4]
  auto found = doc->query_pos(*list_at_3);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->current.pos, 1u);
  ASSERT_TRUE(found->update.has_value());
  EXPECT_EQ(found->update->container, kList);

  ok(movable.delete_(1, 1));  // [0, 2, 3, 4]
  ok(movable.delete_(2, 1));  // [0, 2, 4]
  ok(movable.mov(0, 2));      // [2, 4, 0]
  found = doc->query_pos(*movable_at_3);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->current.pos, 1u);
  ASSERT_TRUE(found->update.has_value());
  EXPECT_EQ(doc->query_pos(*found->update)->current.pos, 1u);
}

TEST(QueryPos, CursorsWithoutAnAnswer) {
  auto doc = new_doc(1);
  ok(text(*doc).insert(0, "abc", kUnicode));
  std::vector<std::string> logged;
  zorl_common::diagnostics::Sink previous =
      zorl_common::diagnostics::set_sink([&](const zorl_common::diagnostics::Event& event) {
        if (event.level == zorl_common::diagnostics::Level::Error) {
          logged.emplace_back(event.message);
        }
      });

  const Cursor cases[] = {
      // A container the document never had.
      {ID{1, 0}, ContainerID::new_normal(ID{77, 0}, ContainerType::Text), CursorSide::Middle, 0},
      // Kinds without positions, as cursor bytes from elsewhere may name them.
      {ID{1, 0}, ContainerID::new_root("m", ContainerType::Map), CursorSide::Middle, 0},
      {std::nullopt, ContainerID::new_root("tr", ContainerType::Tree), CursorSide::Left, 0},
      {ID{1, 0}, ContainerID::new_root("n", ContainerType::Counter), CursorSide::Middle, 0},
      {std::nullopt, ContainerID::new_root("u", ContainerType::unknown(9)), CursorSide::Right, 0},
      // An element nobody inserted.
      {ID{99, 4}, kText, CursorSide::Middle, 0},
  };
  for (const Cursor& c : cases) {
    auto found = doc->query_pos(c);
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error(), CannotFindRelativePosition::IdNotFound);
  }
  zorl_common::diagnostics::set_sink(std::move(previous));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("Cannot find id ")) << logged[0];

  // The document goes on as before.
  ok(text(*doc).insert(3, "d", kUnicode));
  EXPECT_EQ(ok(text(*doc).to_string()), "abcd");
}

// A document opened from a trimmed snapshot no longer has the deletion of a character deleted
// before the trim.
TEST(QueryPos, DeletionInTrimmedHistory) {
  auto doc = new_doc(1);
  ok(text(*doc).insert(0, "abcdef", kUnicode));
  const Cursor at_c = text_cursor(*doc, 2);
  const Cursor at_e = text_cursor(*doc, 4);
  doc->commit_then_renew();
  ok(text(*doc).delete_(2, 1, kUnicode));
  doc->commit_then_renew();
  ok(text(*doc).insert(5, "X", kUnicode));
  doc->commit_then_renew();
  auto bytes = doc->export_(ExportMode{ExportMode::ShallowSnapshot{Frontiers(ID{1, 7})}});
  ASSERT_TRUE(bytes.has_value());
  auto trimmed = new_doc(2);
  ASSERT_TRUE(trimmed->import_(*bytes).has_value());
  ASSERT_TRUE(trimmed->is_shallow());

  auto found = trimmed->query_pos(at_c);
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error(), CannotFindRelativePosition::HistoryCleared);
  // A character still there resolves as before.
  auto live = trimmed->query_pos(at_e);
  ASSERT_TRUE(live.has_value());
  EXPECT_EQ(live->current.pos, 3u);
}

// A root text nobody wrote has no state yet: a cursor without an anchor gets its end, 0, and a
// cursor to keep.
TEST(QueryPos, EmptyRootWithoutState) {
  auto doc = new_doc(1);
  const ContainerID fresh = ContainerID::new_root("fresh", ContainerType::Text);
  auto found = doc->query_pos(Cursor{std::nullopt, fresh, CursorSide::Right, 5});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->current, (AbsolutePosition{0, CursorSide::Right}));
  EXPECT_EQ(found->update, (Cursor{std::nullopt, fresh, CursorSide::Right, 0}));
}

// The texts callers show for each failure.
TEST(QueryPos, FailureTexts) {
  EXPECT_EQ(cursor::message(CannotFindRelativePosition::ContainerDeleted),
            "Cannot find relative position. The container is deleted.");
  EXPECT_EQ(cursor::message(CannotFindRelativePosition::HistoryCleared),
            "Cannot find relative position. It may be that the given id is deleted and the "
            "relative history is cleared.");
  EXPECT_EQ(cursor::message(CannotFindRelativePosition::IdNotFound),
            "Cannot find relative position. The id is not found.");
}

}  // namespace
}  // namespace zorl_internal::zorl
