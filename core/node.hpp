#pragma once

// The document's node tree: text runs, markers, sequences and alternatives (choice points
// whose children are their takes), each identified by a ULID. Nodes are plain values: a
// node owns its children outright and there are no parent links (a parent is found by
// searching from the root, see core/tree.hpp). A copy is deep except for the texts of runs,
// which are immutable ropes shared between copies, so copying costs time in proportion to
// the number of nodes, not the amount of text.

#include <fmt/format.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/rope.hpp"
#include "core/ulid.hpp"

namespace quenna::node {

// A section heading level, 1 to 6. Made from any byte by clamping (0 becomes 1, above 6
// becomes 6); the default is 1. Displays as its number alone ("1" … "6").
class HeadingLevel {
 public:
  constexpr HeadingLevel() = default;
  constexpr explicit HeadingLevel(std::uint8_t value)
      : level_(value < 1   ? std::uint8_t{1}
               : value > 6 ? std::uint8_t{6}
                           : value) {}

  // The level's number, 1..6.
  constexpr std::uint8_t get() const { return level_; }
  std::string to_string() const { return std::string(1, static_cast<char>('0' + level_)); }

  friend bool operator==(HeadingLevel, HeadingLevel) = default;
  friend std::strong_ordering operator<=>(HeadingLevel, HeadingLevel) = default;

 private:
  std::uint8_t level_ = 1;
};

// What a marker marks. Stored as a kind byte and a level byte; only a section has a level
// and the level byte means nothing for the other kinds.
struct MarkerKind {
  // Variant numbers, shared with the render map and the other forms of a marker.
  enum class Tag : std::uint8_t {
    Para = 0,     // paragraph boundary
    Section = 1,  // section start: the block after it is a heading of `level`
    Break = 2,    // line break inside a paragraph
  };

  Tag tag = Tag::Para;
  HeadingLevel level;  // meaningful for Section only

  static constexpr MarkerKind para() { return MarkerKind{Tag::Para, HeadingLevel()}; }
  static constexpr MarkerKind section(HeadingLevel level) {
    return MarkerKind{Tag::Section, level};
  }
  static constexpr MarkerKind line_break() { return MarkerKind{Tag::Break, HeadingLevel()}; }

  constexpr bool is_para() const { return tag == Tag::Para; }
  constexpr bool is_section() const { return tag == Tag::Section; }
  constexpr bool is_break() const { return tag == Tag::Break; }
  // The variant number: Para 0, Section 1, Break 2.
  constexpr std::uint8_t number() const { return static_cast<std::uint8_t>(tag); }
  // The name stored files and the engine layout give the kind: "para", "section", "break".
  constexpr std::string_view name() const {
    switch (tag) {
      case Tag::Para:
        return "para";
      case Tag::Section:
        return "section";
      case Tag::Break:
        return "break";
    }
    return "para";
  }

  // Kinds are equal when their tags are; two sections must have the same level too.
  friend constexpr bool operator==(const MarkerKind& a, const MarkerKind& b) {
    return a.tag == b.tag && (a.tag != Tag::Section || a.level == b.level);
  }
};

class Node;

// A text run. Positions inside it count characters.
struct Text {
  Ulid id;
  rope::Rope content;
};

// A boundary between paragraphs, or a line break.
struct Marker {
  Ulid id;
  MarkerKind kind;
};

// A sequence: its children are its parts in document order.
struct Seq {
  Ulid id;
  std::vector<Node> children;
};

// An alternative (a choice point): its children are its takes, take 0 first.
struct Alt {
  Ulid id;
  std::vector<Node> children;
  // Labels by take position; a take past the end of the list, or whose entry is absent,
  // has no label. A list of another length than the takes is read the same way.
  std::vector<std::optional<std::string>> labels;
  std::optional<std::string> name;  // display name of the choice point

  // The label of take `take`, if it has one.
  std::optional<std::string_view> label(std::size_t take) const;
};

// A node of the document tree: one of the four variants above.
class Node {
 public:
  // Variant numbers, in the order of the variant.
  enum class Kind : std::uint8_t { Text = 0, Marker = 1, Seq = 2, Alt = 3 };
  using Variant = std::variant<Text, Marker, Seq, Alt>;

  // An empty text run with the nil id.
  Node() = default;
  Node(Text value) : value_(std::move(value)) {}
  Node(Marker value) : value_(std::move(value)) {}
  Node(Seq value) : value_(std::move(value)) {}
  Node(Alt value) : value_(std::move(value)) {}

  static Node text(Ulid id, std::string_view content) { return Text{id, rope::Rope(content)}; }
  static Node text(Ulid id, rope::Rope content) { return Text{id, std::move(content)}; }
  static Node marker(Ulid id, MarkerKind kind) { return Marker{id, kind}; }
  static Node seq(Ulid id, std::vector<Node> children) { return Seq{id, std::move(children)}; }
  static Node alt(Ulid id, std::vector<Node> takes,
                  std::vector<std::optional<std::string>> labels = {},
                  std::optional<std::string> name = std::nullopt) {
    return Alt{id, std::move(takes), std::move(labels), std::move(name)};
  }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  const Ulid& id() const;

  // The children of a sequence or the takes of an alternative; empty for runs and markers.
  std::span<const Node> children() const;
  // The same list to change in place, or null for runs and markers.
  std::vector<Node>* mutable_children();

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value_);
  }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }
  template <typename T>
  T* get_if() {
    return std::get_if<T>(&value_);
  }
  const Variant& variant() const { return value_; }
  Variant& variant() { return value_; }

  // A deep copy whose text runs share their texts with this node's.
  Node clone() const { return *this; }

  // Value equality, stopping at the first difference: variant, id, then the content (text
  // by characters however chunked; marker kind and a section's level; children in order;
  // for alternatives then labels by length and entry, then name).
  friend bool operator==(const Node& a, const Node& b);

 private:
  Variant value_;
};

}  // namespace quenna::node

template <>
struct fmt::formatter<quenna::node::HeadingLevel> : fmt::formatter<unsigned> {
  template <typename FormatContext>
  auto format(quenna::node::HeadingLevel level, FormatContext& ctx) const {
    return fmt::formatter<unsigned>::format(level.get(), ctx);
  }
};
