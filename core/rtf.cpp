/*
 * Turns RTF bytes into import blocks in two passes over the same input, each with its own
 * tokenizer. `style_sheet` maps style numbers to names; `Reading` then applies the tokens to a
 * stack of group states, gathers characters in `line_` and finished lines in `lines_`, and makes a
 * block of them when a paragraph ends. The style map must be complete before the second pass,
 * because a block's heading is looked up as the block is closed. Malformed markup is dropped or
 * read as text, not reported as an error.
 */
#include "core/rtf.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "zorl-common/die.hpp"
#include "zorl-common/utf.hpp"

namespace quenna::rtf {

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The two bytes of a "\'" escape read as one byte in base 16 ("+" may lead).
std::optional<std::uint8_t> hex_byte(std::string_view digits) {
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    unsigned d = 0;
    if (is_digit(c)) {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + d;
  }
  // The caller passes at most two bytes, so the value stays within 255 and the cast loses nothing:
  // "e9" gives 14 * 16 + 9 = 233, and "+a" gives 10.
  return static_cast<std::uint8_t>(value);
}

// Control words that hide the rest of their group: destinations whose text is not the
// document's. Whole names only: the left- and first-page header words are read.
bool skips_group(std::string_view name) {
  static constexpr std::array<std::string_view, 10> kSkipped = {
      "*",      "info",    "pict",     "field",    "header",
      "footer", "fonttbl", "colortbl", "footnote", "stylesheet"};
  return std::find(kSkipped.begin(), kSkipped.end(), name) != kSkipped.end();
}

bool is_scalar(std::int64_t c) { return c >= 0 && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

}  // namespace

char32_t windows_1252(std::uint8_t byte) {
  static constexpr std::array<char32_t, 32> kHigh = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  if (byte >= 0x80 && byte <= 0x9F) return kHigh[byte - 0x80];
  return byte;
}

std::optional<Token> Tokens::next() {
  while (pos_ < input_.size() && (input_[pos_] == '\n' || input_[pos_] == '\r')) ++pos_;
  if (pos_ >= input_.size()) return std::nullopt;
  const char c = input_[pos_++];
  if (c == '{') return Open{};
  if (c == '}') return Close{};
  if (c != '\\') return Byte{static_cast<std::uint8_t>(c)};

  // Nothing follows to be escaped, so a final backslash is text; the check also guards the read of
  // the next byte.
  if (pos_ >= input_.size()) return Byte{'\\'};
  const char e = input_[pos_];
  if (e == '\n' || e == '\r') {
    ++pos_;
    if (e == '\r' && pos_ < input_.size() && input_[pos_] == '\n') ++pos_;
    return ControlWord{"par", std::nullopt};
  }
  if (e == '\'') {
    ++pos_;
    // `substr` stops at the end of the input, so fewer than two bytes may come back. Bytes that
    // are no number are consumed as well: "\'zz" becomes an empty control word, which the readers
    // ignore, and "zz" does not show up as text.
    const std::string_view digits = input_.substr(pos_, 2);
    pos_ += digits.size();
    if (auto value = hex_byte(digits)) return Byte{*value};
    return ControlWord{};
  }
  if (e == '\\' || e == '{' || e == '}') {
    ++pos_;
    return Byte{static_cast<std::uint8_t>(e)};
  }
  if (e == '*') return ControlWord{input_.substr(pos_++, 1), std::nullopt};
  if (!is_letter(e)) {
    ++pos_;
    return ControlWord{};
  }

  const std::size_t start = pos_;
  while (pos_ < input_.size() && is_letter(input_[pos_])) ++pos_;
  ControlWord word{input_.substr(start, pos_ - start), std::nullopt};
  std::size_t end = pos_;
  if (end < input_.size() && input_[end] == '-') ++end;
  const std::size_t digits = end;
  while (end < input_.size() && is_digit(input_[end])) ++end;
  if (end > digits) {
    std::int64_t value = 0;
    const auto [at, error] = std::from_chars(input_.data() + pos_, input_.data() + end, value);
    // An overflowing number is no parameter: its sign and digits are read as text.
    if (error == std::errc() && at == input_.data() + end) {
      word.parameter = value;
      pos_ = end;
    }
  }
  // One space only ends the control word and belongs to it; a second one is text.
  if (pos_ < input_.size() && input_[pos_] == ' ') ++pos_;
  return word;
}

Styles style_sheet(std::string_view input) {
  Styles styles;
  Tokens tokens(input);
  std::size_t depth = 0;
  std::size_t sheet_depth = 0;
  bool in_sheet = false;
  std::string name;
  // The entry's style number, if it has one (a flag and a value: GCC 12 misreads an
  // optional here as maybe uninitialised).
  bool numbered = false;
  std::int64_t number = 0;
  while (auto token = tokens.next()) {
    // Taken before the token changes `depth`, so an entry's own closing brace still counts as
    // inside it. In "{\rtf1{\stylesheet{\s1 heading 1;}}}" the sheet is at depth 2 and its entry
    // at 3; text in groups nested deeper is left out of the name.
    const bool in_entry = in_sheet && depth == sheet_depth + 1;
    if (std::holds_alternative<Open>(*token)) {
      if (in_sheet && depth == sheet_depth) {
        name.clear();
        numbered = false;
      }
      ++depth;
    } else if (std::holds_alternative<Close>(*token)) {
      // A brace closing at the sheet's own depth ends the sheet; one closing a numbered entry
      // stores it. With the map full, a number already present can still be renamed.
      if (in_sheet && depth == sheet_depth) {
        in_sheet = false;
      } else if (in_entry && numbered &&
                 (styles.size() < import::kMaxStyles || styles.contains(number))) {
        styles.insert_or_assign(number, std::string(zorl_common::utf::trim_white_space(name)));
      }
      // Surplus closing braces must not wrap the unsigned depth around.
      if (depth > 0) --depth;
    } else if (const auto* word = std::get_if<ControlWord>(&*token)) {
      if (word->name == "stylesheet") {
        if (!in_sheet) sheet_depth = depth;
        in_sheet = true;
      } else if (word->name == "s" && in_entry) {
        numbered = word->parameter.has_value();
        number = word->parameter.value_or(0);
      }
    } else if (const auto* byte = std::get_if<Byte>(&*token)) {
      if (in_entry && byte->value != ';') {
        zorl_common::utf::append_utf8(name, windows_1252(byte->value));
      }
    }
  }
  return styles;
}

const Group& Reading::top() const {
  if (groups_.empty()) zorl_common::die("a reading keeps one level");
  return groups_.back().first;
}

Group& Reading::top_mut() {
  if (groups_.empty()) zorl_common::die("a reading keeps one level");
  auto& [group, levels] = groups_.back();
  // Only the innermost level may change, so it is cut off the shared run: a state held by 3 levels
  // becomes one entry for 2 and a new one for 1. The state is copied first because `emplace_back`
  // may reallocate and leave `group` dangling.
  if (levels > 1) {
    --levels;
    const Group copy = group;
    groups_.emplace_back(copy, 1);
  }
  return groups_.back().first;
}

void Reading::take(const Token& token) {
  if (std::holds_alternative<Open>(token)) {
    if (groups_.empty()) zorl_common::die("a reading keeps one level");
    // A new group inherits the state around it, so only the count grows.
    ++groups_.back().second;
  } else if (std::holds_alternative<Close>(token)) {
    if (groups_.empty()) zorl_common::die("a reading keeps one level");
    // The base level stays: unbalanced closing braces are ignored.
    if (groups_.back().second > 1) {
      // The level beneath holds the same state; popping an entry instead brings back the outer
      // group's different one.
      --groups_.back().second;
    } else if (groups_.size() > 1) {
      groups_.pop_back();
    }
  } else if (const auto* word = std::get_if<ControlWord>(&token)) {
    control(*word);
  } else {
    text(std::get<Byte>(token).value);
  }
}

void Reading::control(const ControlWord& word) {
  const std::string_view name = word.name;
  if (skips_group(name)) {
    // Only the outermost skip decides `field_skip`: a field inside a footnote leaves it false, so
    // its "\fldrslt" cannot bring footnote text back.
    if (!top().skip) {
      Group& group = top_mut();
      group.skip = true;
      group.field_skip = name == "field";
    }
  } else if (name == "fldrslt") {
    // A field's result inside a skipped destination (a footnote, a header) stays skipped.
    if (top().skip && top().field_skip) top_mut().skip = false;
  } else if (name == "uc") {
    const std::int64_t uc = word.parameter ? std::max<std::int64_t>(*word.parameter, 0) : 1;
    // Comparing first avoids a needless split of the shared stack entry.
    if (top().uc != uc) top_mut().uc = uc;
  } else if (name == "ansicpg") {
    if (word.parameter) code_page_ = *word.parameter;
  }
  // The words above act in skipped groups too, since "\fldrslt" has to be able to lift a skip;
  // those below affect only text that is read.
  if (top().skip) return;

  if (name == "u") {
    if (word.parameter) {
      // Negative parameters are 16-bit codes written as signed numbers: -3913 + 65536 = 61623, or
      // U+F0B7.
      const std::int64_t code = *word.parameter < 0 ? *word.parameter + 65536 : *word.parameter;
      if (is_scalar(code)) zorl_common::utf::append_utf8(line_, static_cast<char32_t>(code));
    }
    // Set even when no character was written, and replaced rather than added to by the next
    // escape. `text` counts it down by one for each byte token, so a whole "\'e9" counts as one.
    pending_ = top().uc;
  } else if (name == "s") {
    if (top().style != word.parameter) top_mut().style = word.parameter;
  } else if (name == "pard") {
    if (top().style) top_mut().style.reset();
  } else if (name == "par") {
    end_block();
  } else if (name == "line") {
    // The count rises before the limit is tested, so `over()` turns true and `read_rtf` stops
    // after this token.
    if (++pieces_ > import::kMaxPieces) return;
    lines_.push_back(std::move(line_));
    line_.clear();
  } else if (name == "tab") {
    line_.push_back('\t');
  }
}

void Reading::text(std::uint8_t byte) {
  if (top().skip) return;
  if (pending_ > 0) {
    --pending_;  // a Unicode escape's fallback
    return;
  }
  const char32_t c =
      byte >= 0x80 && byte <= 0x9F && code_page_ == 1252 ? windows_1252(byte) : char32_t{byte};
  zorl_common::utf::append_utf8(line_, c);
}

void Reading::end_block() {
  lines_.push_back(std::move(line_));
  line_.clear();
  std::vector<std::string> lines = std::move(lines_);
  lines_.clear();
  // A paragraph without text gives no block and adds no piece of its own, though its "\line"
  // breaks were already counted.
  if (std::all_of(lines.begin(), lines.end(), [](const std::string& l) { return l.empty(); })) {
    return;
  }
  if (++pieces_ > import::kMaxPieces) return;
  std::optional<node::HeadingLevel> heading;
  // The style in force when the paragraph ends decides; a number not in the style sheet gives no
  // heading.
  if (const auto style = top().style) {
    if (const auto it = styles_.find(*style); it != styles_.end()) {
      heading = import::heading_of_style(it->second);
    }
  }
  blocks_.push_back(import::Block{std::move(lines), heading});
}

std::expected<std::vector<import::Block>, import::ImportError> read_rtf(
    std::span<const std::uint8_t> bytes) {
  const std::string_view input(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!input.starts_with("{\\rtf1")) {
    return std::unexpected(import::ImportError::rejected("", "not an RTF file"));
  }
  if (bytes.size() > import::kMaxFileSize) return std::unexpected(import::too_large());
  // `Reading` keeps a reference to this map, so it must outlive the reading.
  const Styles styles = style_sheet(input);
  Reading reading(styles);
  Tokens tokens(input);
  while (auto token = tokens.next()) {
    reading.take(*token);
    if (reading.over()) return std::unexpected(import::too_many_pieces());
  }
  // Text after the last "\par" has no token to close it. This block may itself cross the limit,
  // hence the second check.
  reading.end_block();
  if (reading.over()) return std::unexpected(import::too_many_pieces());
  return std::move(reading.blocks());
}

}  // namespace quenna::rtf
