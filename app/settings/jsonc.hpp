#pragma once

// A reader of JSON with comments, for files that people write by hand (settings.json), and
// an editor that changes one property of such a file while keeping every other byte.
//
// Beyond RFC 8259 the reader accepts line comments (// to the end of the line), block
// comments (/* to */), a trailing comma in arrays and objects, strings in single quotes,
// bare words as object keys ([A-Za-z_$][A-Za-z0-9_$]*) and \xHH escapes. A key given twice
// is kept twice; `find_last` gives the one that counts. Nesting deeper than `kMaxDepth`
// arrays and objects is refused.
//
// The tree it gives is concrete: every value knows the byte range of its text, and every
// object member the offsets of its key and of the comma after it, so that an edit can splice
// new text into the original without disturbing comments, blanks or line breaks.
//
// A fault is reported at the byte where its token starts; an unterminated string, comment,
// array or object where it opens.
//
// A UTF-8 byte order mark at the very start of the text is read as if it were not there
// (positions do not count it either) and is kept by `set_property`.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenna_app::settings::jsonc {

// Deepest nesting of arrays and objects accepted; the outermost counts as 1.
inline constexpr std::size_t kMaxDepth = 512;

enum class ErrorKind : std::uint8_t {
  UnexpectedCloseBrace,
  UnexpectedCloseBracket,
  UnexpectedColon,
  UnexpectedComma,
  UnexpectedToken,
  UnexpectedTokenInObject,
  UnexpectedWord,
  ExpectedComma,
  ExpectedDigit,
  ExpectedDigitFollowingNegativeSign,
  ExpectedPlusMinusOrDigitInNumberLiteral,
  ExpectedStringForObjectProperty,
  ExpectedColonAfterKey,
  ExpectedValueAfterColon,
  UnterminatedArray,
  UnterminatedObject,
  UnterminatedCommentBlock,
  UnterminatedStringLiteral,
  MultipleValues,
  MaximumNestingDepthExceeded,
  InfinityAndNaN,
  LeadingOrTrailingDecimalPoint,
  InvalidEscape,
  InvalidEscapeInDoubleQuoteString,
  InvalidEscapeInSingleQuoteString,
  ExpectedTwoHexDigits,
  ExpectedFourHexDigits,
};

// The reader's sentence for a fault, capitalised ("Unexpected comma").
std::string_view message(ErrorKind kind);

// A fault and where it is: `offset` in bytes; `line` and `column` from 1, the column in
// characters (a line ends at "\n", "\r\n" or a lone "\r").
struct Error {
  ErrorKind kind;
  std::size_t offset = 0;
  std::size_t line = 1;
  std::size_t column = 1;
  friend bool operator==(const Error&, const Error&) = default;
};

enum class Kind : std::uint8_t { Null, Boolean, Number, String, Array, Object };

struct Member;

// One value and where its text lies: bytes [begin, end) of the text read.
struct Node {
  Kind kind = Kind::Null;
  std::size_t begin = 0;
  std::size_t end = 0;
  bool boolean = false;
  // A string's decoded text; a number's literal as written.
  std::string text;
  std::vector<Node> items;      // an array's elements
  std::vector<Member> members;  // an object's members, in order, repeats kept
};

struct Member {
  std::string key;            // decoded
  std::size_t key_begin = 0;  // offset of the key's first byte (its quote, or the word)
  Node value;
  std::optional<std::size_t> comma;  // offset of the comma after the value, if any
};

// Reads the whole text: one value, with nothing but blanks and comments around it. A text
// with no value at all (empty, blanks, comments) gives none.
std::expected<std::optional<Node>, Error> parse(std::string_view text);

// The line and column (from 1, column in characters) of a byte offset into `text`.
std::pair<std::size_t, std::size_t> position(std::string_view text, std::size_t offset);

// The last member of an object with the key, or null (also for a value that is no object).
const Member* find_last(const Node& object, std::string_view key);

// The value as compact JSON: no blanks, strings quoted and escaped, numbers as the
// project's JSON writer prints them.
std::string compact(const Node& value);

// The text with the property `key` of the top-level object set to `value_literal` (JSON
// text), every other byte kept. `root` is what `parse` gave for `text` and must be none,
// null or an object: none puts a new object after the text, null is replaced by a new
// object, and in an object the last member with the key has its value replaced, or a new
// member is appended in the layout of the members before it (two spaces of indentation
// when there is nothing to follow), in the text's own line-break style. In an object with
// no members and only blanks between its braces, the blanks stay after the opening brace.
std::string set_property(std::string_view text, const std::optional<Node>& root,
                         std::string_view key, std::string_view value_literal);

}  // namespace quenna_app::settings::jsonc
