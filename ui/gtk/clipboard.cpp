/*
 * Moves clipboard items out to the display's clipboard and back, turning GDK's asynchronous reads
 * into calls that block their caller. A read starts an operation with a shared state, then turns
 * the main loop until a callback marks that state done or time runs out. Writing remembers the
 * provider and the item, so reading back our own content needs no transfer and no turn of the main
 * loop.
 */
#include "ui/gtk/clipboard.hpp"

#include <chrono>
#include <memory>
#include <utility>

#include "nlohmann/json.hpp"
#include "ui/gtk/backend.hpp"
#include "zorl-common/utf.hpp"

namespace ui::gtk {

namespace {

using Json = nlohmann::json;

// What a read in flight has gathered; shared with its callbacks, which may outlive the wait.
struct ReadState {
  // Set on failure too, so done without bytes means the read failed.
  bool done = false;
  std::optional<std::string> bytes;
};

using StatePtr = std::shared_ptr<ReadState>;

// Must be a callback's last use of `state`: it deletes the heap-held pointer made for the read.
// The waiter has its own reference, so the result survives this delete, and after a timeout this
// one may be the last.
void finish(StatePtr* state, std::optional<std::string> bytes) {
  (*state)->bytes = std::move(bytes);
  (*state)->done = true;
  delete state;
}

void on_spliced(GObject* source, GAsyncResult* result, gpointer data) {
  auto* state = static_cast<StatePtr*>(data);
  GError* error = nullptr;
  gssize length = g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, &error);
  // An oversized result ends like a failed one, with no bytes.
  if (length < 0 || static_cast<std::size_t>(length) > kMaxClipboardBytes) {
    if (error != nullptr) g_error_free(error);
    g_object_unref(source);
    finish(state, std::nullopt);
    return;
  }
  auto* memory = G_MEMORY_OUTPUT_STREAM(source);
  const char* data_ptr = static_cast<const char*>(g_memory_output_stream_get_data(memory));
  // Copied before the unref below, because the stream owns the buffer. An empty stream may have a
  // null buffer, which a string cannot be built from.
  std::string bytes(data_ptr == nullptr ? "" : data_ptr,
                    g_memory_output_stream_get_data_size(memory));
  g_object_unref(source);
  finish(state, std::move(bytes));
}

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* state = static_cast<StatePtr*>(data);
  GError* error = nullptr;
  GInputStream* stream = gdk_clipboard_read_finish(GDK_CLIPBOARD(source), result, nullptr, &error);
  if (stream == nullptr) {
    if (error != nullptr) g_error_free(error);
    finish(state, std::nullopt);
    return;
  }
  GOutputStream* memory = g_memory_output_stream_new_resizable();
  g_output_stream_splice_async(
      memory, stream,
      static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                            G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
      G_PRIORITY_DEFAULT, nullptr, on_spliced, state);
  // The pending splice holds its own reference to the input stream; the one on `memory` is dropped
  // in `on_spliced`.
  g_object_unref(stream);
}

void on_text(GObject* source, GAsyncResult* result, gpointer data) {
  auto* state = static_cast<StatePtr*>(data);
  GError* error = nullptr;
  char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, &error);
  if (text == nullptr) {
    if (error != nullptr) g_error_free(error);
    finish(state, std::nullopt);
    return;
  }
  std::string bytes(text);
  g_free(text);
  finish(state, std::move(bytes));
}

// A timeout does not cancel the read: its callback still runs later and fills a state nobody looks
// at. Other main loop sources run during the wait.
std::optional<std::string> wait_for(GtkPlatform& platform, const StatePtr& state, int timeout_ms) {
  platform.run_until([&] { return state->done; }, std::chrono::milliseconds(timeout_ms));
  return state->done ? state->bytes : std::nullopt;
}

}  // namespace

// Text is sanitized first because `dump` throws on invalid UTF-8. An entry "a" with metadata "m"
// becomes [{"metadata":"m","text":"a"}], and an item without entries becomes [].
std::string encode_clipboard_item(const ClipboardItem& item) {
  Json entries = Json::array();
  for (const auto& entry : item.entries) {
    Json object = Json::object();
    object["text"] = zorl_common::utf::sanitize_utf8(entry.text);
    if (entry.metadata) object["metadata"] = zorl_common::utf::sanitize_utf8(*entry.metadata);
    entries.push_back(std::move(object));
  }
  return entries.dump();
}

std::optional<ClipboardItem> decode_clipboard_item(std::string_view bytes) {
  // Nothing we write nests deeper than an entry's members; deeper values are dropped unread.
  auto keep = [](int depth, Json::parse_event_t, Json&) { return depth <= 3; };
  // The outer array has depth 0, an entry 1 and its members 2. With exceptions off, malformed
  // input yields a discarded value.
  Json parsed = Json::parse(bytes.begin(), bytes.end(), keep, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
  ClipboardItem item;
  for (const auto& entry : parsed) {
    if (!entry.is_object()) return std::nullopt;
    auto text = entry.find("text");
    if (text == entry.end() || !text->is_string()) return std::nullopt;
    ClipboardEntry out{text->get<std::string>(), std::nullopt};
    for (auto member = entry.begin(); member != entry.end(); ++member) {
      if (member.key() == "text") continue;
      if (member.key() != "metadata" || !member->is_string()) return std::nullopt;
      out.metadata = member->get<std::string>();
    }
    item.entries.push_back(std::move(out));
  }
  return item;
}

Clipboard::~Clipboard() {
  if (written_ != nullptr) g_object_unref(written_);
}

// The union takes over both providers, so only it needs releasing. The clipboard takes its own
// reference, and ours stays in `written_`.
void Clipboard::write(const ClipboardItem& item) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
  std::string text = zorl_common::utf::sanitize_utf8(item.text());
  std::string whole = encode_clipboard_item(item);
  GBytes* bytes = g_bytes_new(whole.data(), whole.size());
  GdkContentProvider* providers[2] = {
      gdk_content_provider_new_typed(G_TYPE_STRING, text.c_str()),
      gdk_content_provider_new_for_bytes(kClipboardMediaType, bytes),
  };
  g_bytes_unref(bytes);
  GdkContentProvider* union_provider = gdk_content_provider_new_union(providers, 2);
  gdk_clipboard_set_content(gdk_display_get_clipboard(display), union_provider);
  if (written_ != nullptr) g_object_unref(written_);
  written_ = union_provider;
  item_ = item;
}

std::optional<ClipboardItem> Clipboard::read(GtkPlatform& platform, int timeout_ms) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkClipboard* clipboard = gdk_display_get_clipboard(display);
  // Pointer equality suffices: our reference keeps the provider alive, so its address cannot be
  // reused by another.
  if (written_ != nullptr && gdk_clipboard_get_content(clipboard) == written_) return item_;

  GdkContentFormats* formats = gdk_clipboard_get_formats(clipboard);
  if (gdk_content_formats_contain_mime_type(formats, kClipboardMediaType)) {
    auto state = std::make_shared<ReadState>();
    const char* types[] = {kClipboardMediaType, nullptr};
    gdk_clipboard_read_async(clipboard, types, G_PRIORITY_DEFAULT, nullptr, on_read,
                             new StatePtr(state));
    if (auto bytes = wait_for(platform, state, timeout_ms)) {
      if (auto item = decode_clipboard_item(*bytes)) return item;
    }
  }
  // A fresh state keeps a late private-form result out of this read. Each attempt has its own
  // timeout, so 2000 ms can add up to about 4000.
  auto state = std::make_shared<ReadState>();
  gdk_clipboard_read_text_async(clipboard, nullptr, on_text, new StatePtr(state));
  auto text = wait_for(platform, state, timeout_ms);
  if (!text) return std::nullopt;
  ClipboardItem item;
  item.entries.push_back({zorl_common::utf::sanitize_utf8(*text), std::nullopt});
  return item;
}

}  // namespace ui::gtk
