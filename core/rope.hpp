#pragma once

// An immutable text rope: the content of a text run. A rope is a balanced binary tree of
// UTF-8 chunks shared through reference counts, so copying one costs a pointer copy and an
// edit builds a new rope that shares every untouched chunk with the old one. Lengths and
// offsets are counted in characters (Unicode scalar values). Two ropes are equal when their
// texts are, however they are chunked.
//
// A rope always holds well-formed UTF-8: text given to it with ill-formed sequences has
// each of them replaced by U+FFFD, so that every byte belongs to a character that offsets
// can reach.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorl-common/prefetch.hpp"

namespace quenna::rope {

class Rope {
 public:
  // One tree node: a leaf holds a chunk of text, an inner node two non-empty subtrees.
  struct Node {
    std::shared_ptr<const Node> left;   // inner nodes only
    std::shared_ptr<const Node> right;  // inner nodes only
    std::string text;                   // leaves only
    std::size_t bytes = 0;              // UTF-8 bytes below this node
    std::size_t chars = 0;              // characters below this node
    std::uint8_t height = 0;            // 0 for a leaf
  };

  // The empty rope.
  Rope() = default;
  // A rope holding `text` (ill-formed sequences replaced by U+FFFD).
  explicit Rope(std::string_view text);
  // The same, keeping `text`'s buffer when it makes one chunk (no copy of a short run).
  static Rope owning(std::string text);

  // Length in characters.
  std::size_t char_count() const { return root_ ? root_->chars : 0; }
  // Length in UTF-8 bytes.
  std::size_t byte_count() const { return root_ ? root_->bytes : 0; }
  bool empty() const { return root_ == nullptr; }
  // Asks the processor to start fetching the top node (a pass over many texts overlaps its
  // waits for memory). Changes nothing.
  void prefetch() const { zorl_common::prefetch(root_.get()); }

  // The whole text.
  std::string to_string() const;

  // The characters [start, end), clamped to the text; empty when end <= start.
  Rope slice(std::size_t start, std::size_t end) const;
  // The rope with `text` inserted before character `at` (clamped to the end); ill-formed
  // sequences in `text` become U+FFFD.
  Rope insert(std::size_t at, std::string_view text) const;
  Rope insert(std::size_t at, const Rope& text) const;
  // The rope without the characters [start, end), clamped to the text.
  Rope remove(std::size_t start, std::size_t end) const;
  // This rope followed by `other`.
  Rope concat(const Rope& other) const;
  // The characters before `at` and from `at` on (clamped).
  std::pair<Rope, Rope> split(std::size_t at) const;

  // Calls `visit(std::string_view)` for each chunk, in text order.
  template <typename Visit>
  void for_each_chunk(Visit&& visit) const {
    // Most runs are one chunk: visit it without allocating a stack.
    if (root_ && root_->height == 0) {
      visit(std::string_view(root_->text));
      return;
    }
    std::vector<const Node*> stack;
    if (root_) stack.push_back(root_.get());
    while (!stack.empty()) {
      const Node* node = stack.back();
      stack.pop_back();
      if (node->height == 0) {
        visit(std::string_view(node->text));
      } else {
        stack.push_back(node->right.get());
        stack.push_back(node->left.get());
      }
    }
  }

  // True when both ropes hold the very same tree (one is a copy of the other).
  bool shares_storage_with(const Rope& other) const { return root_ == other.root_; }

  // Height of the tree (0 for a single chunk or empty); for tests of balance.
  int height() const { return root_ ? root_->height : 0; }

  friend bool operator==(const Rope& a, const Rope& b);
  friend bool operator==(const Rope& a, std::string_view b);

 private:
  using NodePtr = std::shared_ptr<const Node>;
  explicit Rope(NodePtr root) : root_(std::move(root)) {}

  NodePtr root_;  // null for the empty rope
};

}  // namespace quenna::rope
