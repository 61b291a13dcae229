/*
 * Implements ZorlValue and its list, map and string handles, which share reference-counted records
 * and copy them only when a shared one is about to be changed. Values may nest very deeply, so
 * destruction, comparison, hashing, writing and debug printing keep their pending work in a vector
 * instead of recursing. Hashing and writing share walk_pre_order and differ only in what they emit
 * per value and key. Reading does recurse, and is bounded by kMaxValueDepth. Equality and hash
 * must agree on what counts as the same value, and the writer must agree with read_value on the
 * variant numbers.
 */
#include "zorl-common/value.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "zorl-common/die.hpp"

namespace zorl_common {

using compact::CompactError;
using debug_format::DebugSeq;
using debug_format::DebugTuple;

namespace {

// Sole ownership is proved by a strong count of 1; the fence orders our later writes after
// every release made by the references that went away.
template <typename T>
T& make_unique_record(std::shared_ptr<T>& p) {
  if (p.use_count() == 1) {
    std::atomic_thread_fence(std::memory_order_acquire);
  } else {
    // Copies one level only: the elements are handles, so nested records stay shared until they
    // are changed themselves. A reference returned from here should not be kept across a later
    // copy of the handle, as writes through it would show in both.
    p = std::make_shared<T>(*p);
  }
  return *p;
}

template <typename T>
T take_record(std::shared_ptr<T>& p) {
  // A sole owner gives its content away and a shared record is copied, so other holders are not
  // disturbed. The reset leaves the handle without a record, and its accessors must not be used
  // until it is assigned again.
  T out = p.use_count() == 1 ? std::move(*p) : *p;
  p.reset();
  return out;
}

// Map entries sorted by key in byte order: the order of the hash and of the written form.
std::vector<const ZorlMap::value_type*> sorted_entries(const ZorlMap& map) {
  // The pointers refer into `map`, which has to stay alive and unchanged while the result is in
  // use. Sorting pointers avoids copying keys and values.
  std::vector<const ZorlMap::value_type*> entries;
  entries.reserve(map.size());
  for (const auto& entry : map) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  return entries;
}

// Translates the order of the Kind enumerators into the numbers of the written form, which differ:
// binary data is written as 8, after containers. The table has to stay in step with both the enum
// and the cases in read_value, or values would be written under a number that reads back as
// another kind.
std::uint8_t compact_number(ZorlValue::Kind kind) {
  constexpr std::uint8_t kNumbers[] = {0, 1, 2, 3, 8, 4, 5, 6, 7};
  return kNumbers[static_cast<std::size_t>(kind)];
}

// Declared ahead because lists and maps read their elements through read_value, which in turn
// calls them.
std::expected<ZorlValue, CompactError> read_value(compact::Reader& in, std::size_t depth);

std::expected<ZorlValue, CompactError> read_list(compact::Reader& in, std::size_t depth) {
  auto count = in.read_u64();
  if (!count) return std::unexpected(count.error());
  ZorlList items;
  // Every element takes at least one byte, so the bytes left bound any honest count.
  items.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*count, in.remaining_size())));
  // The loop trusts the declared count, but an input that is too short fails at the first missing
  // element. A count of 2^63-1 over one remaining byte therefore ends on the second pass.
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto item = read_value(in, depth + 1);
    if (!item) return std::unexpected(item.error());
    items.push_back(std::move(*item));
  }
  return ZorlValue(std::move(items));
}

std::expected<ZorlValue, CompactError> read_map(compact::Reader& in, std::size_t depth) {
  auto count = in.read_u64();
  if (!count) return std::unexpected(count.error());
  ZorlMap map;
  // An entry takes at least two bytes, one for the key's length and one for the value's number,
  // hence half of the remaining bytes.
  map.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*count, in.remaining_size() / 2)));
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto key = in.read_str();
    if (!key) return std::unexpected(key.error());
    auto value = read_value(in, depth + 1);
    if (!value) return std::unexpected(value.error());
    // A repeated key replaces the earlier value, so the map can end up with fewer entries than
    // declared.
    map.insert_or_assign(std::string(*key), std::move(*value));
  }
  return ZorlValue(std::move(map));
}

std::expected<ZorlValue, CompactError> read_value(compact::Reader& in, std::size_t depth) {
  // The outermost value is read at depth 0 and elements one deeper than their container. The limit
  // keeps the recursion, and so the stack, bounded whatever the input declares.
  if (depth > kMaxValueDepth) return std::unexpected(CompactError::TooDeep);
  auto number = in.read_u32();
  if (!number) return std::unexpected(number.error());
  switch (*number) {
    case 0:
      return ZorlValue();
    case 1: {
      auto v = in.read_bool();
      if (!v) return std::unexpected(v.error());
      return ZorlValue(*v);
    }
    case 2: {
      auto v = in.read_f64();
      if (!v) return std::unexpected(v.error());
      return ZorlValue(*v);
    }
    case 3: {
      auto v = in.read_i64();
      if (!v) return std::unexpected(v.error());
      return ZorlValue(*v);
    }
    case 4: {
      auto v = in.read_str();
      if (!v) return std::unexpected(v.error());
      return ZorlValue(std::string(*v));
    }
    case 5:
      return read_list(in, depth);
    case 6:
      return read_map(in, depth);
    case 7: {
      auto v = ContainerID::decode_compact(in);
      if (!v) return std::unexpected(v.error());
      return ZorlValue(std::move(*v));
    }
    case 8: {
      auto v = in.read_bytes();
      if (!v) return std::unexpected(v.error());
      return ZorlValue(std::vector<std::uint8_t>(v->begin(), v->end()));
    }
    default:
      return std::unexpected(CompactError::UnknownVariant);
  }
}

// NaN equals NaN here, unlike in plain C++ comparison, so a value holding one is equal to its own
// copy. hash_shallow folds NaNs and zeros together to match.
bool double_eq(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

std::string& ZorlStringValue::make_mut() { return make_unique_record(p_); }
std::string ZorlStringValue::unwrap() && { return take_record(p_); }

// An empty list still gets a record, so size() and the other accessors can dereference the pointer
// without a check.
ZorlListValue::ZorlListValue() : p_(std::make_shared<ZorlList>()) {}
ZorlListValue::ZorlListValue(ZorlList items) : p_(std::make_shared<ZorlList>(std::move(items))) {}
std::size_t ZorlListValue::size() const { return p_->size(); }
ZorlList& ZorlListValue::make_mut() { return make_unique_record(p_); }
ZorlList ZorlListValue::unwrap() && { return take_record(p_); }

ZorlMapValue::ZorlMapValue() : p_(std::make_shared<ZorlMap>()) {}
ZorlMapValue::ZorlMapValue(ZorlMap entries) : p_(std::make_shared<ZorlMap>(std::move(entries))) {}
std::size_t ZorlMapValue::size() const { return p_->size(); }
ZorlMap& ZorlMapValue::make_mut() { return make_unique_record(p_); }

ZorlValue::ZorlValue(const ZorlValue&) = default;
// A moved-from list or map keeps its kind but has lost its record. The destructor relies on this:
// such a shell has a use count of 0, not 1, and is passed over.
ZorlValue::ZorlValue(ZorlValue&&) noexcept = default;
ZorlValue& ZorlValue::operator=(const ZorlValue&) = default;
ZorlValue& ZorlValue::operator=(ZorlValue&&) noexcept = default;
ZorlValue::~ZorlValue() {
  // Whether `value` holds the last reference to a list or map record, whose drop would
  // otherwise drop every value below it by one destructor call per level.
  const auto sole_record = [](const ZorlValue& value) {
    if (const auto* list = std::get_if<ZorlListValue>(&value.v_)) return list->p_.use_count() == 1;
    if (const auto* map = std::get_if<ZorlMapValue>(&value.v_)) return map->p_.use_count() == 1;
    return false;
  };
  // Scalars, records shared with another value and moved-from shells need no special care, and
  // return before a vector is set up.
  if (!sole_record(*this)) return;
  std::vector<ZorlValue> pending;
  // Moves the records below `value` that die with it onto `pending`, so its own record is
  // dropped flat and theirs by this loop.
  const auto take_nested = [&](ZorlValue& value) {
    // As in make_unique_record: our moves follow every release by the references gone before.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (auto* list = std::get_if<ZorlListValue>(&value.v_)) {
      // Elements that stay behind are scalars, records someone else still holds, or shells just
      // moved from. Dropping the record afterwards therefore runs no deeper destructors.
      for (ZorlValue& item : *list->p_) {
        if (sole_record(item)) pending.push_back(std::move(item));
      }
    } else if (auto* map = std::get_if<ZorlMapValue>(&value.v_)) {
      for (auto& [key, item] : *map->p_) {
        if (sole_record(item)) pending.push_back(std::move(item));
      }
    }
  };
  take_nested(*this);
  while (!pending.empty()) {
    // The value is moved out before the pop because take_nested may grow `pending`, which would
    // invalidate a reference into it.
    ZorlValue value = std::move(pending.back());
    pending.pop_back();
    take_nested(value);
    // Drops the record here, now that nothing below depends on it alone. Left in place, it would
    // look like a sole record to the destructor of `value`, which would scan its elements a second
    // time.
    value.v_ = std::monostate();
  }
}

ZorlValue::ZorlValue(ZorlList v) : v_(ZorlListValue(std::move(v))) {}
ZorlValue::ZorlValue(ZorlMap v) : v_(ZorlMapValue(std::move(v))) {}

ZorlValue ContainerType::default_value() const {
  switch (kind()) {
    case Kind::Text:
      return ZorlValue(std::string());
    case Kind::Map:
      return ZorlValue(ZorlMap());
    case Kind::List:
    case Kind::MovableList:
    case Kind::Tree:
      return ZorlValue(ZorlList());
    case Kind::Counter:
      return ZorlValue(0.0);
    case Kind::Unknown:
      return ZorlValue();
  }
  return ZorlValue();
}

namespace {

// Lets hashing and writing handle a scalar directly, without setting up the walk's stack.
bool is_nested(const ZorlValue& v) {
  return v.kind() == ZorlValue::Kind::List || v.kind() == ZorlValue::Kind::Map;
}

// Compares everything but the elements of lists and maps; pairs of elements still to compare
// go onto `pending`.
bool shallow_equal(const ZorlValue& a, const ZorlValue& b,
                   std::vector<std::pair<const ZorlValue*, const ZorlValue*>>& pending) {
  // Besides deciding mismatched kinds, this makes the unchecked get_if dereferences below valid
  // for `b` as well as for `a`.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ZorlValue::Kind::Null:
      return true;
    case ZorlValue::Kind::Bool:
      return *a.get_if<bool>() == *b.get_if<bool>();
    case ZorlValue::Kind::Double:
      return double_eq(*a.get_if<double>(), *b.get_if<double>());
    case ZorlValue::Kind::I64:
      return *a.get_if<std::int64_t>() == *b.get_if<std::int64_t>();
    case ZorlValue::Kind::Binary: {
      const auto& x = *a.get_if<ZorlBinaryValue>();
      const auto& y = *b.get_if<ZorlBinaryValue>();
      return x.ptr_eq(y) || x.get() == y.get();
    }
    case ZorlValue::Kind::String: {
      const auto& x = *a.get_if<ZorlStringValue>();
      const auto& y = *b.get_if<ZorlStringValue>();
      return x.ptr_eq(y) || x.get() == y.get();
    }
    case ZorlValue::Kind::List: {
      const auto& x = *a.get_if<ZorlListValue>();
      const auto& y = *b.get_if<ZorlListValue>();
      // One shared record means equal content, so the whole subtree is skipped. This holds only
      // because NaN counts as equal to itself in double_eq.
      if (x.ptr_eq(y)) return true;
      if (x.size() != y.size()) return false;
      // A true result for a list or map is provisional: it says that the sizes agree, and the
      // queued pairs decide the rest.
      for (std::size_t i = 0; i < x.size(); ++i) pending.emplace_back(&x.get()[i], &y.get()[i]);
      return true;
    }
    case ZorlValue::Kind::Map: {
      const auto& x = *a.get_if<ZorlMapValue>();
      const auto& y = *b.get_if<ZorlMapValue>();
      if (x.ptr_eq(y)) return true;
      if (x.size() != y.size()) return false;
      for (const auto& [key, value] : x.get()) {
        // Keys are unique and the sizes are equal, so finding each key of `x` in `y` proves that
        // the key sets match; no search the other way is needed.
        auto it = y.get().find(key);
        if (it == y.get().end()) return false;
        pending.emplace_back(&value, &it->second);
      }
      return true;
    }
    case ZorlValue::Kind::Container:
      return *a.get_if<ContainerID>() == *b.get_if<ContainerID>();
  }
  return false;
}

// A value's hash input, elements of lists and maps excepted.
void hash_shallow(FxHasher& h, const ZorlValue& v) {
  h.write_usize(static_cast<std::size_t>(v.kind()));
  switch (v.kind()) {
    case ZorlValue::Kind::Null:
      return;
    case ZorlValue::Kind::Bool:
      h.write_u8(*v.get_if<bool>() ? 1 : 0);
      return;
    case ZorlValue::Kind::Double: {
      double d = *v.get_if<double>();
      // Equal values must hash alike, so every NaN is reduced to one bit pattern and -0.0 to the
      // bits of 0.0 before hashing.
      std::uint64_t bits = std::isnan(d) ? 0x7ff8000000000000ull
                           : d == 0.0    ? 0
                                         : std::bit_cast<std::uint64_t>(d);
      h.write_u64(bits);
      return;
    }
    case ZorlValue::Kind::I64:
      h.write_i64(*v.get_if<std::int64_t>());
      return;
    case ZorlValue::Kind::Binary: {
      const auto& bytes = v.get_if<ZorlBinaryValue>()->get();
      h.write_usize(bytes.size());
      h.write_bytes(bytes);
      return;
    }
    case ZorlValue::Kind::String:
      h.write_str(v.get_if<ZorlStringValue>()->get());
      return;
    case ZorlValue::Kind::List:
      // Only the size goes in here. The elements follow as separate visits of the walk, so that
      // [[1], 2] and [[1, 2]] feed the hasher different sequences.
      h.write_usize(v.get_if<ZorlListValue>()->size());
      return;
    case ZorlValue::Kind::Map:
      h.write_usize(v.get_if<ZorlMapValue>()->size());
      return;
    case ZorlValue::Kind::Container:
      fx_hash_append(h, *v.get_if<ContainerID>());
      return;
  }
}

// A value's written form, elements of lists and maps excepted.
void serialize_shallow(compact::Buffer& out, const ZorlValue& v) {
  compact::write_u32(out, compact_number(v.kind()));
  switch (v.kind()) {
    case ZorlValue::Kind::Null:
      return;
    case ZorlValue::Kind::Bool:
      compact::write_bool(out, *v.get_if<bool>());
      return;
    case ZorlValue::Kind::Double:
      compact::write_f64(out, *v.get_if<double>());
      return;
    case ZorlValue::Kind::I64:
      compact::write_i64(out, *v.get_if<std::int64_t>());
      return;
    case ZorlValue::Kind::String:
      compact::write_str(out, v.get_if<ZorlStringValue>()->get());
      return;
    case ZorlValue::Kind::List:
      // Writes just the count; the walk then emits exactly that many elements, which is what
      // read_list expects to find.
      compact::write_usize(out, v.get_if<ZorlListValue>()->size());
      return;
    case ZorlValue::Kind::Map:
      compact::write_usize(out, v.get_if<ZorlMapValue>()->size());
      return;
    case ZorlValue::Kind::Container:
      v.get_if<ContainerID>()->encode_compact(out);
      return;
    case ZorlValue::Kind::Binary:
      compact::write_bytes(out, v.get_if<ZorlBinaryValue>()->span());
      return;
  }
}

// Walks `v` in pre-order without recursion (a deep tree's value nests one level per node):
// `visit` gets every value, `key` every map key just before its value, entries in key order.
template <typename Visit, typename Key>
void walk_pre_order(const ZorlValue& v, Visit&& visit, Key&& key) {
  // Exactly one of the two pointers is set in a step, depending on whether a value or a map key is
  // due next.
  struct Step {
    const ZorlValue* value;
    const std::string* key;  // set: write this key only
  };
  std::vector<Step> pending{{&v, nullptr}};
  while (!pending.empty()) {
    // Taken by copy, because the pushes below may reallocate the vector.
    const Step step = pending.back();
    pending.pop_back();
    if (step.key != nullptr) {
      key(*step.key);
      continue;
    }
    const ZorlValue& value = *step.value;
    visit(value);
    if (const auto* list = value.get_if<ZorlListValue>()) {
      const ZorlList& items = list->get();
      // Pushed from last to first, since the stack returns the latest entry first and the elements
      // must come out in list order.
      for (auto it = items.rbegin(); it != items.rend(); ++it) pending.push_back({&*it, nullptr});
    } else if (const auto* map = value.get_if<ZorlMapValue>()) {
      const auto entries = sorted_entries(map->get());
      for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        // The value goes below its key so that the key is popped first. For {"a": 1, "b": 2} the
        // pushes are 2, "b", 1, "a", and the walk emits "a", 1, "b", 2.
        pending.push_back({&(*it)->second, nullptr});
        pending.push_back({nullptr, &(*it)->first});
      }
    }
  }
}

}  // namespace

bool operator==(const ZorlValue& a, const ZorlValue& b) {
  std::vector<std::pair<const ZorlValue*, const ZorlValue*>> pending;
  // Settles scalars, and containers whose kinds or sizes differ, before the loop starts. The order
  // in which pairs are popped later has no effect on the answer, only on how soon a difference is
  // found.
  if (!shallow_equal(a, b, pending)) return false;
  // Elements are compared with an explicit stack: values may nest as deep as a tree.
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (!shallow_equal(*x, *y, pending)) return false;
  }
  return true;
}

void fx_hash_append(FxHasher& h, const ZorlValue& v) {
  if (!is_nested(v)) {
    hash_shallow(h, v);
    return;
  }
  walk_pre_order(
      v, [&](const ZorlValue& value) { hash_shallow(h, value); },
      [&](const std::string& key) { h.write_str(key); });
}

// Appends to `out` and has no depth limit, whereas deserialize has one. A value nested deeper than
// kMaxValueDepth can thus be written but is refused as TooDeep when read back.
void ZorlValue::serialize(compact::Buffer& out) const {
  if (!is_nested(*this)) {
    serialize_shallow(out, *this);
    return;
  }
  walk_pre_order(
      *this, [&](const ZorlValue& value) { serialize_shallow(out, value); },
      [&](const std::string& key) { compact::write_str(out, key); });
}

// Consumes one value and leaves the rest of the input in the reader, so values can be read one
// after another.
std::expected<ZorlValue, CompactError> ZorlValue::deserialize(compact::Reader& in) {
  return read_value(in, 0);
}

namespace {

// The debug form of a value that is neither a list nor a map.
void debug_scalar(std::string& out, const ZorlValue& v, bool alternate) {
  switch (v.kind()) {
    case ZorlValue::Kind::Null:
      out += "Null";
      return;
    case ZorlValue::Kind::Bool:
      DebugTuple(out, "Bool", alternate).field(*v.get_if<bool>()).finish();
      return;
    case ZorlValue::Kind::Double:
      DebugTuple(out, "Double", alternate).field(*v.get_if<double>()).finish();
      return;
    case ZorlValue::Kind::I64:
      DebugTuple(out, "I64", alternate).field(*v.get_if<std::int64_t>()).finish();
      return;
    case ZorlValue::Kind::Binary: {
      std::string inner;
      DebugSeq bytes(inner, alternate, '[', ']');
      // Bytes are printed as a list of numbers inside two wrappers, so {1, 2} becomes
      // Binary(ZorlBinaryValue([1, 2])).
      for (std::uint8_t b : v.get_if<ZorlBinaryValue>()->get()) bytes.entry(b);
      bytes.finish();
      std::string wrapped;
      DebugTuple(wrapped, "ZorlBinaryValue", alternate).field_text(inner).finish();
      DebugTuple(out, "Binary", alternate).field_text(wrapped).finish();
      return;
    }
    case ZorlValue::Kind::String: {
      std::string wrapped;
      DebugTuple(wrapped, "ZorlStringValue", alternate)
          .field(v.get_if<ZorlStringValue>()->get())
          .finish();
      DebugTuple(out, "String", alternate).field_text(wrapped).finish();
      return;
    }
    case ZorlValue::Kind::List:
    case ZorlValue::Kind::Map:
      // fmt_debug tests for lists and maps before it calls here, so reaching this line means a
      // caller broke that rule.
      die("a nested value in the scalar debug form");
    case ZorlValue::Kind::Container:
      DebugTuple(out, "Container", alternate).field(*v.get_if<ContainerID>()).finish();
      return;
  }
}

}  // namespace

// Lists and maps are written with an explicit stack, as the nested DebugTuple and DebugSeq
// forms would write them (pretty: each level indented four more spaces), in time linear in the
// output: a deep tree's value nests one level per node.
void fmt_debug(std::string& out, const ZorlValue& v, bool alternate) {
  // Does nothing in the one-line form, which lets both layouts share the code below.
  const auto newline = [&](std::size_t level) {
    if (!alternate) return;
    out += '\n';
    out.append(4 * level, ' ');
  };
  struct Frame {
    const ZorlValue* value;
    std::vector<const ZorlMap::value_type*> entries;  // a map's, in key order
    // `next` is the index of the element to print next, and `depth` is the indent level of the
    // opening word, not the nesting level: a nested container is three indent levels deeper than
    // its parent, one for each wrapper and one for the brackets.
    std::size_t next = 0;
    std::size_t depth = 0;
    // Set while an element is being printed. Its trailing comma in the pretty form can only be
    // added once control returns to this frame, after everything nested in the element is done.
    bool child_open = false;
  };
  std::vector<Frame> stack;
  // Writes a scalar whole, or the opening of a list or map and a frame for its elements.
  const auto open = [&](const ZorlValue& value, std::size_t depth) {
    const auto* list = value.get_if<ZorlListValue>();
    const auto* map = value.get_if<ZorlMapValue>();
    if (list == nullptr && map == nullptr) {
      std::string text;
      debug_scalar(text, value, alternate);
      for (char c : text) {
        out += c;
        // The scalar is rendered as if it stood at the left margin, and each of its line breaks is
        // then shifted to the current depth. For I64(-1) at depth 3, the -1 moves from 4 to 16
        // spaces.
        if (c == '\n') out.append(4 * depth, ' ');
      }
      return;
    }
    out += list != nullptr ? "List(" : "Map(";
    newline(depth + 1);
    out += list != nullptr ? "ZorlListValue(" : "ZorlMapValue(";
    newline(depth + 2);
    out += list != nullptr ? '[' : '{';
    Frame frame{&value, {}, 0, depth, false};
    if (map != nullptr) frame.entries = sorted_entries(map->get());
    stack.push_back(std::move(frame));
  };
  open(v, 0);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const auto* list = frame.value->get_if<ZorlListValue>();
    const std::size_t count = list != nullptr ? list->size() : frame.entries.size();
    if (frame.child_open) {
      if (alternate) out += ',';
      frame.child_open = false;
    }
    if (frame.next < count) {
      if (!alternate && frame.next > 0) out += ", ";
      newline(frame.depth + 3);
      const ZorlValue* child = nullptr;
      if (list != nullptr) {
        child = &list->get()[frame.next];
      } else {
        const auto* entry = frame.entries[frame.next];
        out += debug_format::quote(entry->first);
        out += ": ";
        child = &entry->second;
      }
      // The index and the flag are updated before open() is called, since a push there may move
      // the frames in memory and leave `frame` dangling.
      ++frame.next;
      frame.child_open = true;
      open(*child, frame.depth + 3);  // may push a frame: `frame` is not used after it
      continue;
    }
    const std::size_t depth = frame.depth;
    // An empty list or map skips the line break, so its brackets close directly as [] or {} in the
    // pretty form too.
    if (count > 0) newline(depth + 2);
    out += list != nullptr ? ']' : '}';
    if (alternate) {
      // Closes the brackets and then both wrappers, each one indent level further out. The last
      // parenthesis gets no comma here: if there is a parent, it adds one through child_open.
      out += ',';
      newline(depth + 1);
      out += "),";
      newline(depth);
      out += ')';
    } else {
      out += "))";
    }
    stack.pop_back();
  }
}

// The display form is the one-line debug form, so a change to that text shows up in both.
void fmt_display(std::string& out, const ZorlValue& v) { fmt_debug(out, v, false); }

}  // namespace zorl_common
