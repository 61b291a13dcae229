#pragma once

// Operation content, before and after the shared arena takes its values and text.
//
// `RawOpContent` is what a transaction or a decoder produces: list inserts still carry their
// values or text (owned, or borrowed from the caller for the length of the conversion).
// `InnerContent` is what the change log stores: list inserts refer to the arena by a value
// range or a shared text slice instead (`SharedArena::inner_convert_op`).

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zorl-common/box.hpp"
#include "zorl-common/id.hpp"
#include "zorl-common/internal_string.hpp"
#include "zorl-common/value.hpp"
#include "zorl-fractional-index/fractional_index.hpp"
#include "zorl-internal/container/list/list_op.hpp"

namespace zorl_internal::arena {
class SharedArena;
}  // namespace zorl_internal::arena

namespace zorl_internal::op::content {

using container::list::list_op::DeleteSpanWithId;
using container::list::list_op::InnerListOp;
using container::list::list_op::SliceRange;

// Sets `key` of a map to `value`; no value deletes the key. The value sits in a box, which keeps
// every op small.
struct MapSet {
  zorl_common::InternalString key;
  zorl_common::OptionalBox<zorl_common::ZorlValue> value;
  friend bool operator==(const MapSet&, const MapSet&) = default;
};

// A tree op's position: its fractional-index bytes, none for a delete. They are held as a key
// shared by reference count, so that the op the change log keeps and the tree state that places
// the node by it hold one copy between them: the keys of a long list appended to grow a byte
// every 127 siblings.
class TreePosition {
 public:
  TreePosition() = default;
  // A copy of `bytes`; implicit, as for the byte string it stands for.
  TreePosition(std::vector<std::uint8_t> bytes);  // NOLINT(google-explicit-constructor)
  TreePosition(std::initializer_list<std::uint8_t> bytes)
      : TreePosition(std::vector<std::uint8_t>(bytes)) {}
  // The key's bytes, shared.
  explicit TreePosition(zorl_fractional_index::FractionalIndex key) : key_(std::move(key)) {}

  // Valid while this position or a key it gave lives.
  std::span<const std::uint8_t> bytes() const;
  std::size_t size() const { return bytes().size(); }
  bool empty() const { return bytes().empty(); }
  std::vector<std::uint8_t> to_vector() const;
  // The key of these bytes, sharing them (a key of no bytes for an empty position).
  zorl_fractional_index::FractionalIndex key() const;

  // By bytes.
  friend bool operator==(const TreePosition& a, const TreePosition& b);

 private:
  std::optional<zorl_fractional_index::FractionalIndex> key_;
};

// A tree operation on node `target`.
struct TreeOp {
  enum class Kind : std::uint8_t { Create, Move, Delete };
  Kind kind = Kind::Create;
  zorl_common::TreeID target;
  // Create and move only; absent for a move to the root level.
  std::optional<zorl_common::TreeID> parent;
  // Create and move only.
  TreePosition position;
  friend bool operator==(const TreeOp&, const TreeOp&) = default;
};

// An operation value encoded by the change codec, kept as its bytes by kinds this engine
// cannot interpret.
using EncodedValue = std::vector<std::uint8_t>;

// Content of a container kind whose behaviour is not part of the list/map/tree set.
struct FutureInnerContent {
  struct Counter {
    double value = 0;
    friend bool operator==(const Counter&, const Counter&) = default;
  };
  struct Unknown {
    std::int32_t prop = 0;
    std::shared_ptr<const EncodedValue> value;
    // By the encoded bytes, not by the shared buffer.
    friend bool operator==(const Unknown& a, const Unknown& b);
  };
  std::variant<Counter, Unknown> v;
  friend bool operator==(const FutureInnerContent&, const FutureInnerContent&) = default;
};

// The stored content of an op. Copies share the text buffer, the tree op, key strings and
// encoded values.
struct InnerContent {
  std::variant<InnerListOp, MapSet, std::shared_ptr<const TreeOp>, FutureInnerContent> v;

  // Number of op ids the content covers (a list op's own length, 1 for everything else).
  std::uint64_t atom_len() const;
  // The content of atoms `from` .. `to`: a list op is cut by its own rules; map sets, tree ops
  // and future contents are atomic and allow only 0 .. 1 (else the program stops).
  InnerContent slice(std::uint64_t from, std::uint64_t to) const;
  // Estimated bytes the content takes in a change block, for a container of kind `type`. A
  // value insert into a container that is neither text nor list stops the program.
  std::uint64_t estimate_storage_size(zorl_common::ContainerType type) const;

  // By content; tree ops compare by the op, not by the shared record.
  friend bool operator==(const InnerContent& a, const InnerContent& b);
};

// The values or text of a raw list insert.
struct RawValues {
  std::variant<std::vector<zorl_common::ZorlValue>, std::span<const zorl_common::ZorlValue>> v;
  std::span<const zorl_common::ZorlValue> values() const {
    if (auto* owned = std::get_if<0>(&v)) return *owned;
    return std::get<1>(v);
  }
};
struct RawStr {
  std::variant<std::string, std::string_view> str;
  // Length of the text in Unicode scalars.
  std::uint32_t unicode_len = 0;
  std::string_view text() const {
    if (auto* owned = std::get_if<0>(&str)) return *owned;
    return std::get<1>(str);
  }
};

// A list operation before conversion.
struct ListOp {
  struct Insert {
    std::variant<RawValues, RawStr> slice;
    std::uint32_t pos = 0;
  };
  std::variant<Insert, InnerListOp::Delete, InnerListOp::Move, InnerListOp::Set,
               InnerListOp::StyleStart, InnerListOp::StyleEnd>
      v;
};

// A counter increment.
struct CounterIncrement {
  double value = 0;
};

// Content of a kind this engine does not know: its property number and encoded value.
struct UnknownContent {
  std::int32_t prop = 0;
  EncodedValue value;
};

struct RawOpContent {
  std::variant<MapSet, ListOp, std::shared_ptr<const TreeOp>, CounterIncrement, UnknownContent> v;
};

// Calls `visitor` with each child container the content creates, in order: container values
// among inserted list values, a movable-list set's or map set's container value, and a created
// tree node's metadata map. Tree moves and deletions create nothing.
void visit_created_children(const InnerContent& content, const arena::SharedArena& arena,
                            const std::function<void(const zorl_common::ContainerID&)>& visitor);

}  // namespace zorl_internal::op::content
