#pragma once

// The Rich Text Format reader of the import table. It reads a small subset: plain text with
// its paragraph and line breaks and tabs, Unicode escapes with their fallback bytes, 8-bit
// text in code page 1252, and headings through the names of paragraph styles in the style
// sheet. Formatting is ignored; the font and colour tables, the style sheet, pictures,
// fields (all but their shown result), footnotes, document information, plain headers and
// footers and every group marked "\*" are skipped; all other groups are read as text.
//
// Two passes run over the same bytes: the first collects the style sheet, the second reads
// the text. Besides the "{\rtf1" signature, only the importer's ceilings can make a reading
// fail: more than `import::kMaxFileSize` bytes, or more than `import::kMaxPieces`
// paragraphs and line breaks.

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/import.hpp"

namespace quenna::rtf {

// A control word: its ASCII letters (borrowed from the input) and its parameter. Control
// symbols the reader has no use for come as an empty name without a parameter.
struct ControlWord {
  std::string_view name;
  std::optional<std::int64_t> parameter;
  friend bool operator==(const ControlWord&, const ControlWord&) = default;
};
struct Open {  // "{"
  friend bool operator==(const Open&, const Open&) = default;
};
struct Close {  // "}"
  friend bool operator==(const Close&, const Close&) = default;
};
// One byte of text.
struct Byte {
  std::uint8_t value;
  friend bool operator==(const Byte&, const Byte&) = default;
};

using Token = std::variant<ControlWord, Open, Close, Byte>;

// The tokenizer: the input and a read position (a byte offset).
class Tokens {
 public:
  explicit Tokens(std::string_view input) : input_(input) {}

  // The next token, or nothing at the end of the input. Line feeds and carriage returns
  // are not text and are passed over; a backslash before a line ending is "\par".
  std::optional<Token> next();

 private:
  std::string_view input_;
  std::size_t pos_ = 0;
};

// Paragraph style numbers to their names (trimmed), from the style sheet.
using Styles = absl::flat_hash_map<std::int64_t, std::string>;

// The style sheet of `input`: entries with "\s" and a number; a later entry with the same
// number wins. Only the first `import::kMaxStyles` numbers are kept.
Styles style_sheet(std::string_view input);

// The state one group level gives its text.
struct Group {
  std::optional<std::int64_t> style;  // paragraph style ("\s"), if any
  std::int64_t uc = 1;                // fallback bytes after a Unicode escape
  bool skip = false;                  // the group's text is not read
  // The skip comes from a field group alone, not from a skipped destination around it: only
  // then does the field's result ("\fldrslt") lift it.
  bool field_skip = false;
  friend bool operator==(const Group&, const Group&) = default;
};

// The state of the second pass.
class Reading {
 public:
  explicit Reading(const Styles& styles) : styles_(styles) {}

  // Takes one token.
  void take(const Token& token);
  // Ends the current paragraph: its lines become a block unless every one is empty.
  void end_block();
  // The blocks read so far.
  std::vector<import::Block>& blocks() { return blocks_; }
  // Whether the paragraphs and line breaks read so far are more than `import::kMaxPieces`;
  // once they are, nothing more is kept.
  bool over() const { return pieces_ > import::kMaxPieces; }

 private:
  const Group& top() const;
  // The top group, to change: an entry shared by several levels is split first.
  Group& top_mut();
  void control(const ControlWord& word);
  void text(std::uint8_t byte);

  // The group stack, run-length encoded: each entry is a state and the number of nested
  // levels that hold it, so deep nesting of unchanged groups costs nothing. The stack
  // always holds at least one level: the base state.
  std::vector<std::pair<Group, std::size_t>> groups_{{Group{}, 1}};
  std::vector<import::Block> blocks_;
  std::vector<std::string> lines_;  // finished lines of the current paragraph
  std::string line_;                // the line being read
  const Styles& styles_;
  std::int64_t code_page_ = 1252;
  std::int64_t pending_ = 0;  // fallback bytes still to drop after a Unicode escape
  std::size_t pieces_ = 0;    // line breaks and kept paragraphs read so far
};

// The paragraphs of an RTF file, or `Rejected` with "not an RTF file" when it does not
// start with "{\rtf1", or with the reason of a ceiling it crosses.
std::expected<std::vector<import::Block>, import::ImportError> read_rtf(
    std::span<const std::uint8_t> bytes);

// The character code page 1252 gives byte `byte` (Latin-1 outside 0x80..0x9F; the five
// bytes that code page leaves undefined stand for themselves).
char32_t windows_1252(std::uint8_t byte);

}  // namespace quenna::rtf
