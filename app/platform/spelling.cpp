/*
 * Checks words against one process-wide Enchant dictionary and translates between the two ways of
 * counting text. Text is repaired and converted to UTF-16, ICU cuts it into segments, and each
 * letter segment goes back to UTF-8 for Enchant, so misspellings come out as UTF-16 ranges.
 * `SystemSpelling` then maps those ranges onto bytes of the caller's own text. The dictionary
 * pointer and tag are fixed during construction and can be read without the mutex; later calls
 * into Enchant hold it.
 */
#include "app/platform/spelling.hpp"

#include <enchant.h>
#include <unicode/ubrk.h>
#include <unicode/utypes.h>

#include <cstdlib>
#include <limits>
#include <mutex>
#include <utility>

#include "zorl-common/utf.hpp"

namespace quenna_app::platform::spelling {

namespace {

namespace utf = zorl_common::utf;

// The process's one Enchant broker and dictionary. Made on first use and kept until the
// process ends: Enchant's providers are not meant to be torn down while others may hold
// words from them.
class Speller {
 public:
  // A function-local static is constructed once even when several threads arrive together, so the
  // constructor can call Enchant without taking the mutex.
  static Speller& instance() {
    static Speller speller;
    return speller;
  }

  // Guards every call into Enchant, which is not thread-safe; a leaf lock.
  std::mutex mutex;
  // Null when Enchant could not start, in which case `dict` stays null too.
  EnchantBroker* broker = nullptr;
  // Null when neither candidate language could be loaded. Callers test this before using Enchant
  // and then answer with nothing.
  EnchantDict* dict = nullptr;
  std::optional<std::string> tag;

 private:
  Speller() {
    broker = enchant_broker_init();
    if (!broker) return;
    std::optional<std::string> wanted;
    // The first variable that is set and not empty decides, even if it names no language: LC_ALL=C
    // with LANG=de_DE.UTF-8 leaves `wanted` empty and the search goes on to en_US, not de_DE.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* value = std::getenv(name);
      if (value && value[0] != '\0') {
        wanted = locale_language(value);
        break;
      }
    }
    for (const auto& candidate : {wanted, std::optional<std::string>("en_US")}) {
      if (!candidate || !enchant_broker_dict_exists(broker, candidate->c_str())) continue;
      dict = enchant_broker_request_dict(broker, candidate->c_str());
      if (dict) {
        // Set only together with a loaded dictionary, so a tag implies that `dict` is not null.
        tag = *candidate;
        return;
      }
    }
  }
};

// Enchant takes only non-empty, well-formed UTF-8 words.
bool acceptable_word(std::string_view word) {
  return !word.empty() && word.size() < static_cast<std::size_t>(std::numeric_limits<int>::max()) &&
         utf::is_valid_utf8(word);
}

// Enchant gets an explicit length because a string_view need not end in a null byte. The limit in
// `acceptable_word` keeps the cast from turning negative, which Enchant would take as a request to
// look for that byte.
ssize_t length_of(std::string_view word) { return static_cast<ssize_t>(word.size()); }

}  // namespace

std::optional<std::string> locale_language(std::string_view locale) {
  // The suffix goes before the comparison below, so "C.UTF-8" is cut to "C" and gives none, as
  // plain "C" does.
  const std::size_t cut = locale.find_first_of(".@");
  if (cut != std::string_view::npos) locale = locale.substr(0, cut);
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
  return std::string(locale);
}

std::optional<std::string> Enchant::language() { return Speller::instance().tag; }

std::vector<Utf16Range> Enchant::misspelled(std::string_view text) {
  Speller& speller = Speller::instance();
  if (!speller.dict || text.empty()) return {};
  // Ill-formed input is repaired first, so the ranges count units of the repaired text.
  // `byte_ranges` returns nothing for such input, which keeps them from being applied to bytes
  // they don't match.
  const std::u16string units = utf::to_utf16(utf::sanitize_utf8(text));
  // ICU takes the length and reports boundaries as 32-bit signed numbers.
  if (units.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return {};

  UErrorCode status = U_ZERO_ERROR;
  UBreakIterator* breaks =
      ubrk_open(UBRK_WORD, "", units.data(), static_cast<std::int32_t>(units.size()), &status);
  if (U_FAILURE(status)) return {};

  std::vector<Utf16Range> found;
  // Held for the whole loop, so one text is checked against one state of the word lists; a learn
  // or ignore from another thread waits until the end.
  const std::lock_guard lock(speller.mutex);
  std::int32_t start = ubrk_first(breaks);
  for (std::int32_t end = ubrk_next(breaks); end != UBRK_DONE;
       start = end, end = ubrk_next(breaks)) {
    // The status describes the segment that ends at the current boundary, here [start, end).
    // Spaces, punctuation, numbers, kana and ideographs fall outside the letter range. Skipping
    // them with `continue` still runs the loop's `start = end`, so the next segment begins in the
    // right place.
    const std::int32_t status_of_segment = ubrk_getRuleStatus(breaks);
    if (status_of_segment < UBRK_WORD_LETTER || status_of_segment >= UBRK_WORD_LETTER_LIMIT) {
      continue;
    }
    const auto word = utf::from_utf16(std::u16string_view(units).substr(
        static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    if (!word || !acceptable_word(*word)) continue;
    // Zero means correct; below zero is Enchant's own failure, which marks nothing.
    if (enchant_dict_check(speller.dict, word->data(), length_of(*word)) > 0) {
      found.push_back({static_cast<std::size_t>(start), static_cast<std::size_t>(end)});
    }
  }
  ubrk_close(breaks);
  return found;
}

std::vector<std::string> Enchant::guesses(std::string_view word) {
  Speller& speller = Speller::instance();
  if (!speller.dict || !acceptable_word(word)) return {};
  const std::lock_guard lock(speller.mutex);
  std::size_t count = 0;
  // The returned list belongs to Enchant's allocator. The strings are copied into `result`, then
  // the list goes back through Enchant's own free function; a null list has nothing to release.
  char** suggestions = enchant_dict_suggest(speller.dict, word.data(), length_of(word), &count);
  std::vector<std::string> result;
  if (!suggestions) return result;
  result.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (suggestions[i]) result.emplace_back(suggestions[i]);
  }
  enchant_dict_free_string_list(speller.dict, suggestions);
  return result;
}

void Enchant::learn(std::string_view word) {
  Speller& speller = Speller::instance();
  if (!speller.dict || !acceptable_word(word)) return;
  const std::lock_guard lock(speller.mutex);
  enchant_dict_add(speller.dict, word.data(), length_of(word));
}

void Enchant::ignore(std::string_view word) {
  Speller& speller = Speller::instance();
  if (!speller.dict || !acceptable_word(word)) return;
  const std::lock_guard lock(speller.mutex);
  enchant_dict_add_to_session(speller.dict, word.data(), length_of(word));
}

// Builds a table from UTF-16 positions to byte offsets in one pass, then looks up both ends of
// each range. For "a😀b" the table is 0, 1, inside, 5, 6: the range [1, 3) becomes bytes [1, 5),
// while [1, 2) ends within the pair and is dropped.
std::vector<quenna_canvas::spelling::ByteRange> byte_ranges(std::string_view text,
                                                            std::span<const Utf16Range> ranges) {
  std::vector<quenna_canvas::spelling::ByteRange> kept;
  if (!utf::is_valid_utf8(text)) return kept;

  // byte_at[u] is the byte offset of UTF-16 position u, or npos inside a surrogate pair.
  constexpr std::size_t kInside = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> byte_at;
  // Enough for the whole table: no UTF-8 character has more UTF-16 units than bytes, and one entry
  // is added for the end.
  byte_at.reserve(text.size() + 1);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = 0;
    const char32_t c = utf::decode_at(text, at, &length);
    byte_at.push_back(at);
    if (c > 0xFFFF) byte_at.push_back(kInside);
    at += length;
  }
  // Without this last entry a range reaching the end of the text would fail the bounds test below.
  byte_at.push_back(text.size());

  for (const Utf16Range& range : ranges) {
    if (range.end < range.start || range.end >= byte_at.size()) continue;
    const std::size_t start = byte_at[range.start];
    const std::size_t end = byte_at[range.end];
    if (start == kInside || end == kInside) continue;
    kept.push_back({start, end});
  }
  return kept;
}

// `dictionary` must not be null, since the forwarding methods use it unchecked.
SystemSpelling::SystemSpelling(std::unique_ptr<Dictionary> dictionary)
    : dictionary_(std::move(dictionary)) {}

std::vector<quenna_canvas::spelling::ByteRange> SystemSpelling::misspelled(std::string_view text) {
  const std::vector<Utf16Range> ranges = dictionary_->misspelled(text);
  return byte_ranges(text, ranges);
}

std::vector<std::string> SystemSpelling::guesses(std::string_view word) {
  return dictionary_->guesses(word);
}

void SystemSpelling::learn(std::string_view word) {
  dictionary_->learn(word);
  // Rises even when the dictionary turned the word down, because it reports no outcome; the cost
  // is at most a needless recheck.
  ++generation_;
}

void SystemSpelling::ignore(std::string_view word) {
  dictionary_->ignore(word);
  ++generation_;
}

}  // namespace quenna_app::platform::spelling
