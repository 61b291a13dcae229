/*
 * Measures, cuts, compares and scans stored operations, with the variant alternative held deciding
 * the answer. List ops work out their own length and cuts, while map sets, tree ops and future
 * contents count as one indivisible atom. A tree position wraps an optional shared key and exposes
 * it as bytes. The child scan reads inserted list values back through the arena, so it must be
 * given the arena the op's ranges refer to.
 */
#include "zorl-internal/op/content.hpp"

#include <algorithm>

#include "zorl-common/die.hpp"
#include "zorl-internal/arena.hpp"

namespace zorl_internal::op::content {

using zorl_fractional_index::FractionalIndex;

TreePosition::TreePosition(std::vector<std::uint8_t> bytes) {
  // An empty vector leaves `key_` unset, the same state as a default-constructed position.
  if (!bytes.empty()) key_ = FractionalIndex::from_bytes(std::move(bytes));
}

std::span<const std::uint8_t> TreePosition::bytes() const {
  if (!key_) return {};
  return key_->as_bytes();
}

std::vector<std::uint8_t> TreePosition::to_vector() const {
  const auto all = bytes();
  return {all.begin(), all.end()};
}

FractionalIndex TreePosition::key() const { return key_ ? *key_ : FractionalIndex::from_bytes({}); }

// A position can hold no key or a key without bytes; comparing the spans makes these equal, which
// comparing the optional keys would not.
bool operator==(const TreePosition& a, const TreePosition& b) {
  return std::ranges::equal(a.bytes(), b.bytes());
}

bool operator==(const FutureInnerContent::Unknown& a, const FutureInnerContent::Unknown& b) {
  if (a.prop != b.prop) return false;
  // With a null on either side, only two nulls are equal; this also guards the dereferences below.
  if (a.value == nullptr || b.value == nullptr) return a.value == b.value;
  return *a.value == *b.value;
}

bool operator==(const InnerContent& a, const InnerContent& b) {
  const auto* ta = std::get_if<std::shared_ptr<const TreeOp>>(&a.v);
  const auto* tb = std::get_if<std::shared_ptr<const TreeOp>>(&b.v);
  if (ta != nullptr && tb != nullptr) {
    if (*ta == nullptr || *tb == nullptr) return *ta == *tb;
    return **ta == **tb;
  }
  // Different alternatives compare unequal here. Tree pairs must not arrive, since the variant
  // would compare their pointers instead of the ops.
  return a.v == b.v;
}

std::uint64_t InnerContent::atom_len() const {
  if (const auto* list = std::get_if<InnerListOp>(&v)) return list->atom_len();
  return 1;
}

InnerContent InnerContent::slice(std::uint64_t from, std::uint64_t to) const {
  if (const auto* list = std::get_if<InnerListOp>(&v)) return {list->slice(from, to)};
  if (from != 0 || to != 1) zorl_common::die("assertion failed: from == 0 && to == 1");
  return *this;
}

std::uint64_t InnerContent::estimate_storage_size(zorl_common::ContainerType type) const {
  using Kind = zorl_common::ContainerType::Kind;
  if (const auto* list = std::get_if<InnerListOp>(&v)) {
    if (const auto* insert = std::get_if<InnerListOp::Insert>(&list->v)) {
      const std::uint64_t len = insert->slice.len();
      if (type.kind() == Kind::Text) return len;
      // Four bytes are assumed per value: three values count 12 here, against 3 in a text
      // container.
      if (type.kind() == Kind::List || type.kind() == Kind::MovableList) return 4 * len;
      zorl_common::die("internal error: entered unreachable code");
    }
    if (const auto* text = std::get_if<InnerListOp::InsertText>(&list->v)) {
      return text->slice.size();
    }
    if (std::holds_alternative<InnerListOp::Delete>(list->v)) return 8;
    if (std::holds_alternative<InnerListOp::Move>(list->v)) return 8;
    if (std::holds_alternative<InnerListOp::Set>(list->v)) return 7;
    if (std::holds_alternative<InnerListOp::StyleStart>(list->v)) return 10;
    return 1;  // StyleEnd
  }
  if (std::holds_alternative<MapSet>(v)) return 3;
  if (std::holds_alternative<std::shared_ptr<const TreeOp>>(v)) return 8;
  const auto& future = std::get<FutureInnerContent>(v);
  // Unknown content counts a flat 6, however long its encoded value is.
  return std::holds_alternative<FutureInnerContent::Counter>(future.v) ? 4 : 6;
}

void visit_created_children(const InnerContent& content, const arena::SharedArena& arena,
                            const std::function<void(const zorl_common::ContainerID&)>& visitor) {
  const auto visit_value = [&](const zorl_common::ZorlValue& value) {
    if (const auto* id = value.get_if<zorl_common::ContainerID>()) visitor(*id);
  };
  if (const auto* list = std::get_if<InnerListOp>(&content.v)) {
    if (const auto* insert = std::get_if<InnerListOp::Insert>(&list->v)) {
      // Neither range names values the arena could return, so stop before the lookup.
      if (insert->slice.len() == 0 || insert->slice.start == SliceRange::kUnknownStart) return;
      for (const auto& value : arena.get_values(insert->slice)) visit_value(value);
    } else if (const auto* set = std::get_if<InnerListOp::Set>(&list->v)) {
      visit_value(set->value);
    }
  } else if (const auto* map = std::get_if<MapSet>(&content.v)) {
    if (map->value) visit_value(*map->value);
  } else if (const auto* tree = std::get_if<std::shared_ptr<const TreeOp>>(&content.v)) {
    if ((*tree)->kind != TreeOp::Kind::Create) return;
    const auto& target = (*tree)->target;
    // The map takes its ID from the node: target counter 12 of peer 7 yields the normal map
    // container 12 of peer 7.
    visitor(zorl_common::ContainerID::new_normal({target.peer, target.counter},
                                                 zorl_common::ContainerType::Map));
  }
}

}  // namespace zorl_internal::op::content
