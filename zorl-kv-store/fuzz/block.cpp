// Decodes arbitrary bytes as one stored block (the first byte picks normal or large and the
// compression, the next few give the first key) and walks what decodes from both ends.
#include "zorl-kv-store/block.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "zorl-common/die.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorl_kv_store;
  if (size < 2) return 0;
  const bool large = data[0] & 1;
  // Kinds 2 and 3 both mean Zstd: a first byte of 5 gives a large block with kind 2.
  const std::uint8_t kind = (data[0] >> 1) & 3;
  const auto type = kind == 0   ? CompressionType::None
                    : kind == 1 ? CompressionType::LZ4
                                : CompressionType::Zstd;
  // Capped by what follows the two header bytes: with size 4 and a second byte of 7, the key takes
  // both remaining bytes and the block body is empty.
  const std::size_t key_len = std::min<std::size_t>(data[1] % 8, size - 2);
  auto first_key = zorl_common::Bytes::copy_from({data + 2, key_len});
  auto raw = zorl_common::Bytes::copy_from({data + 2 + key_len, size - 2 - key_len});
  auto block = Block::decode(raw, large, first_key, type);
  if (!block) return 0;

  auto shared = std::make_shared<const Block>(std::move(*block));
  BlockIter it(shared);
  std::size_t n = 0;
  // Alternates ends and tries the other when one is exhausted, so the walk stops only once neither
  // yields an entry.
  for (bool front = true;; front = !front) {
    auto e = front ? it.next() : it.next_back();
    if (!e) e = front ? it.next_back() : it.next();
    if (!e) break;
    ++n;
  }
  if (n != shared->len()) zorl_common::die("walk missed entries");
  for (std::size_t i = 0; i < shared->len(); ++i) {
    auto key = shared->key_at(i);
    // Seeking an entry's own key must land on that very entry, which also fails if a key repeats.
    auto seek = BlockIter::new_seek_to_key(shared, key.span());
    if (!seek.is_next_valid() || seek.front_index() != i) zorl_common::die("seek missed a key");
  }
  std::vector<std::uint8_t> out;
  // The encoded bytes aren't compared with anything; this only exercises the encoder.
  shared->encode(out, CompressionType::LZ4);
  shared->encode(out, CompressionType::Zstd);
  shared->encode(out, CompressionType::None);
  return 0;
}
