/*
 * Writes and reads the binary blobs that carry changes between documents. Exporting turns counter
 * ranges per peer into sorted, merged runs, copies them through temporary stores into encoded
 * blocks, and wraps the result in a header whose checksum is filled in last. Importing goes the
 * other way: parse_header_and_body checks the header and yields the body, decode_oplog_changes
 * turns that into changes in lamport order, and decode_oplog applies them and reports what was
 * applied and what still waits. The decoders and temporary stores share the document's arena, so
 * the changes they yield can be applied to that document directly.
 */
#include "zorl-internal/encoding.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "zorl-common/leb128.hpp"
#include "zorl-internal/oplog/change_store.hpp"
#include "zorl-internal/oplog/change_store/block_encode.hpp"
#include "zorl-internal/oplog/change_store/import_export.hpp"
#include "zorl-kv-store/utils.hpp"

namespace zorl_internal::encoding {

namespace {

using change::Change;
using oplog::change_store::ChangeStore;
using zorl_common::Bytes;
using zorl_common::Counter;
using zorl_common::PeerID;

// Header offsets: a little-endian version at 4, a little-endian checksum at 16 and a big-endian
// mode at 20. In modes 1 and 2 the sixteen bytes from 4 up to the mode hold an MD5 digest instead.
constexpr std::size_t kVersionAt = 4;
constexpr std::size_t kChecksumAt = 16;
constexpr std::size_t kModeAt = 20;

ZorlError decode_error(const char* text) { return ZorlError::DecodeError{text}; }

std::uint32_t checksum_of(std::span<const std::uint8_t> blob) {
  // Hashing starts at the mode, so the checksum's own bytes lie outside and can be written
  // afterwards. The blob must reach at least that offset.
  return zorl_kv_store::utils::xxhash32(blob.subspan(kModeAt));
}

bool md5_matches(std::span<const std::uint8_t> blob) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const auto covered = blob.subspan(kModeAt);
  // EVP_Digest returns 1 on success, so a failure to compute the digest is reported as a mismatch.
  if (EVP_Digest(covered.data(), covered.size(), digest, &len, EVP_md5(), nullptr) != 1 ||
      len != 16) {
    return false;
  }
  return std::memcmp(digest, blob.data() + 4, 16) == 0;
}

// A temporary store for re-blocking exported changes. It shares the document's arena so that
// container indexes in the changes stay meaningful; with no merge interval, neighbouring changes
// merge only as any append would.
ChangeStore temporary_store(const oplog::OpLog& oplog) {
  return ChangeStore::new_mem(oplog.arena(), std::make_shared<std::atomic<std::int64_t>>(0));
}

// Counters [start, end) of one peer.
struct PeerRange {
  PeerID peer = 0;
  Counter start = 0;
  Counter end = 0;
};

// Appends the updates body for `ranges`, in any order and possibly overlapping. A store holds
// each peer's changes as one unbroken run, so a peer's later run after a gap starts a new
// store; stores are written one after another, which keeps the records in key order.
void write_ranges(const oplog::OpLog& oplog, std::vector<PeerRange> ranges,
                  std::vector<std::uint8_t>& out) {
  std::sort(ranges.begin(), ranges.end(), [](const PeerRange& a, const PeerRange& b) {
    return std::pair(a.peer, a.start) < std::pair(b.peer, b.start);
  });
  std::vector<PeerRange> merged;
  for (const PeerRange& r : ranges) {
    // Touching ranges merge as well as overlapping ones: [0,5) and [5,9) become [0,9), while [0,5)
    // and [7,9) stay apart and leave a real gap.
    if (!merged.empty() && merged.back().peer == r.peer && r.start <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, r.end);
    } else {
      merged.push_back(r);
    }
  }
  std::optional<ChangeStore> store;
  for (std::size_t i = 0; i < merged.size(); ++i) {
    // A store exists here just after an earlier pass, so the index before this one is valid. For
    // peer A with [0,5) and [7,9) and peer B with [0,3), the first store holds A's first run and
    // the second holds A's later run together with B.
    if (store && merged[i - 1].peer == merged[i].peer) {
      oplog::change_store::encode_blocks_in_store(*store, oplog.arena(), out);
      store.reset();
    }
    if (!store) store = temporary_store(oplog);
    oplog.change_store().copy_range_into(*store, merged[i].peer, merged[i].start, merged[i].end);
  }
  // Without ranges no store was made, and the body stays empty.
  if (store) oplog::change_store::encode_blocks_in_store(*store, oplog.arena(), out);
}

std::expected<std::vector<Change>, ZorlError> decode_snapshot_changes(const oplog::OpLog& oplog,
                                                                      const Bytes& body) {
  if (body.size() < 4) return std::unexpected(decode_error("decode_oplog: missing length prefix"));
  // The body starts with a little-endian length and then that many bytes of op log. What follows
  // them is not read here.
  const std::uint32_t n = zorl_kv_store::utils::load_u32_le(body.span(), 0);
  // Subtracting from the size, already known to be at least 4, avoids a sum with `n` that could
  // wrap.
  if (body.size() - 4 < n)
    return std::unexpected(decode_error("decode_oplog: invalid oplog length"));
  // The import goes into a store of its own, so the document's change store is untouched if the
  // bytes turn out to be bad.
  ChangeStore store = temporary_store(oplog);
  auto imported = store.import_all(Bytes::copy_from(body.span().subspan(4, n)));
  if (!imported) return std::unexpected(imported.error());
  std::vector<Change> out;
  store.visit_all_changes([&](const Change& change) { out.push_back(change); });
  return out;
}

std::expected<std::vector<Change>, ZorlError> decode_updates_changes(const oplog::OpLog& oplog,
                                                                     const Bytes& body) {
  std::vector<Change> out;
  std::size_t at = 0;
  // The body is a run of blocks, each a LEB128 length followed by its payload; an empty body gives
  // no changes. The length takes at least one byte, so the loop moves on even past an empty
  // payload.
  while (at < body.size()) {
    std::span<const std::uint8_t> rest = body.span().subspan(at);
    const std::size_t before = rest.size();
    auto length = zorl_common::leb128::read_u64(rest);
    if (!length) return std::unexpected(decode_error("decode_updates: invalid block length"));
    // read_u64 moves `rest` past the length, so the shrinkage is the size of the prefix. A
    // 200-byte payload at offset 0 has a two-byte prefix, giving start 2 and end 202.
    const std::size_t start = at + (before - rest.size());
    // Checked before the addition, since a wrapped `end` could pass the bounds test below.
    if (*length > std::numeric_limits<std::size_t>::max() - start) {
      return std::unexpected(decode_error("decode_updates: block length overflow"));
    }
    const std::size_t end = start + static_cast<std::size_t>(*length);
    if (end > body.size()) {
      return std::unexpected(decode_error("decode_updates: truncated block payload"));
    }
    const oplog::change_store::block_encode::ChangesBlockBytes block(body.slice(start, end));
    auto changes = block.parse(oplog.arena());
    if (!changes) return std::unexpected(changes.error());
    if (!changes->empty()) {
      const PeerID peer = changes->front().id.peer;
      // The first change's peer is used for the whole block, and a peer the document does not know
      // counts as known up to 0.
      const Counter known = oplog.dag().vv().get(peer).value_or(0);
      oplog::change_store::import_export::trim_decoded_block_changes(*changes, known);
      for (Change& change : *changes) out.push_back(std::move(change));
    }
    at = end;
  }
  return out;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, ZorlEncodeError> encode_with_capacity(
    BlobMode mode, std::size_t capacity, const BodyWriter& write_body) {
  std::vector<std::uint8_t> out;
  out.reserve(capacity);
  out.insert(out.end(), std::begin(kMagic), std::end(kMagic));
  // Fills the version, the unused bytes and the checksum with zeros up to the mode, so the later
  // steps can write them by offset.
  out.resize(kModeAt, 0);
  for (std::size_t i = 0; i < 4; ++i) {
    out[kVersionAt + i] = static_cast<std::uint8_t>(kFormatVersion >> (8 * i));
  }
  const auto code = static_cast<std::uint16_t>(mode);
  // High byte first, unlike the version and checksum: mode 3 is written as 00 03, as
  // parse_header_and_body reads it.
  out.push_back(static_cast<std::uint8_t>(code >> 8));
  out.push_back(static_cast<std::uint8_t>(code & 0xFF));
  // The writer must append after the header already in `out`. If it fails, the partial blob is
  // dropped.
  if (auto written = write_body(out); !written) return std::unexpected(written.error());
  // Comes last because it covers the mode and the whole body.
  const std::uint32_t checksum = checksum_of(out);
  for (std::size_t i = 0; i < 4; ++i) {
    out[kChecksumAt + i] = static_cast<std::uint8_t>(checksum >> (8 * i));
  }
  return out;
}

std::expected<ParsedBlob, ZorlError> parse_header_and_body(Bytes blob) {
  const std::span<const std::uint8_t> bytes = blob.span();
  // The reads at fixed offsets below rely on this length check.
  if (bytes.size() < kHeaderSize) return std::unexpected(decode_error("Invalid import data"));
  if (!std::equal(std::begin(kMagic), std::end(kMagic), bytes.begin())) {
    return std::unexpected(decode_error("Invalid magic bytes"));
  }
  const auto mode = static_cast<std::uint16_t>((bytes[kModeAt] << 8) | bytes[kModeAt + 1]);
  std::uint32_t version = 0;
  switch (mode) {
    case 1:
    case 2:
      // These modes carry no version number, so the parsed version stays 0.
      if (!md5_matches(bytes)) return std::unexpected(ZorlError::DecodeChecksumMismatchError{});
      break;
    case 3:
    case 4:
      version = zorl_kv_store::utils::load_u32_le(bytes, kVersionAt);
      // Looked at before the checksum, so a blob from a newer format is reported as such and not
      // as damaged.
      if (version > kFormatVersion) return std::unexpected(decode_error(kNewerVersion));
      if (checksum_of(bytes) != zorl_kv_store::utils::load_u32_le(bytes, kChecksumAt)) {
        return std::unexpected(ZorlError::DecodeChecksumMismatchError{});
      }
      break;
    case 255:
      return std::unexpected(decode_error("Invalid import mode `Auto` in encoded blob"));
    default:
      return std::unexpected(ZorlError::IncompatibleFutureEncodingError{mode});
  }
  // Modes 1 to 4 alone get this far, so the cast starts from a checked number.
  return ParsedBlob{static_cast<BlobMode>(mode), version, blob.slice_from(kHeaderSize)};
}

void export_fast_updates(const oplog::OpLog& oplog, const version::VersionVector& from,
                         std::vector<std::uint8_t>& out) {
  std::vector<PeerRange> ranges;
  const auto& dag = oplog.dag();
  for (const auto& [peer, end] : dag.vv()) {
    // A peer missing from `from`, or one with a negative entry, counts as wholly unknown.
    const Counter known = std::max<Counter>(from.get(peer).value_or(0), 0);
    if (end <= known) continue;
    // History before the shallow start is not exported. With an end of 10, a known counter of 3
    // and a shallow start of 6, the range is [6,10).
    const Counter start = std::max(known, dag.shallow_since_vv().get(peer).value_or(0));
    if (start < end) ranges.push_back({peer, start, end});
  }
  write_ranges(oplog, std::move(ranges), out);
}

void export_fast_updates_in_range(const oplog::OpLog& oplog,
                                  std::span<const zorl_common::IdSpan> spans,
                                  std::vector<std::uint8_t>& out) {
  std::vector<PeerRange> ranges;
  for (const zorl_common::IdSpan& span : spans) {
    // Widened, so that a reversed span ending at the largest counter cannot overflow.
    std::int64_t start = span.counter.start;
    std::int64_t end = span.counter.end;
    // A reversed span runs downwards with its end left out: 5 to 2 means 5, 4 and 3, which becomes
    // [3,6).
    if (end < start) std::tie(start, end) = std::pair(end + 1, start + 1);
    // Brings the end back into the range of Counter, so the casts below lose nothing.
    end = std::min<std::int64_t>(end, std::numeric_limits<Counter>::max());
    if (end <= 0) continue;
    start = std::max<std::int64_t>(start, 0);
    if (start < end) {
      ranges.push_back({span.peer, static_cast<Counter>(start), static_cast<Counter>(end)});
    }
  }
  write_ranges(oplog, std::move(ranges), out);
}

std::vector<std::uint8_t> export_updates(const oplog::OpLog& oplog,
                                         const version::VersionVector& from) {
  auto blob =
      encode_with_capacity(BlobMode::Updates, kHeaderSize, [&](std::vector<std::uint8_t>& out) {
        export_fast_updates(oplog, from, out);
        return std::expected<void, ZorlEncodeError>();
      });
  // The body writer above cannot fail, and its error is the one way encode_with_capacity fails, so
  // the result holds a blob.
  return std::move(*blob);
}

std::vector<std::uint8_t> export_updates_in_range(const oplog::OpLog& oplog,
                                                  std::span<const zorl_common::IdSpan> spans) {
  auto blob =
      encode_with_capacity(BlobMode::Updates, kHeaderSize, [&](std::vector<std::uint8_t>& out) {
        export_fast_updates_in_range(oplog, spans, out);
        return std::expected<void, ZorlEncodeError>();
      });
  return std::move(*blob);
}

std::expected<std::vector<Change>, ZorlError> decode_oplog_changes(const oplog::OpLog& oplog,
                                                                   const ParsedBlob& blob) {
  std::expected<std::vector<Change>, ZorlError> changes;
  switch (blob.mode) {
    case BlobMode::Snapshot:
      changes = decode_snapshot_changes(oplog, blob.body);
      break;
    case BlobMode::Updates:
      changes = decode_updates_changes(oplog, blob.body);
      break;
    default:
      // Older modes can pass the header check and still end here, as there is no decoder for them.
      return std::unexpected(ZorlError::ImportUnsupportedEncodingMode{});
  }
  if (!changes) return changes;
  // A change has a greater lamport than those it depends on, so this order puts dependencies
  // first. Changes with equal lamports may come in either order.
  std::sort(changes->begin(), changes->end(),
            [](const Change& a, const Change& b) { return a.lamport < b.lamport; });
  return changes;
}

std::expected<ImportStatus, ZorlError> decode_oplog(oplog::OpLog& oplog, const ParsedBlob& blob) {
  auto changes = decode_oplog_changes(oplog, blob);
  if (!changes) return std::unexpected(changes.error());
  // Refused changes are dropped by the op log without a trace, so look for them first.
  const bool has_outdated = oplog.preflight_import_changes(*changes).deps_before_shallow_root;
  auto ranges = oplog::apply_decoded_changes_to_oplog(oplog, std::move(*changes));
  if (!ranges) return std::unexpected(ranges.error());
  // Returned after the apply step, so the document may already have taken in other changes of the
  // same blob when the caller sees this error.
  if (has_outdated) return std::unexpected(ZorlError::ImportUpdatesThatDependsOnOutdatedVersion{});

  ImportStatus status{std::move(ranges->applied), std::nullopt};
  // A change parked while this import ran may have been applied by a later change of the same
  // import: report only what still waits.
  version::VersionRange pending;
  for (const auto& [peer, range] : ranges->pending) {
    const Counter now = oplog.dag().vv().get(peer).value_or(0);
    // With a parked range [5,9), a document now at 7 still waits for [7,9), and one at 9 waits for
    // nothing.
    if (now < range.second) pending.insert(peer, std::max(range.first, now), range.second);
  }
  if (!pending.empty()) status.pending = std::move(pending);
  return status;
}

}  // namespace zorl_internal::encoding
