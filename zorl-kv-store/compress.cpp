#include "zorl-kv-store/compress.hpp"

#include <lz4frame.h>
#include <zstd.h>

#include <algorithm>
#include <memory>

#include "zorl-common/die.hpp"

namespace zorl_kv_store::compress {
namespace {

LZ4F_blockSizeID_t block_size_for(std::size_t input_size) {
  if (input_size <= 65536) return LZ4F_max64KB;
  if (input_size <= 262144) return LZ4F_max256KB;
  return LZ4F_max4MB;
}

struct CompressionContextFree {
  void operator()(LZ4F_cctx* ctx) const { LZ4F_freeCompressionContext(ctx); }
};
struct DecompressionContextFree {
  void operator()(LZ4F_dctx* ctx) const { LZ4F_freeDecompressionContext(ctx); }
};

void check_encoder(std::size_t code) {
  // Compressing into a buffer sized by the bound cannot fail; if it does, the encoder is broken.
  if (LZ4F_isError(code)) {
    zorl_common::die(std::string("LZ4 frame compression failed: ") + LZ4F_getErrorName(code));
  }
}

void compress_lz4(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> input) {
  LZ4F_preferences_t prefs{};
  // The descriptor is set field by field: the one-shot frame call would shrink the block size to
  // the input and could pick sizes the format never writes.
  prefs.frameInfo.blockSizeID = block_size_for(input.size());
  prefs.frameInfo.blockMode = LZ4F_blockIndependent;
  prefs.frameInfo.contentChecksumFlag = LZ4F_noContentChecksum;
  prefs.frameInfo.blockChecksumFlag = LZ4F_noBlockChecksum;
  prefs.frameInfo.frameType = LZ4F_frame;
  prefs.frameInfo.contentSize = 0;
  prefs.frameInfo.dictID = 0;
  // Without auto-flush the frame keeps a block-sized staging buffer, which this LZ4 frees at every
  // frame's end and allocates and clears (64 KiB or more) at the next frame's begin: more than
  // compressing a 4 KB block costs. With the whole input given in one call, auto-flush writes
  // the same blocks and needs no staging buffer.
  prefs.autoFlush = 1;

  // One context per thread; each frame's begin resets it.
  thread_local std::unique_ptr<LZ4F_cctx, CompressionContextFree> ctx = [] {
    LZ4F_cctx* raw = nullptr;
    check_encoder(LZ4F_createCompressionContext(&raw, LZ4F_VERSION));
    return std::unique_ptr<LZ4F_cctx, CompressionContextFree>(raw);
  }();

  // The bound of one whole frame: `LZ4F_compressBound` also counts a block's worth of input
  // that earlier calls could have left buffered, which puts 64 KiB or more behind every block.
  const std::size_t start = out.size();
  const std::size_t bound = LZ4F_compressFrameBound(input.size(), &prefs);
  out.resize(start + bound);
  std::size_t at = start;
  std::size_t written = LZ4F_compressBegin(ctx.get(), out.data() + at, out.size() - at, &prefs);
  check_encoder(written);
  at += written;
  written = LZ4F_compressUpdate(ctx.get(), out.data() + at, out.size() - at, input.data(),
                                input.size(), nullptr);
  check_encoder(written);
  at += written;
  written = LZ4F_compressEnd(ctx.get(), out.data() + at, out.size() - at, nullptr);
  check_encoder(written);
  at += written;
  out.resize(at);
}

// Content up to this many bytes is appended as it is decoded. Past it the decoding goes on
// only counting (through the scratch chunk, keeping nothing) and, when the whole content is
// within the caller's limit, decodes again into a buffer of exactly its length. A buffer grown
// by doubling would otherwise reach twice what was decoded, up to twice the limit, before a
// frame that stands for more than the limit is refused.
constexpr std::size_t kDirectOutput = std::size_t{4} << 20;

// Appends what `pass` decodes to `out`, refusing content past `max_len` bytes. `declared` is the
// content length the first frame's header states, when it does: more than `max_len` is refused
// before anything is decoded, and at most `max_len` is reserved at once. The header is not
// trusted further: content longer than it says is bounded as undeclared content is. `pass(sink)`
// decodes the whole input, calling `sink` with each decoded chunk in order, and stops with
// "Invalid bytes" as soon as it returns false.
template <class Pass>
std::expected<void, utils::ZorlError> decode_bounded(std::vector<std::uint8_t>& out,
                                                     std::size_t max_len,
                                                     std::optional<std::uint64_t> declared,
                                                     const Pass& pass) {
  if (declared && *declared > max_len) return std::unexpected(utils::invalid_bytes());
  const std::size_t start = out.size();
  const std::size_t direct =
      std::min(max_len, std::max<std::size_t>(kDirectOutput, declared.value_or(0)));
  if (declared) out.reserve(start + static_cast<std::size_t>(*declared));
  std::size_t total = 0;
  bool counting = false;
  auto first = pass([&](std::span<const std::uint8_t> chunk) {
    // Checked chunk by chunk: a few kilobytes of frame can stand for gigabytes.
    if (chunk.size() > max_len - total) return false;
    total += chunk.size();
    if (!counting && total > direct) {
      counting = true;
      out.resize(start);
      out.shrink_to_fit();
    }
    if (counting) return true;
    // Grown by doubling, as a vector would, but never past what may be kept directly.
    if (out.capacity() - out.size() < chunk.size()) {
      out.reserve(
          std::min(std::max(2 * out.capacity(), out.size() + chunk.size()), start + direct));
    }
    out.insert(out.end(), chunk.begin(), chunk.end());
    return true;
  });
  if (!first || !counting) return first;

  out.reserve(start + total);
  std::size_t appended = 0;
  return pass([&](std::span<const std::uint8_t> chunk) {
    if (chunk.size() > total - appended) return false;
    appended += chunk.size();
    out.insert(out.end(), chunk.begin(), chunk.end());
    return true;
  });
}

// The content size the LZ4 frame at the start of `input` declares, if it does: magic
// 0x184D2204, FLG with the content-size bit (0x08), BD, then the size as 8 bytes little-endian.
std::optional<std::uint64_t> lz4_declared_size(std::span<const std::uint8_t> input) {
  if (input.size() < 14 || utils::load_u32_le(input, 0) != 0x184D2204U) return std::nullopt;
  if ((input[4] & 0x08) == 0) return std::nullopt;
  std::uint64_t size = 0;
  for (int i = 7; i >= 0; --i) size = size << 8 | input[6 + static_cast<std::size_t>(i)];
  return size;
}

std::expected<void, utils::ZorlError> decompress_lz4(std::vector<std::uint8_t>& out,
                                                     std::span<const std::uint8_t> input,
                                                     std::size_t max_len) {
  // One context per thread, reset per pass: creating one allocates and clears its buffers,
  // which would cost more than decoding a 4 KB block.
  thread_local std::unique_ptr<LZ4F_dctx, DecompressionContextFree> ctx = [] {
    LZ4F_dctx* raw = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&raw, LZ4F_VERSION))) {
      zorl_common::die("LZ4 decompression context could not be created");
    }
    return std::unique_ptr<LZ4F_dctx, DecompressionContextFree>(raw);
  }();

  // Output goes through a reused scratch chunk and is handed on at its exact length.
  constexpr std::size_t kChunk = 64 * 1024;
  thread_local std::vector<std::uint8_t> scratch(kChunk);
  const auto pass = [&](const auto& sink) -> std::expected<void, utils::ZorlError> {
    LZ4F_resetDecompressionContext(ctx.get());
    std::size_t in_at = 0;
    std::size_t hint = 1;  // nonzero while a frame is open or none has started
    while (true) {
      std::size_t out_len = kChunk;
      std::size_t in_len = input.size() - in_at;
      hint = LZ4F_decompress(ctx.get(), scratch.data(), &out_len,
                             in_len == 0 ? nullptr : input.data() + in_at, &in_len, nullptr);
      if (LZ4F_isError(hint)) return std::unexpected(utils::decode_error(LZ4F_getErrorName(hint)));
      if (!sink(std::span(scratch).first(out_len))) return std::unexpected(utils::invalid_bytes());
      in_at += in_len;
      if (hint == 0 && in_at == input.size()) break;  // the last frame is complete
      if (in_len == 0 && out_len == 0) break;         // no progress: the input is cut short
    }
    if (hint != 0) return std::unexpected(utils::decode_error("LZ4 frame is truncated"));
    return {};
  };
  return decode_bounded(out, max_len, lz4_declared_size(input), pass);
}

struct ZstdCompressionContextFree {
  void operator()(ZSTD_CCtx* ctx) const { ZSTD_freeCCtx(ctx); }
};
struct ZstdDecompressionContextFree {
  void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
};

// Frames needing a larger window are refused rather than given the memory.
constexpr int kZstdMaxWindowLog = 23;

void check_zstd_encoder(std::size_t code) {
  if (ZSTD_isError(code)) {
    zorl_common::die(std::string("Zstandard compression failed: ") + ZSTD_getErrorName(code));
  }
}

void compress_zstd(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> input) {
  // One context per thread: its tables are reused from frame to frame.
  thread_local std::unique_ptr<ZSTD_CCtx, ZstdCompressionContextFree> ctx = [] {
    ZSTD_CCtx* raw = ZSTD_createCCtx();
    if (raw == nullptr) zorl_common::die("Zstandard compression context could not be created");
    check_zstd_encoder(ZSTD_CCtx_setParameter(raw, ZSTD_c_compressionLevel, kZstdLevel));
    check_zstd_encoder(ZSTD_CCtx_setParameter(raw, ZSTD_c_contentSizeFlag, 1));
    check_zstd_encoder(ZSTD_CCtx_setParameter(raw, ZSTD_c_checksumFlag, 0));
    check_zstd_encoder(ZSTD_CCtx_setParameter(raw, ZSTD_c_dictIDFlag, 0));
    return std::unique_ptr<ZSTD_CCtx, ZstdCompressionContextFree>(raw);
  }();
  const std::size_t start = out.size();
  out.resize(start + ZSTD_compressBound(input.size()));
  const std::size_t written =
      ZSTD_compress2(ctx.get(), out.data() + start, out.size() - start, input.data(), input.size());
  check_zstd_encoder(written);
  out.resize(start + written);
}

std::expected<void, utils::ZorlError> decompress_zstd(std::vector<std::uint8_t>& out,
                                                      std::span<const std::uint8_t> input,
                                                      std::size_t max_len) {
  thread_local std::unique_ptr<ZSTD_DCtx, ZstdDecompressionContextFree> ctx = [] {
    ZSTD_DCtx* raw = ZSTD_createDCtx();
    if (raw == nullptr ||
        ZSTD_isError(ZSTD_DCtx_setParameter(raw, ZSTD_d_windowLogMax, kZstdMaxWindowLog))) {
      zorl_common::die("Zstandard decompression context could not be created");
    }
    return std::unique_ptr<ZSTD_DCtx, ZstdDecompressionContextFree>(raw);
  }();
  // Decoded through a scratch chunk, as for LZ4.
  constexpr std::size_t kChunk = 64 * 1024;
  thread_local std::vector<std::uint8_t> scratch(kChunk);
  const auto pass = [&](const auto& sink) -> std::expected<void, utils::ZorlError> {
    // Keeps the window limit; drops what a failed frame or an earlier pass left behind.
    ZSTD_DCtx_reset(ctx.get(), ZSTD_reset_session_only);
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    std::size_t hint = 1;  // nonzero while a frame is open or none has started
    while (true) {
      ZSTD_outBuffer chunk{scratch.data(), kChunk, 0};
      const std::size_t in_before = in.pos;
      hint = ZSTD_decompressStream(ctx.get(), &chunk, &in);
      if (ZSTD_isError(hint)) return std::unexpected(utils::decode_error(ZSTD_getErrorName(hint)));
      if (!sink(std::span(scratch).first(chunk.pos))) {
        return std::unexpected(utils::invalid_bytes());
      }
      if (hint == 0 && in.pos == in.size) break;         // the last frame is complete
      if (in.pos == in_before && chunk.pos == 0) break;  // no progress: the input is cut short
    }
    if (hint != 0) return std::unexpected(utils::decode_error("Zstandard frame is truncated"));
    return {};
  };
  const unsigned long long declared = ZSTD_getFrameContentSize(input.data(), input.size());
  const bool known = declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR;
  return decode_bounded(out, max_len, known ? std::optional<std::uint64_t>(declared) : std::nullopt,
                        pass);
}

}  // namespace

std::optional<CompressionType> compression_type_from_u8(std::uint8_t value) {
  switch (value) {
    case 0:
      return CompressionType::None;
    case 1:
      return CompressionType::LZ4;
    case 2:
      return CompressionType::Zstd;
    default:
      return std::nullopt;
  }
}

std::string_view name(CompressionType type) {
  switch (type) {
    case CompressionType::LZ4:
      return "LZ4";
    case CompressionType::Zstd:
      return "Zstd";
    case CompressionType::None:
      break;
  }
  return "None";
}

void fmt_display(std::string& out, CompressionType type) { out += name(type); }
void fmt_debug(std::string& out, CompressionType type, bool) { out += name(type); }

void compress(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> input,
              CompressionType type) {
  if (type == CompressionType::LZ4) {
    compress_lz4(out, input);
    return;
  }
  if (type == CompressionType::Zstd) {
    compress_zstd(out, input);
    return;
  }
  out.insert(out.end(), input.begin(), input.end());
}

std::expected<void, utils::ZorlError> decompress(std::vector<std::uint8_t>& out,
                                                 std::span<const std::uint8_t> input,
                                                 CompressionType type, std::size_t max_len) {
  if (type == CompressionType::LZ4) return decompress_lz4(out, input, max_len);
  if (type == CompressionType::Zstd) return decompress_zstd(out, input, max_len);
  if (input.size() > max_len) return std::unexpected(utils::invalid_bytes());
  out.insert(out.end(), input.begin(), input.end());
  return {};
}

}  // namespace zorl_kv_store::compress
