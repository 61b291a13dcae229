#include "zorl-internal/oplog/change_store/block_encode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "zorl-common/compact.hpp"
#include "zorl-common/diagnostics.hpp"
#include "zorl-common/die.hpp"
#include "zorl-common/leb128.hpp"
#include "zorl-internal/encoding/arena.hpp"
#include "zorl-internal/encoding/value.hpp"
#include "zorl-internal/encoding/value_register.hpp"

namespace zorl_internal::oplog::change_store::block_encode {

namespace compact = zorl_common::compact;
namespace leb128 = zorl_common::leb128;
using zorl_common::ContainerID;
using zorl_common::InternalString;

namespace {

std::unexpected<ZorlError> corrupt() {
  return std::unexpected(ZorlError(ZorlError::DecodeDataCorruptionError{}));
}

std::unexpected<ZorlError> envelope_error(compact::CompactError error) {
  return std::unexpected(ZorlError(ZorlError::DecodeError{std::string("Decode block error ") +
                                                          std::string(compact::message(error))}));
}

std::unexpected<ZorlError> range_error(std::string_view what, std::string_view fault) {
  return std::unexpected(ZorlError(ZorlError::DecodeError{
      std::string("Failed to read ") + std::string(what) + ": " + std::string(fault)}));
}

}  // namespace

std::expected<EncodedBlock, ZorlError> EncodedBlock::decode(ByteSpan bytes) {
  compact::Reader in(bytes);
  EncodedBlock block;
  std::uint32_t* const numbers[] = {&block.counter_start, &block.counter_len, &block.lamport_start,
                                    &block.lamport_len, &block.n_changes};
  for (std::uint32_t* number : numbers) {
    auto value = in.read_u32();
    if (!value) return envelope_error(value.error());
    *number = *value;
  }
  ByteSpan* const sections[] = {
      &block.header, &block.change_meta,      &block.cids,  &block.keys, &block.positions,
      &block.ops,    &block.delete_id_starts, &block.values};
  for (ByteSpan* section : sections) {
    auto value = in.read_bytes();
    if (!value) return envelope_error(value.error());
    *section = *value;
  }
  return block;
}

std::vector<std::uint8_t> EncodedBlock::encode() const {
  std::vector<std::uint8_t> out;
  for (std::uint32_t number : {counter_start, counter_len, lamport_start, lamport_len, n_changes}) {
    compact::write_u32(out, number);
  }
  for (ByteSpan section :
       {header, change_meta, cids, keys, positions, ops, delete_id_starts, values}) {
    compact::write_bytes(out, section);
  }
  return out;
}

std::expected<ChangesBlockHeader, ZorlError> decode_header(ByteSpan bytes) {
  auto block = EncodedBlock::decode(bytes);
  if (!block) return std::unexpected(block.error());
  return decode_header_from_doc(*block);
}

std::expected<ChangesBlockHeader, ZorlError> decode_header_from_doc(const EncodedBlock& block) {
  return block_meta_encode::decode_changes_header(block.header, block.counts());
}

std::expected<std::vector<InternalString>, ZorlError> decode_keys(ByteSpan keys) {
  std::vector<InternalString> out;
  compact::Reader in(keys);
  while (!in.empty()) {
    auto key = in.read_str();
    if (!key) return corrupt();
    out.emplace_back(*key);
  }
  return out;
}

std::expected<std::shared_ptr<const ChangesBlockHeader>, ZorlError> decode_cids(
    ByteSpan bytes, std::shared_ptr<const ChangesBlockHeader> header) {
  auto block = EncodedBlock::decode(bytes);
  if (!block) return std::unexpected(block.error());
  if (!header) {
    auto decoded = decode_header_from_doc(*block);
    if (!decoded) return std::unexpected(decoded.error());
    header = std::make_shared<const ChangesBlockHeader>(std::move(*decoded));
  }
  if (header->cids.get() != nullptr) return header;
  auto keys = header->keys.get_or_try_init([&] { return decode_keys(block->keys); });
  if (!keys) return std::unexpected(keys.error());
  auto cids =
      header->cids.get_or_try_init([&]() -> std::expected<std::vector<ContainerID>, ZorlError> {
        auto arena = encoding::arena::ContainerArena::decode(block->cids);
        if (!arena) return std::unexpected(arena.error());
        std::vector<ContainerID> ids;
        ids.reserve(arena->containers.size());
        for (const auto& row : arena->containers) {
          auto id = row.as_container_id(header->peers, **keys);
          if (!id) return std::unexpected(id.error());
          ids.push_back(std::move(*id));
        }
        return ids;
      });
  if (!cids) return std::unexpected(cids.error());
  return header;
}

std::expected<BlockRange, ZorlError> decode_block_range(ByteSpan bytes) {
  const char* const names[] = {"counter start", "counter length", "lamport start",
                               "lamport length"};
  std::uint64_t numbers[4] = {};
  ByteSpan in = bytes;
  for (int i = 0; i < 4; ++i) {
    auto value = leb128::read_u32(in);
    if (!value) return range_error(names[i], leb128::message(value.error()));
    numbers[i] = *value;
  }
  const std::uint64_t counter_end = numbers[0] + numbers[1];
  const std::uint64_t lamport_end = numbers[2] + numbers[3];
  // Counters are i32: a block whose counters leave that range could not have been written.
  if (counter_end > static_cast<std::uint64_t>(std::numeric_limits<zorl_common::Counter>::max())) {
    return range_error(names[1], "the counter range overflows");
  }
  if (lamport_end > std::numeric_limits<zorl_common::Lamport>::max()) {
    return range_error(names[3], "the lamport range overflows");
  }
  return BlockRange{static_cast<zorl_common::Counter>(numbers[0]),
                    static_cast<zorl_common::Counter>(counter_end),
                    static_cast<zorl_common::Lamport>(numbers[2]),
                    static_cast<zorl_common::Lamport>(lamport_end)};
}

std::expected<std::shared_ptr<const ChangesBlockHeader>, ZorlError>
ChangesBlockBytes::ensure_header() const {
  auto cell = header.get_or_try_init(
      [&]() -> std::expected<std::shared_ptr<const ChangesBlockHeader>, ZorlError> {
        auto decoded = decode_header(bytes.span());
        if (!decoded) return std::unexpected(decoded.error());
        return std::make_shared<const ChangesBlockHeader>(std::move(*decoded));
      });
  if (!cell) return std::unexpected(cell.error());
  return **cell;
}

}  // namespace zorl_internal::oplog::change_store::block_encode
