#pragma once

// The page's spell checker, as the page sees it. The page sends the text of one block at a
// time and marks the byte ranges it gets back; the window shell installs the desktop's
// checker behind this interface.

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenna_canvas::spelling {

// A half-open range [start, end) of byte offsets into a UTF-8 text.
struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// A spell checker. Every call runs on the UI thread; the view holds it through a shared
// handle. A checker cannot fail: an empty answer means nothing was found.
class SpellChecker {
 public:
  virtual ~SpellChecker() = default;

  // The misspelled words of `text` (UTF-8), as byte ranges into it, in ascending order.
  virtual std::vector<ByteRange> misspelled(std::string_view text) = 0;
  // Replacement suggestions for `word`, best first.
  virtual std::vector<std::string> guesses(std::string_view word) = 0;
  // Adds `word` to the writer's own dictionary, so that it is no longer misspelled.
  virtual void learn(std::string_view word) = 0;
  // Stops marking `word` for the rest of this process.
  virtual void ignore(std::string_view word) = 0;
  // Changes whenever `learn` or `ignore` may have changed what `misspelled` answers, so
  // that cached marks can tell they are stale.
  virtual std::uint64_t generation() const = 0;
};

// The checker used until the owner installs another: it marks nothing, guesses nothing,
// ignores learning and ignoring, and stays at generation 0.
class NoSpelling final : public SpellChecker {
 public:
  std::vector<ByteRange> misspelled(std::string_view text) override;
  std::vector<std::string> guesses(std::string_view word) override;
  void learn(std::string_view word) override;
  void ignore(std::string_view word) override;
  std::uint64_t generation() const override;
};

// The misspelled ranges of one checked text, shared between the cache and the page's marks.
using SharedRanges = std::shared_ptr<const std::vector<ByteRange>>;

// The key of one checked text: a 64-bit hash of the text (SipHash-1-3, both keys 0, over its
// UTF-8 bytes and one byte 0xFF) and the checker's generation when it was checked.
struct SpellKey {
  std::uint64_t text_hash = 0;
  std::uint64_t generation = 0;

  static SpellKey of(std::string_view text, std::uint64_t generation);

  friend bool operator==(const SpellKey&, const SpellKey&) = default;
  template <typename H>
  friend H AbslHashValue(H h, const SpellKey& key) {
    return H::combine(std::move(h), key.text_hash, key.generation);
  }
};

// The page's cache of spelling marks, shared by the view and the page element: the misspelled
// ranges of each text checked, by `SpellKey`. An empty list means checked and clean.
class Spellings {
 public:
  // The cached ranges of `text` at `generation`, or none; asks nothing.
  std::optional<SharedRanges> kept(std::string_view text, std::uint64_t generation) const;
  std::optional<SharedRanges> kept(const SpellKey& key) const;
  // One entry per text: its cached ranges at `generation`, or none when not cached. Afterwards
  // the cache holds only the entries of these texts that were found.
  std::vector<std::optional<SharedRanges>> renew(std::span<const std::string_view> texts,
                                                 std::uint64_t generation);
  // One list per text: cached under the checker's generation (read once), else asked of
  // `checker` and cached.
  std::vector<SharedRanges> check(std::span<const std::string_view> texts, SpellChecker& checker);
  std::size_t size() const { return entries_.size(); }

 private:
  absl::flat_hash_map<SpellKey, SharedRanges> entries_;
};

}  // namespace quenna_canvas::spelling
