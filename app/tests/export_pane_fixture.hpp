#pragma once

// Small documents for the Export All tests: node builders over ids (7, n), and the keys the
// outline gives their rows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document.hpp"
#include "core/node.hpp"
#include "core/ulid.hpp"

namespace quenna_app::export_pane::testing {

inline quenna::Ulid nid(std::uint64_t n) { return quenna::Ulid{7, n}; }
inline quenna::node::Node ntext(std::uint64_t n, std::string_view content) {
  return quenna::node::Node::text(nid(n), content);
}
inline quenna::node::Node npara(std::uint64_t n) {
  return quenna::node::Node::marker(nid(n), quenna::node::MarkerKind::para());
}
inline quenna::node::Node nsection(std::uint64_t n, std::uint8_t level) {
  return quenna::node::Node::marker(
      nid(n), quenna::node::MarkerKind::section(quenna::node::HeadingLevel(level)));
}
inline quenna::node::Node nseq(std::uint64_t n, std::vector<quenna::node::Node> children) {
  return quenna::node::Node::seq(nid(n), std::move(children));
}
inline quenna::node::Node nalt(std::uint64_t n, std::vector<quenna::node::Node> takes,
                               std::vector<std::optional<std::string>> labels = {},
                               std::optional<std::string> name = std::nullopt) {
  return quenna::node::Node::alt(nid(n), std::move(takes), std::move(labels), std::move(name));
}
inline std::string block_key_of(std::uint64_t n) { return "block-" + nid(n).to_string(); }
inline std::string choice_key_of(std::uint64_t n) { return "variant-" + nid(n).to_string(); }
inline std::string take_key_of(std::uint64_t n) { return "alternative-" + nid(n).to_string(); }

inline quenna::document::Document document_of(quenna::node::Node root) {
  quenna::document::Document d;
  d.root = std::move(root);
  return d;
}

// "# Title" then a paragraph "Open a b c d e f" holding choice point 10 of three takes, the
// second of which holds choice point 20 of two takes; then choice point 30 of two takes in a
// second paragraph. 3 × 2 ... versions: take 11, take 12 × (21 | 22), take 13, times 30's
// two: (1 + 2 + 1) × 2 = 8.
inline quenna::document::Document nested_document() {
  return document_of(
      nseq(1, {nsection(2, 1), ntext(3, "Title"), npara(4), ntext(5, "Open a b c d e f "),
               nalt(10, {ntext(11, "one"),
                         nseq(12, {ntext(13, "two "), nalt(20, {ntext(21, "x"), ntext(22, "y")})}),
                         ntext(14, "three")}),
               npara(6), ntext(7, "End "), nalt(30, {ntext(31, "p"), ntext(32, "q")})}));
}

}  // namespace quenna_app::export_pane::testing
