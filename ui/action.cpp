/*
 * Keeps a table of action types that can be found by name or by C++ type and built from JSON.
 * Registrations sit in a vector in the order added, and two hash maps hold indices into it, so the
 * three must change together. An unknown name comes back from build as an error, while a duplicate
 * one stops the program.
 */
#include "ui/action.hpp"

#include <algorithm>

#include "fmt/format.h"
#include "zorl-common/die.hpp"

namespace ui {

ActionBuildError ActionBuildError::not_from_json(std::string_view name) {
  return ActionBuildError{fmt::format("{} cannot be built from JSON", name)};
}

ActionBuildError ActionBuildError::unknown(std::string_view name) {
  return ActionBuildError{fmt::format("no action is named {}", name)};
}

void ActionRegistry::add(ActionRegistration registration) {
  if (by_name_.contains(registration.name)) {
    zorl_common::die(fmt::format("action {} is registered twice", registration.name));
  }
  std::size_t index = registrations_.size();
  by_name_.emplace(registration.name, index);
  // A type already present keeps its first index, so a type registered under two names is found by
  // type as the first.
  by_type_.emplace(registration.type, index);
  registrations_.push_back(std::move(registration));
}

// The pointer goes into the vector, so a later add may invalidate it.
const ActionRegistration* ActionRegistry::find(std::string_view name) const {
  auto found = by_name_.find(std::string(name));
  return found == by_name_.end() ? nullptr : &registrations_[found->second];
}

const ActionRegistration* ActionRegistry::find(std::type_index type) const {
  auto found = by_type_.find(type);
  return found == by_type_.end() ? nullptr : &registrations_[found->second];
}

ActionBuildResult ActionRegistry::build(std::string_view name, const nlohmann::json& data) const {
  const ActionRegistration* registration = find(name);
  if (registration == nullptr) return std::unexpected(ActionBuildError::unknown(name));
  return registration->build(data);
}

std::vector<std::string> ActionRegistry::names() const {
  std::vector<std::string> names;
  names.reserve(registrations_.size());
  for (const auto& registration : registrations_) names.push_back(registration.name);
  std::sort(names.begin(), names.end());
  return names;
}

ActionRegistry& ActionRegistry::process() {
  // Built on first use, so static registrars can call this before main in whatever order they run.
  static ActionRegistry registry;
  return registry;
}

}  // namespace ui
