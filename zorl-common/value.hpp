#pragma once

// `ZorlValue`: the engine's dynamic value, cheap to copy.
//
// Variants, with their declaration index (fed to the hash, orders the debug form) and their
// compact serial number:
//
//   Null 0/0, Bool 1/1, Double 2/2, I64 3/3, Binary 4/8, String 5/4, List 6/5, Map 7/6,
//   Container 8/7
//
// Binary, String, List and Map hold a shared record; a copy shares it, and shared content is
// never changed in place: `make_mut` changes it only while its wrapper holds the sole
// reference, and copies it first otherwise. Map keys are owned strings (not interned).
//
// Equality: same variant and equal content; 0.0 equals -0.0 and NaN equals NaN, so equality
// is reflexive and values may be hash keys. The hash agrees with it (NaN fed as
// 0x7ff8000000000000, both zeros as 0, map entries in key order).
//
// Compact serial form: the compact serial number as ULEB128, then
//   Null: nothing; Bool: one byte 0 or 1; Double: 8 bytes little-endian; I64: zigzag ULEB128;
//   String: ULEB128 byte length, UTF-8 bytes; List: ULEB128 count, each element;
//   Map: ULEB128 count, then key (as String's payload) and value for each entry, written in
//   ascending byte order of keys; Container: the ContainerID's compact form (container_id.hpp);
//   Binary: ULEB128 length, the bytes.
// Examples: Null 00; true 01 01; I64 -3 03 05; 1.0 02 00 00 00 00 00 00 F0 3F; "ab" 04 02 61 62;
// an empty list 05 00. A reader refuses an unknown variant (above 8), a Bool byte other than
// 0 or 1, text that is not UTF-8, malformed varints, a malformed container id, input that ends
// inside the value, and nesting of lists and maps deeper than 512; a map repeating a key keeps
// the entry read last. Nothing after the value is examined.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "zorl-common/compact.hpp"
#include "zorl-common/container_id.hpp"
#include "zorl-common/debug_format.hpp"
#include "zorl-common/fx_hash.hpp"

namespace zorl_common {

class ZorlValue;

using ZorlMap = FxHashMap<std::string, ZorlValue>;
using ZorlList = std::vector<ZorlValue>;

// The deepest nesting of lists and maps the compact reader accepts.
inline constexpr std::size_t kMaxValueDepth = 512;

// Shared, immutable bytes of a Binary value.
class ZorlBinaryValue {
 public:
  ZorlBinaryValue() : p_(std::make_shared<const std::vector<std::uint8_t>>()) {}
  explicit ZorlBinaryValue(std::vector<std::uint8_t> bytes)
      : p_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))) {}

  const std::vector<std::uint8_t>& get() const { return *p_; }
  std::span<const std::uint8_t> span() const { return *p_; }
  std::size_t size() const { return p_->size(); }
  bool ptr_eq(const ZorlBinaryValue& o) const { return p_ == o.p_; }

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> p_;
};

// A shared owned UTF-8 string of a String value.
class ZorlStringValue {
 public:
  ZorlStringValue() : p_(std::make_shared<std::string>()) {}
  explicit ZorlStringValue(std::string text) : p_(std::make_shared<std::string>(std::move(text))) {}

  const std::string& get() const { return *p_; }
  std::string_view as_str() const { return *p_; }
  bool ptr_eq(const ZorlStringValue& o) const { return p_ == o.p_; }
  // Mutable access: in place when this wrapper holds the only reference, else on a copy.
  std::string& make_mut();
  // The owned text: moved out when unshared, copied otherwise; this wrapper is left empty.
  std::string unwrap() &&;

 private:
  std::shared_ptr<std::string> p_;
};

// A shared vector of values of a List value.
class ZorlListValue {
 public:
  ZorlListValue();
  explicit ZorlListValue(ZorlList items);

  const ZorlList& get() const;
  std::size_t size() const;
  bool ptr_eq(const ZorlListValue& o) const { return p_ == o.p_; }
  ZorlList& make_mut();
  ZorlList unwrap() &&;

 private:
  friend class ZorlValue;  // takes a last reference apart without recursion
  std::shared_ptr<ZorlList> p_;
};

// A shared FxHash map from owned string to value of a Map value.
class ZorlMapValue {
 public:
  ZorlMapValue();
  explicit ZorlMapValue(ZorlMap entries);

  const ZorlMap& get() const;
  std::size_t size() const;
  bool ptr_eq(const ZorlMapValue& o) const { return p_.get() == o.p_.get(); }
  ZorlMap& make_mut();

 private:
  friend class ZorlValue;  // takes a last reference apart without recursion
  std::shared_ptr<ZorlMap> p_;
};

class ZorlValue {
 public:
  // Declaration order; the index of each variant.
  enum class Kind : std::uint8_t { Null, Bool, Double, I64, Binary, String, List, Map, Container };
  using Variant = std::variant<std::monostate, bool, double, std::int64_t, ZorlBinaryValue,
                               ZorlStringValue, ZorlListValue, ZorlMapValue, ContainerID>;

  // Null.
  ZorlValue() = default;
  ZorlValue(std::monostate) {}    // NOLINT: conversions into values
  ZorlValue(bool v) : v_(v) {}    // NOLINT
  ZorlValue(double v) : v_(v) {}  // NOLINT
  template <typename I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) ZorlValue(I v)
      : v_(static_cast<std::int64_t>(v)) {}                                      // NOLINT
  ZorlValue(std::string v) : v_(ZorlStringValue(std::move(v))) {}                // NOLINT
  ZorlValue(std::string_view v) : ZorlValue(std::string(v)) {}                   // NOLINT
  ZorlValue(const char* v) : ZorlValue(std::string(v)) {}                        // NOLINT
  ZorlValue(std::vector<std::uint8_t> v) : v_(ZorlBinaryValue(std::move(v))) {}  // NOLINT
  ZorlValue(ZorlList v);                                                         // NOLINT
  ZorlValue(ZorlMap v);                                                          // NOLINT
  ZorlValue(ZorlBinaryValue v) : v_(std::move(v)) {}                             // NOLINT
  ZorlValue(ZorlStringValue v) : v_(std::move(v)) {}                             // NOLINT
  ZorlValue(ZorlListValue v) : v_(std::move(v)) {}                               // NOLINT
  ZorlValue(ZorlMapValue v) : v_(std::move(v)) {}                                // NOLINT
  ZorlValue(ContainerID v) : v_(std::move(v)) {}                                 // NOLINT

  // Copying, moving and destroying visit every alternative; they are defined once in value.cpp
  // so that each file using values does not instantiate the visits again. Dropping the last
  // reference to nested lists and maps takes them apart with an explicit stack, so a value
  // nested however deep (a deep tree's value) is dropped in constant stack.
  ZorlValue(const ZorlValue&);
  ZorlValue(ZorlValue&&) noexcept;
  ZorlValue& operator=(const ZorlValue&);
  ZorlValue& operator=(ZorlValue&&) noexcept;
  ~ZorlValue();

  // A Map built from any map whose keys convert to std::string, inserting entries in the
  // source's iteration order (a repeated key keeps the value inserted last).
  template <typename M>
  static ZorlValue from_map(const M& source) {
    ZorlMap map;
    for (const auto& [key, value] : source)
      map.insert_or_assign(std::string(key), ZorlValue(value));
    return ZorlValue(std::move(map));
  }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  const Variant& variant() const { return v_; }
  bool is_null() const { return kind() == Kind::Null; }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }
  template <typename T>
  T* get_if() {
    return std::get_if<T>(&v_);
  }

  // Appends the compact serial form.
  void serialize(compact::Buffer& out) const;
  // Reads one value from the front of `in`.
  static std::expected<ZorlValue, compact::CompactError> deserialize(compact::Reader& in);

  // Equality with 0.0 == -0.0 and NaN == NaN; shared records compare equal at once.
  friend bool operator==(const ZorlValue& a, const ZorlValue& b);

 private:
  Variant v_;
};

inline const ZorlList& ZorlListValue::get() const { return *p_; }
inline const ZorlMap& ZorlMapValue::get() const { return *p_; }

void fx_hash_append(FxHasher& h, const ZorlValue& v);

// Debug: Null, Bool(true), Double(1.0), I64(3), Binary(ZorlBinaryValue([1, 2])),
// String(ZorlStringValue("ab")), List(ZorlListValue([...])), Map(ZorlMapValue({"k": ...})),
// Container(Root("doc" Map)). Map entries are shown in key order. Display is the debug form.
void fmt_display(std::string& out, const ZorlValue& v);
void fmt_debug(std::string& out, const ZorlValue& v, bool alternate);

}  // namespace zorl_common

template <>
struct fmt::formatter<zorl_common::ZorlValue>
    : zorl_common::debug_format::Formatter<zorl_common::ZorlValue> {};

template <>
struct std::hash<zorl_common::ZorlValue> {
  std::size_t operator()(const zorl_common::ZorlValue& v) const {
    return zorl_common::fx_hash_of(v);
  }
};
