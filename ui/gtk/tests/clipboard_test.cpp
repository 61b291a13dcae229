/*
 * Checks the clipboard at two levels: the byte form that an item is encoded to and decoded from,
 * which needs no display, and real transfers between the platform and a second GDK connection that
 * plays another program. The display tests share that connection and one open window, both made in
 * SetUp. Changes on one connection reach the other only as the main loop runs, so these tests poll
 * inside wait instead of reading once.
 */
#include "ui/gtk/clipboard.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ui/gtk/tests/fixture.hpp"

namespace ui::gtk::testing {
namespace {

TEST(ClipboardForm, EntriesSurviveTheRoundTrip) {
  ClipboardItem item{{{"one ☃", "{\"nodes\":[1]}"}, {"two", std::nullopt}}};
  EXPECT_EQ(decode_clipboard_item(encode_clipboard_item(item)), item);
  // An item with no entries must come back as an empty item, not as nullopt, which is the
  // decoder's answer for bytes it refuses.
  EXPECT_EQ(decode_clipboard_item(encode_clipboard_item(ClipboardItem{})), ClipboardItem{});
}

TEST(ClipboardForm, AnythingElseIsRefused) {
  // Besides input that is not an array of entries, this covers values of the wrong type, a key
  // other than text and metadata, a missing closing bracket, and an array where metadata should be
  // a string.
  for (std::string_view bytes : {
           "",
           "{}",
           "[1]",
           "[{}]",
           "[{\"text\":3}]",
           "[{\"text\":\"a\",\"metadata\":7}]",
           "[{\"text\":\"a\",\"other\":\"b\"}]",
           "[{\"text\":\"a\"}",
           "[{\"text\":\"a\",\"metadata\":[[[[[\"deep\"]]]]]}]",
       }) {
    EXPECT_EQ(decode_clipboard_item(bytes), std::nullopt) << bytes;
  }
  // Deep nesting from another program is read without recursion and refused.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(decode_clipboard_item(deep), std::nullopt);
}

// Another program on the same display: a second connection of its own.
class ClipboardTest : public GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    // A skip in the base SetUp returns only from that function, so without this check the next
    // line would use a null platform.
    if (IsSkipped()) return;
    other = gdk_display_open(gdk_display_get_name(platform->display()));
    ASSERT_NE(other, nullptr);
    // The clipboard is served from a window of the program that wrote it.
    window = platform->open_window(WindowOptions{{0, 0, 100, 100}, "clipboard", false});
    settle();
  }
  void TearDown() override {
    window.reset();
    // TearDown runs after a skipped SetUp too, when no second connection was opened.
    if (other != nullptr) gdk_display_close(other);
  }

  // Turns GDK's asynchronous read into a blocking one: the callback fills a local struct while
  // wait runs the main loop. A failed read gives nullopt, which stays distinct from an empty
  // string.
  std::optional<std::string> other_reads_text() {
    struct Read {
      bool done = false;
      std::optional<std::string> text;
    } read;
    gdk_clipboard_read_text_async(
        gdk_display_get_clipboard(other), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* r = static_cast<Read*>(data);
          char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr);
          if (text != nullptr) r->text = text;
          g_free(text);
          r->done = true;
        },
        &read);
    wait([&] { return read.done; });
    return read.text;
  }

  GdkDisplay* other = nullptr;
  std::unique_ptr<PlatformWindow> window;
};

TEST_F(ClipboardTest, AnotherProgramReadsPlainTextAndWeReadTheWholeItem) {
  ClipboardItem item{{{"Chapter one", "{\"fragment\":true}"}, {"second", std::nullopt}}};
  platform->write_to_clipboard(item);
  // Plain text carries just the first entry's text. The second entry and the metadata come back
  // only through the platform's own read below.
  EXPECT_EQ(other_reads_text(), "Chapter one");
  EXPECT_EQ(platform->read_from_clipboard(), item);

  // What another program copies comes back as text without metadata.
  gdk_clipboard_set_text(gdk_display_get_clipboard(other), "from elsewhere");
  ASSERT_TRUE(wait([&] {
    auto read = platform->read_from_clipboard();
    return read && read->text() == "from elsewhere";
  }));
  EXPECT_EQ(platform->read_from_clipboard(), (ClipboardItem{{{"from elsewhere", std::nullopt}}}));
}

TEST_F(ClipboardTest, ForeignMetadataInOurTypeIsReadAndBadMetadataFallsBackToText) {
  auto offer = [&](const std::string& text, const std::string& whole) {
    GBytes* bytes = g_bytes_new(whole.data(), whole.size());
    // The union takes over the references to both parts, so only the bytes and the union itself
    // are released here; the clipboard holds its own reference to the union.
    GdkContentProvider* parts[2] = {gdk_content_provider_new_typed(G_TYPE_STRING, text.c_str()),
                                    gdk_content_provider_new_for_bytes(kClipboardMediaType, bytes)};
    g_bytes_unref(bytes);
    GdkContentProvider* provider = gdk_content_provider_new_union(parts, 2);
    gdk_clipboard_set_content(gdk_display_get_clipboard(other), provider);
    g_object_unref(provider);
  };
  // The metadata can only have come from the bytes in our media type, since the plain string
  // beside them has none.
  offer("plain", encode_clipboard_item(ClipboardItem{{{"plain", "meta"}}}));
  ASSERT_TRUE(wait([&] {
    auto read = platform->read_from_clipboard();
    return read && read->metadata() == "meta";
  }));
  // Here the text is a number, so the decoder refuses the bytes and the item has to be built from
  // the plain string offered with them.
  offer("only text", "[{\"text\": 1}]");
  ASSERT_TRUE(wait([&] {
    auto read = platform->read_from_clipboard();
    return read && read->text() == "only text";
  }));
  EXPECT_EQ(platform->read_from_clipboard(), (ClipboardItem{{{"only text", std::nullopt}}}));
}

}  // namespace
}  // namespace ui::gtk::testing
