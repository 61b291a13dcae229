#include "zorl-common/internal_string.hpp"

#include <absl/container/flat_hash_set.h>

#include <bit>
#include <mutex>

namespace zorl_common {

static_assert(std::endian::native == std::endian::little,
              "inline strings read their bytes in little-endian word order");

namespace {

// A set entry: one strong reference to a record, and the hash of its text. The hash is kept
// so that neither growing the table nor telling apart entries whose short hashes collide
// (keys sharing a long prefix) reads the records' texts.
struct ArcWrapper {
  std::shared_ptr<const std::string> record;
  std::size_t hash = 0;
};

// A text being looked up, with its hash worked out once.
struct HashedText {
  std::string_view text;
  std::size_t hash = 0;
};

HashedText hashed(std::string_view text) {
  return HashedText{text, static_cast<std::size_t>(fx_hash_of(text))};
}

struct ArcHash {
  using is_transparent = void;
  std::size_t operator()(const HashedText& t) const { return t.hash; }
  std::size_t operator()(const ArcWrapper& w) const { return w.hash; }
};

struct ArcEq {
  using is_transparent = void;
  static std::string_view text(const HashedText& t) { return t.text; }
  static std::string_view text(const ArcWrapper& w) { return *w.record; }
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    return a.hash == b.hash && text(a) == text(b);
  }
};

struct InternSet {
  std::mutex mutex;  // guards every field below; innermost lock of the engine
  absl::flat_hash_set<ArcWrapper, ArcHash, ArcEq> set;
  std::size_t sweep_threshold = 65536;
  std::size_t sweeps = 0;

  // Entries plus free room before the table must grow (the table's load limit of 7/8).
  std::size_t capacity() const {
    std::size_t slots = set.capacity();
    return slots - slots / 8;
  }

  // Rebuilds the table at the smallest size that holds its entries.
  void shrink_to_fit() { set.rehash(0); }

  // Drops every record nobody but the set holds.
  void sweep() noexcept {
    std::size_t before = set.size();
    for (auto it = set.begin(); it != set.end();) {
      if (it->record.use_count() <= 1) {
        set.erase(it++);
      } else {
        ++it;
      }
    }
    std::size_t after = set.size();
    if (before - after > after / 2) shrink_to_fit();
    sweep_threshold *= 2;
    ++sweeps;
  }
};

// Created on first use and never destroyed, so handles released during static destruction
// still find it.
InternSet& intern_set() {
  static InternSet* set = new InternSet;
  return *set;
}

std::shared_ptr<const std::string> intern(std::string_view text) noexcept {
  InternSet& s = intern_set();
  const HashedText key = hashed(text);
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.set.empty()) {
    auto it = s.set.find(key);
    if (it != s.set.end()) return it->record;
  }
  auto record = std::make_shared<const std::string>(text);
  s.set.insert(ArcWrapper{record, key.hash});
  if (s.capacity() >= s.sweep_threshold) s.sweep();
  return record;
}

void remove_from_set(const std::shared_ptr<const std::string>& record) noexcept {
  auto keep_alive = record;  // the record stays readable while it is looked up
  InternSet& s = intern_set();
  const HashedText key = hashed(*keep_alive);
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.set.find(key);
  if (it != s.set.end()) s.set.erase(it);
  if (s.capacity() > 128 && s.set.size() < s.capacity() / 2) s.shrink_to_fit();
}

}  // namespace

std::shared_ptr<const std::string> get_or_init_internalized_string(std::string_view text) {
  return intern(text);
}

InternalString::InternalString(std::string_view text) {
  if (text.size() > 7) {
    record_ = intern(text);
    return;
  }
  std::uint64_t word = text.size() * 16 + 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    word |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])) << (8 * (i + 1));
  }
  word_ = word;
}

InternalString::~InternalString() {
  // Exactly this handle and the set: the record would otherwise linger until a sweep.
  if (record_ && record_.use_count() == 2) remove_from_set(record_);
}

std::string_view InternalString::as_str() const {
  if (record_) return *record_;
  return {reinterpret_cast<const char*>(&word_) + 1, static_cast<std::size_t>((word_ >> 4) & 0xF)};
}

void fmt_display(std::string& out, const InternalString& v) { out += v.as_str(); }

void fmt_debug(std::string& out, const InternalString& v, bool alternate) {
  debug_format::DebugTuple(out, "InternalString", alternate).field(v.as_str()).finish();
}

namespace internal_string_testing {

InternSetStats intern_set_stats() {
  InternSet& s = intern_set();
  std::lock_guard<std::mutex> lock(s.mutex);
  return {s.set.size(), s.capacity(), s.sweep_threshold, s.sweeps};
}

bool intern_set_contains(std::string_view text) {
  InternSet& s = intern_set();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.set.contains(hashed(text));
}

}  // namespace internal_string_testing

}  // namespace zorl_common
