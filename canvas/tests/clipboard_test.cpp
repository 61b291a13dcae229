#include "canvas/document/clipboard.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "canvas/document.hpp"
#include "canvas/tests/view_fixture.hpp"
#include "core/bundle.hpp"
#include "core/file.hpp"
#include "core/fragment.hpp"
#include "core/node.hpp"
#include "core/session.hpp"
#include "core/validate.hpp"
#include "ui/app.hpp"
#include "ui/headless.hpp"
#include "ui/kit/theme.hpp"
#include "ui/platform.hpp"
#include "ui/view.hpp"
#include "ui/window.hpp"
#include "zorl-internal/zorl.hpp"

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
    deeds_heard = app->subscribe<Deed>(view, [this](const ui::Entity<DocumentView>&, const Deed& d,
                                                    ui::App&) { deeds.push_back(d); });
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
    return update(
        [&](DocumentView& v, ui::Context<DocumentView>&) { return v.copy_selection(platform); });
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
      {"empty choice point",
       R"({"nodes":[{"type":"alt","id":"01HZZZZZZZZZZZZZZZZZZZZZZY","children":[]}]})", false},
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
    nested = R"({"type":"seq","id":")" +
             quenna::Ulid{7, static_cast<std::uint64_t>(i)}.to_string() + R"(","children":[)" +
             nested + "]}";
  }
  const std::string metadata = R"({"nodes":[)" + nested + "]}";
  ASSERT_TRUE(quenna::fragment::Fragment::from_json(metadata).has_value());
  Board b(choice_document());
  b.caret_at(10);
  b.put(ui::ClipboardItem{{{"plain", metadata}}});
  b.paste();
  EXPECT_EQ(b.text(), "one in twoplain");
}

// The desktop as the page sees it while another program hands a large clipboard over: the read
// waits, and the run loop turns meanwhile (`wait`). Everything else is the headless platform's.
class SlowClipboard final : public ui::Platform {
 public:
  SlowClipboard(ui::HeadlessPlatform& inner, std::function<void()> wait)
      : inner_(inner), wait_(std::move(wait)) {}
  std::unique_ptr<ui::PlatformWindow> open_window(const ui::WindowOptions& options) override {
    return inner_.open_window(options);
  }
  void write_to_clipboard(const ui::ClipboardItem& item) override {
    inner_.write_to_clipboard(item);
  }
  std::optional<ui::ClipboardItem> read_from_clipboard() override {
    ++reads;
    wait_();
    return inner_.read_from_clipboard();
  }
  ui::Appearance appearance() const override { return inner_.appearance(); }
  void on_appearance_changed(std::function<void()> callback) override {
    inner_.on_appearance_changed(std::move(callback));
  }
  bool reduce_motion() const override { return inner_.reduce_motion(); }
  std::shared_ptr<ui::TextSystem> text_system() override { return inner_.text_system(); }

  int reads = 0;

 private:
  ui::HeadlessPlatform& inner_;
  std::function<void()> wait_;
};

// `document` saved as a bundle with its engine snapshot and opened again, as a window opens a
// bundle: the session resumes the snapshot's engine document.
quenna::session::Session reopened_as_a_bundle(const quenna::document::Document& document) {
  quenna::session::Session written(document);
  auto snapshot = written.peer.doc()->export_(
      zorl_internal::zorl::ExportMode{zorl_internal::zorl::ExportMode::Snapshot{}});
  EXPECT_TRUE(snapshot.has_value());
  quenna::file::QuennaFile file;
  file.document = written.document.clone();
  auto bytes = quenna::bundle::write(file, std::span<const std::uint8_t>(*snapshot), std::nullopt);
  EXPECT_TRUE(bytes.has_value());
  // `members` then `resume`, as a window opens a file: `bundle::read` gives no peer.
  auto members = quenna::bundle::members(*bytes);
  if (!members) {
    ADD_FAILURE() << members.error().message();
    return quenna::session::Session(document);
  }
  quenna::bundle::Resumed resumed = quenna::bundle::resume(std::move(*members));
  if (resumed.fallback || !resumed.peer) {
    ADD_FAILURE() << "the bundle did not resume its snapshot";
    return quenna::session::Session(document);
  }
  return quenna::session::Session::over(std::move(*resumed.peer), resumed.file.document.clone(),
                                        std::nullopt, std::nullopt);
}

// About a megabyte of prose in paragraphs, the last one marked.
std::string megabyte_of_prose() {
  const std::string_view paragraph =
      "The rain had not stopped since the morning, and the road out of the valley was a river "
      "of brown water that carried leaves and the odd branch past the door.\n\n";
  std::string text;
  while (text.size() < 1'000'000) text += paragraph;
  text += "The last line of the pasted chapter.";
  return text;
}

// While a desktop hands a large clipboard over, its run loop turns inside the paste: the caret's
// blink and a frame come due in the middle of it. They wait for the paste to end, and the paste
// lands whole at the end of the story.
TEST(ClipboardPaste, AMegabyteIntoABundleLandsWhileTheDesktopTurnsItsLoop) {
  auto clock = std::make_shared<ui::TestClock>();
  ui::HeadlessPlatform platform;
  std::shared_ptr<ui::App> app = ui::App::create(ui::AppOptions{clock, 1});
  ui::kit::init(*app, platform);
  ui::Window window(*app, platform, ui::WindowOptions{{0, 0, 800, 600}, "view", true});
  ui::Entity<DocumentView> view = app->new_entity<DocumentView>([&](ui::Context<DocumentView>& cx) {
    return DocumentView::with_session(
        reopened_as_a_bundle(
            quenna::document::Document{Node::seq(nid(1), {Node::text(nid(2), "Once upon a time."),
                                                          para(3), Node::text(nid(4), "The end.")}),
                                       {},
                                       {}}),
        typography::Typography{}, cx);
  });
  ui::set_root_view(window, view);
  window.draw();
  window.draw();
  // To the end of the story, the caret blinking there.
  view.update(*app, [](DocumentView& v, ui::Context<DocumentView>& cx) {
    v.session.goto_biased(v.rendered->text.size(), quenna::cursor::Bias::After);
    v.restart_blink(cx);
    cx.notify();
  });

  const std::string pasted = megabyte_of_prose();
  platform.write_to_clipboard(ui::ClipboardItem{{ui::ClipboardEntry{pasted, std::nullopt}}});
  SlowClipboard desktop(platform, [&] {
    clock->set(clock->now() + std::chrono::seconds(2));
    app->run_until_parked();
    platform.last_window()->draw_if_requested();
  });
  view.update(*app, [&](DocumentView& v, ui::Context<DocumentView>& cx) { v.paste(desktop, cx); });
  ASSERT_EQ(desktop.reads, 1);
  app->run_until_parked();
  window.draw();

  const std::string text = view.read(*app).rendered->text;
  EXPECT_TRUE(text.starts_with("Once upon a time.")) << text.substr(0, 40);
  EXPECT_TRUE(text.ends_with("The last line of the pasted chapter."));
  EXPECT_GT(text.size(), pasted.size());
  // The blink that waited goes on after the paste.
  const bool shown = view.read(*app).caret_visible;
  app->advance_clock(std::chrono::milliseconds(500));
  EXPECT_NE(view.read(*app).caret_visible, shown);
}

}  // namespace
}  // namespace quenna_canvas::document::clipboard_test
