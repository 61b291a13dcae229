// Feeds arbitrary bytes to the change block readers: the range reader, the header path of
// `ChangesBlock::from_bytes` and the full parse. Any input must give a value or an error; a
// block that parses must be written again, and what is written must read back and write to the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zorl-common/bytes.hpp"
#include "zorl-common/die.hpp"
#include "zorl-internal/arena.hpp"
#include "zorl-internal/oplog/change_store/block_encode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace block_encode = zorl_internal::oplog::change_store::block_encode;
  const zorl_common::Bytes bytes = zorl_common::Bytes::copy_from(std::span(data, size));
  (void)block_encode::decode_block_range(bytes.span());
  auto block = block_encode::ChangesBlock::from_bytes(bytes);
  if (!block) return 0;

  zorl_internal::arena::SharedArena arena;
  auto changes = block_encode::ChangesBlockBytes(bytes).parse(arena);
  if (!changes) return 0;
  const std::vector<std::uint8_t> written = block_encode::encode_block(*changes, arena);
  zorl_internal::arena::SharedArena again;
  auto reread = block_encode::ChangesBlockBytes(zorl_common::Bytes(written)).parse(again);
  if (!reread) zorl_common::die("a written block does not read back");
  if (block_encode::encode_block(*reread, again) != written) {
    zorl_common::die("a written block does not write back to its bytes");
  }
  return 0;
}
