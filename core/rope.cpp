#include "core/rope.hpp"

#include <algorithm>
#include <cstdint>

#include "zorl-common/utf.hpp"

namespace quenna::rope {
namespace {

using NodePtr = std::shared_ptr<const Rope::Node>;

// Chunks are cut at or below this many bytes; two neighbours that fit together are merged.
constexpr std::size_t kMaxChunk = 1024;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t count_chars(std::string_view text) {
  if (zorl_common::utf::is_ascii(text)) return text.size();
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation(c); }));
}

// Byte offset of character `chars` in `text` (its length when past the end).
std::size_t byte_offset(std::string_view text, std::size_t chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(text[i])) continue;
    if (seen == chars) return i;
    ++seen;
  }
  return text.size();
}

int height_of(const NodePtr& node) { return node ? node->height : -1; }

NodePtr make_leaf(std::string text) {
  if (text.empty()) return nullptr;
  auto node = std::make_shared<Rope::Node>();
  node->chars = count_chars(text);
  node->bytes = text.size();
  node->text = std::move(text);
  return node;
}

// An inner node over two non-empty subtrees whose heights differ by at most one; two small
// leaves become one leaf instead.
NodePtr make_inner(NodePtr left, NodePtr right) {
  if (left->height == 0 && right->height == 0 && left->bytes + right->bytes <= kMaxChunk) {
    return make_leaf(left->text + right->text);
  }
  auto node = std::make_shared<Rope::Node>();
  node->bytes = left->bytes + right->bytes;
  node->chars = left->chars + right->chars;
  node->height = static_cast<std::uint8_t>(std::max(left->height, right->height) + 1);
  node->left = std::move(left);
  node->right = std::move(right);
  return node;
}

// Joins subtrees whose heights differ by at most two, rotating once or twice as an AVL
// tree does.
NodePtr rebalance(NodePtr left, NodePtr right) {
  const int hl = height_of(left);
  const int hr = height_of(right);
  if (hl > hr + 1) {
    if (height_of(left->left) >= height_of(left->right)) {
      return make_inner(left->left, make_inner(left->right, std::move(right)));
    }
    const NodePtr& mid = left->right;
    return make_inner(make_inner(left->left, mid->left), make_inner(mid->right, std::move(right)));
  }
  if (hr > hl + 1) {
    if (height_of(right->right) >= height_of(right->left)) {
      return make_inner(make_inner(std::move(left), right->left), right->right);
    }
    const NodePtr& mid = right->left;
    return make_inner(make_inner(std::move(left), mid->left), make_inner(mid->right, right->right));
  }
  return make_inner(std::move(left), std::move(right));
}

// Concatenation of two trees of any heights: descend the taller one's inner edge until the
// heights meet, then rebalance on the way back up. Cost is the height difference.
NodePtr join(NodePtr left, NodePtr right) {
  if (!left) return right;
  if (!right) return left;
  if (left->height > right->height + 1) {
    return rebalance(left->left, join(left->right, std::move(right)));
  }
  if (right->height > left->height + 1) {
    return rebalance(join(std::move(left), right->left), right->right);
  }
  return make_inner(std::move(left), std::move(right));
}

std::pair<NodePtr, NodePtr> split_node(const NodePtr& node, std::size_t at) {
  if (!node) return {nullptr, nullptr};
  if (at == 0) return {nullptr, node};
  if (at >= node->chars) return {node, nullptr};
  if (node->height == 0) {
    const std::size_t cut = byte_offset(node->text, at);
    return {make_leaf(node->text.substr(0, cut)), make_leaf(node->text.substr(cut))};
  }
  if (at <= node->left->chars) {
    auto [ll, lr] = split_node(node->left, at);
    return {std::move(ll), join(std::move(lr), node->right)};
  }
  auto [rl, rr] = split_node(node->right, at - node->left->chars);
  return {join(node->left, std::move(rl)), std::move(rr)};
}

// A balanced tree over leaves [begin, end). Halving keeps the joins cheap; join itself
// keeps the balance even where two small leaves merge.
NodePtr build(const std::vector<NodePtr>& leaves, std::size_t begin, std::size_t end) {
  if (end - begin == 1) return leaves[begin];
  const std::size_t mid = begin + (end - begin) / 2;
  return join(build(leaves, begin, mid), build(leaves, mid, end));
}

}  // namespace

Rope::Rope(std::string_view input) {
  if (input.empty()) return;
  std::string sanitized;
  std::string_view text = input;
  if (!zorl_common::utf::is_ascii(input) && !zorl_common::utf::is_valid_utf8(input)) {
    sanitized = zorl_common::utf::sanitize_utf8(input);
    text = sanitized;
  }
  std::vector<NodePtr> leaves;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = std::min(pos + kMaxChunk, text.size());
    // Never cut inside a character.
    std::size_t cut = end;
    while (cut < text.size() && cut > pos && is_continuation(text[cut])) --cut;
    leaves.push_back(make_leaf(std::string(text.substr(pos, cut - pos))));
    pos = cut;
  }
  root_ = build(leaves, 0, leaves.size());
}

Rope Rope::owning(std::string text) {
  if (text.size() <= kMaxChunk &&
      (zorl_common::utf::is_ascii(text) || zorl_common::utf::is_valid_utf8(text))) {
    return Rope(make_leaf(std::move(text)));
  }
  return Rope(std::string_view(text));
}

std::string Rope::to_string() const {
  std::string out;
  out.reserve(byte_count());
  for_each_chunk([&](std::string_view chunk) { out.append(chunk); });
  return out;
}

std::pair<Rope, Rope> Rope::split(std::size_t at) const {
  auto [left, right] = split_node(root_, at);
  return {Rope(std::move(left)), Rope(std::move(right))};
}

Rope Rope::slice(std::size_t start, std::size_t end) const {
  if (end <= start || start >= char_count()) return Rope();
  auto [head, rest] = split_node(root_, end);
  return Rope(split_node(head, start).second);
}

Rope Rope::insert(std::size_t at, std::string_view text) const { return insert(at, Rope(text)); }

Rope Rope::insert(std::size_t at, const Rope& text) const {
  auto [left, right] = split_node(root_, at);
  return Rope(join(join(std::move(left), text.root_), std::move(right)));
}

Rope Rope::remove(std::size_t start, std::size_t end) const {
  if (end <= start || start >= char_count()) return *this;
  auto [head, tail] = split_node(root_, end);
  return Rope(join(split_node(head, start).first, std::move(tail)));
}

Rope Rope::concat(const Rope& other) const { return Rope(join(root_, other.root_)); }

bool operator==(const Rope& a, const Rope& b) {
  if (a.root_ == b.root_) return true;
  if (a.byte_count() != b.byte_count() || a.char_count() != b.char_count()) return false;
  std::vector<std::string_view> theirs;
  b.for_each_chunk([&](std::string_view chunk) { theirs.push_back(chunk); });
  // Walk both chunk lists in step, comparing the overlap of the current pair each time.
  std::size_t index = 0;
  std::size_t offset = 0;
  bool equal = true;
  a.for_each_chunk([&](std::string_view chunk) {
    while (equal && !chunk.empty()) {
      std::string_view other = theirs[index].substr(offset);
      const std::size_t n = std::min(chunk.size(), other.size());
      if (chunk.substr(0, n) != other.substr(0, n)) equal = false;
      chunk.remove_prefix(n);
      offset += n;
      if (offset == theirs[index].size()) {
        ++index;
        offset = 0;
      }
    }
  });
  return equal;
}

bool operator==(const Rope& a, std::string_view b) {
  if (a.byte_count() != b.size()) return false;
  bool equal = true;
  a.for_each_chunk([&](std::string_view chunk) {
    if (equal && b.substr(0, chunk.size()) != chunk) equal = false;
    b.remove_prefix(chunk.size());
  });
  return equal;
}

}  // namespace quenna::rope
