#pragma once

// Text forms of engine types, shared by every `fmt::formatter` of the engine.
//
// Every engine type formats three ways: "{}" its display form, "{:?}" its debug form and
// "{:#?}" the alternate (pretty) debug form, where each element, field and entry sits on its
// own line, indented four spaces per level and followed by a comma. A type joins by declaring,
// in its own namespace,
//   void fmt_display(std::string& out, const T& v);
//   void fmt_debug(std::string& out, const T& v, bool alternate);
// and specialising `fmt::formatter<T>` as `zorl_common::debug_format::Formatter<T>`. Displays
// ignore width and fill unless the type opts in with `Formatter<T, true>`.

#include <fmt/core.h>
#include <fmt/format.h>

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zorl_common::debug_format {

enum class Style : std::uint8_t { Display, Debug, AltDebug };

// `text` quoted with double quotes, escaping backslash, quote, \t, \r, \n, \0 and other control
// characters as \u{hex}.
std::string quote(std::string_view text);
// Bytes in debug form, b"text": the same escapes, other non-printable bytes as \xNN.
std::string quote_bytes(std::span<const std::uint8_t> bytes);

// A 64-bit float in debug form: "1.0", "-0.0", "0.1", "NaN", "inf", "-inf".
std::string float_debug(double v);

// Appends `nested` (a pretty debug form) to `out`, indenting every line after the first by
// four spaces.
void append_indented(std::string& out, std::string_view nested);

// Debug form of built-in types and of engine types (through their `fmt_debug`).
template <typename T>
void append_debug(std::string& out, const T& v, bool alternate);

inline void append_debug_value(std::string& out, bool v, bool) { out += v ? "true" : "false"; }
inline void append_debug_value(std::string& out, double v, bool) { out += float_debug(v); }
inline void append_debug_value(std::string& out, std::string_view v, bool) { out += quote(v); }
inline void append_debug_value(std::string& out, const std::string& v, bool) { out += quote(v); }
inline void append_debug_value(std::string& out, const char* v, bool) { out += quote(v); }
template <std::integral T>
void append_debug_value(std::string& out, T v, bool) {
  fmt::format_to(std::back_inserter(out), "{}", v);
}
template <typename T>
void append_debug_value(std::string& out, const std::vector<T>& v, bool alternate);
template <typename T>
void append_debug_value(std::string& out, const std::optional<T>& v, bool alternate);

// Builds "Name { a: 1, b: 2 }" (pretty: one field per line); "Name" with no fields.
class DebugStruct {
 public:
  DebugStruct(std::string& out, std::string_view name, bool alternate)
      : out_(out), alternate_(alternate) {
    out_ += name;
  }
  template <typename T>
  DebugStruct& field(std::string_view name, const T& value) {
    std::string text;
    append_debug(text, value, alternate_);
    return field_text(name, text);
  }
  // A field whose debug text is already formed.
  DebugStruct& field_text(std::string_view name, std::string_view text);
  void finish();

 private:
  std::string& out_;
  bool alternate_;
  bool has_fields_ = false;
};

// Builds "Name(a, b)" (pretty: one item per line); "Name" with no items.
class DebugTuple {
 public:
  DebugTuple(std::string& out, std::string_view name, bool alternate)
      : out_(out), alternate_(alternate) {
    out_ += name;
  }
  template <typename T>
  DebugTuple& field(const T& value) {
    std::string text;
    append_debug(text, value, alternate_);
    return field_text(text);
  }
  DebugTuple& field_text(std::string_view text);
  void finish();

 private:
  std::string& out_;
  bool alternate_;
  bool has_fields_ = false;
};

// Builds "[a, b]" or "{k: v, k: v}" (pretty: one entry per line); "[]" / "{}" when empty.
class DebugSeq {
 public:
  DebugSeq(std::string& out, bool alternate, char open, char close)
      : out_(out), alternate_(alternate), close_(close) {
    out_ += open;
  }
  template <typename T>
  DebugSeq& entry(const T& value) {
    std::string text;
    append_debug(text, value, alternate_);
    return entry_text(text);
  }
  template <typename K, typename V>
  DebugSeq& entry(const K& key, const V& value) {
    std::string text;
    append_debug(text, key, alternate_);
    text += ": ";
    append_debug(text, value, alternate_);
    return entry_text(text);
  }
  DebugSeq& entry_text(std::string_view text);
  void finish();

 private:
  std::string& out_;
  bool alternate_;
  char close_;
  bool has_entries_ = false;
};

// Types with a debug form: built-in ones and engine types declaring `fmt_debug`.
template <typename T>
concept Debuggable = requires(std::string& out, const T& v, bool alternate) {
  append_debug_value(out, v, alternate);
}
|| requires(std::string& out, const T& v, bool alternate) { fmt_debug(out, v, alternate); };

template <typename T>
void append_debug(std::string& out, const T& v, bool alternate) {
  if constexpr (requires { append_debug_value(out, v, alternate); }) {
    append_debug_value(out, v, alternate);
  } else if constexpr (requires { fmt_debug(out, v, alternate); }) {
    fmt_debug(out, v, alternate);
  } else {
    static_assert(sizeof(T) == 0, "type has no debug form");
  }
}

template <typename T>
void append_debug_value(std::string& out, const std::vector<T>& v, bool alternate) {
  DebugSeq seq(out, alternate, '[', ']');
  for (const auto& item : v) seq.entry(item);
  seq.finish();
}

template <typename T>
void append_debug_value(std::string& out, const std::optional<T>& v, bool alternate) {
  if (!v) {
    out += "None";
    return;
  }
  DebugTuple(out, "Some", alternate).field(*v).finish();
}

// The display form of `v` as a string.
template <typename T>
std::string display_string(const T& v) {
  std::string out;
  fmt_display(out, v);
  return out;
}

// The debug form of `v` as a string.
template <typename T>
std::string debug_string(const T& v, bool alternate = false) {
  std::string out;
  append_debug(out, v, alternate);
  return out;
}

// Parses "", "?", "#?" and, for padded displays, the usual width, fill and alignment.
struct StyleSpec {
  Style style = Style::Display;
  fmt::formatter<std::string_view> text;

  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    auto end = ctx.end();
    if (it != end && *it == '#' && it + 1 != end && *(it + 1) == '?') {
      style = Style::AltDebug;
      return it + 2;
    }
    if (it != end && *it == '?') {
      style = Style::Debug;
      return it + 1;
    }
    return text.parse(ctx);
  }
};

template <typename T, bool kPadDisplay = false>
struct Formatter : StyleSpec {
  template <typename FormatContext>
  auto format(const T& v, FormatContext& ctx) const {
    std::string out;
    if (style == Style::Display) {
      fmt_display(out, v);
      if constexpr (kPadDisplay) return text.format(std::string_view(out), ctx);
    } else {
      append_debug(out, v, style == Style::AltDebug);
    }
    return std::copy(out.begin(), out.end(), ctx.out());
  }
};

}  // namespace zorl_common::debug_format
