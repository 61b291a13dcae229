#pragma once

// The generated book the render and page benchmarks share.

#include <absl/container/flat_hash_map.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/node.hpp"
#include "core/ulid.hpp"

namespace quenna::bench {

struct Book {
  node::Node root;
  absl::flat_hash_map<Ulid, Ulid> configuration;
};

// About `length` characters of prose in words, a new sentence for each `seed`: no two runs
// alike, as in a real book, and about one word in fifty misspelled.
inline std::string prose(std::uint64_t seed, std::size_t length) {
  static constexpr std::array<std::string_view, 40> kWords = {
      "the",    "river",   "light",  "house",  "she",     "walked",  "along", "quiet",
      "morning", "before", "window", "garden", "letter",  "never",   "under", "winter",
      "years",  "through", "stone",  "bridge", "remembered", "voice", "across", "field",
      "slowly", "behind",  "door",   "orchard", "evening", "small",  "table", "brother",
      "with",   "again",   "old",    "road",   "toward",  "silence", "hands", "water"};
  static constexpr std::array<std::string_view, 4> kMisspelled = {"teh", "recieve", "wierd",
                                                                  "becuase"};
  std::uint64_t state = seed * 6364136223846793005ULL + 1442695040888963407ULL;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  };
  std::string out;
  while (true) {
    const std::uint64_t pick = next();
    const std::string_view word =
        pick % 50 == 0 ? kMisspelled[pick / 50 % kMisspelled.size()] : kWords[pick % kWords.size()];
    if (out.size() + 1 + word.size() > length) break;
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// The size of a generated book: its paragraphs and the characters of each run and take.
struct BookShape {
  int paragraphs = 4000;
  std::size_t run = 120;
  std::size_t take = 45;
};

// Five books in one: 100,000 short paragraphs of about 5,000,000 characters in all.
inline constexpr BookShape kFiveBooks{100'000, 24, 10};

// A book of about 1,000,000 characters: 4,000 paragraphs of two runs each, a choice point
// with three takes in every third paragraph (half of them configured to a later take), and
// a chapter heading every 40 paragraphs. Its runs are all alike unless `in_prose`, which
// writes each in words of its own. `shape` sets another size.
inline Book make_book(bool in_prose = false, BookShape shape = {}) {
  using node::HeadingLevel;
  using node::MarkerKind;
  using node::Node;
  std::uint64_t next = 0;
  auto id = [&] { return Ulid{1, ++next}; };
  const std::string run(shape.run, 'x');
  const std::string take(shape.take, 'y');
  Book book;
  std::vector<Node> children;
  for (int p = 0; p < shape.paragraphs; ++p) {
    if (p % 40 == 0) {
      children.push_back(Node::text(id(), "Chapter"));
      children.push_back(Node::marker(id(), MarkerKind::section(HeadingLevel(1))));
    }
    std::vector<Node> parts;
    // Each piece after the first begins with a space, so that words do not run together.
    const auto text_of = [&](const std::string& alike, std::uint64_t which) {
      if (!in_prose) return alike;
      const std::uint64_t seed = static_cast<std::uint64_t>(p) * 8 + which;
      return which == 0 ? prose(seed, alike.size()) : " " + prose(seed, alike.size() - 1);
    };
    parts.push_back(Node::text(id(), text_of(run, 0)));
    if (p % 3 == 0) {
      const Ulid alt = id();
      std::vector<Node> takes;
      for (int t = 0; t < 3; ++t) {
        takes.push_back(Node::seq(id(), {Node::text(id(), text_of(take, 2 + t))}));
      }
      if (p % 2 == 0) book.configuration[alt] = takes[2].id();
      parts.push_back(Node::alt(alt, std::move(takes)));
    }
    parts.push_back(Node::text(id(), text_of(run, 1)));
    children.push_back(Node::seq(id(), std::move(parts)));
    children.push_back(Node::marker(id(), MarkerKind::para()));
  }
  book.root = Node::seq(id(), std::move(children));
  return book;
}

}  // namespace quenna::bench
