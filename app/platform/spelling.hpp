#pragma once

// The desktop's spell checker behind the page's `SpellChecker`. A `Dictionary` answers in
// UTF-16 code units, as word segmentation counts them; `SystemSpelling` turns its ranges
// into the byte ranges the page marks, and counts the learn and ignore calls so that the
// page knows when its cached marks are stale.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/spelling.hpp"

namespace quenna_app::platform::spelling {

// A half-open range [start, end) of UTF-16 code units.
struct Utf16Range {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const Utf16Range&, const Utf16Range&) = default;
};

// A dictionary of the desktop.
class Dictionary {
 public:
  virtual ~Dictionary() = default;
  // The misspelled words of `text` (UTF-8), as UTF-16 ranges, in order.
  virtual std::vector<Utf16Range> misspelled(std::string_view text) = 0;
  // Suggestions for `word`, best first; empty when there are none.
  virtual std::vector<std::string> guesses(std::string_view word) = 0;
  // Adds `word` to the writer's personal word list.
  virtual void learn(std::string_view word) = 0;
  // Accepts `word` for the rest of the process.
  virtual void ignore(std::string_view word) = 0;
};

// The dictionary on Enchant. The process has one Enchant dictionary, shared by every
// window's page, so that a word ignored in one window is ignored in all: the language of
// the locale when Enchant has it, else "en_US", else none, which answers nothing. The
// personal word list lives where ENCHANT_CONFIG_DIR points, as read when the dictionary
// is first used. Words are the letter segments of ICU's word breaks.
class Enchant final : public Dictionary {
 public:
  std::vector<Utf16Range> misspelled(std::string_view text) override;
  std::vector<std::string> guesses(std::string_view word) override;
  void learn(std::string_view word) override;
  void ignore(std::string_view word) override;

  // The language tag of the process's dictionary; none when Enchant has no dictionary.
  static std::optional<std::string> language();
};

// The language a locale name asks for: "de_DE.UTF-8@euro" gives "de_DE"; "C", "POSIX" and
// the empty name give none.
std::optional<std::string> locale_language(std::string_view locale);

// Byte ranges into `text` (UTF-8) for UTF-16 `ranges` over it, in the same order. A range
// is kept only when both ends fall on character boundaries within the text and the end is
// not before the start; the full UTF-16 length maps to the byte length. Text that is not
// well-formed UTF-8 has no boundaries to trust and keeps nothing.
std::vector<quenna_canvas::spelling::ByteRange> byte_ranges(std::string_view text,
                                                            std::span<const Utf16Range> ranges);

// The spell checker handed to the page.
class SystemSpelling final : public quenna_canvas::spelling::SpellChecker {
 public:
  explicit SystemSpelling(std::unique_ptr<Dictionary> dictionary);

  std::vector<quenna_canvas::spelling::ByteRange> misspelled(std::string_view text) override;
  std::vector<std::string> guesses(std::string_view word) override;
  // Both pass the word on, then raise the generation by one.
  void learn(std::string_view word) override;
  void ignore(std::string_view word) override;
  // The number of learn and ignore calls so far.
  std::uint64_t generation() const override { return generation_; }

 private:
  std::unique_ptr<Dictionary> dictionary_;
  std::uint64_t generation_ = 0;
};

}  // namespace quenna_app::platform::spelling
