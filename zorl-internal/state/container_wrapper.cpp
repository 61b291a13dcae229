/*
 * Turns a container's stored blob into a value or a full state in steps, and turns a state back
 * into a blob. A wrapper built from bytes has its header parsed at once. Value reads go through
 * `decode_value`, which records where the state part begins, and `decode_state` then continues
 * from that offset and replaces the lazy data with a `State`. A tree skips the middle step, so
 * code that has called `decode_value` must look again at whether the wrapper is still lazy. The
 * free functions at the end read and write the small encodings that the kinds' state parts share.
 */
#include "zorl-internal/state/container_wrapper.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "zorl-common/compact.hpp"
#include "zorl-common/diagnostics.hpp"
#include "zorl-common/die.hpp"
#include "zorl-common/leb128.hpp"
#include "zorl-common/utf.hpp"

namespace zorl_internal::state::container_wrapper {

namespace compact = zorl_common::compact;
namespace leb128 = zorl_common::leb128;
namespace diagnostics = zorl_common::diagnostics;

namespace {

using zorl_common::kUnreachable;
// A lazy blob this short holds at most an empty value and an empty state part.
constexpr std::size_t kEmptyBlobMaxLen = 10;

// Returns the `unexpected` wrapper rather than the error itself, so the same call can end
// functions whose `expected` types differ.
std::unexpected<ZorlError> decode_error(std::string_view text) {
  return std::unexpected(state_decode_error(text));
}

// Reports which source answered a value read. The enabled test comes first so that a read with
// diagnostics off builds no string.
void trace_value_path(std::string_view path) {
  if (!diagnostics::enabled()) return;
  const diagnostics::Field field{"path", std::string(path)};
  diagnostics::emit(diagnostics::Level::Trace, "zorl_internal::state::container_wrapper",
                    "try_get_value", std::span(&field, 1));
}

// Copies the entries, since `map` is const; the callers that can keep the result store it in
// `whole` so that the copy is made once.
ZorlValue whole_map(const LazyDecodedValue::Map& map) { return ZorlValue::from_map(map.entries); }

// Reads the count and then that many key and value pairs. The count reserves nothing, so one
// larger than the data ends at the first read that fails. `consumed` is written on success alone;
// the caller adds it to the value offset to find the state part.
std::expected<LazyDecodedValue::Map, ZorlError> decode_map_value(ByteView bytes,
                                                                 std::size_t* consumed) {
  compact::Reader reader(bytes);
  auto count = reader.read_usize();
  if (!count) return decode_error("Decode map value failed");
  LazyDecodedValue::Map map;
  for (std::size_t i = 0; i < *count; ++i) {
    auto key = reader.read_str();
    if (!key) return decode_error("Decode map value failed");
    auto value = ZorlValue::deserialize(reader);
    if (!value) return decode_error("Decode map value failed");
    // A repeated key overwrites the earlier entry: the pairs (a, 1), (a, 2) leave one entry, a =
    // 2, although the count was 2.
    map.entries.insert_or_assign(std::string(*key), std::move(*value));
  }
  *consumed = bytes.size() - reader.remaining_size();
  return map;
}

// The inverse of the `from_u8` call in `decode_header`, so the first byte of a blob survives a
// decode and encode.
std::uint8_t kind_byte(ContainerType kind) { return kind.to_u8(); }

}  // namespace

ZorlError state_decode_error(std::string_view text) {
  return ZorlError(ZorlError::DecodeError{std::string(text)});
}

// Takes the container's index from the state and looks up parent and depth in the arena, so the
// container has to be registered there before it is wrapped. Both are copied into the wrapper and
// later go into the header that `encode_into` writes.
ContainerWrapper::ContainerWrapper(State state, const arena::SharedArena& arena)
    : data_(std::move(state)) {
  // Read from `data_`, because the parameter `state` has already been moved from by the
  // initializer.
  const ContainerIdx idx = std::get<State>(data_).idx();
  // Links from stored blobs may lead nowhere (a parent nobody stored, a blob that records no
  // parent); such a container is unreachable, yet reads and exports still hold its state.
  if (auto parent = arena.try_get_parent(idx); parent && *parent) {
    auto parent_id = arena.get_container_id(**parent);
    // A parent index without an id would leave the header with no parent to name, so this stops
    // the program; a missing parent link, in contrast, is accepted above.
    if (!parent_id) zorl_common::die("InternalError: Parent is not registered");
    parent_ = std::move(*parent_id);
  }
  depth_ = arena.get_depth(idx).value_or(0);
  kind_ = idx.get_type();
}

// Walks the header with a shrinking view and gets its length by subtraction. A List root of depth
// 1 begins with the bytes 1, 1, 0: after the kind, depth and flag three bytes are gone, so `len`
// is 3 and the value part starts at offset 3. Empty input, a cut-off depth, a missing flag and an
// unreadable parent give the same error.
std::expected<Header, ZorlError> ContainerWrapper::decode_header(ByteView bytes) {
  constexpr std::string_view kFail = "Decode container state failed";
  if (bytes.empty()) return decode_error(kFail);
  Header header;
  header.kind = ContainerType::from_u8(bytes[0]);
  ByteView rest = bytes.subspan(1);
  auto depth = leb128::read_u64(rest);
  if (!depth) return decode_error(kFail);
  header.depth = *depth;
  if (rest.empty()) return decode_error(kFail);
  const std::uint8_t flag = rest[0];
  rest = rest.subspan(1);
  if (flag == 1) {
    compact::Reader reader(rest);
    auto parent = ContainerID::decode_compact(reader);
    if (!parent) return decode_error(kFail);
    header.parent = std::move(*parent);
    rest = reader.remaining();
  } else if (flag != 0) {
    // Only 0 and 1 are accepted; with another flag byte there is no telling whether parent bytes
    // follow, so the start of the value part would be unknown.
    return decode_error(kFail);
  }
  header.len = bytes.size() - rest.size();
  return header;
}

// Parses the header before `bytes` is moved into the lazy data. A malformed value or state part is
// not noticed here; it shows up as an error from the first read that decodes it.
std::expected<ContainerWrapper, ZorlError> ContainerWrapper::try_new_from_bytes(Bytes bytes) {
  auto header = decode_header(bytes.span());
  if (!header) return std::unexpected(std::move(header.error()));
  ContainerWrapper wrapper;
  wrapper.parent_ = std::move(header->parent);
  wrapper.depth_ = header->depth;
  wrapper.kind_ = header->kind;
  auto lazy = std::make_unique<LazyContainerData>();
  lazy->value_offset = header->len;
  lazy->bytes = std::move(bytes);
  wrapper.data_ = std::move(lazy);
  // The bytes came from a stored blob, so there is nothing to write back until the state is
  // changed; `encode` also insists on this flag while the wrapper is lazy.
  wrapper.flushed_ = true;
  return wrapper;
}

// Decoding the value part leaves the wrapper lazy, and its bytes are still what is returned here.
// A caller that changes a container must therefore decode the whole state first, as a change
// recorded against a lazy wrapper has no bytes to match it.
Bytes ContainerWrapper::encode() const {
  if (const LazyContainerData* data = lazy()) {
    if (!flushed_) zorl_common::die("lazy container should be flushed");
    if (!data->bytes) zorl_common::die(kUnreachable);
    return *data->bytes;
  }
  compact::Buffer out;
  encode_into(out);
  return Bytes(std::move(out));
}

// Writes the header in the order `decode_header` reads it, then lets the state append its own
// value and state parts. `out` is appended to, not cleared, so a caller can place the blob after
// other data.
void ContainerWrapper::encode_into(std::vector<std::uint8_t>& out) const {
  if (const LazyContainerData* data = lazy()) {
    if (!flushed_) zorl_common::die("lazy container should be flushed");
    if (!data->bytes) zorl_common::die(kUnreachable);
    out.insert(out.end(), data->bytes->begin(), data->bytes->end());
    return;
  }
  out.push_back(kind_byte(kind_));
  leb128::write_unsigned(out, depth_);
  // The flag byte has to precede the parent id, since the reader decides by it whether an id
  // follows. An unknown parent is written like a root, with flag 0; in that case `depth_` tells
  // the two apart, being 0 rather than 1.
  if (parent_) {
    out.push_back(1);
    parent_->encode_compact(out);
  } else {
    out.push_back(0);
  }
  std::get<State>(data_).encode_snapshot(out);
}

// Null in two cases: when a state is held, and when the variant holds an empty pointer, as in a
// default-constructed or moved-from wrapper. `is_lazy` is still true in the second case, so such a
// wrapper must not be read.
const LazyContainerData* ContainerWrapper::lazy() const {
  const auto* data = std::get_if<std::unique_ptr<LazyContainerData>>(&data_);
  return data == nullptr ? nullptr : data->get();
}

LazyContainerData* ContainerWrapper::lazy_mut() {
  auto* data = std::get_if<std::unique_ptr<LazyContainerData>>(&data_);
  return data == nullptr ? nullptr : data->get();
}

bool ContainerWrapper::is_value_decoded() const {
  const LazyContainerData* data = lazy();
  return data != nullptr && data->value.has_value();
}

// Checks for a state but does not decode one; call `decode_state` first. The reference ends with
// the wrapper's `data_`, so don't keep it past a move or replacement of the wrapper.
State& ContainerWrapper::get_state_mut() {
  State* s = state();
  if (s == nullptr) {
    zorl_common::die(
        "internal error: entered unreachable code: ContainerWrapper state should be "
        "decoded");
  }
  return *s;
}

// Decodes the part after the header into `data->value` and sets `state_offset`. Parsing goes into
// locals, so an error returns with the lazy data unchanged. `flushed_` is not touched, because
// reading changes no content. For a stored tree the wrapper holds a `State` on return, and
// pointers taken from `lazy` beforehand are dangling.
std::expected<void, ZorlError> ContainerWrapper::decode_value(ContainerIdx idx, PeerID peer) {
  LazyContainerData* data = lazy_mut();
  if (data == nullptr || data->value) return {};
  // Without a blob the kind's default value stands in, and the offset 0 goes with the empty state
  // bytes that `decode_state` then uses.
  if (!data->bytes) {
    const ZorlValue empty = kind_.default_value();
    if (kind_ == ContainerType::Text) {
      data->value = LazyDecodedValue{LazyDecodedValue::Text{0, 0, empty}};
    } else if (kind_ == ContainerType::Map) {
      data->value = LazyDecodedValue{LazyDecodedValue::Map{}};
    } else {
      data->value = LazyDecodedValue{LazyDecodedValue::Plain{empty}};
    }
    data->state_offset = 0;
    return {};
  }

  // `rest` covers the value part and the state part together, because the format stores no length
  // for either; each decoder reports where it stopped.
  const std::size_t offset = data->value_offset.value_or(0);
  const ByteView rest = data->bytes->span().subspan(offset);
  std::optional<LazyDecodedValue> value;
  std::size_t consumed = 0;
  switch (kind_.kind()) {
    case ContainerType::Kind::Text: {
      auto decoded = RichtextState::decode_value(rest);
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      const std::string_view text = decoded->first.get_if<zorl_common::ZorlStringValue>()->as_str();
      // The braces evaluate left to right, so both lengths are counted before the string that
      // `text` views is moved. The two differ outside the basic plane: "a" followed by one emoji
      // has 2 scalars but 3 UTF-16 units.
      value = LazyDecodedValue{LazyDecodedValue::Text{zorl_common::utf::scalar_count(text),
                                                      zorl_common::utf::utf16_count(text),
                                                      std::move(decoded->first)}};
      consumed = rest.size() - decoded->second.size();
      break;
    }
    case ContainerType::Kind::Map: {
      auto decoded = decode_map_value(rest, &consumed);
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      value = LazyDecodedValue{std::move(*decoded)};
      break;
    }
    case ContainerType::Kind::List:
    case ContainerType::Kind::MovableList: {
      auto decoded = kind_ == ContainerType::List ? ListState::decode_value(rest)
                                                  : MovableListState::decode_value(rest);
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      value = LazyDecodedValue{LazyDecodedValue::Plain{std::move(decoded->first)}};
      consumed = rest.size() - decoded->second.size();
      break;
    }
    case ContainerType::Kind::Tree: {
      // A tree has no value part: reading its value means decoding it whole.
      auto tree = TreeState::decode_snapshot_fast(idx, ZorlValue(), rest, peer);
      if (!tree) return std::unexpected(std::move(tree.error()));
      // Frees the lazy data, and with it the bytes behind `rest` and the object behind `data`. The
      // tree is complete by then, and the return keeps the assignments after the switch from using
      // the freed object.
      data_.emplace<State>(std::move(*tree));
      return {};
    }
    case ContainerType::Kind::Counter: {
      double number = 0.0;
      // The counter has to fill the rest of the blob exactly: 8 bytes are read as a double, 0
      // bytes leave 0.0, and a remainder of 3 bytes, say, is an error. With 8 bytes present the
      // read below can be dereferenced unchecked.
      if (rest.size() == 8) {
        compact::Reader reader(rest);
        number = *reader.read_f64();
      } else if (!rest.empty()) {
        return decode_error("Decode counter value failed");
      }
      value = LazyDecodedValue{LazyDecodedValue::Plain{ZorlValue(number)}};
      consumed = rest.size();
      break;
    }
    case ContainerType::Kind::Unknown:
      // Consumes nothing, so the state part is taken to start where the value part does.
      value = LazyDecodedValue{LazyDecodedValue::Plain{ZorlValue()}};
      break;
  }
  // Reached after a successful parse, so a present `value` can be relied on to come with a valid
  // `state_offset`.
  data->value = std::move(value);
  // Counted from the start of the blob. For an empty List root the header takes 3 bytes and the
  // count 1, so the state part starts at offset 4.
  data->state_offset = offset + consumed;
  return {};
}

// Builds the full state from two inputs: the decoded value, and the bytes from `state_offset` on.
// The value is decoded first because the offset is unknown until then. If the state part turns out
// to be malformed, the wrapper stays lazy and keeps its decoded value, so value reads still work.
// `flushed_` keeps its setting; a caller that goes on to change the state has to clear it.
std::expected<void, ZorlError> ContainerWrapper::decode_state(ContainerIdx idx,
                                                              const configure::Configure& conf,
                                                              PeerID peer) {
  if (!is_lazy()) return {};
  if (auto decoded = decode_value(idx, peer); !decoded) return decoded;
  LazyContainerData* data = lazy_mut();
  if (data == nullptr) return {};  // a tree is whole once its value is read

  ByteView state_bytes;
  if (data->bytes) state_bytes = data->bytes->span().subspan(data->state_offset.value_or(0));
  // A copy, so that a failed state decode below does not take the value out of the lazy data.
  ZorlValue value;
  if (auto* map = std::get_if<LazyDecodedValue::Map>(&data->value->v)) {
    // A map's value is kept as entries, while the state decoder wants one value, so the whole map
    // is built here unless an earlier read did so.
    if (!map->whole) map->whole = whole_map(*map);
    value = *map->whole;
  } else if (auto* text = std::get_if<LazyDecodedValue::Text>(&data->value->v)) {
    value = text->value;
  } else {
    value = std::get<LazyDecodedValue::Plain>(data->value->v).value;
  }

  switch (kind_.kind()) {
    case ContainerType::Kind::Text:
      return install(RichtextState::decode_snapshot_fast(idx, std::move(value), state_bytes,
                                                         conf.text_style_config));
    case ContainerType::Kind::Map:
      return install(MapState::decode_snapshot_fast(idx, std::move(value), state_bytes));
    case ContainerType::Kind::List:
      return install(ListState::decode_snapshot_fast(idx, std::move(value), state_bytes));
    case ContainerType::Kind::MovableList:
      return install(MovableListState::decode_snapshot_fast(idx, std::move(value), state_bytes));
    case ContainerType::Kind::Tree:
      return install(TreeState::decode_snapshot_fast(idx, std::move(value), state_bytes, peer));
    case ContainerType::Kind::Counter: {
      if (!state_bytes.empty()) return decode_error("Decode counter state failed");
      const double* number = value.get_if<double>();
      data_.emplace<State>(CounterState(idx, number == nullptr ? 0.0 : *number));
      return {};
    }
    case ContainerType::Kind::Unknown:
      break;
  }
  data_.emplace<State>(UnknownState(idx));
  return {};
}

// `result` is a finished state that no longer depends on the call that made it, so replacing
// `data_` frees the blob only after decoding has ended. On an error `data_` is not touched.
template <typename Result>
std::expected<void, ZorlError> ContainerWrapper::install(Result result) {
  if (!result) return std::unexpected(std::move(result.error()));
  data_.emplace<State>(std::move(*result));
  return {};
}

// Judges by the value's type as well as its content: a value of an unexpected type, such as null
// for a Text, does not count as cleared. An unknown kind has no notion of empty here and is
// reported as not cleared.
bool ContainerWrapper::is_deleted_root_value_cleared(ContainerType kind, const ZorlValue& value) {
  switch (kind.kind()) {
    case ContainerType::Kind::Text: {
      const auto* text = value.get_if<zorl_common::ZorlStringValue>();
      return text != nullptr && text->get().empty();
    }
    case ContainerType::Kind::Map:
    case ContainerType::Kind::List:
    case ContainerType::Kind::MovableList:
      if (const auto* b = value.get_if<zorl_common::ZorlBinaryValue>()) return b->size() == 0;
      if (const auto* s = value.get_if<zorl_common::ZorlStringValue>()) return s->get().empty();
      if (const auto* l = value.get_if<zorl_common::ZorlListValue>()) return l->size() == 0;
      if (const auto* m = value.get_if<zorl_common::ZorlMapValue>()) return m->size() == 0;
      return false;
    case ContainerType::Kind::Tree: {
      const auto* list = value.get_if<zorl_common::ZorlListValue>();
      return list != nullptr && list->size() == 0;
    }
    case ContainerType::Kind::Counter: {
      const double* number = value.get_if<double>();
      // Compared as doubles, so negative zero counts as cleared and NaN does not.
      return number != nullptr && *number == 0.0;
    }
    case ContainerType::Kind::Unknown:
      return false;
  }
  return false;
}

// For a lazy wrapper this goes by the blob's length, header included, and decodes nothing. The
// answer is thus an estimate: a long parent id alone can carry an empty container past the limit,
// and it then reads as not empty.
bool ContainerWrapper::is_state_empty() const {
  if (const State* s = state()) return s->is_state_empty();
  const LazyContainerData* data = lazy();
  if (!data->bytes) zorl_common::die(kUnreachable);
  return data->bytes->size() <= kEmptyBlobMaxLen;
}

// Requires a decoded value; the optional is dereferenced without a test. For a map the first call
// builds `whole` and later calls copy it.
ZorlValue ContainerWrapper::lazy_value_copy() {
  LazyDecodedValue& value = *lazy_mut()->value;
  if (auto* map = std::get_if<LazyDecodedValue::Map>(&value.v)) {
    if (!map->whole) map->whole = whole_map(*map);
    return *map->whole;
  }
  if (auto* text = std::get_if<LazyDecodedValue::Text>(&value.v)) return text->value;
  return std::get<LazyDecodedValue::Plain>(value.v).value;
}

// Tries the sources from cheapest to dearest: a held state, a decoded value, then decoding the
// value part. The result is kept in the wrapper, so the next call takes one of the first two
// paths.
std::expected<ZorlValue, ZorlError> ContainerWrapper::try_get_value(ContainerIdx idx, PeerID peer) {
  if (const State* s = state()) {
    trace_value_path("state");
    return s->get_value();
  }
  if (is_value_decoded()) {
    trace_value_path("value");
    return lazy_value_copy();
  }
  if (auto decoded = decode_value(idx, peer); !decoded) return std::unexpected(decoded.error());
  trace_value_path("decode value");
  // Looked at again because decoding a tree has just replaced the lazy data with a state.
  if (const State* s = state()) return s->get_value();
  return lazy_value_copy();
}

// Being const, this cannot keep what it decodes: an undecoded wrapper pays for a full value decode
// on every call. Use `try_get_value` where repeated reads are expected.
std::expected<ZorlValue, ZorlError> ContainerWrapper::try_get_value_ephemeral(ContainerIdx idx,
                                                                              PeerID peer) const {
  if (const State* s = state()) return s->get_value();
  const LazyContainerData* data = lazy();
  if (data->value) {
    if (const auto* map = std::get_if<LazyDecodedValue::Map>(&data->value->v)) {
      // When `whole` is missing the map value is built for this call and not stored.
      return map->whole ? *map->whole : whole_map(*map);
    }
    if (const auto* text = std::get_if<LazyDecodedValue::Text>(&data->value->v)) {
      return text->value;
    }
    return std::get<LazyDecodedValue::Plain>(data->value->v).value;
  }
  if (!data->bytes) return kind_.default_value();
  // Decodes in a throwaway wrapper over the same blob. It parses the header again, which finds the
  // value offset afresh and leaves this wrapper's fields alone.
  auto temporary = try_new_from_bytes(*data->bytes);
  if (!temporary) return std::unexpected(std::move(temporary.error()));
  return temporary->try_get_value(idx, peer);
}

// Looks the key up in the decoded entries, so a lazy map needs neither its state part nor the
// combined `whole` value.
std::expected<std::optional<ZorlValue>, ZorlError> ContainerWrapper::map_get(ContainerIdx idx,
                                                                             std::string_view key) {
  if (is_lazy()) {
    // `decode_value` uses the peer in its tree branch alone, so 0 is enough for a map.
    if (auto decoded = decode_value(idx, 0); !decoded) return std::unexpected(decoded.error());
  }
  if (const LazyContainerData* data = lazy()) {
    const auto* map = std::get_if<LazyDecodedValue::Map>(&data->value->v);
    if (map == nullptr) return std::nullopt;
    auto it = map->entries.find(key);
    if (it == map->entries.end()) return std::nullopt;
    return it->second;
  }
  const auto* map = get_state_mut().get_if<MapState>();
  if (map == nullptr) zorl_common::die(kUnreachable);
  return map->get(key);
}

// Follows the same path as `map_get`; a repeated key in the blob counts once, because the entries
// are already merged.
std::expected<std::size_t, ZorlError> ContainerWrapper::map_len(ContainerIdx idx) {
  if (is_lazy()) {
    if (auto decoded = decode_value(idx, 0); !decoded) return std::unexpected(decoded.error());
  }
  if (const LazyContainerData* data = lazy()) {
    const auto* map = std::get_if<LazyDecodedValue::Map>(&data->value->v);
    return map == nullptr ? 0 : map->entries.size();
  }
  const auto* map = get_state_mut().get_if<MapState>();
  if (map == nullptr) zorl_common::die(kUnreachable);
  return map->len();
}

// Reads through the whole value while lazy, so the state part stays undecoded. In a list of 3,
// positions 0 to 2 give an element and 3 gives none.
std::expected<std::optional<ZorlValue>, ZorlError> ContainerWrapper::list_get(
    ContainerIdx idx, PeerID peer, std::size_t position) {
  if (is_lazy()) {
    auto value = try_get_value(idx, peer);
    if (!value) return std::unexpected(std::move(value.error()));
    // Still lazy means that the value came from the value part. A tree has become a state during
    // the read and goes on to the lookup below, which finds no list and returns none.
    if (is_lazy()) {
      const auto* list = value->get_if<zorl_common::ZorlListValue>();
      if (list == nullptr || position >= list->size()) return std::nullopt;
      return list->get()[position];
    }
  }
  State& s = get_state_mut();
  if (const auto* list = s.get_if<ListState>()) return list->get(position);
  if (const auto* list = s.get_if<MovableListState>()) return list->get(position);
  return std::nullopt;
}

// Mirrors `list_get`, including the second lazy test after the read.
std::expected<std::size_t, ZorlError> ContainerWrapper::list_len(ContainerIdx idx, PeerID peer) {
  if (is_lazy()) {
    auto value = try_get_value(idx, peer);
    if (!value) return std::unexpected(std::move(value.error()));
    if (is_lazy()) {
      const auto* list = value->get_if<zorl_common::ZorlListValue>();
      return list == nullptr ? 0 : list->size();
    }
  }
  State& s = get_state_mut();
  if (const auto* list = s.get_if<ListState>()) return list->len();
  if (const auto* list = s.get_if<MovableListState>()) return list->len();
  return 0;
}

namespace {
enum class TextUnit { Utf8, Unicode, Utf16 };
}

// The shared body of the three text length readers. A lazy text answers from its decoded value:
// the scalar and UTF-16 lengths were counted when it was decoded, and the UTF-8 length is the
// string's size in bytes. A decoded state answers through its own counters.
static std::expected<std::optional<std::size_t>, ZorlError> text_len(ContainerWrapper& wrapper,
                                                                     ContainerIdx idx,
                                                                     TextUnit unit) {
  if (wrapper.is_lazy()) {
    if (auto decoded = wrapper.decode_value(idx, 0); !decoded) {
      return std::unexpected(decoded.error());
    }
  }
  if (const LazyContainerData* data = wrapper.lazy()) {
    const auto* text = std::get_if<LazyDecodedValue::Text>(&data->value->v);
    if (text == nullptr) return std::nullopt;
    switch (unit) {
      case TextUnit::Utf8: {
        const auto* s = text->value.get_if<zorl_common::ZorlStringValue>();
        if (s == nullptr) zorl_common::die("decoded text value should be a string");
        return s->get().size();
      }
      case TextUnit::Unicode:
        return text->unicode_len;
      case TextUnit::Utf16:
        return text->utf16_len;
    }
  }
  const auto* text = wrapper.get_state_mut().get_if<RichtextState>();
  if (text == nullptr) zorl_common::die(kUnreachable);
  switch (unit) {
    case TextUnit::Utf8:
      return text->len_utf8();
    case TextUnit::Unicode:
      return text->len_unicode();
    case TextUnit::Utf16:
      return text->len_utf16();
  }
  return std::nullopt;
}

std::expected<std::optional<std::size_t>, ZorlError> ContainerWrapper::text_utf8_len(
    ContainerIdx idx) {
  return text_len(*this, idx, TextUnit::Utf8);
}
std::expected<std::optional<std::size_t>, ZorlError> ContainerWrapper::text_unicode_len(
    ContainerIdx idx) {
  return text_len(*this, idx, TextUnit::Unicode);
}
std::expected<std::optional<std::size_t>, ZorlError> ContainerWrapper::text_utf16_len(
    ContainerIdx idx) {
  return text_len(*this, idx, TextUnit::Utf16);
}

// Does not decode. None means that the value is unknown, not that it is empty, so a caller must
// not take it as cleared.
std::optional<ZorlValue> ContainerWrapper::current_value_if_known() const {
  if (const State* s = state()) return s->get_value();
  const LazyContainerData* data = lazy();
  if (!data->value) return std::nullopt;
  if (const auto* map = std::get_if<LazyDecodedValue::Map>(&data->value->v)) {
    return map->whole ? *map->whole : whole_map(*map);
  }
  if (const auto* text = std::get_if<LazyDecodedValue::Text>(&data->value->v)) return text->value;
  return std::get<LazyDecodedValue::Plain>(data->value->v).value;
}

// The returned view starts at the first byte after the last item; callers subtract its size from
// the input's to learn how long the value part was.
std::expected<std::pair<ZorlValue, ByteView>, ZorlError> decode_list_value(ByteView bytes) {
  constexpr std::string_view kFail = "Decode list value failed";
  compact::Reader reader(bytes);
  auto count = reader.read_usize();
  if (!count) return decode_error(kFail);
  // Each value takes at least one byte, so a count past the bytes left cannot be honest.
  if (*count > reader.remaining_size()) return decode_error(kFail);
  zorl_common::ZorlList items;
  // Bounded by the check above, so a tiny blob cannot ask for a huge reservation.
  items.reserve(*count);
  for (std::size_t i = 0; i < *count; ++i) {
    auto value = ZorlValue::deserialize(reader);
    if (!value) return decode_error(kFail);
    items.push_back(std::move(*value));
  }
  return std::pair{ZorlValue(std::move(items)), reader.remaining()};
}

void encode_peer_table(std::vector<std::uint8_t>& out, std::span<const PeerID> peers) {
  leb128::write_unsigned(out, peers.size());
  for (const PeerID peer : peers) {
    // Lowest byte first, by shifting, so the output does not depend on the machine's byte order:
    // peer 513 is written as 1, 2 and six zeros.
    for (int b = 0; b < 8; ++b) out.push_back(static_cast<std::uint8_t>(peer >> (8 * b)));
  }
}

// Works on a copy of the cursor and stores it back at the end, so after an error the caller's
// cursor still points at the table's start.
std::expected<std::vector<PeerID>, ZorlError> decode_peer_table(ByteView& cursor,
                                                                std::string_view ctx) {
  ByteView in = cursor;
  auto count = leb128::read_u64(in);
  if (!count) return decode_error(fmt::format("{}: invalid peer table length", ctx));
  // At 2^61 peers the byte length `*count * 8` would reach 2^64 and wrap to 0, which is why larger
  // counts are refused before that product is used.
  if (*count >= (std::uint64_t{1} << 61)) {
    return decode_error(fmt::format("{}: peer table byte length overflow", ctx));
  }
  // Dividing the size avoids a multiplication; with 20 bytes left, 2 peers fit and a count of 3 is
  // refused. It also bounds the reservation and the indexing below.
  if (in.size() / 8 < *count) return decode_error(fmt::format("{}: truncated peer table", ctx));
  std::vector<PeerID> peers;
  peers.reserve(*count);
  for (std::uint64_t i = 0; i < *count; ++i) {
    PeerID peer = 0;
    for (int b = 0; b < 8; ++b) peer |= static_cast<PeerID>(in[i * 8 + b]) << (8 * b);
    peers.push_back(peer);
  }
  cursor = in.subspan(*count * 8);
  return peers;
}

// Unlike `decode_peer_table`, this moves the cursor on failure too, so the caller must not expect
// to retry from the same place.
std::expected<std::uint64_t, ZorlError> read_state_leb_u64(ByteView& cursor) {
  auto value = leb128::read_u64(cursor);
  if (value) return *value;
  // The reader leaves the cursor in place on failure; move past what it examined.
  if (value.error() == leb128::Leb128Error::Overflow) {
    // Ten bytes is the longest LEB128 form of a 64-bit value; the minimum keeps the step inside
    // the input.
    cursor = cursor.subspan(std::min<std::size_t>(cursor.size(), 10));
  } else {
    // The input ended in the middle of a number, so everything left has been examined.
    cursor = cursor.subspan(cursor.size());
  }
  return decode_error("Decode map state failed: invalid integer");
}

// Adds the stored difference back to the counter. Counter 5 with delta -2 gives 3; delta -6 would
// give -1 and is refused, as is 2147483647 with delta 1, which leaves the 32-bit range. The result
// therefore lies between 0 and 2147483647.
std::expected<std::uint32_t, ZorlError> decode_lamport_from_delta(std::int32_t counter,
                                                                  std::int32_t delta,
                                                                  std::string_view ctx) {
  if (counter < 0) return decode_error(fmt::format("{}: negative counter", ctx));
  std::int32_t lamport = 0;
  // The builtin reports overflow instead of performing a signed addition that would be undefined
  // behavior.
  if (__builtin_add_overflow(counter, delta, &lamport)) {
    return decode_error(fmt::format("{}: lamport overflow", ctx));
  }
  if (lamport < 0) return decode_error(fmt::format("{}: negative lamport", ctx));
  return static_cast<std::uint32_t>(lamport);
}

}  // namespace zorl_internal::state::container_wrapper
