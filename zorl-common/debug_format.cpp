/*
 * Builds debug text: quoted strings and bytes, floats, and the bodies of structs, tuples and
 * sequences. The builders append to a shared output string, and a flag records whether a field or
 * entry has been written, which decides between opener and separator. Call finish once, after the
 * last field.
 */
#include "zorl-common/debug_format.hpp"

#include <cmath>

namespace zorl_common::debug_format {

namespace {

// The escapes both quoted forms share; false for a byte they leave to their caller.
bool append_common_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return true;
    case '\\':
      out += "\\\\";
      return true;
    case '\n':
      out += "\\n";
      return true;
    case '\r':
      out += "\\r";
      return true;
    case '\t':
      out += "\\t";
      return true;
    case '\0':
      out += "\\0";
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (append_common_escape(out, u)) continue;
    if (u < 0x20 || u == 0x7F) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", u);
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string quote_bytes(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() + 3);
  out += "b\"";
  for (const std::uint8_t c : bytes) {
    if (append_common_escape(out, c)) continue;
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", c);
    }
  }
  out += '"';
  return out;
}

std::string float_debug(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string out = fmt::format("{}", v);
  // Keeps a whole number recognisable as a float: 3 becomes 3.0, while 1e+30 stays as it is.
  if (out.find_first_of(".en") == std::string::npos) out += ".0";
  return out;
}

// The first line is not indented, since the caller has already placed it. Nested text passes
// through once per level, so the indents add up.
void append_indented(std::string& out, std::string_view nested) {
  for (char c : nested) {
    out += c;
    if (c == '\n') out += "    ";
  }
}

DebugStruct& DebugStruct::field_text(std::string_view name, std::string_view text) {
  if (alternate_) {
    out_ += has_fields_ ? "    " : " {\n    ";
    out_ += name;
    out_ += ": ";
    append_indented(out_, text);
    out_ += ",\n";
  } else {
    out_ += has_fields_ ? ", " : " { ";
    out_ += name;
    out_ += ": ";
    out_ += text;
  }
  has_fields_ = true;
  return *this;
}

void DebugStruct::finish() {
  // With no fields no brace was opened, so none is closed.
  if (!has_fields_) return;
  out_ += alternate_ ? "}" : " }";
}

DebugTuple& DebugTuple::field_text(std::string_view text) {
  if (alternate_) {
    out_ += has_fields_ ? "    " : "(\n    ";
    append_indented(out_, text);
    out_ += ",\n";
  } else {
    out_ += has_fields_ ? ", " : "(";
    out_ += text;
  }
  has_fields_ = true;
  return *this;
}

void DebugTuple::finish() {
  // One form serves both layouts: the alternate one has just ended a line, so the parenthesis
  // starts its own.
  if (has_fields_) out_ += ')';
}

DebugSeq& DebugSeq::entry_text(std::string_view text) {
  if (alternate_) {
    out_ += has_entries_ ? "    " : "\n    ";
    append_indented(out_, text);
    out_ += ",\n";
  } else {
    if (has_entries_) out_ += ", ";
    out_ += text;
  }
  has_entries_ = true;
  return *this;
}

// Unlike the other two, closes even when empty.
void DebugSeq::finish() { out_ += close_; }

}  // namespace zorl_common::debug_format
