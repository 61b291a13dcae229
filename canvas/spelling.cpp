#include "canvas/spelling.hpp"

namespace quenna_canvas::spelling {

std::vector<ByteRange> NoSpelling::misspelled(std::string_view) { return {}; }

std::vector<std::string> NoSpelling::guesses(std::string_view) { return {}; }

void NoSpelling::learn(std::string_view) {}

void NoSpelling::ignore(std::string_view) {}

std::uint64_t NoSpelling::generation() const { return 0; }

}  // namespace quenna_canvas::spelling

namespace quenna_canvas::spelling {

std::vector<std::optional<SharedRanges>> Spellings::renew(std::span<const std::string_view> texts,
                                                          std::uint64_t generation) {
  std::vector<std::optional<SharedRanges>> out;
  out.reserve(texts.size());
  absl::flat_hash_map<std::pair<std::string, std::uint64_t>, SharedRanges> kept;
  for (std::string_view text : texts) {
    std::pair<std::string, std::uint64_t> key{std::string(text), generation};
    const auto found = entries_.find(key);
    if (found == entries_.end()) {
      out.emplace_back(std::nullopt);
      continue;
    }
    out.emplace_back(found->second);
    kept.emplace(std::move(key), found->second);
  }
  entries_ = std::move(kept);
  return out;
}

std::vector<SharedRanges> Spellings::check(std::span<const std::string_view> texts,
                                           SpellChecker& checker) {
  const std::uint64_t generation = checker.generation();
  std::vector<SharedRanges> out;
  out.reserve(texts.size());
  for (std::string_view text : texts) {
    std::pair<std::string, std::uint64_t> key{std::string(text), generation};
    auto found = entries_.find(key);
    if (found == entries_.end()) {
      auto ranges = std::make_shared<const std::vector<ByteRange>>(checker.misspelled(text));
      found = entries_.emplace(std::move(key), std::move(ranges)).first;
    }
    out.push_back(found->second);
  }
  return out;
}

}  // namespace quenna_canvas::spelling
