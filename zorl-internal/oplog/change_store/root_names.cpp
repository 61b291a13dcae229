#include "zorl-internal/oplog/change_store/root_names.hpp"

#include <limits>
#include <string_view>

#include "zorl-common/die.hpp"

namespace zorl_internal::oplog::change_store::root_names {

bool record_root_name(Known& known, const ContainerID& id) {
  const ContainerID::Root* root = id.as_root();
  if (root == nullptr) return true;
  // Mergeable children are named after their parent and key; the parent's own ops already
  // decide whether history touched them.
  if (id.is_mergeable()) return true;
  if (known.names.contains(root->name)) return true;
  const std::string_view name = root->name.as_str();
  if (name.size() > std::numeric_limits<std::size_t>::max() - known.total) return false;
  const std::size_t total = known.total + name.size();
  if (total > ROOT_NAMES_BYTE_LIMIT) return false;
  known.names.insert(root->name);
  known.total = total;
  return true;
}

bool may_touch(const RootHistoryNamesState& state, std::span<const InternalString> names) {
  // No name can be touched, whatever the index holds (or before it is scanned).
  if (names.empty()) return false;
  if (std::holds_alternative<Unbounded>(state)) return true;
  const Known* known = std::get_if<Known>(&state);
  if (known == nullptr) zorl_common::die("root name index asked before it was scanned");
  for (const InternalString& name : names) {
    if (known->names.contains(name)) return true;
  }
  return false;
}

}  // namespace zorl_internal::oplog::change_store::root_names
