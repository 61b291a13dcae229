#pragma once

// Naming a choice point or one of its takes in place: while the writer names a row, the
// outline holds a `Naming` with the one-line input that stands in the row's name. The
// operations that begin and end it are the outline's (`Outline::begin_naming`, `name`,
// `set_name`, in app/outline/naming.cpp).

#include <optional>
#include <string>

#include "core/ulid.hpp"
#include "ui/app.hpp"
#include "ui/kit/input.hpp"

namespace quenna_app::outline::naming {

// What is named: a choice point alone (no take), or one of its takes, which gets a label.
struct Target {
  quenna::Ulid choice;
  std::optional<quenna::Ulid> take;
  friend bool operator==(const Target&, const Target&) = default;
};

// A row being named.
struct Naming {
  quenna::Ulid choice;
  std::optional<quenna::Ulid> take;
  // The input made for this naming; dropped with it.
  ui::Entity<ui::kit::InputState> input;
  // The outline's subscription to the input's events; ends with the naming.
  ui::Subscription subscription;
  // The key of the row being named: "alternative-{take}" or "variant-{choice}".
  std::string key;

  Target target() const { return Target{choice, take}; }
};

// The key of the row that stands for `target`.
std::string key_of(const Target& target);

// The target as the scripted run prints it: "None", "Some(Alt(Ulid(N)))" or
// "Some(Alternative { alt: Ulid(N), child: Ulid(M) })", ids as unsigned 128-bit decimals.
std::string debug_form(const std::optional<Target>& target);

}  // namespace quenna_app::outline::naming
