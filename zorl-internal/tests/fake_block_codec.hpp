/*
 * Encoding here copies the changes and a ready-made header into the shared registry under a mutex,
 * and the bytes it gives out carry an index to that copy. Loading a block, asking for its header
 * and parsing its changes all go back through one reader, which looks the entry up and checks it
 * against the range in the bytes. A block moves between parsed, encoded and both, and its lookups
 * need the changes parsed first. Two helpers at the end turn changes into text lines so that whole
 * stores can be compared.
 */
#pragma once

// A stand-in block codec for the change store's tests: blocks are kept in a process-wide
// registry and their "bytes" name a registry entry. The bytes start like real change blocks
// (ULEB128 counter start, counter length, lamport start, lamport length), so that range reads
// work, then hold the registry index; a trailing byte 0xEE marks a block whose changes cannot
// be parsed. Anything else that does not name an entry is a decode error.

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "zorl-common/bytes.hpp"
#include "zorl-common/container_id.hpp"
#include "zorl-common/error.hpp"
#include "zorl-common/id.hpp"
#include "zorl-common/leb128.hpp"
#include "zorl-internal/arena.hpp"
#include "zorl-internal/change.hpp"
#include "zorl-internal/version/frontiers.hpp"

namespace zorl_internal::testing {

struct FakeBlockCodec {
  using Change = change::Change;
  using ZorlError = zorl_common::ZorlError;
  using Counter = zorl_common::Counter;
  using Lamport = zorl_common::Lamport;

  struct ChangesBlockHeader {
    zorl_common::PeerID peer = 0;
    std::size_t n_changes = 0;
    // Holds one more entry than there are changes: each start, then the end of the last. Changes
    // covering 0..3 and 3..5 give {0, 3, 5}, while `lamports` gets no such closing entry.
    std::vector<Counter> counters;
    std::vector<Lamport> lamports;
    std::vector<version::Frontiers> deps_groups;
    struct Cids {
      // One id per op whose container the arena resolves, in op order, so a container edited twice
      // appears twice.
      std::vector<zorl_common::ContainerID> ids;
      const std::vector<zorl_common::ContainerID>* get() const { return &ids; }
    } cids;
  };

  struct Entry {
    std::vector<Change> changes;
    std::shared_ptr<const ChangesBlockHeader> header;
  };
  static std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
  }
  // Hold registry_mutex() while using the result. An append may move the entries, so a reference
  // into the vector must not outlive the lock.
  static std::vector<Entry>& registry() {
    static std::vector<Entry> r;
    return r;
  }

  // Both ranges are half-open: the end is one past the last counter or lamport.
  struct Range {
    Counter counter_start = 0;
    Counter counter_end = 0;
    Lamport lamport_start = 0;
    Lamport lamport_end = 0;
  };
  struct Read {
    Range range;
    Entry entry;
    bool unparsable = false;
  };
  static ZorlError decode_error() { return ZorlError::DecodeError{"fake block"}; }

  // Needs no registry lookup, so it answers even for bytes whose index is unknown. The bytes 3, 2,
  // 10, 2 give counters 3..5 and lamports 10..12.
  static std::expected<Range, ZorlError> decode_block_range(std::span<const std::uint8_t> in) {
    std::uint32_t v[4];
    for (std::uint32_t& x : v) {
      auto r = zorl_common::leb128::read_u32(in);
      if (!r) return std::unexpected(decode_error());
      x = *r;
    }
    return Range{static_cast<Counter>(v[0]), static_cast<Counter>(v[0] + v[1]), v[2], v[2] + v[3]};
  }

  static std::expected<Read, ZorlError> read(std::span<const std::uint8_t> in) {
    auto range = decode_block_range(in);
    if (!range) return std::unexpected(range.error());
    // The span was passed by value above, so `in` still starts at the four range numbers; they are
    // skipped here to reach the index.
    for (int i = 0; i < 4; ++i) (void)zorl_common::leb128::read_u32(in);
    auto index = zorl_common::leb128::read_u64(in);
    if (!index) return std::unexpected(decode_error());
    std::lock_guard<std::mutex> lock(registry_mutex());
    if (*index >= registry().size()) return std::unexpected(decode_error());
    const Entry& entry = registry()[*index];
    // An index in range is not enough: the counters in the bytes must also match the entry, or the
    // bytes are refused. Entries need at least one change for front() and back().
    if (entry.changes.front().id.counter != range->counter_start ||
        entry.changes.back().ctr_end() != range->counter_end) {
      return std::unexpected(decode_error());
    }
    // The entry is copied while the lock is still held, so the result stays valid when others
    // append.
    return Read{*range, entry, !in.empty() && in[0] == 0xEE};
  }

  struct ChangesBlockBytes {
    zorl_common::Bytes bytes;
    // The unparsable mark is not looked at, so a block whose changes cannot be parsed still gives
    // its header.
    std::expected<std::shared_ptr<const ChangesBlockHeader>, ZorlError> ensure_header() const {
      auto r = read(bytes.span());
      if (!r) return std::unexpected(r.error());
      return r->entry.header;
    }
  };

  struct ChangesBlockContent {
    using Changes = std::shared_ptr<const std::vector<Change>>;
    struct Parsed {
      Changes changes;
    };
    struct Encoded {
      ChangesBlockBytes bytes;
    };
    struct ParsedAndEncoded {
      Changes changes;
      ChangesBlockBytes bytes;
    };
    // A default-made content is Parsed with a null pointer inside, so it must be filled before the
    // changes are read.
    std::variant<Parsed, Encoded, ParsedAndEncoded> v;

    const Changes* changes() const {
      if (const auto* p = std::get_if<Parsed>(&v)) return &p->changes;
      if (const auto* p = std::get_if<ParsedAndEncoded>(&v)) return &p->changes;
      return nullptr;
    }
    const ChangesBlockBytes* bytes() const {
      if (const auto* p = std::get_if<Encoded>(&v)) return &p->bytes;
      if (const auto* p = std::get_if<ParsedAndEncoded>(&v)) return &p->bytes;
      return nullptr;
    }
  };

  // When nothing is found, `index` is the number of changes that end at or before the counter
  // asked for.
  struct ChangeSearch {
    bool found = false;
    std::size_t index = 0;
  };

  static std::expected<std::shared_ptr<const ChangesBlockHeader>, ZorlError> decode_cids(
      std::span<const std::uint8_t> bytes, std::shared_ptr<const ChangesBlockHeader> header) {
    // A header made by encode() already has its container ids, so one that is passed in goes back
    // unchanged.
    if (header) return header;
    auto r = read(bytes);
    if (!r) return std::unexpected(r.error());
    return r->entry.header;
  }

  // Registers `changes` and gives their bytes; `unparsable` marks them so.
  static zorl_common::Bytes encode(const std::vector<Change>& changes,
                                   const arena::SharedArena& arena, bool unparsable = false) {
    auto header = std::make_shared<ChangesBlockHeader>();
    // `changes` must not be empty and should come from one peer, since the first change's peer
    // stands for the whole block.
    header->peer = changes.front().id.peer;
    header->n_changes = changes.size();
    for (const Change& c : changes) {
      header->counters.push_back(c.id.counter);
      header->lamports.push_back(c.lamport);
      header->deps_groups.push_back(c.deps);
      for (const op::Op& op : c.ops) {
        if (auto id = arena.idx_to_id(op.container)) header->cids.ids.push_back(*id);
      }
    }
    header->counters.push_back(static_cast<Counter>(changes.back().ctr_end()));
    std::size_t index = 0;
    {
      std::lock_guard<std::mutex> lock(registry_mutex());
      // The index is read under the same lock as the append, so two threads cannot be given the
      // same one.
      index = registry().size();
      registry().push_back(Entry{changes, header});
    }
    std::vector<std::uint8_t> out;
    const Change& first = changes.front();
    const Change& last = changes.back();
    // One change at counter 3 and lamport 10, spanning two of each and stored at index 0, is
    // written as 3, 2, 10, 2, 0.
    zorl_common::leb128::write_unsigned(out, static_cast<std::uint32_t>(first.id.counter));
    zorl_common::leb128::write_unsigned(
        out, static_cast<std::uint64_t>(last.ctr_end() - first.id.counter));
    zorl_common::leb128::write_unsigned(out, first.lamport);
    zorl_common::leb128::write_unsigned(out, last.lamport_end() - first.lamport);
    zorl_common::leb128::write_unsigned(out, index);
    if (unparsable) out.push_back(0xEE);
    return zorl_common::Bytes(std::move(out));
  }

  struct ChangesBlock {
    zorl_common::PeerID peer = 0;
    struct {
      Counter start = 0;
      Counter end = 0;
    } counter_range;
    struct {
      Lamport start = 0;
      Lamport end = 0;
    } lamport_range;
    std::size_t estimated_size = 0;
    bool flushed = false;
    ChangesBlockContent content;

    static std::expected<ChangesBlock, ZorlError> from_bytes(zorl_common::Bytes bytes) {
      auto r = read(bytes.span());
      if (!r) return std::unexpected(r.error());
      ChangesBlock block;
      // The bytes do not hold the peer, so it is taken from the registered header.
      block.peer = r->entry.header->peer;
      block.counter_range = {r->range.counter_start, r->range.counter_end};
      block.lamport_range = {r->range.lamport_start, r->range.lamport_end};
      // The size has to be read before `bytes` is moved into the content below.
      block.estimated_size = bytes.size();
      block.flushed = true;
      block.content.v = ChangesBlockContent::Encoded{ChangesBlockBytes{std::move(bytes)}};
      return block;
    }

    // Parsed changes are dropped either way, so ensure_changes() must run again before the next
    // lookup. Bytes already held are reused and add no registry entry.
    ChangesBlockBytes to_bytes(const arena::SharedArena& arena) {
      if (const ChangesBlockBytes* held = content.bytes()) {
        // Copied first, because `held` points into the variant that the next statement replaces.
        ChangesBlockBytes out = *held;
        content.v = ChangesBlockContent::Encoded{out};
        return out;
      }
      ChangesBlockBytes out{encode(**content.changes(), arena)};
      content.v = ChangesBlockContent::Encoded{out};
      return out;
    }

    std::expected<void, ZorlError> ensure_changes(const arena::SharedArena&) {
      if (content.changes() != nullptr) return {};
      ChangesBlockBytes bytes = *content.bytes();
      auto r = read(bytes.bytes.span());
      if (!r) return std::unexpected(r.error());
      // Reported as corruption rather than as a decode error, and the content stays encoded.
      if (r->unparsable) return std::unexpected(ZorlError::DecodeDataCorruptionError{});
      content.v = ChangesBlockContent::ParsedAndEncoded{
          std::make_shared<const std::vector<Change>>(r->entry.changes), std::move(bytes)};
      return {};
    }

    // Needs parsed changes. With changes covering 0..3 and 5..8, counter 6 gives {true, 1},
    // counter 4 gives {false, 1} and counter 9 gives {false, 2}.
    ChangeSearch get_change_index_by_counter(Counter c) const {
      const std::vector<Change>& changes = **content.changes();
      std::size_t ends_before = 0;
      for (std::size_t i = 0; i < changes.size(); ++i) {
        if (changes[i].id.counter <= c && c < changes[i].ctr_end()) return {true, i};
        if (changes[i].ctr_end() <= c) ends_before = i + 1;
      }
      return {false, ends_before};
    }

    // Compares start lamports only, so the change found may end before `l`. With starts 2 and 7,
    // asking for 5 gives index 0 and asking for 1 gives nothing.
    std::optional<std::size_t> get_change_index_by_lamport_lte(Lamport l) const {
      const std::vector<Change>& changes = **content.changes();
      std::optional<std::size_t> last;
      for (std::size_t i = 0; i < changes.size(); ++i) {
        if (changes[i].lamport <= l) last = i;
      }
      return last;
    }
  };
};

// The parts of a change a round trip must keep, one line per change in the store's order.
inline std::string change_summary(const change::Change& c) {
  // Ops enter by their number alone, so a difference inside an op does not show in the line.
  return fmt::format("{}@{} L{} len {} deps {} ts {} msg {} ops {}", c.id.counter, c.id.peer,
                     c.lamport, c.atom_len(), c.deps, c.timestamp,
                     c.commit_msg ? *c.commit_msg : "-", c.ops.size());
}

template <typename Store>
std::vector<std::string> all_changes(const Store& store) {
  std::vector<std::string> out;
  store.visit_all_changes([&](const change::Change& c) { out.push_back(change_summary(c)); });
  return out;
}

}  // namespace zorl_internal::testing
