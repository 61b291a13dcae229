#pragma once

// Block compression of SSTables.
//
// A stored block body is the body itself (`None`, 0), one LZ4 frame holding it (`LZ4`, 1) or
// one Zstandard frame holding it (`Zstd`, 2). The LZ4 frames written here always have the same
// descriptor: FLG 0x60 (version 01, independent blocks, no block checksums, no content size, no
// content checksum, no dictionary id) and BD 0x40 for bodies up to 65,536 bytes, 0x50 up to 262,144
// bytes and 0x70 above (64 KB, 256 KB and 4 MB maximum block sizes; 1 MB is never chosen), then the
// header checksum byte, the compressed blocks and the end mark. The Zstandard frames written here
// are single frames at level `kZstdLevel` that record the content size and carry no checksum and no
// dictionary id (the block has its own checksum); a reader takes frames back to back and refuses
// one that needs a dictionary or a window over 8 MB (window log 23).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorl-common/debug_format.hpp"
#include "zorl-kv-store/utils.hpp"

namespace zorl_kv_store::compress {

enum class CompressionType : std::uint8_t { None = 0, LZ4 = 1, Zstd = 2 };

// The Zstandard level blocks are written with: it packs text-like change blocks about a quarter
// tighter than LZ4 while compressing a few hundred megabytes a second.
inline constexpr int kZstdLevel = 3;

// The type stored as `value` (the low 7 bits of a block's flags), or nothing for an unknown one.
std::optional<CompressionType> compression_type_from_u8(std::uint8_t value);

// "None", "LZ4" or "Zstd"; both the display and the debug text.
std::string_view name(CompressionType type);
void fmt_display(std::string& out, CompressionType type);
void fmt_debug(std::string& out, CompressionType type, bool alternate);

// Appends `input` to `out` unchanged (`None`) or as one frame of the type's kind.
void compress(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> input,
              CompressionType type);

// Appends the content of `input` to `out`: unchanged (`None`), or the frames of the type's kind it
// holds read to the end of the input. A malformed or truncated frame gives `DecodeError` with the
// decoder's description of the fault; content longer than `max_len` bytes gives `DecodeError`
// "Invalid bytes" once that length is passed, before the rest is decoded, or at once when the
// first frame declares such a length. `out` may then hold a partial content, never more than
// `max_len` bytes of it. Decoding grows `out` by no more than `max_len` bytes of capacity, and by
// no more than a few megabytes for content that is then refused; content past a few megabytes
// whose frame does not declare its length is decoded twice, once to count it.
std::expected<void, utils::ZorlError> decompress(
    std::vector<std::uint8_t>& out, std::span<const std::uint8_t> input, CompressionType type,
    std::size_t max_len = std::numeric_limits<std::size_t>::max());

}  // namespace zorl_kv_store::compress

namespace zorl_kv_store {
using compress::CompressionType;
}  // namespace zorl_kv_store

template <>
struct fmt::formatter<zorl_kv_store::compress::CompressionType>
    : zorl_common::debug_format::Formatter<zorl_kv_store::compress::CompressionType> {};
