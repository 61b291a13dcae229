// The engine calls an application peer makes, reached the way a peer reaches them: a document
// with a root tree "quenna" whose nodes keep texts, a root map "comments", marks for comment
// anchors, versions, exports and undo.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zorl-internal/handler.hpp"
#include "zorl-internal/handler/text.hpp"
#include "zorl-internal/handler/tree.hpp"
#include "zorl-internal/tests/doc_event_model.hpp"
#include "zorl-internal/tests/printers.hpp"
#include "zorl-internal/tests/test_support.hpp"
#include "zorl-internal/undo.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::tests::peer_services {
namespace {

using delta::tree::TreeParentId;
using handler::MapHandler;
using handler::TextDelta;
using handler::TextHandler;
using handler::TreeHandler;
using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::ZorlError;
using zorl_common::ZorlMap;
using zorl_common::ZorlValue;

// Passed to the text calls that take a unit. The fixture's text is ASCII, so a position has the
// same number in Unicode characters and in UTF-16 units.
constexpr auto kUnicode = handler::TextPositionKind::UnicodeChars;
const ContainerID kQuenna = ContainerID::new_root("quenna", ContainerType::Tree);
const ContainerID kComments = ContainerID::new_root("comments", ContainerType::Map);

// A peer's document: one node whose text reads "hello world".
struct PeerDoc {
  // Members are initialised in the order they are declared, and each one uses those above it: the
  // tree needs the document, the node needs the tree and the text needs the node. Moving a line
  // would read a member before it is set.
  std::shared_ptr<zorl::ZorlDoc> doc = new_doc(7);
  TreeHandler tree = *doc->try_get_tree(kQuenna)->get_if<TreeHandler>();
  MapHandler comments = *doc->try_get_map(kComments)->get_if<MapHandler>();
  zorl_common::TreeID node = ok(tree.create(TreeParentId::root()));
  // The text hangs under the key "text" in the node's metadata map. The detached handler only says
  // what to create; the handler that insert_container returns is the one bound to the document, so
  // that one is kept.
  TextHandler text = *ok(ok(tree.get_meta(node))
                             .insert_container("text", TextHandler::new_detached().to_handler()))
                          .get_if<TextHandler>();

  PeerDoc() {
    ok(text.insert(0, "hello world", kUnicode));
    // Commits the setup, so a case that takes the current frontiers or starts an undo manager
    // begins with "hello world" already in the history.
    doc->commit_then_renew();
  }
};

// The text with the keys of each character's styles, removed styles left out.
std::string styled(const TextHandler& text) {
  // An unstyled character is written bare and a styled one is followed by its keys in braces,
  // joined by commas, so bold over "a" in "ab" gives "a{bold}b".
  std::string out;
  const auto chars = doc_model::read_text(text);
  // A failed read becomes a string that no expectation contains, so the comparison fails and shows
  // why instead of dereferencing an empty result.
  if (!chars) return "(unreadable)";
  for (const auto& c : *chars) {
    out += c.ch;
    if (c.styles.empty()) continue;
    std::string keys;
    for (const auto& [key, value] : c.styles) keys += (keys.empty() ? "" : ",") + key;
    out += "{" + keys + "}";
  }
  return out;
}

// Folds success and failure into one string, so a table row needs a single expected field for
// both.
std::string message_of(const std::expected<void, ZorlError>& result) {
  return result ? std::string("ok") : result.error().message();
}

// Ranges are half-open over 11 characters: 6 to 11 is the widest valid end, while 11 to 12 is
// refused for its end, 12, even though its start equals the length.
TEST(PeerServices, MarkTable) {
  struct Case {
    const char* name;
    std::size_t start;
    std::size_t end;
    const char* key;
    ZorlValue value;
    std::string expected;  // the result's message, "ok" on success
  };
  const std::vector<Case> cases = {
      {"a comment anchor", 0, 5, "comment:1", ZorlValue(true), "ok"},
      {"to the end", 6, 11, "bold", ZorlValue(true), "ok"},
      {"start equal to end", 3, 3, "bold", ZorlValue(true),
       "Invalid argument (Start must be less than end)"},
      {"start after end", 5, 2, "bold", ZorlValue(true),
       "Invalid argument (Start must be less than end)"},
      {"start at the end pads nothing", 11, 12, "bold", ZorlValue(true),
       "Index out of bound. The given pos is 12, but the length is 11. "},
      {"past the end", 4, 20, "bold", ZorlValue(true),
       "Index out of bound. The given pos is 20, but the length is 11. "},
      {"a key without a rule", 0, 2, "shout", ZorlValue(true),
       ZorlError(ZorlError::StyleConfigMissing{zorl_common::InternalString("shout")}).message()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new document for each row keeps a mark accepted in one row from showing up in the delta of
    // the next.
    PeerDoc p;
    // Out-of-bound texts end with the place that raised them; the fixed part is compared.
    const std::string got = message_of(p.text.mark(c.start, c.end, c.key, c.value));
    EXPECT_TRUE(got.starts_with(c.expected)) << got;
    // The prefix test alone does not tell success from failure, so both sides must also agree on
    // whether the call succeeded.
    EXPECT_EQ(got == "ok", c.expected == "ok") << got;
    // A refused mark records nothing; the text is never padded.
    EXPECT_EQ(ok(p.text.to_string()), "hello world");
    if (got != "ok") {
      // Text without styles is one run in the delta. A style left behind over 0 to 2 would split
      // it into "he" and the rest, giving two.
      EXPECT_EQ(ok(p.text.get_delta()).size(), 1u);
    }
  }
}

TEST(PeerServices, MarkKeepsAndRemovesStyles) {
  PeerDoc p;
  ok(p.text.mark(0, 5, "comment:1", ZorlValue(true)));
  ok(p.text.mark(2, 8, "bold", ZorlValue(true)));
  // A default ZorlValue as the value takes the style away. Bold covered 2 to 8, so clearing 4 to 8
  // leaves it on characters 2 and 3, the two l's, and the comment anchor over 0 to 5 is untouched.
  ok(p.text.mark(4, 8, "bold", ZorlValue()));
  // Character by character, removed styles left out.
  EXPECT_EQ(styled(p.text),
            "h{comment:1}e{comment:1}l{bold,comment:1}l{bold,comment:1}o{comment:1} world");
  // Marking what is already so records nothing.
  const auto before = p.doc->oplog_vv();
  // Same range, key and value as the first mark. Any op made here would raise this peer's counter,
  // so an equal version vector after the commit shows there was none.
  ok(p.text.mark(0, 5, "comment:1", ZorlValue(true)));
  p.doc->commit_then_renew();
  EXPECT_EQ(p.doc->oplog_vv(), before);
  // A detached text has no ops to carry a mark.
  EXPECT_FALSE(TextHandler::new_detached().mark(0, 1, "bold", ZorlValue(true)).has_value());
}

TEST(PeerServices, CallsOfAPeer) {
  struct Case {
    const char* name;
    // The function returns void because a failed ASSERT inside it returns early. That ends only
    // the one case, and the loop below goes on to the next.
    std::function<void(PeerDoc&)> run;
  };
  const std::vector<Case> cases = {
      {"version vector beside an export",
       [](PeerDoc& p) {
         // The vector is read without the caller holding the change log lock, so an export
         // right after it cannot wait on the caller.
         const version::VersionVector vv = p.doc->oplog_vv();
         // The vector already covers the whole history, so there is nothing newer to send, yet the
         // export must still succeed.
         auto blob = p.doc->export_(zorl::ExportMode{zorl::ExportMode::Updates{vv}});
         ASSERT_TRUE(blob.has_value());
         // Reads the DAG's own vector under the lock. The guard is a temporary and is released
         // within this statement.
         EXPECT_EQ(vv, p.doc->oplog().lock()->dag().vv());
       }},
      {"text reads",
       [](PeerDoc& p) {
         EXPECT_EQ(ok(p.text.len_unicode()), 11u);
         // slice takes a start and an end, so 6 to 11 is the last five characters.
         EXPECT_EQ(ok(p.text.slice(6, 11, kUnicode)), "world");
         EXPECT_EQ(p.text.convert_pos(5, kUnicode, handler::TextPositionKind::Utf16Units), 5u);
         // Turns position 3 into a cursor and resolves it again; with no edit in between it must
         // come back as 3.
         auto cursor = ok(p.text.get_cursor_internal(3, cursor::CursorSide::Left, false));
         ASSERT_TRUE(cursor.has_value());
         EXPECT_EQ(p.doc->query_pos(*cursor)->current.pos, 3u);
       }},
      {"text edits",
       [](PeerDoc& p) {
         // Unlike slice and mark, delete_ takes a position and a length: six characters from 5
         // remove " world", which makes 5 the end of the text for the insert that follows.
         ok(p.text.delete_(5, 6, kUnicode));
         ok(p.text.insert(5, "!", kUnicode));
         EXPECT_EQ(ok(p.text.to_string()), "hello!");
       }},
      {"comment map",
       [](PeerDoc& p) {
         ok(p.comments.insert("c1", ZorlValue("thread")));
         // Writing the same value again must succeed and still leave one entry, because the key is
         // the same.
         ok(p.comments.insert_without_skipping("c1", ZorlValue("thread")));
         EXPECT_EQ(ok(p.comments.len()), 1u);
         ok(p.comments.delete_("c1"));
         // Deleting a key that is not there is a success, not an error.
         ok(p.comments.delete_("absent"));
         EXPECT_EQ(ok(p.comments.len()), 0u);
       }},
      {"checkout and back",
       [](PeerDoc& p) {
         // Taken before the edit, so it names the version whose text is still "hello world".
         const auto before = p.doc->oplog_frontiers();
         ok(p.text.insert(0, ">", kUnicode));
         p.doc->commit_then_renew();
         ok(p.doc->checkout(before));
         EXPECT_TRUE(p.doc->is_detached());
         EXPECT_EQ(p.doc->state_frontiers(), before);
         // The handler made before the checkout stays usable and reads whichever version the
         // document is at.
         EXPECT_EQ(ok(p.text.to_string()), "hello world");
         p.doc->checkout_to_latest();
         EXPECT_FALSE(p.doc->is_detached());
         EXPECT_EQ(ok(p.text.to_string()), ">hello world");
       }},
      {"trimmed copy",
       [](PeerDoc& p) {
         EXPECT_FALSE(p.doc->is_shallow());
         auto blob = p.doc->export_(
             zorl::ExportMode{zorl::ExportMode::ShallowSnapshot{p.doc->oplog_frontiers()}});
         ASSERT_TRUE(blob.has_value());
         auto copy = new_doc();
         ok(copy->import_(*blob));
         EXPECT_TRUE(copy->is_shallow());
         // The copy's history begins at the frontiers the snapshot was cut at, which here are the
         // source's latest.
         EXPECT_EQ(copy->shallow_since_frontiers(), p.doc->oplog_frontiers());
       }},
      {"undo a mark",
       [](PeerDoc& p) {
         // Created after the fixture's commit and before the mark, so one undo takes back the mark
         // and leaves the text itself in place.
         undo::UndoManager undo(p.doc);
         ok(p.text.mark(0, 5, "bold", ZorlValue(true)));
         p.doc->commit_then_renew();
         EXPECT_TRUE(ok(undo.undo()));
         EXPECT_EQ(styled(p.text), "hello world");
         EXPECT_TRUE(ok(undo.redo()));
         EXPECT_EQ(styled(p.text), "h{bold}e{bold}l{bold}l{bold}o{bold} world");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeerDoc p;
    c.run(p);
  }
}

}  // namespace
}  // namespace zorl_internal::tests::peer_services
