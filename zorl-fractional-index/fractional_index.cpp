#include "zorl-fractional-index/fractional_index.hpp"

#include <algorithm>
#include <functional>

#include "zorl-fractional-index/jitter.hpp"

namespace zorl_fractional_index {
namespace {

using ByteVec = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

ByteVec with_capacity(ByteSpan prefix, std::size_t extra) {
  ByteVec out;
  out.reserve(prefix.size() + extra);
  out.assign(prefix.begin(), prefix.end());
  return out;
}

// Bytes that sort just below `bytes`: cut at the first byte above 0x80, or lower the first
// non-zero byte. None for a damaged key of zero bytes only (or no bytes).
std::optional<ByteVec> new_before(ByteSpan bytes, std::size_t extra) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] > TERMINATOR) return with_capacity(bytes.first(i), extra);
    if (bytes[i] > 0) {
      ByteVec out = with_capacity(bytes.first(i + 1), extra);
      out[i] -= 1;
      return out;
    }
  }
  return std::nullopt;
}

// Bytes that sort just above `bytes`: cut at the first byte below 0x80, or raise the first
// byte below 0xFF. None for a damaged key of 0xFF bytes only (or no bytes).
std::optional<ByteVec> new_after(ByteSpan bytes, std::size_t extra) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] < TERMINATOR) return with_capacity(bytes.first(i), extra);
    if (bytes[i] < 0xFF) {
      ByteVec out = with_capacity(bytes.first(i + 1), extra);
      out[i] += 1;
      return out;
    }
  }
  return std::nullopt;
}

// `prefix` followed by `suffix`, keeping the reserve `suffix` was made with.
std::optional<ByteVec> join(ByteSpan prefix, std::optional<ByteVec> suffix) {
  if (!suffix) return std::nullopt;
  suffix->insert(suffix->begin(), prefix.begin(), prefix.end());
  return suffix;
}

bool less(ByteSpan a, ByteSpan b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

using KeyMaker =
    std::function<std::optional<FractionalIndex>(const FractionalIndex*, const FractionalIndex*)>;

// Appends `k` keys between `a` and `b`, middle first, then the left and right halves. False
// when a middle key cannot be made (bounds read from damaged positions).
bool fill_evenly(const FractionalIndex* a, const FractionalIndex* b, std::size_t k,
                 const KeyMaker& make, std::vector<FractionalIndex>& out) {
  if (k == 0) return true;
  std::optional<FractionalIndex> middle = make(a, b);
  if (!middle) return false;
  if (k == 1) {
    out.push_back(*middle);
    return true;
  }
  // The middle is made before the left half (the order generator words are drawn in) but
  // placed after it.
  if (!fill_evenly(a, &*middle, k / 2, make, out)) return false;
  out.push_back(*middle);
  return fill_evenly(&*middle, b, k - 1 - k / 2, make, out);
}

std::optional<std::vector<FractionalIndex>> generate_evenly(const FractionalIndex* lower,
                                                            const FractionalIndex* upper,
                                                            std::size_t n, const KeyMaker& make) {
  if (n == 0) return std::vector<FractionalIndex>{};
  if (lower && upper && !(*lower < *upper)) return std::nullopt;
  std::vector<FractionalIndex> out;
  out.reserve(n);
  if (!fill_evenly(lower, upper, n, make, out)) return std::nullopt;
  return out;
}

// The key bytes without terminator for the given bounds; shared by the plain and jittered
// makers, which differ only in the reserve and in what they append.
std::optional<ByteVec> bytes_between(const FractionalIndex* lower, const FractionalIndex* upper,
                                     std::size_t extra) {
  if (lower && upper) return new_between(lower->as_bytes(), upper->as_bytes(), extra);
  if (upper) return new_before(upper->as_bytes(), extra);
  if (lower) return new_after(lower->as_bytes(), extra);
  return ByteVec{};
}

}  // namespace

std::optional<std::vector<std::uint8_t>> new_between(std::span<const std::uint8_t> left,
                                                     std::span<const std::uint8_t> right,
                                                     std::size_t extra_capacity) {
  // Reversed bounds could otherwise slip through the prefix tests below (the last byte of the
  // shorter key is never compared) and yield a key outside them.
  if (left.empty() || right.empty() || !less(left, right)) return std::nullopt;
  const std::size_t m = std::min(left.size(), right.size());
  for (std::size_t i = 0; i + 1 < m; ++i) {
    const int d = int{right[i]} - int{left[i]};
    if (d == 0) continue;
    if (d < 0) return std::nullopt;
    if (d >= 2) {
      ByteVec out = with_capacity(left.first(i + 1), extra_capacity);
      out[i] = static_cast<std::uint8_t>(out[i] + d / 2);
      return out;
    }
    return join(left.first(i + 1), new_after(left.subspan(i + 1), extra_capacity + i + 1));
  }
  if (left.size() == right.size()) return std::nullopt;
  if (left.size() < right.size()) {
    if (right[m - 1] < TERMINATOR) return std::nullopt;
    return join(right.first(m), new_before(right.subspan(m), extra_capacity + m));
  }
  if (left[m - 1] >= TERMINATOR) return std::nullopt;
  return join(left.first(m), new_after(left.subspan(m), extra_capacity + m));
}

FractionalIndex::FractionalIndex() : bytes_(DEFAULT_FRACTIONAL_INDEX().bytes_) {}

const FractionalIndex& DEFAULT_FRACTIONAL_INDEX() {
  static const FractionalIndex key = FractionalIndex::from_bytes({TERMINATOR});
  return key;
}

FractionalIndex FractionalIndex::from_bytes(std::vector<std::uint8_t> bytes) {
  return FractionalIndex(std::make_shared<const ByteVec>(std::move(bytes)));
}

std::optional<FractionalIndex> FractionalIndex::make(const FractionalIndex* lower,
                                                     const FractionalIndex* upper) {
  if (!lower && !upper) return DEFAULT_FRACTIONAL_INDEX();
  std::optional<ByteVec> bytes = bytes_between(lower, upper, 1);
  if (!bytes) return std::nullopt;
  bytes->push_back(TERMINATOR);
  return from_bytes(std::move(*bytes));
}

std::optional<std::vector<FractionalIndex>> FractionalIndex::generate_n_evenly(
    const FractionalIndex* lower, const FractionalIndex* upper, std::size_t n) {
  return generate_evenly(lower, upper, n, &FractionalIndex::make);
}

std::optional<FractionalIndex> FractionalIndex::new_jitter(const FractionalIndex* lower,
                                                           const FractionalIndex* upper,
                                                           jitter::ChaCha12Rng& rng,
                                                           std::uint8_t jitter) {
  std::optional<ByteVec> bytes = bytes_between(lower, upper, std::size_t{jitter} + 1);
  if (!bytes) return std::nullopt;
  return FractionalIndex::jitter(std::move(*bytes), rng, jitter);
}

FractionalIndex FractionalIndex::jitter(std::vector<std::uint8_t> bytes, jitter::ChaCha12Rng& rng,
                                        std::uint8_t jitter) {
  bytes.push_back(TERMINATOR);
  bytes.reserve(bytes.size() + jitter);
  for (std::uint8_t i = 0; i < jitter; ++i) {
    bytes.push_back(static_cast<std::uint8_t>(rng.next_u32() & 0xFF));
  }
  return from_bytes(std::move(bytes));
}

std::optional<std::vector<FractionalIndex>> FractionalIndex::generate_n_evenly_jitter(
    const FractionalIndex* lower, const FractionalIndex* upper, std::size_t n,
    jitter::ChaCha12Rng& rng, std::uint8_t jitter) {
  return generate_evenly(lower, upper, n, [&](const FractionalIndex* a, const FractionalIndex* b) {
    return new_jitter(a, b, rng, jitter);
  });
}

std::string FractionalIndex::to_string() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes_->size() * 2);
  for (std::uint8_t b : *bytes_) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

void fmt_display(std::string& out, const FractionalIndex& key) { out += key.to_string(); }

void fmt_debug(std::string& out, const FractionalIndex& key, bool alternate) {
  const std::vector<std::uint8_t> bytes(key.as_bytes().begin(), key.as_bytes().end());
  zorl_common::debug_format::DebugTuple(out, "FractionalIndex", alternate).field(bytes).finish();
}

bool operator==(const FractionalIndex& a, const FractionalIndex& b) {
  return a.bytes_ == b.bytes_ || *a.bytes_ == *b.bytes_;
}

std::strong_ordering operator<=>(const FractionalIndex& a, const FractionalIndex& b) {
  return std::lexicographical_compare_three_way(a.bytes_->begin(), a.bytes_->end(),
                                                b.bytes_->begin(), b.bytes_->end());
}

}  // namespace zorl_fractional_index
