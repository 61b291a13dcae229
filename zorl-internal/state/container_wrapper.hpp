#pragma once

// `ContainerWrapper`: one container's entry in the container store, holding either its decoded
// `State` or, lazily, its stored state blob; it answers reads from whichever it has.
//
// Container state blob (the value under the container's key in the state store): a header, a
// value part and a state part, back to back.
//
//   header  kind         1 byte: the container type code (Map 0, List 1, Text 2, Tree 3,
//                        MovableList 4, Counter 5); an unknown kind writes its own byte
//           depth        LEB128 (at most 10 bytes; a root has depth 1; 0 when the parent chain
//                        from outside reaches no root, so the depth cannot be known)
//           parent flag  1 byte: 0 no parent, 1 a parent follows; anything else is refused
//           parent       with flag 1: the parent's compact ContainerID (container_id.hpp; its
//                        type byte uses the compact numbering Text 0, Map 1, List 2, ...)
//   value part and state part, by kind (the state part runs to the end of the blob):
//           Text         compact string of the whole text | the text's state part
//           Map          LEB128 count, then per key with a value a compact string key and a
//                        compact ZorlValue (a repeated key keeps the later value) | map state part
//           List, MovableList   LEB128 count, then compact ZorlValues | the kind's state part
//           Tree         nothing | the tree's whole state
//           Counter      8 bytes, IEEE-754 double, little-endian (empty reads as 0.0) | nothing
//           unknown      nothing | nothing
//
// Every fault is ZorlError::DecodeError: "Decode container state failed" (header), "Decode
// list value failed" (text, list and movable-list value parts), "Decode map value failed",
// "Decode counter value failed", "Decode counter state failed", and the kinds' own messages.
//
// A wrapper moves one way: lazy with only the header parsed, lazy with its value part decoded
// (the store's value cache may drop it then), decoded state. A failed decode leaves it as it
// was. Reads that would decode return the decode error instead of stopping the program, since
// blobs come from files and peers.

#include <absl/container/btree_map.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zorl-common/bytes.hpp"
#include "zorl-common/container_id.hpp"
#include "zorl-common/error.hpp"
#include "zorl-common/value.hpp"
#include "zorl-internal/arena.hpp"
#include "zorl-internal/configure.hpp"
#include "zorl-internal/state.hpp"

namespace zorl_internal::state::container_wrapper {

using ByteView = std::span<const std::uint8_t>;
using zorl_common::Bytes;
using zorl_common::PeerID;

// A parsed blob header.
struct Header {
  std::optional<ContainerID> parent;
  std::uint64_t depth = 0;
  // Bytes the header takes; the value part starts here.
  std::size_t len = 0;
  ContainerType kind;
};

// A lazy wrapper's decoded value part.
struct LazyDecodedValue {
  // List, movable list, counter and unknown kinds.
  struct Plain {
    ZorlValue value;
  };
  // The text (a String value) with its lengths in Unicode scalars and UTF-16 code units.
  struct Text {
    std::size_t unicode_len = 0;
    std::size_t utf16_len = 0;
    ZorlValue value;
  };
  // The entries by key, and the whole map as one Map value, built on first demand.
  struct Map {
    absl::btree_map<std::string, ZorlValue, std::less<>> entries;
    std::optional<ZorlValue> whole;
  };
  std::variant<Plain, Text, Map> v;
};

// What a lazy wrapper holds: its blob and, once decoded, its value.
struct LazyContainerData {
  // The header's length; where the value part starts.
  std::optional<std::size_t> value_offset;
  // Where the state part starts; known once the value part is decoded.
  std::optional<std::size_t> state_offset;
  std::optional<LazyDecodedValue> value;
  // The stored blob (always present for a wrapper built from a blob).
  std::optional<Bytes> bytes;
};

class ContainerWrapper {
 public:
  // Wraps a decoded state. Parent and depth come from the arena (none and 0 for a container
  // whose parent chain cannot be known); every flag is clear, so the next flush writes it.
  ContainerWrapper(State state, const arena::SharedArena& arena);

  // A lazy wrapper around a stored blob: only the header is parsed; flushed is set.
  static std::expected<ContainerWrapper, ZorlError> try_new_from_bytes(Bytes bytes);
  static std::expected<Header, ZorlError> decode_header(ByteView bytes);

  // The blob: a lazy wrapper's stored bytes unchanged, else a fresh encoding.
  Bytes encode() const;
  // Appends the blob `encode` gives to `out`.
  void encode_into(std::vector<std::uint8_t>& out) const;

  // Decodes the value part (a tree decodes its whole state); nothing to do once done.
  std::expected<void, ZorlError> decode_value(ContainerIdx idx, PeerID peer);
  // Decodes the whole state; nothing to do once decoded.
  std::expected<void, ZorlError> decode_state(ContainerIdx idx, const configure::Configure& conf,
                                              PeerID peer);

  // Whether a deleted root's value counts as cleared for its kind.
  static bool is_deleted_root_value_cleared(ContainerType kind, const ZorlValue& value);
  // A decoded state by its kind's test; a lazy wrapper when its blob is at most 10 bytes.
  bool is_state_empty() const;

  // The whole value; a lazy wrapper decodes and keeps its value part.
  std::expected<ZorlValue, ZorlError> try_get_value(ContainerIdx idx, PeerID peer);
  // The same value, leaving the wrapper unchanged.
  std::expected<ZorlValue, ZorlError> try_get_value_ephemeral(ContainerIdx idx, PeerID peer) const;
  // One key of a map (none for a deleted or absent key, or a lazy value that is not a map).
  // A decoded state of another kind stops the program.
  std::expected<std::optional<ZorlValue>, ZorlError> map_get(ContainerIdx idx,
                                                             std::string_view key);
  // The number of keys with a value.
  std::expected<std::size_t, ZorlError> map_len(ContainerIdx idx);
  // One element of a list or movable list by user-visible position; none past the end or for
  // other kinds.
  std::expected<std::optional<ZorlValue>, ZorlError> list_get(ContainerIdx idx, PeerID peer,
                                                              std::size_t position);
  // The number of elements; 0 for other kinds.
  std::expected<std::size_t, ZorlError> list_len(ContainerIdx idx, PeerID peer);
  // Text lengths in UTF-8 bytes, Unicode scalars or UTF-16 units; none when a lazy value is not
  // a text. A decoded state of another kind stops the program.
  std::expected<std::optional<std::size_t>, ZorlError> text_utf8_len(ContainerIdx idx);
  std::expected<std::optional<std::size_t>, ZorlError> text_unicode_len(ContainerIdx idx);
  std::expected<std::optional<std::size_t>, ZorlError> text_utf16_len(ContainerIdx idx);

  // The value that decides whether a deleted root is cleared: a lazy wrapper's decoded value
  // (none while it is not decoded), or a decoded state's value.
  std::optional<ZorlValue> current_value_if_known() const;

  bool is_lazy() const { return std::holds_alternative<std::unique_ptr<LazyContainerData>>(data_); }
  // A lazy wrapper whose value part is decoded.
  bool is_value_decoded() const;
  // The decoded state, or null while lazy.
  State* state() { return std::get_if<State>(&data_); }
  const State* state() const { return std::get_if<State>(&data_); }
  // The decoded state; stops the program while lazy.
  State& get_state_mut();
  // The lazy data, or null once decoded.
  const LazyContainerData* lazy() const;

  const std::optional<ContainerID>& parent() const { return parent_; }
  std::uint64_t depth() const { return depth_; }
  ContainerType kind() const { return kind_; }

  bool flushed() const { return flushed_; }
  void set_flushed(bool value) { flushed_ = value; }
  bool in_cache() const { return in_cache_; }
  void set_in_cache(bool value) { in_cache_ = value; }
  bool recently_used() const { return recently_used_; }
  void set_recently_used(bool value) { recently_used_ = value; }

 private:
  ContainerWrapper() = default;
  LazyContainerData* lazy_mut();
  ZorlValue lazy_value_copy();
  // Replaces the lazy data with a decoded state, or returns the decoder's error.
  template <typename Result>
  std::expected<void, ZorlError> install(Result result);

  std::optional<ContainerID> parent_;
  std::variant<State, std::unique_ptr<LazyContainerData>> data_{
      std::unique_ptr<LazyContainerData>()};
  std::uint64_t depth_ = 0;
  ContainerType kind_;
  // The state store holds this container's current blob.
  bool flushed_ = false;
  // Queued in the store's value cache.
  bool in_cache_ = false;
  // The value cache's second-chance mark.
  bool recently_used_ = false;
};

// Decoders shared by the kinds' state-part readers. {ctx} is the caller's context, such as
// "Decode map state failed"; every error is ZorlError::DecodeError.

// A list or movable list value part: LEB128 count, then that many compact ZorlValues. The List
// value and the bytes after it; any fault is "Decode list value failed".
std::expected<std::pair<ZorlValue, ByteView>, ZorlError> decode_list_value(ByteView bytes);
// Appends a peer table: LEB128 count, then each peer id as 8 bytes little-endian.
void encode_peer_table(std::vector<std::uint8_t>& out, std::span<const PeerID> peers);
// A peer table (LEB128 count, then 8-byte little-endian peer ids), advancing `cursor`.
// "{ctx}: invalid peer table length", "{ctx}: peer table byte length overflow" (count of 2^61 or
// more), "{ctx}: truncated peer table".
std::expected<std::vector<PeerID>, ZorlError> decode_peer_table(ByteView& cursor,
                                                                std::string_view ctx);
// One LEB128 value, advancing `cursor` (also past an overflowing value); "Decode map state
// failed: invalid integer".
std::expected<std::uint64_t, ZorlError> read_state_leb_u64(ByteView& cursor);
// The lamport of a row storing lamport - counter: "{ctx}: negative counter",
// "{ctx}: lamport overflow", "{ctx}: negative lamport".
std::expected<std::uint32_t, ZorlError> decode_lamport_from_delta(std::int32_t counter,
                                                                  std::int32_t delta,
                                                                  std::string_view ctx);
ZorlError state_decode_error(std::string_view text);

}  // namespace zorl_internal::state::container_wrapper

namespace zorl_internal::state {
using container_wrapper::decode_lamport_from_delta;
using container_wrapper::decode_list_value;
using container_wrapper::decode_peer_table;
using container_wrapper::encode_peer_table;
using container_wrapper::read_state_leb_u64;
using container_wrapper::state_decode_error;
}  // namespace zorl_internal::state
