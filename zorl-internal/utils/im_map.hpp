#pragma once

// `ImMap`: a small persistent (structure-sharing) hash map.
//
// A hash array-mapped trie: each level consumes five bits of the key's 64-bit hash, and a node
// keeps a 32-bit bitmap of its occupied slots with one packed slot per set bit, either an entry
// or a child node. Nodes are immutable once built and shared through reference counts, so
// copying a map is one reference; an insert or a remove copies only the nodes on the path to the
// key (path copying) and leaves every other holder's view unchanged. Keys whose 64-bit hashes
// are equal end in a collision node, searched linearly.
//
// Iteration order follows the trie and is stable for a given set of keys, but callers that need
// a fixed order must sort.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "zorl-common/fx_hash.hpp"

namespace zorl_internal::utils::im_map {

template <typename K, typename V, typename Hash = zorl_common::FxHash<K>>
class ImMap {
 public:
  using value_type = std::pair<K, V>;

 private:
  struct Node;
  using NodePtr = std::shared_ptr<const Node>;
  using Slot = std::variant<value_type, NodePtr>;

  // Thirteen levels of five bits cover the 64-bit hash; below them only collisions remain.
  static constexpr int kBits = 5;
  static constexpr int kCollisionDepth = 13;

  struct Node {
    std::uint32_t bitmap = 0;  // unused by collision nodes
    std::vector<Slot> slots;   // one per set bit, in bit order (collision nodes: entries)
  };

 public:
  ImMap() = default;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // The value stored for `key`, or null. The pointer lives as long as this map is unchanged.
  const V* get(const K& key) const {
    const std::uint64_t hash = Hash{}(key);
    const Node* node = root_.get();
    for (int depth = 0; node != nullptr; ++depth) {
      if (depth >= kCollisionDepth) {
        for (const Slot& slot : node->slots) {
          const auto& entry = std::get<value_type>(slot);
          if (entry.first == key) return &entry.second;
        }
        return nullptr;
      }
      const std::uint32_t bit = bit_of(hash, depth);
      if ((node->bitmap & bit) == 0) return nullptr;
      const Slot& slot = node->slots[position(node->bitmap, bit)];
      if (const auto* entry = std::get_if<value_type>(&slot)) {
        return entry->first == key ? &entry->second : nullptr;
      }
      node = std::get<NodePtr>(slot).get();
    }
    return nullptr;
  }

  bool contains(const K& key) const { return get(key) != nullptr; }

  // Stores `value` for `key`, replacing an earlier value.
  void insert(const K& key, V value) {
    bool added = false;
    root_ = insert_into(root_.get(), 0, Hash{}(key), value_type(key, std::move(value)), added);
    if (added) ++size_;
  }

  // Removes `key`; answers whether it was present.
  bool remove(const K& key) {
    bool removed = false;
    NodePtr next = remove_from(root_, 0, Hash{}(key), key, removed);
    if (!removed) return false;
    root_ = std::move(next);
    --size_;
    return true;
  }

  // Whether both maps share one root (and so hold the same entries).
  bool shares_root_with(const ImMap& other) const { return root_ == other.root_; }

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = ImMap::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = const value_type&;

    const_iterator() = default;
    reference operator*() const { return *current_; }
    pointer operator->() const { return current_; }
    const_iterator& operator++() {
      ++stack_.back().second;
      settle();
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.current_ == b.current_;
    }

   private:
    friend class ImMap;
    explicit const_iterator(const Node* root) {
      if (root != nullptr) stack_.emplace_back(root, 0);
      settle();
    }
    // Moves to the next entry at or after the stack's position, descending into children.
    void settle() {
      while (!stack_.empty()) {
        auto& [node, index] = stack_.back();
        if (index >= node->slots.size()) {
          stack_.pop_back();
          if (!stack_.empty()) ++stack_.back().second;
          continue;
        }
        const Slot& slot = node->slots[index];
        if (const auto* entry = std::get_if<value_type>(&slot)) {
          current_ = entry;
          return;
        }
        stack_.emplace_back(std::get<NodePtr>(slot).get(), 0);
      }
      current_ = nullptr;
    }

    std::vector<std::pair<const Node*, std::size_t>> stack_;
    const value_type* current_ = nullptr;
  };

  const_iterator begin() const { return const_iterator(root_.get()); }
  const_iterator end() const { return const_iterator(); }

 private:
  static std::uint32_t bit_of(std::uint64_t hash, int depth) {
    return std::uint32_t{1} << ((hash >> (kBits * depth)) & 31u);
  }
  static std::size_t position(std::uint32_t bitmap, std::uint32_t bit) {
    return static_cast<std::size_t>(std::popcount(bitmap & (bit - 1)));
  }
  static const K& key_of(const Slot& slot) { return std::get<value_type>(slot).first; }

  // A node holding two entries whose hashes agree on every level above `depth`.
  static NodePtr pair_node(value_type a, std::uint64_t hash_a, value_type b, std::uint64_t hash_b,
                           int depth) {
    auto node = std::make_shared<Node>();
    if (depth >= kCollisionDepth) {
      node->slots.emplace_back(std::move(a));
      node->slots.emplace_back(std::move(b));
      return node;
    }
    const std::uint32_t bit_a = bit_of(hash_a, depth);
    const std::uint32_t bit_b = bit_of(hash_b, depth);
    if (bit_a == bit_b) {
      node->bitmap = bit_a;
      node->slots.emplace_back(pair_node(std::move(a), hash_a, std::move(b), hash_b, depth + 1));
      return node;
    }
    node->bitmap = bit_a | bit_b;
    if (bit_a < bit_b) {
      node->slots.emplace_back(std::move(a));
      node->slots.emplace_back(std::move(b));
    } else {
      node->slots.emplace_back(std::move(b));
      node->slots.emplace_back(std::move(a));
    }
    return node;
  }

  static NodePtr insert_into(const Node* node, int depth, std::uint64_t hash, value_type entry,
                             bool& added) {
    if (node == nullptr) {
      auto fresh = std::make_shared<Node>();
      if (depth < kCollisionDepth) fresh->bitmap = bit_of(hash, depth);
      fresh->slots.emplace_back(std::move(entry));
      added = true;
      return fresh;
    }
    auto copy = std::make_shared<Node>(*node);
    if (depth >= kCollisionDepth) {
      for (Slot& slot : copy->slots) {
        auto& existing = std::get<value_type>(slot);
        if (existing.first == entry.first) {
          existing.second = std::move(entry.second);
          return copy;
        }
      }
      copy->slots.emplace_back(std::move(entry));
      added = true;
      return copy;
    }
    const std::uint32_t bit = bit_of(hash, depth);
    const std::size_t pos = position(copy->bitmap, bit);
    if ((copy->bitmap & bit) == 0) {
      copy->bitmap |= bit;
      copy->slots.insert(copy->slots.begin() + static_cast<std::ptrdiff_t>(pos),
                         Slot(std::move(entry)));
      added = true;
      return copy;
    }
    Slot& slot = copy->slots[pos];
    if (auto* existing = std::get_if<value_type>(&slot)) {
      if (existing->first == entry.first) {
        existing->second = std::move(entry.second);
        return copy;
      }
      const std::uint64_t other_hash = Hash{}(existing->first);
      slot = pair_node(std::move(*existing), other_hash, std::move(entry), hash, depth + 1);
      added = true;
      return copy;
    }
    slot = insert_into(std::get<NodePtr>(slot).get(), depth + 1, hash, std::move(entry), added);
    return copy;
  }

  // The node without `key` (null when it becomes empty); `node` itself when the key is absent.
  static NodePtr remove_from(const NodePtr& node, int depth, std::uint64_t hash, const K& key,
                             bool& removed) {
    if (node == nullptr) return node;
    if (depth >= kCollisionDepth) {
      for (std::size_t i = 0; i < node->slots.size(); ++i) {
        if (key_of(node->slots[i]) != key) continue;
        removed = true;
        if (node->slots.size() == 1) return nullptr;
        auto copy = std::make_shared<Node>(*node);
        copy->slots.erase(copy->slots.begin() + static_cast<std::ptrdiff_t>(i));
        return copy;
      }
      return node;
    }
    const std::uint32_t bit = bit_of(hash, depth);
    if ((node->bitmap & bit) == 0) return node;
    const std::size_t pos = position(node->bitmap, bit);
    const Slot& slot = node->slots[pos];
    NodePtr child;
    if (const auto* entry = std::get_if<value_type>(&slot)) {
      if (entry->first != key) return node;
      removed = true;
    } else {
      child = remove_from(std::get<NodePtr>(slot), depth + 1, hash, key, removed);
      if (!removed) return node;
    }
    auto copy = std::make_shared<Node>(*node);
    if (child == nullptr) {
      copy->bitmap &= ~bit;
      copy->slots.erase(copy->slots.begin() + static_cast<std::ptrdiff_t>(pos));
      if (copy->slots.empty()) return nullptr;
    } else if (child->slots.size() == 1 && std::holds_alternative<value_type>(child->slots[0])) {
      // A child left with one entry folds into this node, so lookups stay short.
      copy->slots[pos] = child->slots[0];
    } else {
      copy->slots[pos] = std::move(child);
    }
    return copy;
  }

  NodePtr root_;
  std::size_t size_ = 0;
};

}  // namespace zorl_internal::utils::im_map
