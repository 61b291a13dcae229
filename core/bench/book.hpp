#pragma once

// The generated book the render and page benchmarks share.

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/node.hpp"
#include "core/ulid.hpp"

namespace quenna::bench {

struct Book {
  node::Node root;
  absl::flat_hash_map<Ulid, Ulid> configuration;
};

// A book of about 1,000,000 characters: 4,000 paragraphs of two runs each, a choice point
// with three takes in every third paragraph (half of them configured to a later take), and
// a chapter heading every 40 paragraphs.
inline Book make_book() {
  using node::HeadingLevel;
  using node::MarkerKind;
  using node::Node;
  std::uint64_t next = 0;
  auto id = [&] { return Ulid{1, ++next}; };
  const std::string run(120, 'x');
  const std::string take(45, 'y');
  Book book;
  std::vector<Node> children;
  for (int p = 0; p < 4000; ++p) {
    if (p % 40 == 0) {
      children.push_back(Node::text(id(), "Chapter"));
      children.push_back(Node::marker(id(), MarkerKind::section(HeadingLevel(1))));
    }
    std::vector<Node> parts;
    parts.push_back(Node::text(id(), run));
    if (p % 3 == 0) {
      const Ulid alt = id();
      std::vector<Node> takes;
      for (int t = 0; t < 3; ++t) takes.push_back(Node::seq(id(), {Node::text(id(), take)}));
      if (p % 2 == 0) book.configuration[alt] = takes[2].id();
      parts.push_back(Node::alt(alt, std::move(takes)));
    }
    parts.push_back(Node::text(id(), run));
    children.push_back(Node::seq(id(), std::move(parts)));
    children.push_back(Node::marker(id(), MarkerKind::para()));
  }
  book.root = Node::seq(id(), std::move(children));
  return book;
}

}  // namespace quenna::bench
