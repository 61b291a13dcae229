#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "canvas/document.hpp"
#include "canvas/document/clipboard.hpp"
#include "canvas/tests/view_fixture.hpp"
#include "core/bundle.hpp"
#include "core/file.hpp"
#include "core/fragment.hpp"
#include "core/node.hpp"
#include "core/session.hpp"
#include "core/validate.hpp"

namespace quenna_canvas::document::clipboard_test {
namespace {

using quenna::node::Node;
using view_fixture::nid;
using view_fixture::para;
using view_fixture::ViewWindow;

// "one " (2), choice point 10 with the shown take 11 "in" and take 12 "IN", then " two" (3).
quenna::document::Document choice_document() {
  return quenna::document::Document{
      Node::seq(nid(1), {Node::text(nid(2), "one "),
                         Node::alt(nid(10), {Node::text(nid(11), "in"), Node::text(nid(12), "IN")}),
                         Node::text(nid(3), " two")}),
      {{nid(10), nid(11)}},
      {}};
}

struct Board : ViewWindow {
  explicit Board(const quenna::document::Document& document) : ViewWindow(document) {
    deeds_heard = app->subscribe<Deed>(
        view, [this](const ui::Entity<DocumentView>&, const Deed& d, ui::App&) {
          deeds.push_back(d);
        });
    frames();
  }
  ~Board() { deeds_heard = {}; }

  std::string text() const { return read().rendered->text; }
  void select(std::size_t anchor, std::size_t head) {
    update([&](DocumentView& v, ui::Context<DocumentView>&) {
      v.session.select_in(std::nullopt, anchor, head, quenna::cursor::Bias::After);
    });
  }
  void caret_at(std::size_t offset) {
    update([&](DocumentView& v, ui::Context<DocumentView>&) { v.put_caret(offset, true); });
  }
  bool copy() {
    return update([&](DocumentView& v, ui::Context<DocumentView>&) {
      return v.copy_selection(platform);
    });
  }
  void paste() {
    update([&](DocumentView& v, ui::Context<DocumentView>& cx) { v.paste(platform, cx); });
  }
  void cut() {
    update([&](DocumentView& v, ui::Context<DocumentView>& cx) {
      if (v.copy_selection(platform)) v.backspace(cx);
    });
  }
  void put(ui::ClipboardItem item) { platform.write_to_clipboard(item); }
  std::optional<ui::ClipboardItem> held() { return platform.read_from_clipboard(); }
  // The document validates and saves as a bundle.
  bool valid() const {
    const auto& d = read().session.document;
    if (!quenna::validate::validate(d.root, d.configuration).has_value()) return false;
    quenna::file::QuennaFile file;
    file.document = d.clone();
    return quenna::bundle::write(file, std::nullopt, std::nullopt).has_value();
  }

  std::vector<Deed> deeds;
  ui::Subscription deeds_heard;
};

TEST(ClipboardCopy, PutsTheTextAndTheFragmentInOneEntryAndChangesNothing) {
  Board b(choice_document());
  b.select(0, 3);
  b.events.clear();
  ASSERT_TRUE(b.copy());
  std::optional<ui::ClipboardItem> item = b.held();
  ASSERT_TRUE(item.has_value());
  ASSERT_EQ(item->entries.size(), 1u);
  EXPECT_EQ(item->entries[0].text, "one");
  ASSERT_TRUE(item->entries[0].metadata.has_value());
  EXPECT_TRUE(item->entries[0].metadata->starts_with("{\"nodes\":["));
  EXPECT_TRUE(item->entries[0].metadata->ends_with(",\"configuration\":{}}"));
  EXPECT_TRUE(b.events.empty());
  EXPECT_TRUE(b.deeds.empty());

  // Around the choice point: it is copied whole and its shown take named.
  b.select(2, 9);
  ASSERT_TRUE(b.copy());
  item = b.held();
  EXPECT_EQ(item->entries[0].text, "e in tw");
  auto fragment = quenna::fragment::Fragment::from_json(*item->entries[0].metadata);
  ASSERT_TRUE(fragment.has_value());
  EXPECT_EQ(fragment->configuration.at(nid(10)), nid(11));

  // Nothing selected: false, the clipboard as it was, and cut deletes nothing.
  b.caret_at(5);
  EXPECT_FALSE(b.copy());
  b.cut();
  EXPECT_EQ(b.held(), item);
  EXPECT_EQ(b.text(), "one in two");
  // Cut with a selection copies, then deletes it.
  b.select(0, 4);
  b.cut();
  EXPECT_EQ(b.held()->entries[0].text, "one ");
  EXPECT_EQ(b.text(), "in two");
}

TEST(ClipboardPaste, AFragmentPastesWithFreshIdsEachTime) {
  Board b(choice_document());
  b.select(2, 9);
  ASSERT_TRUE(b.copy());
  const std::string metadata = *b.held()->entries[0].metadata;
  b.caret_at(10);
  b.deeds.clear();
  b.paste();
  b.paste();
  EXPECT_EQ(b.text(), "one in twoe in twe in tw");
  EXPECT_EQ(b.deeds, (std::vector<Deed>{Deed::Typed, Deed::Typed}));
  const auto alts = quenna::session::alts(b.read().session.document.root);
  EXPECT_EQ(alts.size(), 3u);
  for (std::size_t i = 1; i < alts.size(); ++i) {
    EXPECT_EQ(metadata.find(alts[i].to_string()), std::string::npos);
  }
  EXPECT_NE(alts[1], alts[2]);
}

TEST(ClipboardPaste, PlainTextGoesAsTypingOrAsParagraphs) {
  const struct {
    const char* name;
    ui::ClipboardItem item;
    std::string want;
    std::size_t blocks;
  } cases[] = {
      {"one line is typed", {{{"new", std::nullopt}}}, "one in twonew", 1},
      {"two entries are joined, a fragment ignored",
       {{{"a", R"({"nodes":[]})"}, {"b", std::nullopt}}},
       "one in twoab",
       1},
      {"unreadable metadata gives the text", {{{"x", "{not json"}}}, "one in twox", 1},
      {"a carriage return alone splits", {{{"p\rq", std::nullopt}}}, "", 0},
      {"two paragraphs", {{{"p\n\nq", std::nullopt}}}, "", 2},
  };
  for (const auto& c : cases) {
    Board b(choice_document());
    b.caret_at(10);
    b.put(c.item);
    b.paste();
    if (!c.want.empty()) {
      EXPECT_EQ(b.text(), c.want) << c.name;
    }
    if (c.blocks != 0) {
      EXPECT_EQ(b.read().rendered->blocks.size(), c.blocks) << c.name;
    }
    if (c.want.empty() && c.blocks == 0) {
      // Session::paste keeps the carriage return's break; typing would have made it a space.
      EXPECT_EQ(b.text().find("p q"), std::string::npos) << c.name;
    }
    EXPECT_EQ(b.deeds, (std::vector<Deed>{Deed::Typed})) << c.name;
  }
  // Nothing on the clipboard, or nothing but an empty text: nothing happens.
  Board b(choice_document());
  b.paste();
  b.put(ui::ClipboardItem{{{"", std::nullopt}}});
  b.paste();
  EXPECT_EQ(b.text(), "one in two");
  EXPECT_TRUE(b.deeds.empty());
}

TEST(ClipboardPaste, InsideATakeTwoLinesAreRefusedQuietlyAndOneIsTyped) {
  Board b(choice_document());
  b.caret_at(5);
  ASSERT_FALSE(b.read().alts_of_cursor().empty());
  b.put(ui::ClipboardItem{{{"p\nq", std::nullopt}}});
  testing::internal::CaptureStderr();
  b.paste();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(b.text(), "one in two");
  EXPECT_TRUE(b.deeds.empty());
  b.put(ui::ClipboardItem{{{"z", std::nullopt}}});
  b.paste();
  EXPECT_EQ(b.text(), "one izn two");
}

// Fragment texts on the clipboard, each with the plain text "plain": either the fragment is
// pasted ("frag" lands) or the text is.
TEST(ClipboardPaste, FragmentTextsGiveAFragmentOrThePlainText) {
  const std::string run = R"({"type":"text","id":"01HZZZZZZZZZZZZZZZZZZZZZZZ","content":"frag"})";
  const struct {
    const char* name;
    std::string metadata;
    bool fragment;
  } cases[] = {
      {"object", R"({"nodes":[)" + run + R"(],"configuration":{}})", true},
      {"array form", "[[" + run + "],{}]", true},
      {"array without its second element", "[[" + run + "]]", true},
      {"object without configuration", R"({"nodes":[)" + run + "]}", true},
      {"unknown members skipped", R"({"x":1,"nodes":[)" + run + R"(],"y":[]})", true},
      {"white space around", " \n{\"nodes\":[" + run + "]} \t", true},
      {"a repeated member", R"({"nodes":[)" + run + R"(],"nodes":[)" + run + "]}", false},
      {"trailing text", R"({"nodes":[)" + run + "]}x", false},
      {"without nodes", R"({"configuration":{}})", false},
      {"an empty array", "[]", false},
      {"bad ULID key",
       R"({"nodes":[)" + run + R"(],"configuration":{"nope":"01HZZZZZZZZZZZZZZZZZZZZZZZ"}})",
       false},
      {"bad ULID value",
       R"({"nodes":[)" + run + R"(],"configuration":{"01HZZZZZZZZZZZZZZZZZZZZZZZ":"x"}})", false},
      {"node unreadable", R"({"nodes":[{"type":"what"}]})", false},
      // Reads, but would break the document: an empty choice point.
      {"empty choice point", R"({"nodes":[{"type":"alt","id":"01HZZZZZZZZZZZZZZZZZZZZZZY","children":[]}]})",
       false},
  };
  for (const auto& c : cases) {
    Board b(choice_document());
    b.caret_at(10);
    b.put(ui::ClipboardItem{{{"plain", c.metadata}}});
    testing::internal::CaptureStderr();
    b.paste();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
    EXPECT_EQ(b.text(), c.fragment ? "one in twofrag" : "one in twoplain") << c.name;
    EXPECT_TRUE(b.valid()) << c.name;
  }
}

TEST(ClipboardPaste, AFragmentNestedTooDeepPastesThePlainText) {
  // 511 sequences around a run read as 512 levels, one too many beside a run one level down.
  std::string nested = R"({"type":"text","id":"01HZZZZZZZZZZZZZZZZZZZZZZZ","content":"deep"})";
  for (int i = 0; i < 511; ++i) {
    nested = R"({"type":"seq","id":")" + quenna::Ulid{7, static_cast<std::uint64_t>(i)}.to_string() +
             R"(","children":[)" + nested + "]}";
  }
  const std::string metadata = R"({"nodes":[)" + nested + "]}";
  ASSERT_TRUE(quenna::fragment::Fragment::from_json(metadata).has_value());
  Board b(choice_document());
  b.caret_at(10);
  b.put(ui::ClipboardItem{{{"plain", metadata}}});
  b.paste();
  EXPECT_EQ(b.text(), "one in twoplain");
}

}  // namespace
}  // namespace quenna_canvas::document::clipboard_test
