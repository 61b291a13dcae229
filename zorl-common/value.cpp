#include "zorl-common/value.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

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
    p = std::make_shared<T>(*p);
  }
  return *p;
}

template <typename T>
T take_record(std::shared_ptr<T>& p) {
  T out = p.use_count() == 1 ? std::move(*p) : *p;
  p.reset();
  return out;
}

// Map entries sorted by key in byte order: the order of the hash and of the written form.
std::vector<const ZorlMap::value_type*> sorted_entries(const ZorlMap& map) {
  std::vector<const ZorlMap::value_type*> entries;
  entries.reserve(map.size());
  for (const auto& entry : map) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  return entries;
}

std::uint8_t compact_number(ZorlValue::Kind kind) {
  constexpr std::uint8_t kNumbers[] = {0, 1, 2, 3, 8, 4, 5, 6, 7};
  return kNumbers[static_cast<std::size_t>(kind)];
}

std::expected<ZorlValue, CompactError> read_value(compact::Reader& in, std::size_t depth);

std::expected<ZorlValue, CompactError> read_list(compact::Reader& in, std::size_t depth) {
  auto count = in.read_u64();
  if (!count) return std::unexpected(count.error());
  ZorlList items;
  // Every element takes at least one byte, so the bytes left bound any honest count.
  items.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*count, in.remaining_size())));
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
  map.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*count, in.remaining_size() / 2)));
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto key = in.read_str();
    if (!key) return std::unexpected(key.error());
    auto value = read_value(in, depth + 1);
    if (!value) return std::unexpected(value.error());
    map.insert_or_assign(std::string(*key), std::move(*value));
  }
  return ZorlValue(std::move(map));
}

std::expected<ZorlValue, CompactError> read_value(compact::Reader& in, std::size_t depth) {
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

bool double_eq(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

std::string& ZorlStringValue::make_mut() { return make_unique_record(p_); }
std::string ZorlStringValue::unwrap() && { return take_record(p_); }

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
  if (!sole_record(*this)) return;
  std::vector<ZorlValue> pending;
  // Moves the records below `value` that die with it onto `pending`, so its own record is
  // dropped flat and theirs by this loop.
  const auto take_nested = [&](ZorlValue& value) {
    // As in make_unique_record: our moves follow every release by the references gone before.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (auto* list = std::get_if<ZorlListValue>(&value.v_)) {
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
    ZorlValue value = std::move(pending.back());
    pending.pop_back();
    take_nested(value);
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

bool operator==(const ZorlValue& a, const ZorlValue& b) {
  if (a.v_.index() != b.v_.index()) return false;
  switch (a.kind()) {
    case ZorlValue::Kind::Null:
      return true;
    case ZorlValue::Kind::Bool:
      return std::get<bool>(a.v_) == std::get<bool>(b.v_);
    case ZorlValue::Kind::Double:
      return double_eq(std::get<double>(a.v_), std::get<double>(b.v_));
    case ZorlValue::Kind::I64:
      return std::get<std::int64_t>(a.v_) == std::get<std::int64_t>(b.v_);
    case ZorlValue::Kind::Binary: {
      const auto& x = std::get<ZorlBinaryValue>(a.v_);
      const auto& y = std::get<ZorlBinaryValue>(b.v_);
      return x.ptr_eq(y) || x.get() == y.get();
    }
    case ZorlValue::Kind::String: {
      const auto& x = std::get<ZorlStringValue>(a.v_);
      const auto& y = std::get<ZorlStringValue>(b.v_);
      return x.ptr_eq(y) || x.get() == y.get();
    }
    case ZorlValue::Kind::List: {
      const auto& x = std::get<ZorlListValue>(a.v_);
      const auto& y = std::get<ZorlListValue>(b.v_);
      return x.ptr_eq(y) || x.get() == y.get();
    }
    case ZorlValue::Kind::Map: {
      const auto& x = std::get<ZorlMapValue>(a.v_);
      const auto& y = std::get<ZorlMapValue>(b.v_);
      if (x.ptr_eq(y)) return true;
      if (x.size() != y.size()) return false;
      for (const auto& [key, value] : x.get()) {
        auto it = y.get().find(key);
        if (it == y.get().end() || !(it->second == value)) return false;
      }
      return true;
    }
    case ZorlValue::Kind::Container:
      return std::get<ContainerID>(a.v_) == std::get<ContainerID>(b.v_);
  }
  return false;
}

void fx_hash_append(FxHasher& h, const ZorlValue& v) {
  h.write_usize(static_cast<std::size_t>(v.kind()));
  switch (v.kind()) {
    case ZorlValue::Kind::Null:
      return;
    case ZorlValue::Kind::Bool:
      h.write_u8(*v.get_if<bool>() ? 1 : 0);
      return;
    case ZorlValue::Kind::Double: {
      double d = *v.get_if<double>();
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
    case ZorlValue::Kind::List: {
      const auto& items = v.get_if<ZorlListValue>()->get();
      h.write_usize(items.size());
      for (const auto& item : items) fx_hash_append(h, item);
      return;
    }
    case ZorlValue::Kind::Map: {
      const auto& map = v.get_if<ZorlMapValue>()->get();
      h.write_usize(map.size());
      for (const auto* entry : sorted_entries(map)) {
        h.write_str(entry->first);
        fx_hash_append(h, entry->second);
      }
      return;
    }
    case ZorlValue::Kind::Container:
      fx_hash_append(h, *v.get_if<ContainerID>());
      return;
  }
}

void ZorlValue::serialize(compact::Buffer& out) const {
  compact::write_u32(out, compact_number(kind()));
  switch (kind()) {
    case Kind::Null:
      return;
    case Kind::Bool:
      compact::write_bool(out, std::get<bool>(v_));
      return;
    case Kind::Double:
      compact::write_f64(out, std::get<double>(v_));
      return;
    case Kind::I64:
      compact::write_i64(out, std::get<std::int64_t>(v_));
      return;
    case Kind::String:
      compact::write_str(out, std::get<ZorlStringValue>(v_).get());
      return;
    case Kind::List: {
      const auto& items = std::get<ZorlListValue>(v_).get();
      compact::write_usize(out, items.size());
      for (const auto& item : items) item.serialize(out);
      return;
    }
    case Kind::Map: {
      const auto& map = std::get<ZorlMapValue>(v_).get();
      compact::write_usize(out, map.size());
      for (const auto* entry : sorted_entries(map)) {
        compact::write_str(out, entry->first);
        entry->second.serialize(out);
      }
      return;
    }
    case Kind::Container:
      std::get<ContainerID>(v_).encode_compact(out);
      return;
    case Kind::Binary:
      compact::write_bytes(out, std::get<ZorlBinaryValue>(v_).span());
      return;
  }
}

std::expected<ZorlValue, CompactError> ZorlValue::deserialize(compact::Reader& in) {
  return read_value(in, 0);
}

void fmt_debug(std::string& out, const ZorlValue& v, bool alternate) {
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
    case ZorlValue::Kind::List: {
      std::string wrapped;
      DebugTuple(wrapped, "ZorlListValue", alternate)
          .field(v.get_if<ZorlListValue>()->get())
          .finish();
      DebugTuple(out, "List", alternate).field_text(wrapped).finish();
      return;
    }
    case ZorlValue::Kind::Map: {
      std::string inner;
      DebugSeq entries(inner, alternate, '{', '}');
      for (const auto* entry : sorted_entries(v.get_if<ZorlMapValue>()->get())) {
        entries.entry(entry->first, entry->second);
      }
      entries.finish();
      std::string wrapped;
      DebugTuple(wrapped, "ZorlMapValue", alternate).field_text(inner).finish();
      DebugTuple(out, "Map", alternate).field_text(wrapped).finish();
      return;
    }
    case ZorlValue::Kind::Container:
      DebugTuple(out, "Container", alternate).field(*v.get_if<ContainerID>()).finish();
      return;
  }
}

void fmt_display(std::string& out, const ZorlValue& v) { fmt_debug(out, v, false); }

}  // namespace zorl_common
