/*
 * Reads and writes the binary form of operation values, built mostly from LEB128 numbers,
 * length-prefixed bytes and indices into a key table. `Value::decode` and `write_value_content`
 * are the two directions for an op's payload and must agree on the order of fields; values nested
 * inside go through `ValueReader` and `ValueWriter`, which put a kind byte before each one. The
 * readers take the input span by reference and move it past what they used, so calls must follow
 * the byte order. Both nested directions keep an explicit stack instead of recursing. Strings and
 * binaries held directly by a `Value` borrow their bytes until `OwnedValue::from` copies them.
 */
#include "zorl-internal/encoding/value.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <string>
#include <utility>

#include "zorl-common/compact.hpp"
#include "zorl-common/leb128.hpp"
#include "zorl-common/utf.hpp"

namespace zorl_internal::encoding::value {

namespace compact = zorl_common::compact;
namespace leb128 = zorl_common::leb128;
using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::InternalString;
using zorl_common::ZorlList;
using zorl_common::ZorlMap;

namespace {

// Nested value kind bytes.
enum NestedKind : std::uint8_t {
  // These numbers are part of the stored format: `read_item` switches on them and the writer emits
  // them, so renumbering one changes what existing bytes mean.
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kI64 = 3,
  kF64 = 4,
  kStr = 5,
  kBinary = 6,
  kList = 7,
  kMap = 8,
  kContainer = 9,
};

// Reservations follow the input, never the announced count alone: every element takes at
// least one byte, and nested collections must not each reserve for the whole input.
constexpr std::uint64_t kMaxReserve = 4096;

// The one error given here for short input, unknown nested kind bytes, oversized counts, too much
// depth and key indices out of range, so callers cannot tell these apart.
std::unexpected<ZorlError> corrupt() {
  return std::unexpected(ZorlError(ZorlError::DecodeDataCorruptionError{}));
}

std::expected<std::uint8_t, ZorlError> read_u8(ByteSpan& in) {
  if (in.empty()) return corrupt();
  // The byte is taken before the span is shortened; on empty input the span stays as it was.
  const std::uint8_t byte = in.front();
  in = in.subspan(1);
  return byte;
}

std::expected<std::uint64_t, ZorlError> read_u64(ByteSpan& in) {
  auto v = leb128::read_u64(in);
  if (!v) return corrupt();
  return *v;
}

// A ULEB128 read into 64 bits and cut to its low 32 bits.
std::expected<std::uint32_t, ZorlError> read_u32_truncated(ByteSpan& in) {
  // Only a number that does not read as 64 bits is refused. One that is merely too wide is cut:
  // 2^32 + 5 gives 5.
  auto v = read_u64(in);
  if (!v) return std::unexpected(v.error());
  return static_cast<std::uint32_t>(*v);
}

std::expected<std::int64_t, ZorlError> read_i64(ByteSpan& in) {
  auto v = leb128::read_signed(in);
  if (!v) return corrupt();
  return *v;
}

std::expected<double, ZorlError> read_f64(ByteSpan& in) {
  if (in.size() < 8) return corrupt();
  std::uint64_t bits = 0;
  // The most significant byte comes first, whatever the byte order of the host: 1.0 is stored as
  // 3F F0 followed by six zero bytes.
  for (std::size_t i = 0; i < 8; ++i) bits = (bits << 8) | in[i];
  in = in.subspan(8);
  return std::bit_cast<double>(bits);
}

void write_f64(std::vector<std::uint8_t>& out, double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  // Runs from the top byte (shift 56) down to the lowest (shift 0), the order in which `read_f64`
  // shifts them back in.
  for (int shift = 56; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(bits >> shift));
}

// A ULEB128 length and that many bytes, borrowed from `in`.
std::expected<ByteSpan, ZorlError> read_bytes(ByteSpan& in) {
  compact::Reader reader(in);
  auto bytes = reader.read_bytes();
  // `in` is assigned only after a successful read, from what the compact reader has left.
  if (!bytes) return corrupt();
  in = reader.remaining();
  return *bytes;
}

// As `read_bytes`, for UTF-8 text.
std::expected<ByteSpan, ZorlError> read_str(ByteSpan& in) {
  compact::Reader reader(in);
  auto text = reader.read_str();
  if (!text) return corrupt();
  in = reader.remaining();
  // The checked text is handed on as bytes because `Value::Str` holds a byte view; the view still
  // points into the input.
  return ByteSpan(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
}

void write_bytes(std::vector<std::uint8_t>& out, ByteSpan bytes) {
  // An empty span still writes its length, a single 0 byte, so the reader finds the field.
  leb128::write_unsigned(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

std::expected<const InternalString*, ZorlError> key_at(std::span<const InternalString> keys,
                                                       std::uint64_t index) {
  // The index comes from the input, so it is compared in 64 bits before being narrowed to
  // `std::size_t`. The pointer returned leads into `keys` and is valid only as long as that table.
  if (index >= keys.size()) return corrupt();
  return &keys[static_cast<std::size_t>(index)];
}

// Counter of element i of a top-level list.
zorl_common::Counter element_counter(zorl_common::Counter counter, std::size_t i) {
  // Adding in 64 bits and then capping avoids overflow near the limit: starting one below the
  // largest counter, element 0 gets that value, and elements 1, 2 and later get the largest
  // counter.
  const std::int64_t sum = static_cast<std::int64_t>(counter) + static_cast<std::int64_t>(i);
  return static_cast<zorl_common::Counter>(
      std::min<std::int64_t>(sum, std::numeric_limits<zorl_common::Counter>::max()));
}

// An open list or map of the nested reader.
struct Frame {
  bool is_map = false;
  // Elements still to read. It is at least 1 for a frame on the stack, because empty collections
  // are finished without being pushed.
  std::uint64_t left = 0;
  ZorlList list;
  ZorlMap map;
  std::string key;  // map: the key of the entry being read
};

// What reading one nested kind byte gave: a finished value, or a collection to fill.
struct Item {
  // `read_item` sets exactly one of the two, which is why `read_nested` may test `frame` alone and
  // then dereference `value`.
  std::optional<zorl_common::ZorlValue> value;
  std::optional<Frame> frame;
};

// Reads a kind byte and its content; lists and maps come back as frames for the caller.
std::expected<Item, ZorlError> read_item(ByteSpan& in, zorl_common::PeerID peer,
                                         zorl_common::Counter counter) {
  // The kind byte is gone from `in` even if the content after it fails, so after an error the span
  // may stand in the middle of a value.
  auto kind = read_u8(in);
  if (!kind) return std::unexpected(kind.error());
  switch (*kind) {
    case kNull:
      return Item{zorl_common::ZorlValue(), {}};
    case kTrue:
      return Item{zorl_common::ZorlValue(true), {}};
    case kFalse:
      return Item{zorl_common::ZorlValue(false), {}};
    case kI64: {
      auto v = read_i64(in);
      if (!v) return std::unexpected(v.error());
      return Item{zorl_common::ZorlValue(*v), {}};
    }
    case kF64: {
      auto v = read_f64(in);
      if (!v) return std::unexpected(v.error());
      return Item{zorl_common::ZorlValue(*v), {}};
    }
    case kStr: {
      auto v = read_str(in);
      if (!v) return std::unexpected(v.error());
      // Text and binary are copied out of the input here, so a nested value does not depend on the
      // input buffer as a borrowed `Value::Str` does.
      return Item{zorl_common::ZorlValue(std::string(v->begin(), v->end())), {}};
    }
    case kBinary: {
      auto v = read_bytes(in);
      if (!v) return std::unexpected(v.error());
      return Item{zorl_common::ZorlValue(std::vector<std::uint8_t>(v->begin(), v->end())), {}};
    }
    case kList:
    case kMap: {
      auto count = read_u64(in);
      if (!count) return std::unexpected(count.error());
      // Checked before the frame is filled or anything is reserved.
      if (*count > MAX_COLLECTION_SIZE) return corrupt();
      Frame frame;
      frame.is_map = *kind == kMap;
      frame.left = *count;
      // The smallest of the three bounds wins: an announced count of 60 with 50 bytes left
      // reserves 50. This is only a hint, and the collection may still grow beyond it.
      const auto reserve =
          static_cast<std::size_t>(std::min<std::uint64_t>({*count, in.size(), kMaxReserve}));
      if (frame.is_map) {
        frame.map.reserve(reserve);
      } else {
        frame.list.reserve(reserve);
      }
      return Item{{}, std::move(frame)};
    }
    case kContainer: {
      auto code = read_u8(in);
      if (!code) return std::unexpected(code.error());
      // Only the type code is stored. Peer and counter come from the caller, so a container's id
      // depends on the op being read and, in a top-level list, on the element's position.
      return Item{
          zorl_common::ZorlValue(ContainerID::Normal{peer, counter, ContainerType::from_u8(*code)}),
          {}};
    }
    // An unknown kind byte carries no length, so there is no way to step over its content and read
    // on.
    default:
      return corrupt();
  }
}

zorl_common::ZorlValue finish(Frame& frame) {
  // The collection is moved out, so the frame's content must not be used after this call.
  if (frame.is_map) return zorl_common::ZorlValue(std::move(frame.map));
  return zorl_common::ZorlValue(std::move(frame.list));
}

// The explicit-stack reader; `max_depth` lists and maps may be open at once.
std::expected<zorl_common::ZorlValue, ZorlError> read_nested(ByteSpan& in,
                                                             std::span<const InternalString> keys,
                                                             zorl_common::PeerID peer,
                                                             zorl_common::Counter counter,
                                                             std::size_t max_depth) {
  std::vector<Frame> stack;
  // Each round reads one item and hands it upwards. For the list [7, [true]], stored as 07 02 03
  // 07 07 01 01, the outer frame opens with `left` 2 and the integer lowers it to 1. The inner
  // frame then opens with `left` 1, `true` completes it, and the inner list goes to the outer one,
  // whose `left` reaches 0. The stack is then empty and the outer list is returned.
  for (;;) {
    if (!stack.empty() && stack.back().is_map) {
      auto index = read_u64(in);
      if (!index) return std::unexpected(index.error());
      auto key = key_at(keys, *index);
      if (!key) return std::unexpected(key.error());
      // The key waits in the map's own frame while its value is read, since that value may open
      // and close further frames above it.
      stack.back().key = (*key)->to_string();
    }
    auto item = read_item(in, peer, counter);
    if (!item) return std::unexpected(item.error());
    zorl_common::ZorlValue value;
    if (item->frame) {
      // Tested before the check for emptiness, so an empty collection counts towards the depth
      // too: with `max_depth` 2, a collection inside two open ones is refused even if it has no
      // elements.
      if (stack.size() >= max_depth) return corrupt();
      // An empty collection is finished at once. Pushed, it would make the next round read an
      // element that does not exist, and lowering its unsigned `left` from 0 would wrap around.
      if (item->frame->left > 0) {
        stack.push_back(std::move(*item->frame));
        continue;
      }
      value = finish(*item->frame);
    } else {
      value = std::move(*item->value);
    }
    // Hand the finished value to its parent, closing every collection it completes.
    for (;;) {
      // With no open collection left, the value just finished is the outermost one.
      if (stack.empty()) return value;
      Frame& top = stack.back();
      if (top.is_map) {
        // If a key occurs twice in the input, the later value replaces the earlier one.
        top.map.insert_or_assign(std::move(top.key), std::move(value));
      } else {
        top.list.push_back(std::move(value));
      }
      // The parent still lacks elements, so leave this loop and read the next item.
      if (--top.left > 0) break;
      // `top` refers to the stack's last frame, so its content has to be moved out before
      // `pop_back` destroys it. The loop then passes the new value to the next frame down.
      value = finish(top);
      stack.pop_back();
    }
  }
}

// Converts between borrowed and owned values; only the three byte-holding kinds differ.
template <typename To, typename From>
To convert(const From& from) {
  using ToBlob = decltype(std::declval<typename To::Str>().bytes);
  // The target type picks the direction: towards `Value` the bytes are only viewed, towards
  // `OwnedValue` they are copied.
  const auto blob = [](const auto& bytes) -> ToBlob {
    if constexpr (std::is_same_v<ToBlob, ByteSpan>) {
      return ByteSpan(bytes);
    } else {
      return zorl_common::Bytes::copy_from(ByteSpan(bytes));
    }
  };
  To to;
  std::visit(
      [&](const auto& alt) {
        using T = std::decay_t<decltype(alt)>;
        if constexpr (std::is_same_v<T, typename From::Str>) {
          to.v = typename To::Str{blob(alt.bytes)};
        } else if constexpr (std::is_same_v<T, typename From::Binary>) {
          to.v = typename To::Binary{blob(alt.bytes)};
        } else if constexpr (std::is_same_v<T, typename From::Future>) {
          to.v = typename To::Future{alt.kind, blob(alt.bytes)};
        } else {
          // The other alternatives are assigned as they are, nested values by copy. A new kind
          // that holds borrowed bytes needs a branch of its own above.
          to.v = alt;
        }
      },
      from.v);
  return to;
}

}  // namespace

std::expected<std::uint64_t, ZorlError> ValueReader::read_usize(ByteSpan& in) {
  return read_u64(in);
}

std::expected<zorl_common::ZorlValue, ZorlError> ValueReader::recursive_read_value_type_and_content(
    ByteSpan& in, std::span<const InternalString> keys, zorl_common::PeerID peer,
    zorl_common::Counter counter) {
  // Containers at any depth get the same `counter` here, while `read_value_type_and_content` gives
  // the elements of a top-level list successive ones.
  return read_nested(in, keys, peer, counter, zorl_common::kMaxValueDepth);
}

std::expected<zorl_common::ZorlValue, ZorlError> ValueReader::read_value_type_and_content(
    ByteSpan& in, std::span<const InternalString> keys, zorl_common::ID op_id) {
  // The top level is read here so that each element of a top-level list gets its own counter.
  ByteSpan peek = in;
  // Reads from the copy, so that for a scalar `in` still begins at the kind byte, which
  // `read_nested` expects to read itself.
  auto kind = read_u8(peek);
  if (!kind) return std::unexpected(kind.error());
  if (*kind != kList && *kind != kMap) {
    return read_nested(in, keys, op_id.peer, op_id.counter, zorl_common::kMaxValueDepth);
  }
  auto count = read_u64(peek);
  if (!count) return std::unexpected(count.error());
  if (*count > MAX_COLLECTION_SIZE) return corrupt();
  in = peek;
  const auto reserve =
      static_cast<std::size_t>(std::min<std::uint64_t>({*count, in.size(), kMaxReserve}));
  // The top-level collection already uses one level, so its elements may nest one level less and
  // the total limit stays the same as for `read_nested` called directly.
  const std::size_t inner_depth = zorl_common::kMaxValueDepth - 1;
  if (*kind == kList) {
    ZorlList list;
    list.reserve(reserve);
    for (std::uint64_t i = 0; i < *count; ++i) {
      // For an op at counter 10, elements 0, 1 and 2 are read with counters 10, 11 and 12, and
      // containers among them take their ids from these. Containers deeper inside an element share
      // that element's counter.
      auto element =
          read_nested(in, keys, op_id.peer,
                      element_counter(op_id.counter, static_cast<std::size_t>(i)), inner_depth);
      if (!element) return std::unexpected(element.error());
      list.push_back(std::move(*element));
    }
    return zorl_common::ZorlValue(std::move(list));
  }
  ZorlMap map;
  map.reserve(reserve);
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto index = read_u64(in);
    if (!index) return std::unexpected(index.error());
    auto key = key_at(keys, *index);
    if (!key) return std::unexpected(key.error());
    // Unlike list elements, map entries are all read with the op's own counter.
    auto entry = read_nested(in, keys, op_id.peer, op_id.counter, inner_depth);
    if (!entry) return std::unexpected(entry.error());
    // As in the nested reader, the last of several entries with the same key wins.
    map.insert_or_assign((*key)->to_string(), std::move(*entry));
  }
  return zorl_common::ZorlValue(std::move(map));
}

// Appends to `out` and returns the number of bytes added. Map keys are written as the numbers
// `registers.keys` gives them, so the bytes can be read only with a key table in that same order.
std::size_t ValueWriter::write_value_type_and_content(std::vector<std::uint8_t>& out,
                                                      const zorl_common::ZorlValue& value,
                                                      ValueRegisters& registers) {
  const std::size_t before = out.size();
  // Work still to write, last first: a value, or the key index that precedes a map entry. An
  // explicit stack, so that deep values cannot exhaust the call stack.
  struct Task {
    // Each task sets one of these two pointers. They lead into the value being written, which must
    // stay unchanged until the loop ends.
    const zorl_common::ZorlValue* value = nullptr;
    const std::string* key = nullptr;
  };
  std::vector<Task> pending{{&value, nullptr}};
  while (!pending.empty()) {
    const Task task = pending.back();
    pending.pop_back();
    if (task.key != nullptr) {
      // A key is registered when its turn to be written comes, not when its map is opened, so
      // registration follows the order of the output.
      leb128::write_unsigned(out, registers.keys.register_value(InternalString(*task.key)));
      continue;
    }
    std::visit(
        [&](const auto& inner) {
          using T = std::decay_t<decltype(inner)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            out.push_back(kNull);
          } else if constexpr (std::is_same_v<T, bool>) {
            out.push_back(inner ? kTrue : kFalse);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            out.push_back(kI64);
            leb128::write_signed(out, inner);
          } else if constexpr (std::is_same_v<T, double>) {
            out.push_back(kF64);
            write_f64(out, inner);
          } else if constexpr (std::is_same_v<T, zorl_common::ZorlStringValue>) {
            out.push_back(kStr);
            const std::string& text = inner.get();
            write_bytes(out,
                        ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
          } else if constexpr (std::is_same_v<T, zorl_common::ZorlBinaryValue>) {
            out.push_back(kBinary);
            write_bytes(out, inner.span());
          } else if constexpr (std::is_same_v<T, zorl_common::ZorlListValue>) {
            out.push_back(kList);
            const ZorlList& items = inner.get();
            leb128::write_unsigned(out, items.size());
            // Pushed from the back, so that the stack gives element 0 first: for [a, b], b goes in
            // and then a, and a is written with everything inside it before b is popped.
            for (auto it = items.rbegin(); it != items.rend(); ++it) pending.push_back({&*it});
          } else if constexpr (std::is_same_v<T, zorl_common::ZorlMapValue>) {
            out.push_back(kMap);
            const ZorlMap& entries = inner.get();
            leb128::write_unsigned(out, entries.size());
            // By key: the hash map's own order differs from one table to the next, and the
            // same value must give the same bytes.
            std::vector<const ZorlMap::value_type*> sorted;
            sorted.reserve(entries.size());
            for (const auto& entry : entries) sorted.push_back(&entry);
            std::ranges::sort(sorted, {}, [](const auto* entry) { return entry->first; });
            std::vector<Task> ordered;
            ordered.reserve(entries.size() * 2);
            // `ordered` holds key, value, key, value. Appending it in reverse leaves the first key
            // on top with its value right below, and whatever that value pushes is written before
            // the second key.
            for (const auto* entry : sorted) {
              ordered.push_back({nullptr, &entry->first});
              ordered.push_back({&entry->second, nullptr});
            }
            pending.insert(pending.end(), ordered.rbegin(), ordered.rend());
          } else {
            // The id's peer and counter are not written; the reader makes an id again from those
            // of the op it is reading.
            out.push_back(kContainer);
            out.push_back(inner.container_type().to_u8());
          }
        },
        task.value->variant());
  }
  return out.size() - before;
}

// The kind is given by the caller and is not read from `in`. A `Str`, `Binary` or `Future` result
// points into the input buffer, which must outlive it. `keys` and `op_id` are used only by kinds
// that contain a nested value or a key.
std::expected<Value, ZorlError> Value::decode(ValueKind kind, ByteSpan& in,
                                              std::span<const InternalString> keys,
                                              zorl_common::ID op_id) {
  using Tag = ValueKind::Tag;
  // Reads every field of the kind in order; the first fault ends the read.
  const auto fail = [](const ZorlError& error) { return std::unexpected(error); };
  Value out;
  switch (kind.tag()) {
    case Tag::Null:
      out.v = Null{};
      break;
    case Tag::True:
      out.v = True{};
      break;
    case Tag::False:
      out.v = False{};
      break;
    case Tag::DeleteOne:
      out.v = DeleteOne{};
      break;
    case Tag::DeleteRun:
      out.v = DeleteRun{};
      break;
    case Tag::I64: {
      auto v = read_i64(in);
      if (!v) return fail(v.error());
      out.v = I64{*v};
      break;
    }
    case Tag::F64: {
      auto v = read_f64(in);
      if (!v) return fail(v.error());
      out.v = F64{*v};
      break;
    }
    case Tag::Str: {
      auto v = read_str(in);
      if (!v) return fail(v.error());
      out.v = Str{*v};
      break;
    }
    case Tag::Binary: {
      auto v = read_bytes(in);
      if (!v) return fail(v.error());
      out.v = Binary{*v};
      break;
    }
    case Tag::Index: {
      auto v = read_u64(in);
      if (!v) return fail(v.error());
      out.v = Index{*v};
      break;
    }
    case Tag::I32: {
      auto v = read_i64(in);
      if (!v) return fail(v.error());
      // Keeps the low 32 bits of the signed number: -1 stays -1, while 2^32 + 5 becomes 5.
      out.v = I32{static_cast<std::int32_t>(static_cast<std::uint32_t>(*v))};
      break;
    }
    case Tag::ZorlValue: {
      auto v = ValueReader::read_value_type_and_content(in, keys, op_id);
      if (!v) return fail(v.error());
      out.v = Zorl{std::move(*v)};
      break;
    }
    case Tag::MarkStart: {
      auto info = read_u8(in);
      if (!info) return fail(info.error());
      auto len = read_u32_truncated(in);
      if (!len) return fail(len.error());
      auto key_index = read_u64(in);
      if (!key_index) return fail(key_index.error());
      auto value = ValueReader::read_value_type_and_content(in, keys, op_id);
      if (!value) return fail(value.error());
      // The index had to be read before the value because it stands there in the bytes; looking it
      // up takes nothing from the input and can wait until here.
      auto key = key_at(keys, *key_index);
      if (!key) return fail(key.error());
      out.v = MarkStart{*len, **key, std::move(*value), *info};
      break;
    }
    case Tag::IndexedTreeMove: {
      auto target = read_u64(in);
      if (!target) return fail(target.error());
      auto flag = read_u8(in);
      if (!flag) return fail(flag.error());
      auto position = read_u64(in);
      if (!position) return fail(position.error());
      // Any nonzero flag byte counts as true, though the writer emits only 0 or 1.
      IndexedTreeMove move{*target, *flag != 0, *position, 0};
      // A move to the root has no parent field in the bytes. Reading one regardless would consume
      // the start of what follows, so `parent` stays 0 and carries no meaning then.
      if (!move.is_parent_root) {
        auto parent = read_u64(in);
        if (!parent) return fail(parent.error());
        move.parent = *parent;
      }
      out.v = move;
      break;
    }
    case Tag::ListMove: {
      auto from = read_u32_truncated(in);
      if (!from) return fail(from.error());
      auto peer = read_u64(in);
      if (!peer) return fail(peer.error());
      auto lamport = read_u32_truncated(in);
      if (!lamport) return fail(lamport.error());
      // The peer number is kept as it was read; it is not checked against any table here.
      out.v = ListMove{*from, *peer, *lamport};
      break;
    }
    case Tag::ListSet: {
      auto peer = read_u64(in);
      if (!peer) return fail(peer.error());
      auto lamport = read_u32_truncated(in);
      if (!lamport) return fail(lamport.error());
      auto value = ValueReader::read_value_type_and_content(in, keys, op_id);
      if (!value) return fail(value.error());
      out.v = ListSet{*peer, *lamport, std::move(*value)};
      break;
    }
    case Tag::TreeMove: {
      auto subject_peer = read_u64(in);
      if (!subject_peer) return fail(subject_peer.error());
      auto subject_cnt = read_u32_truncated(in);
      if (!subject_cnt) return fail(subject_cnt.error());
      auto position = read_u64(in);
      if (!position) return fail(position.error());
      auto flag = read_u8(in);
      if (!flag) return fail(flag.error());
      // The counter returns from its unsigned form: -1 is stored as 4294967295 and the cast gives
      // -1 again.
      TreeMove move{
          *subject_peer, static_cast<std::int32_t>(*subject_cnt), *position, *flag != 0, 0, 0};
      // Both parent fields are present or both are missing, depending on the flag; when missing
      // they stay 0.
      if (!move.is_parent_null) {
        auto parent_peer = read_u64(in);
        if (!parent_peer) return fail(parent_peer.error());
        auto parent_cnt = read_u32_truncated(in);
        if (!parent_cnt) return fail(parent_cnt.error());
        move.parent_peer_idx = *parent_peer;
        move.parent_cnt = static_cast<std::int32_t>(*parent_cnt);
      }
      out.v = move;
      break;
    }
    // A kind this code does not know is kept as its number and raw bytes. The length prefix is
    // what lets the reader step over content it cannot interpret.
    case Tag::Future: {
      auto bytes = read_bytes(in);
      if (!bytes) return fail(bytes.error());
      out.v = Future{kind.number(), *bytes};
      break;
    }
  }
  return out;
}

OwnedValue OwnedValue::from(const Value& value) {
  OwnedValue owned;
  // Copies the borrowed bytes, so the result no longer needs the input it was decoded from.
  owned.v = convert<OwnedValue>(value).v;
  return owned;
}

Value OwnedValue::borrow() const {
  Value value;
  // The result views the bytes held by this object and must not be used after the object is
  // changed or destroyed.
  value.v = convert<Value>(*this).v;
  return value;
}

// Writes the content alone. The caller has to store the kind separately, because `Value::decode`
// must be told it.
void write_value_content(std::vector<std::uint8_t>& out, const Value& value,
                         ValueRegisters& registers) {
  std::visit(
      [&](const auto& alt) {
        using T = std::decay_t<decltype(alt)>;
        if constexpr (std::is_same_v<T, Value::I64>) {
          leb128::write_signed(out, alt.value);
        } else if constexpr (std::is_same_v<T, Value::F64>) {
          write_f64(out, alt.value);
        } else if constexpr (std::is_same_v<T, Value::Str> || std::is_same_v<T, Value::Binary>) {
          write_bytes(out, alt.bytes);
        } else if constexpr (std::is_same_v<T, Value::Index>) {
          leb128::write_unsigned(out, alt.value);
        } else if constexpr (std::is_same_v<T, Value::I32>) {
          // Signed LEB128 keeps small negative numbers short: -1 takes the single byte 7F.
          leb128::write_signed(out, alt.value);
        } else if constexpr (std::is_same_v<T, Value::Zorl>) {
          ValueWriter::write_value_type_and_content(out, alt.value, registers);
        } else if constexpr (std::is_same_v<T, MarkStart>) {
          out.push_back(alt.info);
          leb128::write_unsigned(out, alt.len);
          // The mark's key is registered before the value is written, so it comes ahead of any map
          // keys inside that value.
          leb128::write_unsigned(out, registers.keys.register_value(alt.key));
          ValueWriter::write_value_type_and_content(out, alt.value, registers);
        } else if constexpr (std::is_same_v<T, Value::IndexedTreeMove>) {
          leb128::write_unsigned(out, alt.target);
          out.push_back(alt.is_parent_root ? 1 : 0);
          leb128::write_unsigned(out, alt.position);
          // Left out for a root move; the flag written above tells the decoder whether to expect
          // this field.
          if (!alt.is_parent_root) leb128::write_unsigned(out, alt.parent);
        } else if constexpr (std::is_same_v<T, Value::ListMove>) {
          leb128::write_unsigned(out, alt.from);
          leb128::write_unsigned(out, alt.from_idx);
          leb128::write_unsigned(out, alt.lamport);
        } else if constexpr (std::is_same_v<T, Value::ListSet>) {
          leb128::write_unsigned(out, alt.peer_idx);
          leb128::write_unsigned(out, alt.lamport);
          ValueWriter::write_value_type_and_content(out, alt.value, registers);
        } else if constexpr (std::is_same_v<T, Value::TreeMove>) {
          // Counters are stored as their 32 bits, so negative ones survive the round trip.
          leb128::write_unsigned(out, alt.subject_peer_idx);
          leb128::write_unsigned(out, static_cast<std::uint32_t>(alt.subject_cnt));
          leb128::write_unsigned(out, alt.position_idx);
          out.push_back(alt.is_parent_null ? 1 : 0);
          if (!alt.is_parent_null) {
            leb128::write_unsigned(out, alt.parent_peer_idx);
            leb128::write_unsigned(out, static_cast<std::uint32_t>(alt.parent_cnt));
          }
        } else if constexpr (std::is_same_v<T, Value::Future>) {
          // Only the bytes go out here, with their length. The kind number held beside them is for
          // the caller to store.
          write_bytes(out, alt.bytes);
        }
        // Null, True, False, DeleteOne and DeleteRun have no content.
      },
      value.v);
}

}  // namespace zorl_internal::encoding::value
