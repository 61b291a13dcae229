/*
 * Turns JSON with comments into a tree of nodes that carry byte offsets, and uses those offsets to
 * change one property by splicing the original text. Reader moves one cursor over the bytes and
 * stops at the first Fault, whose offset parse turns into a line and column. set_property takes
 * the tree made from the same text and either replaces a value's byte range or lets append_member
 * copy the layout around it. An edit leaves the tree as it was, so the result must be parsed again
 * before the next one.
 */
#include "app/settings/jsonc.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "core/json.hpp"
#include "zorl-common/die.hpp"
#include "zorl-common/utf.hpp"

namespace quenna_app::settings::jsonc {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}
bool is_word_char(char c) { return is_word_start(c) || is_digit(c); }
// Gives -1 for a character that is no hex digit, including the '\0' that peek returns past the
// end, so hex needs no length check of its own.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A fault as the reader sees it, with an offset alone: line and column are worked out in parse,
// once a fault has come out.
struct Fault {
  ErrorKind kind;
  std::size_t offset;
};

// The UTF-8 byte order mark, read at the start of a text as if it were not there and kept
// by every edit.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Where the text's own characters begin: after a leading byte order mark.
std::size_t text_start(std::string_view text) {
  return text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
}

// Recursive descent over the bytes; recursion is bounded by kMaxDepth.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Gives a fault, an empty optional when only blanks and comments are found, or the single value.
  // The byte order mark is stepped over, not cut off, so offsets after it still count its three
  // bytes.
  std::expected<std::optional<Node>, Fault> document() {
    pos_ = text_start(text_);
    if (auto skipped = skip_trivia(); !skipped) return std::unexpected(skipped.error());
    if (at_end()) return std::optional<Node>();
    Node root;
    if (auto read = value(root, 0); !read) return std::unexpected(read.error());
    if (auto skipped = skip_trivia(); !skipped) return std::unexpected(skipped.error());
    // Whatever is left after the value is refused as a second value: "1 2" fails at offset 2, and
    // "{} }" at offset 3 with the same kind, not as a stray close brace.
    if (!at_end()) return std::unexpected(Fault{ErrorKind::MultipleValues, pos_});
    return std::optional<Node>(std::move(root));
  }

 private:
  using Result = std::expected<void, Fault>;

  bool at_end() const { return pos_ >= text_.size(); }
  // Past the end this gives '\0', which is none of the characters the reader looks for, so
  // lookahead needs no bounds check. A NUL byte in the text looks the same, which is why the end
  // itself is tested with at_end.
  char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  static std::unexpected<Fault> fault(ErrorKind kind, std::size_t offset) {
    return std::unexpected(Fault{kind, offset});
  }

  // Skips blanks and comments.
  Result skip_trivia() {
    while (!at_end()) {
      char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++pos_;
      } else if (c == '/' && peek(1) == '/') {
        while (!at_end() && text_[pos_] != '\n' && text_[pos_] != '\r') ++pos_;
      } else if (c == '/' && peek(1) == '*') {
        std::size_t close = text_.find("*/", pos_ + 2);
        if (close == std::string_view::npos)
          return fault(ErrorKind::UnterminatedCommentBlock, pos_);
        pos_ = close + 2;
      } else {
        // A lone '/' also ends up here without a fault; the caller then refuses it with the kind
        // that fits the place.
        break;
      }
    }
    return {};
  }

  // A value starts at pos_ (trivia already skipped, not at the end).
  Result value(Node& node, std::size_t depth) {
    char c = text_[pos_];
    switch (c) {
      case '{':
        // The depth passed in counts the containers already open. In "[[1]]" the outer array gets
        // 1 and hands that to value for its element, so the inner one gets 2.
        return object(node, depth + 1);
      case '[':
        return array(node, depth + 1);
      case '"':
      case '\'':
        node.kind = Kind::String;
        node.begin = pos_;
        if (auto read = string(node.text); !read) return read;
        node.end = pos_;
        return {};
      case '}':
        return fault(ErrorKind::UnexpectedCloseBrace, pos_);
      case ']':
        return fault(ErrorKind::UnexpectedCloseBracket, pos_);
      case ':':
        return fault(ErrorKind::UnexpectedColon, pos_);
      case ',':
        return fault(ErrorKind::UnexpectedComma, pos_);
      default:
        break;
    }
    // A leading '.' is sent to number only to be refused there with the decimal point kind.
    if (c == '-' || c == '.' || is_digit(c)) return number(node);
    if (is_word_start(c)) return literal(node);
    return fault(ErrorKind::UnexpectedToken, pos_);
  }

  // Takes the longest run of word characters, so literal compares whole words: "nullable" is one
  // unexpected word, not null with a tail. For key, "true" and "null" are ordinary names.
  std::string_view word() {
    std::size_t start = pos_;
    while (!at_end() && is_word_char(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  Result literal(Node& node) {
    node.begin = pos_;
    std::string_view w = word();
    if (w == "true" || w == "false") {
      node.kind = Kind::Boolean;
      node.boolean = w == "true";
    } else if (w == "null") {
      node.kind = Kind::Null;
    } else if (w == "NaN" || w == "Infinity") {
      return fault(ErrorKind::InfinityAndNaN, node.begin);
    } else {
      return fault(ErrorKind::UnexpectedWord, node.begin);
    }
    node.end = pos_;
    return {};
  }

  // False when no digit stood at pos_, which is how number tells "1." and "1e" from complete
  // literals.
  bool digits() {
    std::size_t start = pos_;
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
    return pos_ > start;
  }

  // Checks the grammar by moving pos_ over the literal and converts nothing; number_value does
  // that later from the copied text. Faults point at the start of the literal, sign included, not
  // at the byte that failed.
  Result number(Node& node) {
    const std::size_t start = pos_;
    if (peek() == '-') {
      ++pos_;
      if (!is_digit(peek())) {
        // Tested before a missing digit is reported, so that "-Infinity" gets the same kind that
        // literal gives "Infinity".
        if (text_.substr(pos_).starts_with("Infinity")) {
          return fault(ErrorKind::InfinityAndNaN, start);
        }
        if (peek() == '.') return fault(ErrorKind::LeadingOrTrailingDecimalPoint, start);
        return fault(ErrorKind::ExpectedDigitFollowingNegativeSign, start);
      }
    }
    if (peek() == '.') return fault(ErrorKind::LeadingOrTrailingDecimalPoint, start);
    // A leading zero stands alone; a digit after it starts the next token.
    if (peek() == '0') {
      // "[01]" therefore reads 0 and then fails at offset 2 with ExpectedComma, not as a malformed
      // number.
      ++pos_;
    } else {
      // The result can be ignored, since the checks above let only a digit reach this point.
      digits();
    }
    if (peek() == '.') {
      ++pos_;
      if (!digits()) return fault(ErrorKind::LeadingOrTrailingDecimalPoint, start);
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      // After a sign only a digit can be missing, as in "1e+"; in "1e" a sign would have done as
      // well, hence the two kinds.
      if (peek() == '+' || peek() == '-') {
        ++pos_;
        if (!digits()) return fault(ErrorKind::ExpectedDigit, start);
      } else if (!digits()) {
        return fault(ErrorKind::ExpectedPlusMinusOrDigitInNumberLiteral, start);
      }
    }
    node.kind = Kind::Number;
    node.begin = start;
    node.end = pos_;
    node.text = std::string(text_.substr(start, pos_ - start));
    return {};
  }

  // Reads `count` hex digits at pos_ into `out`.
  bool hex(std::size_t count, char32_t& out) {
    // pos_ moves only once the whole run has matched. After a failure it still stands on the first
    // digit, and out may hold part of a value that must not be used.
    out = 0;
    for (std::size_t i = 0; i < count; ++i) {
      int v = hex_value(peek(i));
      if (v < 0) return false;
      out = out * 16 + static_cast<char32_t>(v);
    }
    pos_ += count;
    return true;
  }

  // Entered with pos_ on the backslash and left just after the escape, with the decoded character
  // appended to out.
  Result escape(char quote, std::string& out) {
    const std::size_t at = pos_;  // the backslash
    ++pos_;
    if (at_end()) return {};  // the caller reports the open string
    char c = text_[pos_++];
    switch (c) {
      case '"':
        // An escaped quote must match the string's own: 'say "hi"' is read, 'say \"hi\"' is
        // refused.
        if (quote == '\'') return fault(ErrorKind::InvalidEscapeInSingleQuoteString, at);
        out += '"';
        return {};
      case '\'':
        if (quote == '"') return fault(ErrorKind::InvalidEscapeInDoubleQuoteString, at);
        out += '\'';
        return {};
      case '\\':
      case '/':
        out += c;
        return {};
      case 'b':
        out += '\b';
        return {};
      case 'f':
        out += '\f';
        return {};
      case 'n':
        out += '\n';
        return {};
      case 'r':
        out += '\r';
        return {};
      case 't':
        out += '\t';
        return {};
      case 'x': {
        char32_t v;
        // The two digits name a code point, not a raw byte: \xE9 hands U+00E9 to append_utf8.
        if (!hex(2, v)) return fault(ErrorKind::ExpectedTwoHexDigits, at);
        zorl_common::utf::append_utf8(out, v);
        return {};
      }
      case 'u':
        return unicode_escape(at, out);
      default:
        return fault(ErrorKind::InvalidEscape, at);
    }
  }

  // \uXXXX, joining a surrogate pair; a lone surrogate becomes U+FFFD.
  Result unicode_escape(std::size_t at, std::string& out) {
    char32_t v;
    if (!hex(4, v)) return fault(ErrorKind::ExpectedFourHexDigits, at);
    // Only the next escape can tell whether this high surrogate has its low half, so it is read
    // here and not left to string.
    if (v >= 0xD800 && v <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
      // Remembers the second backslash, so that bad digits after it are reported there and not at
      // the first escape.
      std::size_t save = pos_;
      pos_ += 2;
      char32_t low;
      if (!hex(4, low)) return fault(ErrorKind::ExpectedFourHexDigits, save);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        zorl_common::utf::append_utf8(out, 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00));
        return {};
      }
      zorl_common::utf::append_utf8(out, 0xFFFD);
      v = low;
    }
    zorl_common::utf::append_utf8(out, v >= 0xD800 && v <= 0xDFFF ? 0xFFFD : v);
    return {};
  }

  // Appends to out without clearing it, so callers pass an empty string. Of the raw control
  // characters only the two line breaks are refused; a tab is kept as it is.
  Result string(std::string& out) {
    const std::size_t open = pos_;
    const char quote = text_[pos_++];
    while (true) {
      if (at_end()) return fault(ErrorKind::UnterminatedStringLiteral, open);
      char c = text_[pos_];
      if (c == quote) {
        ++pos_;
        return {};
      }
      if (c == '\n' || c == '\r') return fault(ErrorKind::UnterminatedStringLiteral, open);
      if (c == '\\') {
        if (auto read = escape(quote, out); !read) return read;
        // escape has already moved past its bytes. Falling through would copy the next one unseen,
        // even a closing quote or a position past the end.
        continue;
      }
      out += c;
      ++pos_;
    }
  }

  Result array(Node& node, std::size_t depth) {
    const std::size_t open = pos_;
    // Checked before anything is consumed or stored, so this is where recursion stops: the 512th
    // nested container is read and the 513th refused at its opening character.
    if (depth > kMaxDepth) return fault(ErrorKind::MaximumNestingDepthExceeded, open);
    node.kind = Kind::Array;
    node.begin = open;
    ++pos_;
    while (true) {
      if (auto skipped = skip_trivia(); !skipped) return skipped;
      if (at_end()) return fault(ErrorKind::UnterminatedArray, open);
      // Looking for ']' before each element accepts "[]" and the trailing comma of "[1,]", while
      // "[,]" and "[1,,2]" reach value, which refuses the comma.
      if (peek() == ']') break;
      // The reference holds while value fills the item, because nested reads grow the item's own
      // vectors; the next emplace_back on this node may move it.
      Node& item = node.items.emplace_back();
      if (auto read = value(item, depth); !read) return read;
      if (auto skipped = skip_trivia(); !skipped) return skipped;
      if (at_end()) return fault(ErrorKind::UnterminatedArray, open);
      char c = peek();
      if (c == ',') {
        ++pos_;
      } else if (c == ']') {
        break;
      } else if (c == '}') {
        return fault(ErrorKind::UnexpectedCloseBrace, pos_);
      } else {
        return fault(ErrorKind::ExpectedComma, pos_);
      }
    }
    ++pos_;
    node.end = pos_;
    return {};
  }

  Result key(Member& member) {
    // Taken before an opening quote is consumed. append_member later looks up the indentation of
    // the line at this offset.
    member.key_begin = pos_;
    char c = peek();
    if (c == '"' || c == '\'') return string(member.key);
    if (is_word_start(c)) {
      member.key = std::string(word());
      return {};
    }
    switch (c) {
      case ',':
        return fault(ErrorKind::UnexpectedComma, pos_);
      case ':':
        return fault(ErrorKind::UnexpectedColon, pos_);
      case ']':
        return fault(ErrorKind::UnexpectedCloseBracket, pos_);
      case '[':
      case '{':
      case '-':
      case '.':
        return fault(ErrorKind::ExpectedStringForObjectProperty, pos_);
      default:
        if (is_digit(c)) return fault(ErrorKind::ExpectedStringForObjectProperty, pos_);
        return fault(ErrorKind::UnexpectedTokenInObject, pos_);
    }
  }

  Result object(Node& node, std::size_t depth) {
    const std::size_t open = pos_;
    if (depth > kMaxDepth) return fault(ErrorKind::MaximumNestingDepthExceeded, open);
    node.kind = Kind::Object;
    node.begin = open;
    ++pos_;
    // Run before each look at the next token, so that a text ending between tokens is reported at
    // this object's opening brace and the peek that follows sees a real byte.
    auto trivia_then = [&]() -> Result {
      if (auto skipped = skip_trivia(); !skipped) return skipped;
      if (at_end()) return fault(ErrorKind::UnterminatedObject, open);
      return {};
    };
    while (true) {
      if (auto more = trivia_then(); !more) return more;
      if (peek() == '}') break;
      Member& member = node.members.emplace_back();
      if (auto read = key(member); !read) return read;
      if (auto more = trivia_then(); !more) return more;
      if (peek() != ':') return fault(ErrorKind::ExpectedColonAfterKey, pos_);
      ++pos_;
      if (auto more = trivia_then(); !more) return more;
      // Caught here because value would report an unexpected brace or comma and hide that the key
      // has no value.
      if (peek() == '}' || peek() == ',') return fault(ErrorKind::ExpectedValueAfterColon, pos_);
      if (auto read = value(member.value, depth); !read) return read;
      if (auto more = trivia_then(); !more) return more;
      char c = peek();
      if (c == ',') {
        // On the last member this is a trailing comma, and tells append_member not to insert
        // another.
        member.comma = pos_;
        ++pos_;
      } else if (c == '}') {
        break;
      } else if (c == ']') {
        return fault(ErrorKind::UnexpectedCloseBracket, pos_);
      } else {
        return fault(ErrorKind::ExpectedComma, pos_);
      }
    }
    // Both ways out of the loop leave pos_ on the closing brace, so end lies one past it;
    // append_member finds the brace again as end - 1.
    ++pos_;
    node.end = pos_;
    return {};
  }

  // A view, so the text must outlive the Reader. Nodes copy the strings they keep and refer back
  // to the text by offset only.
  std::string_view text_;
  std::size_t pos_ = 0;
};

quenna::json::Value to_value(const Node& node);

// Tries a signed 64-bit integer, then an unsigned one, then a double. 18446744073709551615
// overflows the first and fits the second; larger integers become doubles, which may round them. A
// point or an exponent leads straight to a double, even for "1.0".
quenna::json::Value number_value(const std::string& literal) {
  const char* first = literal.data();
  const char* last = first + literal.size();
  bool integral = literal.find_first_of(".eE") == std::string::npos;
  if (integral) {
    std::int64_t i = 0;
    if (auto [p, ec] = std::from_chars(first, last, i); ec == std::errc() && p == last) return i;
    std::uint64_t u = 0;
    if (auto [p, ec] = std::from_chars(first, last, u); ec == std::errc() && p == last) return u;
  }
  double d = 0;
  auto [p, ec] = std::from_chars(first, last, d);
  // from_chars stores nothing when the result is out of range, so d has to be set by hand.
  if (ec == std::errc::result_out_of_range) {
    // Beyond a double's range: the writer shows an infinity as null, a vanished one as 0.
    bool tiny = literal.find("e-") != std::string::npos || literal.find("E-") != std::string::npos;
    d = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    if (literal.starts_with('-')) d = -d;
  }
  return d;
}

// Members are pushed in text order with repeats kept. The recursion goes as deep as the tree,
// which for a parsed one is bounded by kMaxDepth.
quenna::json::Value to_value(const Node& node) {
  switch (node.kind) {
    case Kind::Null:
      return nullptr;
    case Kind::Boolean:
      return node.boolean;
    case Kind::Number:
      return number_value(node.text);
    case Kind::String:
      return node.text;
    case Kind::Array: {
      quenna::json::Array items;
      for (const Node& item : node.items) items.push_back(to_value(item));
      return items;
    }
    case Kind::Object: {
      quenna::json::Object members;
      for (const Member& m : node.members) members.push_back({m.key, to_value(m.value)});
      return members;
    }
  }
  return nullptr;
}

// --- editing ---

std::string_view line_break_of(std::string_view text) {
  // The first '\n' decides for the whole text, so a file with mixed breaks follows its first one.
  // A text without any '\n' gets "\n".
  std::size_t lf = text.find('\n');
  if (lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r') return "\r\n";
  return "\n";
}

bool is_break(char c) { return c == '\n' || c == '\r'; }

// The start of the line holding `offset`; the first line starts after a byte order mark.
std::size_t line_start(std::string_view text, std::size_t offset) {
  const std::size_t first = std::min(text_start(text), offset);
  while (offset > first && !is_break(text[offset - 1])) --offset;
  return offset;
}

// The spaces and tabs that open the line holding `offset`.
std::string indentation(std::string_view text, std::size_t offset) {
  std::size_t start = line_start(text, offset);
  std::size_t end = start;
  while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
  return std::string(text.substr(start, end - start));
}

bool has_break(std::string_view text, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i)
    if (is_break(text[i])) return true;
  return false;
}

bool only_blanks(std::string_view text, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i)
    if (text[i] != ' ' && text[i] != '\t') return false;
  return true;
}

// With erase at 0 this is a plain insertion. The offsets must come from this same text; substr
// throws when at + erase lies past its end.
std::string splice(std::string_view text, std::size_t at, std::size_t erase,
                   std::string_view insert) {
  std::string out(text.substr(0, at));
  out += insert;
  out += text.substr(at + erase);
  return out;
}

// A new object holding one property, its members `indent` + two spaces in.
std::string new_object(std::string_view property, std::string_view indent, std::string_view nl) {
  // The opening brace gets no indentation because it goes where a line has already begun; only the
  // lines after it are moved in.
  std::string out = "{";
  out += nl;
  out += indent;
  out += "  ";
  out += property;
  out += nl;
  out += indent;
  out += "}";
  return out;
}

// After the last member's value (and its comma) on a multi-line object, the end of that
// line's own text: blanks, one-line block comments and a line comment stay with the member.
// Gives the offset of the line break, or none when something else follows on the line.
std::optional<std::size_t> end_of_member_line(std::string_view text, std::size_t from) {
  std::size_t i = from;
  while (i < text.size()) {
    char c = text[i];
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (is_break(c)) {
      return i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && !is_break(text[i])) ++i;
      return i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      std::size_t close = text.find("*/", i + 2);
      // A comment that runs on to another line leaves no line end to use here, so the caller
      // inserts straight after the comma instead.
      if (close == std::string_view::npos || has_break(text, i, close)) return std::nullopt;
      i = close + 2;
    } else {
      return std::nullopt;
    }
  }
  return i;
}

std::string append_member(std::string_view text, const Node& object, std::string_view property,
                          std::string_view nl) {
  const std::size_t open = object.begin;
  const std::size_t close = object.end - 1;
  std::string indent = indentation(text, open);
  if (object.members.empty()) {
    if (only_blanks(text, open + 1, close)) {
      // "{}" becomes the two-line object of a new file; blanks written between the braces
      // stay on the line of the opening one.
      std::string lines =
          std::string(nl) + indent + "  " + std::string(property) + std::string(nl) + indent;
      return splice(text, close, 0, lines);
    }
    // Here a comment or a line break stands between the braces. If the closing brace is alone on
    // its line, the property gets a line just above it, so a brace pair on two lines becomes three
    // lines with the comments before the property.
    std::size_t close_line = line_start(text, close);
    if (close_line > open && only_blanks(text, close_line, close)) {
      std::string line = indent + "  " + std::string(property) + std::string(nl);
      return splice(text, close_line, 0, line);
    }
    // The closing brace shares its line with something else, so the property goes right after the
    // opening brace, and the break behind it moves what followed to the next line.
    std::string lines = std::string(nl) + indent + "  " + std::string(property) + std::string(nl);
    return splice(text, open + 1, 0, lines);
  }

  const Member& last = object.members.back();
  std::string out(text);
  std::size_t after = last.value.end;
  // Offsets are those of the old text, but out may have gained a comma at the value's end; every
  // insertion point from there on then lies one byte further, which shift adds.
  std::size_t shift = 0;
  if (last.comma) {
    after = *last.comma + 1;
  } else {
    // Placed directly after the value, since a line comment may follow and would swallow it: 1 //
    // note becomes 1, // note.
    out.insert(last.value.end, ",");
    shift = 1;
  }
  // Only the last member's key is looked at: {"a": 1} gains a neighbour on its line, while a break
  // anywhere between the brace and that key gives the new member its own line.
  if (!has_break(text, open, last.key_begin)) {
    // Members on the line of the brace: one more on the same line.
    std::string insert = last.comma ? " " : "";
    insert += property;
    if (!last.comma) insert = " " + insert;
    out.insert(after + shift, insert);
    return out;
  }
  // With "a": 1 on the second line, indented by two, and the brace on the third, the value and its
  // line both end at offset 10. The comma goes in at 10 and the new line at 11, behind it.
  std::string line = std::string(nl) + indentation(text, last.key_begin) + std::string(property);
  std::size_t at = end_of_member_line(text, after).value_or(after);
  out.insert(at + shift, line);
  return out;
}

}  // namespace

std::string_view message(ErrorKind kind) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point here
  // when a kind is added.
  switch (kind) {
    case ErrorKind::UnexpectedCloseBrace:
      return "Unexpected close brace";
    case ErrorKind::UnexpectedCloseBracket:
      return "Unexpected close bracket";
    case ErrorKind::UnexpectedColon:
      return "Unexpected colon";
    case ErrorKind::UnexpectedComma:
      return "Unexpected comma";
    case ErrorKind::UnexpectedToken:
      return "Unexpected token";
    case ErrorKind::UnexpectedTokenInObject:
      return "Unexpected token in object";
    case ErrorKind::UnexpectedWord:
      return "Unexpected word";
    case ErrorKind::ExpectedComma:
      return "Expected comma";
    case ErrorKind::ExpectedDigit:
      return "Expected digit";
    case ErrorKind::ExpectedDigitFollowingNegativeSign:
      return "Expected digit following negative sign";
    case ErrorKind::ExpectedPlusMinusOrDigitInNumberLiteral:
      return "Expected plus, minus, or digit in number literal";
    case ErrorKind::ExpectedStringForObjectProperty:
      return "Expected string for object property";
    case ErrorKind::ExpectedColonAfterKey:
      return "Expected colon after the string or word in object property";
    case ErrorKind::ExpectedValueAfterColon:
      return "Expected value after colon in object property";
    case ErrorKind::UnterminatedArray:
      return "Unterminated array";
    case ErrorKind::UnterminatedObject:
      return "Unterminated object";
    case ErrorKind::UnterminatedCommentBlock:
      return "Unterminated comment block";
    case ErrorKind::UnterminatedStringLiteral:
      return "Unterminated string literal";
    case ErrorKind::MultipleValues:
      return "Text cannot contain more than one JSON value";
    case ErrorKind::MaximumNestingDepthExceeded:
      return "Maximum nesting depth exceeded";
    case ErrorKind::InfinityAndNaN:
      return "Infinity and NaN are not allowed";
    case ErrorKind::LeadingOrTrailingDecimalPoint:
      return "Leading or trailing decimal points on numbers are not allowed";
    case ErrorKind::InvalidEscape:
      return "Invalid escape";
    case ErrorKind::InvalidEscapeInDoubleQuoteString:
      return "Invalid escape in double quote string";
    case ErrorKind::InvalidEscapeInSingleQuoteString:
      return "Invalid escape in single quote string";
    case ErrorKind::ExpectedTwoHexDigits:
      return "Expected two hex digits";
    case ErrorKind::ExpectedFourHexDigits:
      return "Expected four hex digits";
  }
  return "Unexpected token";
}

std::pair<std::size_t, std::size_t> position(std::string_view text, std::size_t offset) {
  // An offset past the end is read as the end.
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = std::min(text_start(text), offset); i < offset; ++i) {
    char c = text[i];
    if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      ++line;
      column = 1;
    } else if (c != '\r' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      // Continuation bytes belong to the character their lead byte began.
      ++column;
    }
  }
  return {line, column};
}

std::expected<std::optional<Node>, Error> parse(std::string_view text) {
  Reader reader(text);
  auto result = reader.document();
  if (result) return std::move(*result);
  auto [line, column] = position(text, result.error().offset);
  return std::unexpected(Error{result.error().kind, result.error().offset, line, column});
}

// Searches from the back, so the first hit is the last repeat. The pointer leads into
// object.members and holds only while that object lives unchanged.
const Member* find_last(const Node& object, std::string_view key) {
  for (auto it = object.members.rbegin(); it != object.members.rend(); ++it) {
    if (it->key == key) return &*it;
  }
  return nullptr;
}

std::string compact(const Node& value) { return quenna::json::write(to_value(value)); }

std::string set_property(std::string_view text, const std::optional<Node>& root,
                         std::string_view key, std::string_view value_literal) {
  const std::string_view nl = line_break_of(text);
  // The key is escaped by the JSON writer, but value_literal is pasted in unchecked, so the caller
  // must pass valid JSON.
  std::string property;
  quenna::json::append_string(property, key);
  property += ": ";
  property += value_literal;

  if (!root) {
    std::string out(text);
    // Without this break the new object would become part of a line comment that ends the text. An
    // empty text, or one with only the mark, needs none.
    if (out.size() > text_start(text) && out.back() != '\n') out += nl;
    return out + new_object(property, "", nl);
  }
  switch (root->kind) {
    case Kind::Null:
      return splice(text, root->begin, root->end - root->begin,
                    new_object(property, indentation(text, root->begin), nl));
    case Kind::Object:
      // Earlier repeats of the key stay as they are. Only the value's bytes change, so the key
      // keeps its quotes or bare spelling and the comma its place.
      if (const Member* member = find_last(*root, key)) {
        return splice(text, member->value.begin, member->value.end - member->value.begin,
                      value_literal);
      }
      return append_member(text, *root, property, nl);
    default:
      // A boolean, number, string or array at the top ends up here, so callers must rule those out
      // first.
      zorl_common::die("a property is set only in an object");
  }
}

}  // namespace quenna_app::settings::jsonc
