#pragma once

// The desktop clipboard. An item is offered as plain UTF-8 text (its first entry's text), which
// any program reads, and whole, with every entry's metadata, under our private media type:
//
//   "application/x-quenna-clipboard": a JSON array with one object per entry, in order:
//   {"text": <string>, "metadata": <string, absent when the entry has none>}.
//
// A reader takes the private form when it is offered and well formed, and the plain text
// otherwise; anything else in the private form (other members, other types, deep nesting)
// makes it fall back to the text.

#include <gtk/gtk.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ui/platform.hpp"

namespace ui::gtk {

inline constexpr const char* kClipboardMediaType = "application/x-quenna-clipboard";
// Larger clipboard contents are not read.
inline constexpr std::size_t kMaxClipboardBytes = std::size_t{256} << 20;

// The private form of an item.
std::string encode_clipboard_item(const ClipboardItem& item);
// The item of a private form; none when it is not well formed.
std::optional<ClipboardItem> decode_clipboard_item(std::string_view bytes);

class GtkPlatform;

class Clipboard {
 public:
  Clipboard() = default;
  ~Clipboard();
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;

  // Puts `item` on the display's clipboard.
  void write(const ClipboardItem& item);
  // What the clipboard holds, waiting (running the main loop) up to `timeout_ms` for another
  // program to hand it over; none when it holds no text.
  std::optional<ClipboardItem> read(GtkPlatform& platform, int timeout_ms = 2000);

 private:
  GdkContentProvider* written_ = nullptr;  // the content we put there last (a reference)
  std::optional<ClipboardItem> item_;      // and its item
};

}  // namespace ui::gtk
