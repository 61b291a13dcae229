#pragma once

// `Kind`: what a recorded step of the history did. It travels as a lower-case token, in the
// checkpoints file and in the engine's commit messages ("qz1 <token> <number>"), so the
// tokens below are fixed:
//
//   Typing "typing", Backspacing "backspacing", Deleting "deleting", Action (the action's own
//   token), Undone "undone", Redone "redone", Merged "merged", Load "load", Unnamed "unnamed".
//
//   StepAction, numbered from 0: "paragraph", "line-break", "join", "heading", "paste", "fork",
//   "collapse", "switch", "take-added", "take-deleted", "take-labelled", "alt-named", "escape",
//   "moved", "comment", "reply", "resolve", "reopen", "edit".
//
// Tokens are matched whole and case-sensitively; readers turn an unknown token into Unnamed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace quenna::kind {

// The action of a `Kind::Action` step, numbered 0 to 18 in this order.
enum class StepAction : std::uint8_t {
  Paragraph,
  LineBreak,
  Join,
  Heading,
  Paste,
  Fork,
  Collapse,
  Switch,
  TakeAdded,
  TakeDeleted,
  TakeLabelled,
  AltNamed,
  Escape,
  Moved,
  Comment,
  Reply,
  Resolve,
  Reopen,
  Edit,
};

inline constexpr std::size_t kStepActionCount = 19;

// The action's token, e.g. "line-break".
std::string_view token(StepAction action);

class Kind {
 public:
  struct Typing {
    friend bool operator==(Typing, Typing) = default;
  };
  struct Backspacing {
    friend bool operator==(Backspacing, Backspacing) = default;
  };
  struct Deleting {
    friend bool operator==(Deleting, Deleting) = default;
  };
  struct Action {
    StepAction action = StepAction::Paragraph;
    friend bool operator==(Action, Action) = default;
  };
  struct Undone {
    friend bool operator==(Undone, Undone) = default;
  };
  struct Redone {
    friend bool operator==(Redone, Redone) = default;
  };
  struct Merged {
    friend bool operator==(Merged, Merged) = default;
  };
  struct Load {
    friend bool operator==(Load, Load) = default;
  };
  struct Unnamed {
    friend bool operator==(Unnamed, Unnamed) = default;
  };

  // The nine variants, in this order.
  using Variant =
      std::variant<Typing, Backspacing, Deleting, Action, Undone, Redone, Merged, Load, Unnamed>;

  // Unnamed.
  Kind() : v_(Unnamed{}) {}
  template <typename T>
  requires std::is_constructible_v<Variant, T&&> Kind(T&& v)  // NOLINT: variants convert
      : v_(std::forward<T>(v)) {}
  Kind(StepAction action) : v_(Action{action}) {}  // NOLINT: an action is a kind

  const Variant& variant() const { return v_; }
  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(v_);
  }
  // The action of an Action kind, else none.
  std::optional<StepAction> action() const;

  // The token written for this kind.
  std::string_view token() const;

  // The kind whose token is exactly `text` (27 tokens, case-sensitive), else none.
  static std::optional<Kind> of_token(std::string_view text);

  friend bool operator==(const Kind&, const Kind&) = default;

 private:
  Variant v_;
};

}  // namespace quenna::kind
