#pragma once

// `InternalString`: the engine's immutable, cheap-to-copy string for texts that recur (map
// keys, root container names, style keys, mergeable names).
//
// A text of at most 7 bytes lives inside the handle: one 64-bit word whose low byte is
// length × 16 + 1 and whose upper seven bytes are the text, zero-filled (little-endian memory
// order). A longer text is interned: the handle shares the one record the process-wide intern
// set keeps for that text. Equality, ordering and hashing go by the bytes, so whether two
// handles share a record is never observable.
//
// The intern set holds one reference to each record. Releasing a handle while only it and the
// set hold the record removes the record from the set; records whose handles went away by
// other paths are swept out when an insertion finds the set's capacity at the sweep threshold
// (65536 at first, doubled after every sweep). The set's mutex is taken by no other path and
// no other lock is taken under it.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "zorl-common/debug_format.hpp"
#include "zorl-common/fx_hash.hpp"

namespace zorl_common {

class InternalString {
 public:
  // The empty text (inline).
  InternalString() noexcept = default;
  // Inline for at most 7 bytes, interned otherwise.
  InternalString(std::string_view text);  // NOLINT: implicit, as keys are written as literals
  InternalString(const char* text) : InternalString(std::string_view(text)) {}         // NOLINT
  InternalString(const std::string& text) : InternalString(std::string_view(text)) {}  // NOLINT

  InternalString(const InternalString& other) noexcept = default;
  InternalString(InternalString&& other) noexcept
      : word_(other.word_), record_(std::move(other.record_)) {
    other.word_ = kEmptyWord;
  }
  InternalString& operator=(InternalString other) noexcept {
    std::swap(word_, other.word_);
    std::swap(record_, other.record_);
    return *this;
  }
  ~InternalString();

  // The text; borrowed from this handle (inline) or from its record.
  std::string_view as_str() const;
  std::string to_string() const { return std::string(as_str()); }
  std::size_t size() const { return as_str().size(); }
  bool empty() const { return size() == 0; }

  // True when the text is held in the handle itself.
  bool is_inline() const { return record_ == nullptr; }

  // Strong references to this handle's record (the set's included); 0 when inline. For tests.
  long record_use_count() const { return record_.use_count(); }
  // True when both handles share one record. For tests.
  bool shares_record_with(const InternalString& other) const {
    return record_ != nullptr && record_ == other.record_;
  }

  friend bool operator==(const InternalString& a, const InternalString& b) {
    return a.as_str() == b.as_str();
  }
  friend bool operator==(const InternalString& a, std::string_view b) { return a.as_str() == b; }
  friend std::strong_ordering operator<=>(const InternalString& a, const InternalString& b) {
    return a.as_str() <=> b.as_str();
  }

 private:
  static constexpr std::uint64_t kEmptyWord = 1;

  std::uint64_t word_ = kEmptyWord;
  std::shared_ptr<const std::string> record_;
};

// The intern set's record for `text`, created and inserted when the text is new. Returns a
// new strong reference. Used by construction for texts longer than 7 bytes.
std::shared_ptr<const std::string> get_or_init_internalized_string(std::string_view text);

inline void fx_hash_append(FxHasher& h, const InternalString& v) { h.write_str(v.as_str()); }

// Display: the text, honouring width, fill and alignment. Debug: InternalString("text").
void fmt_display(std::string& out, const InternalString& v);
void fmt_debug(std::string& out, const InternalString& v, bool alternate);

namespace internal_string_testing {

// A snapshot of the intern set, for tests of its lifecycle.
struct InternSetStats {
  std::size_t entries = 0;
  std::size_t capacity = 0;  // entries plus free room before the table must grow
  std::size_t sweep_threshold = 0;
  std::size_t sweeps = 0;
};
InternSetStats intern_set_stats();
bool intern_set_contains(std::string_view text);

}  // namespace internal_string_testing

}  // namespace zorl_common

template <>
struct fmt::formatter<zorl_common::InternalString>
    : zorl_common::debug_format::Formatter<zorl_common::InternalString, true> {};

template <>
struct std::hash<zorl_common::InternalString> {
  std::size_t operator()(const zorl_common::InternalString& v) const {
    return zorl_common::fx_hash_of(v);
  }
};
