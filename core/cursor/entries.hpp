#pragma once

// `Entries<T>`: one list of a render map (its runs, markers or choice points), held in pieces
// that maps share. A map derived from another after a keystroke copies the list of pieces, not
// the entries: the piece holding the changed entry is copied, and every piece after it takes
// the change of length as a pending shift of its offsets, applied the first time one of its
// entries is read. Reading hands out references that live as long as the list.
//
// An entry type provides `move_offsets(T&, std::ptrdiff_t)` (moves its rendered offsets) and
// `entry_key(const T&)` (the id it is looked up by), found by argument-dependent lookup.
//
// Pending shifts are applied by const readers: a list, and every map sharing its pieces, is
// read on one thread at a time.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/ulid.hpp"

namespace quenna::cursor {

template <class T>
class Entries {
 public:
  // Entries a piece takes when a list is built in order. Small enough that copying the piece a
  // keystroke changes is cheap, large enough that a book's list of pieces is short.
  static constexpr std::size_t kPieceSize = 256;

  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = const T&;
  using const_reference = const T&;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    const_iterator(const Entries* list, std::size_t at) : list_(list), at_(at) {}

    const T& operator*() const { return (*list_)[at_]; }
    const T* operator->() const { return &(*list_)[at_]; }
    const T& operator[](difference_type n) const { return (*list_)[at_ + n]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++at_;
      return was;
    }
    const_iterator& operator--() {
      --at_;
      return *this;
    }
    const_iterator operator--(int) {
      const_iterator was = *this;
      --at_;
      return was;
    }
    const_iterator& operator+=(difference_type n) {
      at_ = static_cast<std::size_t>(static_cast<difference_type>(at_) + n);
      return *this;
    }
    const_iterator& operator-=(difference_type n) { return *this += -n; }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.at_ == b.at_;
    }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
      return a.at_ <=> b.at_;
    }
    // The index of the entry it stands at.
    std::size_t index() const { return at_; }

   private:
    const Entries* list_ = nullptr;
    std::size_t at_ = 0;
  };
  using iterator = const_iterator;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  Entries() = default;
  Entries(std::initializer_list<T> items) {
    for (const T& item : items) push_back(item);
  }
  explicit Entries(const std::vector<T>& items) {
    for (const T& item : items) push_back(item);
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  const T& operator[](std::size_t i) const {
    const std::size_t p = piece_of(i);
    return settled(p)[i - first_of(p)];
  }
  const T& front() const { return (*this)[0]; }
  const T& back() const { return (*this)[size_ - 1]; }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size_); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

  void clear() {
    pieces_.clear();
    ends_.clear();
    size_ = 0;
    hint_ = 0;
  }
  void push_back(T item) {
    std::vector<T>& items = open_last();
    items.push_back(std::move(item));
    ++ends_.back();
    ++size_;
  }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    std::vector<T>& items = open_last();
    items.emplace_back(std::forward<Args>(args)...);
    ++ends_.back();
    ++size_;
    return items.back();
  }

  // Entry `i`, to change: its piece is copied first when another list shares it.
  T& edit(std::size_t i) {
    const std::size_t p = piece_of(i);
    return own(p)[i - first_of(p)];
  }

  // Moves the offsets of entries [first, size) by `delta`. Only the piece holding `first` is
  // touched; those after it keep their entries and take the shift as pending.
  void shift_from(std::size_t first, std::ptrdiff_t delta) {
    if (delta == 0 || first >= size_) return;
    const std::size_t p = piece_of(first);
    std::vector<T>& items = own(p);
    for (std::size_t k = first - first_of(p); k < items.size(); ++k) move_offsets(items[k], delta);
    for (std::size_t q = p + 1; q < pieces_.size(); ++q) pieces_[q].shift += delta;
  }

  // Appends entries [first, past) of `from`, their offsets moved by `delta`. Pieces lying
  // wholly inside the range are shared, not copied.
  void append_from(const Entries& from, std::size_t first, std::size_t past, std::ptrdiff_t delta) {
    while (first < past) {
      const std::size_t p = from.piece_of(first);
      const std::size_t piece_first = from.first_of(p);
      const std::size_t piece_past = from.ends_[p];
      const Piece& piece = from.pieces_[p];
      const std::size_t count = piece.block->items.size();
      if (first == piece_first && piece_past <= past && count >= kPieceSize / 4) {
        pieces_.push_back(Piece{piece.block, piece.shift + delta});
        ends_.push_back(size_ + count);
        size_ += count;
        first = piece_past;
        continue;
      }
      const std::size_t until = std::min(past, piece_past);
      for (; first < until; ++first) {
        T item = piece.block->items[first - piece_first];
        move_offsets(item, piece.shift + delta);
        push_back(std::move(item));
      }
    }
  }

  // The index of the first entry whose key is `key`, at or after `from`; none when no entry has
  // it. Each piece keeps its keys sorted, so a search skips the pieces that do not hold it.
  std::optional<std::size_t> find_key(const Ulid& key, std::size_t from = 0) const {
    if (from >= size_) return std::nullopt;
    for (std::size_t p = piece_of(from); p < pieces_.size(); ++p) {
      const std::vector<std::pair<Ulid, std::uint32_t>>& keys = keys_of(p);
      auto it = std::lower_bound(keys.begin(), keys.end(), std::pair<Ulid, std::uint32_t>{key, 0});
      const std::size_t first = first_of(p);
      for (; it != keys.end() && it->first == key; ++it) {
        if (first + it->second >= from) return first + it->second;
      }
    }
    return std::nullopt;
  }

  // The index of the first entry for which `pred(entry, shift)` is false, given that it holds
  // for every entry before that one and for none after (as `std::partition_point`); `shift` is
  // still to be added to the entry's offsets. Reads the pieces where they lie.
  template <class Pred>
  std::size_t partition_index(Pred&& pred) const {
    std::size_t low = 0;
    std::size_t high = pieces_.size();
    while (low < high) {
      const std::size_t mid = low + (high - low) / 2;
      const Piece& piece = pieces_[mid];
      if (piece.block->items.empty() || pred(piece.block->items.back(), piece.shift)) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    if (low == pieces_.size()) return size_;
    const Piece& piece = pieces_[low];
    const std::vector<T>& items = piece.block->items;
    const auto it = std::partition_point(items.begin(), items.end(),
                                         [&](const T& item) { return pred(item, piece.shift); });
    return first_of(low) + static_cast<std::size_t>(it - items.begin());
  }

  // The stored entry `i` and the shift still to add to its offsets: read without applying it.
  std::pair<const T&, std::ptrdiff_t> raw(std::size_t i) const {
    const std::size_t p = piece_of(i);
    return {pieces_[p].block->items[i - first_of(p)], pieces_[p].shift};
  }

  // Calls `f(entry, shift)` for each entry in order with the shift still to add to its
  // offsets, applying none: a whole pass reads the pieces where they lie.
  template <class F>
  void for_each_raw(F&& f) const {
    for (const Piece& piece : pieces_) {
      for (const T& item : piece.block->items) f(item, piece.shift);
    }
  }

  // The entries, as one plain list.
  std::vector<T> to_vector() const { return std::vector<T>(begin(), end()); }

  friend bool operator==(const Entries& a, const Entries& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }
  friend bool operator==(const Entries& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  struct Block {
    std::vector<T> items;
    // The entries' keys with their places in `items`, sorted; made at the first search.
    mutable std::shared_ptr<const std::vector<std::pair<Ulid, std::uint32_t>>> keys;
  };
  struct Piece {
    std::shared_ptr<Block> block;
    std::ptrdiff_t shift = 0;  // still to add to the offsets of every entry of `block`
  };

  std::size_t first_of(std::size_t p) const { return p == 0 ? 0 : ends_[p - 1]; }

  // The piece holding entry `i` (< size).
  std::size_t piece_of(std::size_t i) const {
    if (hint_ < pieces_.size() && first_of(hint_) <= i && i < ends_[hint_]) return hint_;
    const std::size_t p =
        static_cast<std::size_t>(std::upper_bound(ends_.begin(), ends_.end(), i) - ends_.begin());
    hint_ = p;
    return p;
  }

  // Piece `p`'s entries with its pending shift applied.
  const std::vector<T>& settled(std::size_t p) const {
    Piece& piece = pieces_[p];
    if (piece.shift != 0) {
      auto moved = std::make_shared<Block>(Block{piece.block->items, piece.block->keys});
      for (T& item : moved->items) move_offsets(item, piece.shift);
      piece.block = std::move(moved);
      piece.shift = 0;
    }
    return piece.block->items;
  }

  // Piece `p`'s entries, settled and owned by this list alone, to change.
  std::vector<T>& own(std::size_t p) {
    settled(p);
    Piece& piece = pieces_[p];
    if (piece.block.use_count() > 1)
      piece.block = std::make_shared<Block>(Block{piece.block->items, {}});
    piece.block->keys.reset();
    return piece.block->items;
  }

  // The last piece, open for one more entry.
  std::vector<T>& open_last() {
    if (pieces_.empty() || pieces_.back().block->items.size() >= kPieceSize) {
      auto block = std::make_shared<Block>();
      block->items.reserve(kPieceSize);
      pieces_.push_back(Piece{std::move(block), 0});
      ends_.push_back(size_);
    }
    return own(pieces_.size() - 1);
  }

  const std::vector<std::pair<Ulid, std::uint32_t>>& keys_of(std::size_t p) const {
    const Block& block = *pieces_[p].block;
    if (!block.keys) {
      auto keys = std::make_shared<std::vector<std::pair<Ulid, std::uint32_t>>>();
      keys->reserve(block.items.size());
      for (std::size_t k = 0; k < block.items.size(); ++k) {
        keys->emplace_back(entry_key(block.items[k]), static_cast<std::uint32_t>(k));
      }
      std::sort(keys->begin(), keys->end());
      block.keys = std::move(keys);
    }
    return *block.keys;
  }

  mutable std::vector<Piece> pieces_;
  std::vector<std::size_t> ends_;  // entries up to the end of each piece
  std::size_t size_ = 0;
  mutable std::size_t hint_ = 0;  // the piece the last read found
};

}  // namespace quenna::cursor
