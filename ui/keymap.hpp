#pragma once

// Key bindings and the keymap. A binding ties a keystroke sequence to an action, within
// an optional key-context predicate. Elements declare key contexts ("Quenna", "Outline");
// the focused element's path from the root gives a stack of contexts, and a binding
// applies where its predicate matches one of them.
//
// Precedence: a binding whose predicate matches deeper in the stack ranks above one that
// matches higher up, and any binding with a context ranks above one without; among equal
// ranks, the binding added later wins.
//
// Predicates: identifiers, "!", "&&", "||" and parentheses ("Editor && !Searching"),
// evaluated against one context of the stack at a time.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/action.hpp"
#include "ui/keystroke.hpp"

namespace ui {

// The identifiers one element declares.
struct KeyContext {
  std::vector<std::string> identifiers;
  KeyContext() = default;
  explicit KeyContext(std::string_view identifier) : identifiers{std::string(identifier)} {}
  bool contains(std::string_view identifier) const;
};

enum class KeyBindingError : std::uint8_t {
  BadKeystroke,  // a keystroke of the sequence does not parse
  BadContext,    // the context predicate does not parse
  NoKeystrokes,  // the sequence is empty
};
std::string_view message(KeyBindingError error);

// A parsed key-context predicate.
class KeyContextPredicate {
 public:
  static std::expected<KeyContextPredicate, KeyBindingError> parse(std::string_view text);
  bool eval(const KeyContext& context) const;
  // The predicate's text as parsed.
  const std::string& text() const { return text_; }

  struct Node;

 private:
  std::string text_;
  std::shared_ptr<const Node> root_;
};

// One binding. Copies clone the action.
struct KeyBinding {
  std::vector<Keystroke> keystrokes;
  std::unique_ptr<Action> action;
  std::optional<KeyContextPredicate> context;

  KeyBinding() = default;
  KeyBinding(const KeyBinding& other);
  KeyBinding(KeyBinding&&) noexcept = default;
  KeyBinding& operator=(const KeyBinding& other);
  KeyBinding& operator=(KeyBinding&&) noexcept = default;

  // Parses a sequence text (keystrokes separated by spaces) and an optional predicate.
  static std::expected<KeyBinding, KeyBindingError> parse(std::string_view keystrokes,
                                                          const Action& action,
                                                          std::optional<std::string_view> context);
  // As `parse`; a text that does not parse is a broken invariant (key tables are written
  // in code).
  static KeyBinding make(std::string_view keystrokes, const Action& action,
                         std::optional<std::string_view> context = std::nullopt);

  // The canonical text of each keystroke, joined by spaces.
  std::string keystrokes_text() const;
  // Rank of the deepest context of `stack` the predicate matches (1-based), 0 for a binding
  // without a context, none when it does not apply.
  std::optional<std::size_t> rank_in(std::span<const KeyContext> stack) const;
};

// The application's bindings.
class Keymap {
 public:
  void add_bindings(std::vector<KeyBinding> bindings);
  const std::vector<KeyBinding>& bindings() const { return bindings_; }
  void clear() { bindings_.clear(); }

  // Single-keystroke bindings of `keystroke` that apply in `stack`, highest precedence
  // first.
  std::vector<const KeyBinding*> bindings_for_input(const Keystroke& keystroke,
                                                    std::span<const KeyContext> stack) const;
  // Bindings of actions equal to `action` that apply in `stack`, highest precedence first.
  std::vector<const KeyBinding*> bindings_for_action(const Action& action,
                                                     std::span<const KeyContext> stack) const;
  // The binding that would dispatch `action` in `stack`: the highest-precedence one whose
  // first keystroke is not claimed there by a binding of higher precedence.
  const KeyBinding* highest_precedence_binding(const Action& action,
                                               std::span<const KeyContext> stack) const;

 private:
  std::vector<KeyBinding> bindings_;
};

// Builds a list of bindings in one context, passing each keystroke text through a hook
// (which may return several texts, or none) and dropping a binding whose canonical
// keystroke sequence the list already holds: the first binding of a keystroke wins.
class KeyTable {
 public:
  using Hook = std::vector<std::string> (*)(std::string_view);

  explicit KeyTable(Hook hook, std::optional<std::string> context = std::nullopt)
      : hook_(hook), context_(std::move(context)) {}
  // Binds each text the hook makes of `keystrokes` to a copy of `action`.
  void bind(std::string_view keystrokes, const Action& action);
  const std::vector<KeyBinding>& bindings() const { return bindings_; }
  std::vector<KeyBinding> take() { return std::move(bindings_); }

 private:
  Hook hook_;
  std::optional<std::string> context_;
  std::vector<KeyBinding> bindings_;
};

// A hook that binds every text as written.
std::vector<std::string> keystroke_as_written(std::string_view text);

}  // namespace ui
