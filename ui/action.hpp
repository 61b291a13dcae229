#pragma once

// Actions: small values naming a command ("quenna::Fork", "quenna_app::Save"), dispatched
// by key bindings, menus and buttons to whichever listener takes them. Each action type
// is registered by name with a builder from key-binding data (a JSON value) and an
// optional one-sentence description, so that it can be found and built by name.
//
// A type is written as
//
//   struct Fork final : ui::ActionOf<Fork> {
//     static constexpr std::string_view kName = "quenna::Fork";
//   };
//
// (or with `UI_UNIT_ACTION`). A type with data adds its fields and an `operator==`; a
// type without `operator==` is a unit action, equal to every action of its type.
//
// Registration is explicit: each library offers a function that adds its actions to an
// `ActionRegistry`, called before the application reads the registry. Objects of a static
// library that nothing references are dropped by the linker, so registration that relies
// on static initialisers alone loses actions; `ActionRegistrar` exists for types whose
// translation unit is referenced anyway.

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "nlohmann/json.hpp"

namespace ui {

class App;

// The interface every action type offers.
class Action {
 public:
  virtual ~Action() = default;
  // The registered name, namespace and type joined by "::".
  virtual std::string_view name() const = 0;
  // True when `other` is of the same type and carries the same data.
  virtual bool equals(const Action& other) const = 0;
  // A new boxed action equal to this one.
  virtual std::unique_ptr<Action> boxed_clone() const = 0;
  std::type_index type() const { return typeid(*this); }
};

// The operations of `Action` for a type `Derived` with a static `kName`.
template <class Derived>
class ActionOf : public Action {
 public:
  std::string_view name() const override { return Derived::kName; }
  bool equals(const Action& other) const override {
    if (typeid(other) != typeid(Derived)) return false;
    if constexpr (std::equality_comparable<Derived>) {
      return static_cast<const Derived&>(*this) == static_cast<const Derived&>(other);
    } else {
      return true;
    }
  }
  std::unique_ptr<Action> boxed_clone() const override {
    return std::make_unique<Derived>(static_cast<const Derived&>(*this));
  }
};

// Declares a unit action type `Type` registered as `NameText`.
#define UI_UNIT_ACTION(Type, NameText)                  \
  struct Type final : ::ui::ActionOf<Type> {            \
    static constexpr std::string_view kName = NameText; \
  }

// Why an action could not be built from key-binding data: the sentence to show.
struct ActionBuildError {
  std::string text;
  const std::string& message() const { return text; }
  // "<name> cannot be built from JSON": the refusal of types that only code creates.
  static ActionBuildError not_from_json(std::string_view name);
  // "no action is named <name>".
  static ActionBuildError unknown(std::string_view name);
};

using ActionBuildResult = std::expected<std::unique_ptr<Action>, ActionBuildError>;
using ActionBuilder = std::function<ActionBuildResult(const nlohmann::json&)>;

// What the registry knows of one action type.
struct ActionRegistration {
  std::string name;
  std::type_index type = typeid(void);
  ActionBuilder build;
  // The description shown as help, when the type has one.
  std::optional<std::string> documentation;
};

// A unit action: built from any JSON value, which is ignored.
template <class A>
ActionRegistration unit_action(std::optional<std::string> documentation = std::nullopt) {
  return ActionRegistration{
      std::string(A::kName), typeid(A),
      [](const nlohmann::json&) -> ActionBuildResult { return std::make_unique<A>(); },
      std::move(documentation)};
}

// An action only code creates: building it from JSON always fails with
// "<name> cannot be built from JSON".
template <class A>
ActionRegistration code_only_action(std::optional<std::string> documentation = std::nullopt) {
  return ActionRegistration{std::string(A::kName), typeid(A),
                            [](const nlohmann::json&) -> ActionBuildResult {
                              return std::unexpected(ActionBuildError::not_from_json(A::kName));
                            },
                            std::move(documentation)};
}

// Action types by name and by type.
class ActionRegistry {
 public:
  // Adds a type; a second registration of a name is a broken invariant.
  void add(ActionRegistration registration);
  const ActionRegistration* find(std::string_view name) const;
  const ActionRegistration* find(std::type_index type) const;
  // Builds the action named `name` from key-binding data.
  ActionBuildResult build(std::string_view name, const nlohmann::json& data) const;
  // Every registered name, sorted.
  std::vector<std::string> names() const;
  std::size_t size() const { return registrations_.size(); }

  // The process-wide registry that `ActionRegistrar` fills and every new `App` copies.
  static ActionRegistry& process();

 private:
  std::vector<ActionRegistration> registrations_;
  absl::flat_hash_map<std::string, std::size_t> by_name_;
  absl::flat_hash_map<std::type_index, std::size_t> by_type_;
};

// Adds a registration to the process-wide registry when constructed (a static object).
struct ActionRegistrar {
  explicit ActionRegistrar(ActionRegistration registration) {
    ActionRegistry::process().add(std::move(registration));
  }
};

// Where a listener hears an action: on the way from the root to the focused element
// (capture), or on the way back (bubble).
enum class DispatchPhase : std::uint8_t { Capture, Bubble };

// Handed to an action or key listener. A listener that runs takes the action (or key),
// unless it calls `propagate` to pass it on to the next listener.
class ActionContext {
 public:
  ActionContext(App& app, DispatchPhase phase) : app_(app), phase_(phase) {}
  App& app() const { return app_; }
  operator App&() const { return app_; }
  DispatchPhase phase() const { return phase_; }
  void propagate() { propagate_ = true; }
  bool propagating() const { return propagate_; }

 private:
  App& app_;
  DispatchPhase phase_;
  bool propagate_ = false;
};

}  // namespace ui
