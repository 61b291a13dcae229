/*
 * Keeps the misspelled ranges of texts under a key of text hash and checker generation, and
 * supplies the checker that finds nothing. Lookups and renewal read only the cache; checking asks
 * the checker about texts that miss and stores the answers. A changed generation makes the older
 * keys miss, but checking only adds entries, so it takes a renewal to drop the stale ones.
 */
#include "canvas/spelling.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "zorl-common/die.hpp"

namespace quenna_canvas::spelling {

std::vector<ByteRange> NoSpelling::misspelled(std::string_view) { return {}; }

std::vector<std::string> NoSpelling::guesses(std::string_view) { return {}; }

void NoSpelling::learn(std::string_view) {}

void NoSpelling::ignore(std::string_view) {}

std::uint64_t NoSpelling::generation() const { return 0; }

}  // namespace quenna_canvas::spelling

namespace quenna_canvas::spelling {

namespace {

// One SipHash-1-3 context per thread (one compression round, three finalisation rounds, a
// 64-bit tag), reinitialised with the all-zero key for each text.
class SipHasher {
 public:
  SipHasher() {
    mac_ = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    // A failed fetch leaves `context_` null too, so the one test below covers both steps.
    if (mac_ != nullptr) context_ = EVP_MAC_CTX_new(mac_);
    if (context_ == nullptr) zorl_common::die("spelling: SipHash is not available");
  }
  ~SipHasher() {
    EVP_MAC_CTX_free(context_);
    EVP_MAC_free(mac_);
  }
  // A copy would hold the same two handles and free them a second time.
  SipHasher(const SipHasher&) = delete;
  SipHasher& operator=(const SipHasher&) = delete;

  std::uint64_t hash(std::string_view text) {
    static const unsigned char kZeroKey[16] = {};
    // The parameter array stores pointers to these three variables, so they must stay alive until
    // the init call has read them.
    unsigned int size = 8;
    unsigned int c_rounds = 1;
    unsigned int d_rounds = 3;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
        OSSL_PARAM_construct_end(),
    };
    // 0xFF never occurs in valid UTF-8, so this closing byte cannot be mistaken for text.
    static const unsigned char kEnd = 0xFF;
    unsigned char out[8] = {};
    std::size_t written = 0;
    // Init restarts the context, so nothing of the previous text carries over. The chain stops at
    // the first call that fails, and a tag of other than 8 bytes counts as failure.
    if (EVP_MAC_init(context_, kZeroKey, sizeof kZeroKey, params) != 1 ||
        EVP_MAC_update(context_, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size()) != 1 ||
        EVP_MAC_update(context_, &kEnd, 1) != 1 ||
        EVP_MAC_final(context_, out, &written, sizeof out) != 1 || written != sizeof out) {
      zorl_common::die("spelling: SipHash failed");
    }
    std::uint64_t value = 0;
    // Reads the tag as little-endian on any machine: bytes 01 02 followed by zeros give 2 * 256 +
    // 1 = 513.
    for (int i = 7; i >= 0; --i) value = (value << 8) | out[i];
    return value;
  }

 private:
  EVP_MAC* mac_ = nullptr;
  EVP_MAC_CTX* context_ = nullptr;
};

}  // namespace

SpellKey SpellKey::of(std::string_view text, std::uint64_t generation) {
  // Hashing changes the context, so each thread has its own, built at its first key and reused
  // afterwards.
  thread_local SipHasher hasher;
  return SpellKey{hasher.hash(text), generation};
}

std::optional<SharedRanges> Spellings::kept(std::string_view text, std::uint64_t generation) const {
  return kept(SpellKey::of(text, generation));
}

std::optional<SharedRanges> Spellings::kept(const SpellKey& key) const {
  const auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  // Shares the list rather than copying it, so a caller's ranges outlive the cache entry.
  return found->second;
}

std::vector<std::optional<SharedRanges>> Spellings::renew(std::span<const std::string_view> texts,
                                                          std::uint64_t generation) {
  std::vector<std::optional<SharedRanges>> out;
  out.reserve(texts.size());
  absl::flat_hash_map<SpellKey, SharedRanges> kept_entries;
  for (std::string_view text : texts) {
    const SpellKey key = SpellKey::of(text, generation);
    const auto found = entries_.find(key);
    if (found == entries_.end()) {
      // A miss still takes its place, so that result i belongs to text i.
      out.emplace_back(std::nullopt);
      continue;
    }
    out.emplace_back(found->second);
    // A text given twice is found both times, as `entries_` is untouched until the loop ends; the
    // second emplace changes nothing.
    kept_entries.emplace(key, found->second);
  }
  entries_ = std::move(kept_entries);
  return out;
}

std::vector<SharedRanges> Spellings::check(std::span<const std::string_view> texts,
                                           SpellChecker& checker) {
  // Should the generation change during the loop, these answers stay under the older one and the
  // next check misses them.
  const std::uint64_t generation = checker.generation();
  std::vector<SharedRanges> out;
  out.reserve(texts.size());
  for (std::string_view text : texts) {
    const SpellKey key = SpellKey::of(text, generation);
    auto found = entries_.find(key);
    if (found == entries_.end()) {
      auto ranges = std::make_shared<const std::vector<ByteRange>>(checker.misspelled(text));
      // Storing at once means a text repeated in `texts` is asked about only once. `found` is
      // taken anew because it was the end iterator.
      found = entries_.emplace(key, std::move(ranges)).first;
    }
    out.push_back(found->second);
  }
  return out;
}

}  // namespace quenna_canvas::spelling
