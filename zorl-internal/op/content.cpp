#include "zorl-internal/op/content.hpp"

#include "zorl-internal/arena.hpp"

namespace zorl_internal::op::content {

void visit_created_children(const InnerContent& content, const arena::SharedArena& arena,
                            const std::function<void(const zorl_common::ContainerID&)>& visitor) {
  const auto visit_value = [&](const zorl_common::ZorlValue& value) {
    if (const auto* id = value.get_if<zorl_common::ContainerID>()) visitor(*id);
  };
  if (const auto* list = std::get_if<InnerListOp>(&content.v)) {
    if (const auto* insert = std::get_if<InnerListOp::Insert>(&list->v)) {
      if (insert->slice.len() == 0 || insert->slice.start == SliceRange::kUnknownStart) return;
      for (const auto& value : arena.get_values(insert->slice)) visit_value(value);
    } else if (const auto* set = std::get_if<InnerListOp::Set>(&list->v)) {
      visit_value(set->value);
    }
  } else if (const auto* map = std::get_if<MapSet>(&content.v)) {
    if (map->value) visit_value(*map->value);
  } else if (const auto* tree = std::get_if<std::shared_ptr<const TreeOp>>(&content.v)) {
    const auto& target = (*tree)->target;
    visitor(zorl_common::ContainerID::new_normal({target.peer, target.counter},
                                                 zorl_common::ContainerType::Map));
  }
}

}  // namespace zorl_internal::op::content
