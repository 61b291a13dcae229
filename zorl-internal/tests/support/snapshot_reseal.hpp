#pragma once

// Re-sealing of damaged blobs, for tests and fuzz targets that must reach the decoders behind
// the checksums: after a block of a snapshot is changed, every checksum the reader checks is
// computed again so the blob passes them all, as a careful attacker's file would.
//
// What is sealed:
//   - the blob header: xxHash32 of bytes 20 to the end, stored at 16 (modes 3 and 4);
//   - in a snapshot (mode 3), each section that is a table (change log, state, trimmed root):
//     every block's trailing checksum over its stored body, and the meta checksum over the
//     block entries.
// Updates blobs (mode 4) carry only the header checksum; their change blocks have none.
//
// Every function takes arbitrary bytes: where the layout cannot be followed it stops and leaves
// the rest as it is, never reading or writing out of bounds.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zorl-kv-store/utils.hpp"

namespace zorl_internal::testing {

namespace reseal_detail {

inline constexpr std::size_t kBlobHeader = 22;
inline constexpr std::size_t kBlobChecksumAt = 16;
inline constexpr std::size_t kBlobModeAt = 20;
inline constexpr std::size_t kTableHeader = 5;  // magic and schema version

inline std::uint32_t load_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 16) |
         (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

inline std::uint16_t load_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

inline void store_u32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace reseal_detail

// One stored block of a table: [begin, end) in the bytes it was found in (a blob, or the table
// alone), its body [begin, end - 4) and its checksum the last 4 bytes.
struct TableBlock {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool large = false;
  std::uint8_t compression = 0;  // 0 none, 1 LZ4, 2 Zstd
  std::size_t body_end() const { return end - 4; }
};

// Where a table's pieces lie, offsets relative to the table's first byte.
struct TableLayout {
  std::vector<TableBlock> blocks;
  std::size_t meta_begin = 0;  // the block count
  // The meta checksum's position, when the block entries could be followed to it.
  std::optional<std::size_t> meta_checksum_at;
};

// The layout of the table in `table`: blocks whose offsets make sense (each at least its
// checksum long and inside the table's block area) and the meta. Empty when the bytes do not
// start like a table.
inline TableLayout table_layout(std::span<const std::uint8_t> table) {
  using namespace reseal_detail;
  TableLayout layout;
  const std::size_t len = table.size();
  if (len < 9 || table[0] != zorl_kv_store::utils::MAGIC_BYTES[0] ||
      table[1] != zorl_kv_store::utils::MAGIC_BYTES[1] ||
      table[2] != zorl_kv_store::utils::MAGIC_BYTES[2] ||
      table[3] != zorl_kv_store::utils::MAGIC_BYTES[3]) {
    return layout;
  }
  const std::size_t meta_offset = load_u32(table, len - 4);
  if (meta_offset < kTableHeader || meta_offset > len - 8) return layout;
  layout.meta_begin = meta_offset;
  const std::size_t limit = len - 4;  // the meta offset field
  const std::size_t count = load_u32(table, meta_offset);
  std::size_t at = meta_offset + 4;
  struct Entry {
    std::size_t offset;
    bool large;
    std::uint8_t compression;
  };
  std::vector<Entry> entries;
  bool complete = true;
  for (std::size_t i = 0; i < count; ++i) {
    if (limit - at < 7) {
      complete = false;
      break;
    }
    const std::size_t offset = load_u32(table, at);
    const std::size_t first_len = load_u16(table, at + 4);
    at += 6;
    if (limit - at < first_len + 1) {
      complete = false;
      break;
    }
    at += first_len;
    const std::uint8_t flags = table[at];
    at += 1;
    const bool large = (flags & 0x80) != 0;
    if (!large) {
      if (limit - at < 2) {
        complete = false;
        break;
      }
      const std::size_t last_len = load_u16(table, at);
      at += 2;
      if (limit - at < last_len) {
        complete = false;
        break;
      }
      at += last_len;
    }
    entries.push_back({offset, large, static_cast<std::uint8_t>(flags & 0x7F)});
  }
  if (complete && limit - at >= 4) layout.meta_checksum_at = at;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t begin = entries[i].offset;
    const std::size_t end = i + 1 < entries.size() ? entries[i + 1].offset : meta_offset;
    if (begin < kTableHeader || end <= begin || end - begin < 4 || end > meta_offset) continue;
    layout.blocks.push_back({begin, end, entries[i].large, entries[i].compression});
  }
  return layout;
}

// Recomputes the block checksums and the meta checksum of the table in `table`, in place.
inline void reseal_table(std::span<std::uint8_t> table) {
  using namespace reseal_detail;
  const TableLayout layout = table_layout(table);
  for (const TableBlock& block : layout.blocks) {
    store_u32(
        table, block.body_end(),
        zorl_kv_store::utils::xxhash32(table.subspan(block.begin, block.end - 4 - block.begin)));
  }
  if (layout.meta_checksum_at) {
    const std::size_t entries_at = layout.meta_begin + 4;
    store_u32(table, *layout.meta_checksum_at,
              zorl_kv_store::utils::xxhash32(
                  table.subspan(entries_at, *layout.meta_checksum_at - entries_at)));
  }
}

// One section of a snapshot body, [begin, end) in the blob (its length prefix excluded).
struct SnapshotSection {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The blob mode (u16 big-endian at 20), or nothing when the blob is shorter than a header.
inline std::optional<std::uint16_t> blob_mode(std::span<const std::uint8_t> blob) {
  using namespace reseal_detail;
  if (blob.size() < kBlobHeader) return std::nullopt;
  return static_cast<std::uint16_t>((blob[kBlobModeAt] << 8) | blob[kBlobModeAt + 1]);
}

// The sections of a snapshot blob (mode 3), in order: change log, state, trimmed root; fewer
// when the lengths run past the blob. Empty for any other blob.
inline std::vector<SnapshotSection> snapshot_sections(std::span<const std::uint8_t> blob) {
  using namespace reseal_detail;
  std::vector<SnapshotSection> sections;
  if (blob_mode(blob) != std::optional<std::uint16_t>(3)) return sections;
  std::size_t at = kBlobHeader;
  for (int i = 0; i < 3; ++i) {
    if (blob.size() - at < 4) break;
    const std::size_t len = load_u32(blob, at);
    at += 4;
    if (blob.size() - at < len) break;
    sections.push_back({at, at + len});
    at += len;
  }
  return sections;
}

// Every table block of a snapshot blob, offsets in the blob, section by section.
inline std::vector<TableBlock> snapshot_blocks(std::span<const std::uint8_t> blob) {
  std::vector<TableBlock> blocks;
  for (const SnapshotSection& section : snapshot_sections(blob)) {
    for (TableBlock block :
         table_layout(blob.subspan(section.begin, section.end - section.begin)).blocks) {
      block.begin += section.begin;
      block.end += section.begin;
      blocks.push_back(block);
    }
  }
  return blocks;
}

// Recomputes every checksum of a snapshot or updates blob, in place: the tables' first (a
// snapshot's), then the header's, which covers them.
inline void reseal_blob(std::span<std::uint8_t> blob) {
  using namespace reseal_detail;
  if (blob.size() < kBlobHeader) return;
  for (const SnapshotSection& section : snapshot_sections(blob)) {
    reseal_table(blob.subspan(section.begin, section.end - section.begin));
  }
  store_u32(blob, kBlobChecksumAt, zorl_kv_store::utils::xxhash32(blob.subspan(kBlobModeAt)));
}

}  // namespace zorl_internal::testing
