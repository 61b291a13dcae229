/*
 * Converts step kinds to and from their fixed tokens by position: a variant index or action number
 * picks the entry in a table, and reading searches the same tables for the text and turns the
 * position back into a kind.
 */
#include "core/kind.hpp"

#include <array>

namespace quenna::kind {

namespace {

// Entries follow StepAction's order; a missing last one would still compile, leaving an empty
// token.
constexpr std::array<std::string_view, kStepActionCount> kActionTokens = {
    "paragraph", "line-break", "join",         "heading",       "paste",     "fork",   "collapse",
    "switch",    "take-added", "take-deleted", "take-labelled", "alt-named", "escape", "moved",
    "comment",   "reply",      "resolve",      "reopen",        "edit",
};

// Tokens of the variants other than Action, in variant order (Action's slot is empty).
constexpr std::array<std::string_view, std::variant_size_v<Kind::Variant>> kKindTokens = {
    "typing", "backspacing", "deleting", "", "undone", "redone", "merged", "load", "unnamed",
};

// One kind per variant index, the Action slot holding a placeholder.
constexpr std::array<Kind::Variant, std::variant_size_v<Kind::Variant>> kPlainKinds = {
    Kind::Typing{}, Kind::Backspacing{}, Kind::Deleting{}, Kind::Action{},  Kind::Undone{},
    Kind::Redone{}, Kind::Merged{},      Kind::Load{},     Kind::Unnamed{},
};

// Must equal Action's position in Kind::Variant.
constexpr std::size_t kActionIndex = 3;

}  // namespace

std::string_view token(StepAction action) {
  return kActionTokens[static_cast<std::size_t>(action)];
}

std::optional<StepAction> Kind::action() const {
  if (const Action* a = std::get_if<Action>(&v_)) return a->action;
  return std::nullopt;
}

std::string_view Kind::token() const {
  // The qualifier is needed because the member token() hides the namespace function.
  if (const Action* a = std::get_if<Action>(&v_)) return kind::token(a->action);
  return kKindTokens[v_.index()];
}

std::optional<Kind> Kind::of_token(std::string_view text) {
  for (std::size_t i = 0; i < kKindTokens.size(); ++i) {
    // Without the index check, empty text would match Action's empty slot and read as a Paragraph
    // action.
    if (i != kActionIndex && kKindTokens[i] == text) return Kind(kPlainKinds[i]);
  }
  for (std::size_t i = 0; i < kActionTokens.size(); ++i) {
    // "join" sits at position 2, which casts to StepAction::Join.
    if (kActionTokens[i] == text) return Kind(static_cast<StepAction>(i));
  }
  return std::nullopt;
}

}  // namespace quenna::kind
