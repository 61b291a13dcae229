/*
 * Turns the per-change data of a block (lengths, dependencies, lamports, timestamps, messages)
 * into two byte sections and reads them back. The sections are columns joined without length
 * prefixes, so a reader finds each boundary only by taking the exact number of rows from the
 * column before; both directions must keep the same column order. The last change's length and
 * lamport are not written and are worked out from the totals in the envelope. The peer table opens
 * the header section, and dependency peers are stored as indices into it. Decoding the header
 * checks the ranges before any value is narrowed or used as an index.
 */
#include "zorl-internal/oplog/change_store/block_meta_encode.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include "zorl-common/columnar.hpp"
#include "zorl-common/diagnostics.hpp"
#include "zorl-common/die.hpp"
#include "zorl-common/leb128.hpp"
#include "zorl-common/utf.hpp"

namespace zorl_internal::oplog::change_store::block_meta_encode {

namespace columnar = zorl_common::columnar;
namespace leb128 = zorl_common::leb128;
using zorl_common::Counter;
using zorl_common::ID;
using zorl_common::PeerID;

namespace {

// Held in 64 bits so that sums of u32 fields are compared before they are narrowed to a counter.
constexpr std::int64_t kMaxCounter = std::numeric_limits<Counter>::max();

// A refused value stops the program: skipping it would leave the column a row short, and a reader
// would pair later rows with the wrong changes.
void append_or_die(columnar::DeltaOfDeltaEncoder& encoder, std::int64_t value) {
  // Every column fed here holds values whose differences fit 64 bits (u32 values, or
  // timestamps clamped to +-2^60), so the encoder cannot refuse them.
  if (!encoder.append(value)) zorl_common::die("delta overflow 64 bits");
}

std::unexpected<ZorlError> block_error(std::string_view what) {
  return std::unexpected(
      ZorlError(ZorlError::DecodeError{std::string("Decode block error: ") + std::string(what)}));
}

// Faults of reading a number follow the prefix without a colon, the form the envelope's faults
// have too.
std::unexpected<ZorlError> block_read_error(leb128::Leb128Error error) {
  return std::unexpected(ZorlError(ZorlError::DecodeError{std::string("Decode block error ") +
                                                          std::string(leb128::message(error))}));
}

void write_u64_le(std::vector<std::uint8_t>& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Needs at least 8 bytes; decode_changes_header checks the size of the whole peer table once
// before its loop.
std::uint64_t read_u64_le(ByteSpan bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  return value;
}

}  // namespace

// `peers` must already hold the block's own peer at index 0, since the reader takes entry 0 as the
// peer of every change. It may hold other peers too; dependency peers not yet known are added
// behind them.
EncodedChangesMeta encode_changes_meta(std::span<const ChangeSummary> changes,
                                       encoding::value_register::ValueRegister<PeerID>& peers) {
  if (changes.empty()) zorl_common::die("Empty block");
  const PeerID self_peer = peers.values().at(0);

  std::vector<std::uint8_t> lengths;
  columnar::BoolRleEncoder self_flags;
  columnar::RleEncoder<std::uint64_t> dep_counts;
  columnar::RleEncoder<std::uint64_t> dep_peers;
  columnar::DeltaOfDeltaEncoder dep_counters;
  columnar::DeltaOfDeltaEncoder lamports;
  columnar::DeltaOfDeltaEncoder timestamps;
  columnar::RleEncoder<std::uint32_t> message_lengths;
  std::vector<std::uint8_t> message_bytes;

  for (std::size_t i = 0; i < changes.size(); ++i) {
    const ChangeSummary& change = changes[i];
    // The last change is left out of both columns. With lengths 3, 2, 4 only 3 and 2 are written,
    // and the reader gets 4 from the block's counter length of 9.
    if (i + 1 < changes.size()) {
      leb128::write_unsigned(lengths, change.atom_len);
      append_or_die(lamports, change.lamport);
    }
    // Within the clamp two timestamps differ by at most 2^61, and two such differences by at most
    // 2^62, so the encoder's arithmetic stays in range.
    append_or_die(timestamps,
                  std::clamp(change.timestamp, -kMaxBlockTimestamp, kMaxBlockTimestamp));
    // A missing message and an empty one both write length 0, so an empty message reads back as
    // none.
    const std::string_view message = change.message ? std::string_view(*change.message) : "";
    message_lengths.append(static_cast<std::uint32_t>(message.size()));
    message_bytes.insert(message_bytes.end(), message.begin(), message.end());

    // A frontier's own order is a hash map's; sorted, the bytes are reproducible.
    std::vector<ID> deps = change.deps.to_vec();
    std::ranges::sort(deps);
    // The usual dependency on the change just before costs one flag instead of a peer and a
    // counter. A change of P at counter 13 that depends on P's 12 and another peer's 4 writes flag
    // true, count 1 and a single row holding counter 4.
    bool depends_on_self = false;
    std::uint64_t others = 0;
    for (const ID& dep : deps) {
      // Only the previous op reads back from the flag; any other op of P is stored as it is.
      if (dep.peer == self_peer && std::int64_t{dep.counter} == std::int64_t{change.counter} - 1) {
        depends_on_self = true;
        continue;
      }
      ++others;
      dep_peers.append(peers.register_value(dep.peer));
      append_or_die(dep_counters, dep.counter);
    }
    self_flags.append(depends_on_self);
    dep_counts.append(others);
  }

  EncodedChangesMeta out;
  // Written only after the loop, because registering dependency peers can still lengthen the
  // table.
  leb128::write_unsigned(out.header, peers.size());
  for (PeerID peer : peers.values()) write_u64_le(out.header, peer);
  const std::vector<std::uint8_t> columns[] = {std::move(lengths),    self_flags.finish(),
                                               dep_counts.finish(),   dep_peers.finish(),
                                               dep_counters.finish(), lamports.finish()};
  for (const auto& column : columns)
    out.header.insert(out.header.end(), column.begin(), column.end());

  const std::vector<std::uint8_t> meta[] = {timestamps.finish(), message_lengths.finish(),
                                            std::move(message_bytes)};
  for (const auto& part : meta)
    out.change_meta.insert(out.change_meta.end(), part.begin(), part.end());
  return out;
}

namespace {

// Sets `header.counters` from the change lengths that open `in`; advances `in` past them.
std::expected<void, ZorlError> read_counters(ByteSpan& in, const BlockCounts& counts,
                                             ChangesBlockHeader& header) {
  // At least 1, as decode_changes_header refuses 0 first; otherwise n - 1 would wrap.
  const std::size_t n = counts.n_changes;
  std::vector<std::int64_t> lengths;
  // Each length takes at least one byte, so the bytes left bound the reservation even when the
  // envelope claims a huge n.
  lengths.reserve(std::min<std::size_t>(n - 1, in.size()));
  std::int64_t sum = 0;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    auto length = leb128::read_u32(in);
    if (!length) return block_read_error(length.error());
    sum += *length;
    if (sum > kMaxCounter) return block_error("counter length overflow");
    lengths.push_back(*length);
  }
  // Negative when the stored lengths already exceed the block's counter length.
  const std::int64_t last = static_cast<std::int64_t>(counts.counter_len) - sum;
  if (last < 0 || last > kMaxCounter) return block_error("invalid counter length");
  lengths.push_back(last);

  std::int64_t counter = counts.counter_start;
  if (counter > kMaxCounter) return block_error("counter overflow");
  // By now n - 1 lengths have really been read, so n is backed by input and can be reserved in
  // full.
  header.counters.reserve(n + 1);
  header.counters.push_back(static_cast<Counter>(counter));
  // Leaves n + 1 boundaries, change i covering [counters[i], counters[i + 1]). Start 10 with
  // lengths 3, 2, 4 gives 10, 13, 15, 19.
  for (std::int64_t length : lengths) {
    counter += length;
    if (counter > kMaxCounter) return block_error("counter overflow");
    header.counters.push_back(static_cast<Counter>(counter));
  }
  return {};
}

// `peers` and `counters` run flat over all changes; `counts` says how many rows each change takes
// from them, the self dependency not included.
struct Dependencies {
  std::vector<bool> self;
  std::vector<std::uint64_t> counts;
  std::vector<std::uint64_t> peers;
  std::vector<std::uint32_t> counters;
};

std::expected<Dependencies, ZorlError> read_dependencies(ByteSpan& in, std::size_t n) {
  Dependencies deps;
  auto self = columnar::BoolRleDecoder(in).take(n);
  if (!self) return block_error("invalid deps");
  deps.self = std::move(self->values);
  auto counts = columnar::RleDecoder<std::uint64_t>(self->rest).take(n);
  if (!counts) return block_error("invalid deps");
  deps.counts = std::move(counts->values);
  // The overflow check matters because a wrapped total could pass the bound below, while the
  // counts would still send decode_changes_header past the end of the peer and counter rows.
  std::uint64_t total = 0;
  for (std::uint64_t count : deps.counts) {
    if (__builtin_add_overflow(total, count, &total)) return block_error("invalid deps");
  }
  // Every counter after the first takes at least one bit of the bytes left: a larger total
  // cannot be real, and trusting it would make the run-length columns spin.
  if (total > 8 * static_cast<std::uint64_t>(counts->rest.size()) + 1) {
    return block_error("invalid deps");
  }
  auto peers = columnar::RleDecoder<std::uint64_t>(counts->rest).take(total);
  if (!peers) return block_error("invalid deps");
  deps.peers = std::move(peers->values);
  auto counters = columnar::DeltaOfDeltaDecoder<std::uint32_t>(peers->rest).take(total);
  if (!counters) return block_error("invalid deps");
  deps.counters = std::move(counters->values);
  in = counters->rest;
  return deps;
}

}  // namespace

std::expected<ChangesBlockHeader, ZorlError> decode_changes_header(ByteSpan header,
                                                                   const BlockCounts& counts) {
  const std::size_t n = counts.n_changes;
  if (n == 0) return block_error("empty change block");
  ByteSpan in = header;
  auto peer_count = leb128::read_u64(in);
  if (!peer_count) return block_read_error(peer_count.error());
  if (*peer_count >= (std::uint64_t{1} << 61)) return block_error("peer length overflow");
  // Dividing the bytes left avoids a product that could overflow. An empty table is refused
  // because entry 0 is the block's peer.
  if (*peer_count == 0 || in.size() / 8 < *peer_count) return block_error("invalid peer table");

  ChangesBlockHeader out;
  out.peers.reserve(static_cast<std::size_t>(*peer_count));
  for (std::uint64_t i = 0; i < *peer_count; ++i) {
    out.peers.push_back(read_u64_le(in.subspan(0, 8)));
    in = in.subspan(8);
  }
  // Counters come first in the bytes, and the last change's length is needed below to find its
  // lamport.
  if (auto counters = read_counters(in, counts, out); !counters) {
    return std::unexpected(counters.error());
  }
  auto deps = read_dependencies(in, n);
  if (!deps) return std::unexpected(deps.error());

  auto lamports = columnar::DeltaOfDeltaDecoder<std::uint32_t>(in).take(n - 1);
  if (!lamports) return block_error("invalid lamport");
  out.lamports = std::move(lamports->values);
  // Added in 64 bits, so an end past the u32 range is seen rather than wrapped.
  const std::uint64_t lamport_end =
      std::uint64_t{counts.lamport_start} + std::uint64_t{counts.lamport_len};
  const auto last_len = static_cast<std::uint64_t>(out.counters[n] - out.counters[n - 1]);
  if (lamport_end > std::numeric_limits<std::uint32_t>::max() || lamport_end < last_len) {
    return block_error("invalid lamport");
  }
  // With lamport start 20, lamport length 12 and a last change of length 4, the end is 32 and the
  // last lamport 28.
  out.lamports.push_back(static_cast<zorl_common::Lamport>(lamport_end - last_len));
  // Each change continues its peer's previous one, so its lamports start at or after the end of
  // the one before, and the first is the envelope's start: anything else would let lamport ends
  // wrap and give a block two lamport ranges.
  if (out.lamports[0] != counts.lamport_start) return block_error("invalid lamport");
  // Gaps between changes are allowed, overlaps are not. The last end is known to fit 32 bits, so
  // this chain proves it for every earlier end as well.
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const auto len = static_cast<std::uint64_t>(out.counters[i + 1] - out.counters[i]);
    if (std::uint64_t{out.lamports[i]} + len > out.lamports[i + 1]) {
      return block_error("invalid lamport");
    }
  }

  out.peer = out.peers[0];
  out.counter = out.counters[0];
  out.n_changes = n;
  out.deps_groups.reserve(n);
  // Runs on across changes and stays in range, since both columns hold exactly as many rows as the
  // counts add up to.
  std::size_t next_dep = 0;
  for (std::size_t i = 0; i < n; ++i) {
    Frontiers frontiers;
    if (deps->self[i]) {
      // A change at counter 0 has no earlier op of its peer to depend on.
      if (out.counters[i] == 0) return block_error("invalid self dependency");
      frontiers.push(ID{out.peer, out.counters[i] - 1});
    }
    for (std::uint64_t k = 0; k < deps->counts[i]; ++k, ++next_dep) {
      const std::uint64_t peer_index = deps->peers[next_dep];
      const std::uint32_t counter = deps->counters[next_dep];
      // The index is checked before the table lookup, and the counter before it is narrowed to a
      // signed value.
      if (peer_index >= out.peers.size()) return block_error("invalid peer index");
      if (counter > kMaxCounter) return block_error("invalid deps");
      frontiers.push(ID{out.peers[peer_index], static_cast<Counter>(counter)});
    }
    out.deps_groups.push_back(std::move(frontiers));
  }
  return out;
}

std::expected<ChangesMeta, ZorlError> decode_changes_meta(ByteSpan bytes, std::size_t n) {
  // Keeps the column decoder's own error, where the header section reports a fixed text for each
  // column.
  const auto column_fault = [](zorl_common::ColumnarError error) {
    return std::unexpected(ZorlError::from(std::move(error)));
  };
  auto timestamps = columnar::DeltaOfDeltaDecoder<std::int64_t>(bytes).take(n);
  if (!timestamps) return column_fault(timestamps.error());
  auto lengths = columnar::RleDecoder<std::uint32_t>(timestamps->rest).take(n);
  if (!lengths) return column_fault(lengths.error());

  ChangesMeta out;
  out.timestamps = std::move(timestamps->values);
  out.messages.reserve(n);
  ByteSpan text = lengths->rest;
  // Messages are cut from the front of `text` in change order: lengths 3, 0, 2 take bytes 0 to 2,
  // nothing, then bytes 3 and 4.
  for (std::uint32_t length : lengths->values) {
    if (length == 0) {
      out.messages.emplace_back();
      continue;
    }
    if (length > text.size()) {
      return std::unexpected(ZorlError(ZorlError::DecodeDataCorruptionError{}));
    }
    const std::string_view message(reinterpret_cast<const char*>(text.data()), length);
    text = text.subspan(length);
    // Checked for each message on its own, so a character split across two messages is refused
    // even if the joined bytes would be valid.
    if (!zorl_common::utf::is_valid_utf8(message)) {
      zorl_common::diagnostics::emit(zorl_common::diagnostics::Level::Error,
                                     "zorl_internal::oplog::change_store::block_encode",
                                     "Invalid UTF8 String");
      return std::unexpected(ZorlError(ZorlError::DecodeDataCorruptionError{}));
    }
    out.messages.push_back(std::make_shared<const std::string>(message));
  }
  return out;
}

}  // namespace zorl_internal::oplog::change_store::block_meta_encode
