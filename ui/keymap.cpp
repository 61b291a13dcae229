/*
 * Parses key-context predicates and keystroke sequences into bindings, then finds the bindings
 * that apply to a pressed key or to an action. A predicate text becomes a tree of shared nodes,
 * evaluated against one context at a time; `rank_in` turns that into a number by walking the
 * context stack from its deepest end. Both keymap lookups collect (rank, index) pairs and pass
 * them to one sort, so lookup by key and lookup by action agree on precedence. The pointers they
 * return aim into the keymap's own vector, so adding or clearing bindings can leave them dangling.
 */
#include "ui/keymap.hpp"

#include <algorithm>

#include "fmt/format.h"
#include "zorl-common/die.hpp"

namespace ui {

bool KeyContext::contains(std::string_view identifier) const {
  return std::find(identifiers.begin(), identifiers.end(), identifier) != identifiers.end();
}

std::string_view message(KeyBindingError error) {
  switch (error) {
    case KeyBindingError::BadKeystroke:
      return "a key binding's keystroke does not parse";
    case KeyBindingError::BadContext:
      return "a key binding's context does not parse";
    case KeyBindingError::NoKeystrokes:
      return "a key binding needs a keystroke";
  }
  return "";
}

// ---- predicates ----

struct KeyContextPredicate::Node {
  // `identifier` is filled for Identifier nodes alone; Not uses just `left`, And and Or use both
  // sides.
  enum class Kind : std::uint8_t { Identifier, Not, And, Or } kind;
  std::string identifier;
  std::shared_ptr<const Node> left;
  std::shared_ptr<const Node> right;
};

namespace {

using Node = KeyContextPredicate::Node;
using NodePtr = std::shared_ptr<const Node>;

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Recursive descent over a text written in code; nesting is bounded by the text's length,
// and predicates are short.
class PredicateParser {
 public:
  explicit PredicateParser(std::string_view text) : text_(text) {}

  // The whole text must be used up: for "A B" `parse_or` stops after A, and the leftover B fails
  // the parse. Spaces are skipped first so that "A " still parses.
  NodePtr parse() {
    NodePtr node = parse_or();
    skip_space();
    if (!node || pos_ != text_.size()) return nullptr;
    return node;
  }

 private:
  void skip_space() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }
  // Skips spaces even when the token then turns out to be absent. `pos_` never passes the end of
  // the text, which keeps `substr` from throwing.
  bool eat(std::string_view token) {
    skip_space();
    if (text_.substr(pos_, token.size()) != token) return false;
    pos_ += token.size();
    return true;
  }
  // Each precedence level has its own method, the loosest calling the tighter, so "A || B && C"
  // becomes Or(A, And(B, C)). The loop groups repeated operators to the left.
  NodePtr parse_or() {
    NodePtr left = parse_and();
    while (left && eat("||")) {
      NodePtr right = parse_and();
      if (!right) return nullptr;
      left = std::make_shared<const Node>(Node{Node::Kind::Or, {}, left, right});
    }
    return left;
  }
  NodePtr parse_and() {
    NodePtr left = parse_unary();
    while (left && eat("&&")) {
      NodePtr right = parse_unary();
      if (!right) return nullptr;
      left = std::make_shared<const Node>(Node{Node::Kind::And, {}, left, right});
    }
    return left;
  }
  // "!" takes a single unary operand, so "!A && B" is And(Not(A), B). A parenthesis starts again
  // at the loosest level.
  NodePtr parse_unary() {
    if (eat("!")) {
      NodePtr inner = parse_unary();
      if (!inner) return nullptr;
      return std::make_shared<const Node>(Node{Node::Kind::Not, {}, inner, nullptr});
    }
    if (eat("(")) {
      NodePtr inner = parse_or();
      if (!inner || !eat(")")) return nullptr;
      return inner;
    }
    skip_space();
    std::size_t start = pos_;
    while (pos_ < text_.size() && is_identifier_char(text_[pos_])) ++pos_;
    // Reached with no identifier for an empty text, a missing operand ("A &&") or a stray
    // character. The null passes up through the callers and fails the whole parse.
    if (pos_ == start) return nullptr;
    return std::make_shared<const Node>(
        Node{Node::Kind::Identifier, std::string(text_.substr(start, pos_ - start)), {}, {}});
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Operands are dereferenced unchecked: the parser gives up rather than build a node that lacks
// one.
bool eval_node(const Node& node, const KeyContext& context) {
  switch (node.kind) {
    case Node::Kind::Identifier:
      return context.contains(node.identifier);
    case Node::Kind::Not:
      return !eval_node(*node.left, context);
    case Node::Kind::And:
      return eval_node(*node.left, context) && eval_node(*node.right, context);
    case Node::Kind::Or:
      return eval_node(*node.left, context) || eval_node(*node.right, context);
  }
  return false;
}

}  // namespace

std::expected<KeyContextPredicate, KeyBindingError> KeyContextPredicate::parse(
    std::string_view text) {
  NodePtr root = PredicateParser(text).parse();
  if (!root) return std::unexpected(KeyBindingError::BadContext);
  KeyContextPredicate predicate;
  predicate.text_ = std::string(text);
  predicate.root_ = std::move(root);
  return predicate;
}

// A default-constructed predicate has no tree and matches no context.
bool KeyContextPredicate::eval(const KeyContext& context) const {
  return root_ && eval_node(*root_, context);
}

// ---- bindings ----

KeyBinding::KeyBinding(const KeyBinding& other)
    : keystrokes(other.keystrokes),
      action(other.action ? other.action->boxed_clone() : nullptr),
      context(other.context) {}

// Copies into a temporary and then move-assigns it, so an exception while cloning the action
// leaves this binding as it was.
KeyBinding& KeyBinding::operator=(const KeyBinding& other) {
  if (this != &other) *this = KeyBinding(other);
  return *this;
}

std::expected<KeyBinding, KeyBindingError> KeyBinding::parse(
    std::string_view keystrokes, const Action& action, std::optional<std::string_view> context) {
  KeyBinding binding;
  std::string_view rest = keystrokes;
  // "cmd-k  cmd-s" gives two keystrokes: the second space yields an empty word, which is skipped.
  // A text of spaces alone therefore ends as NoKeystrokes, not BadKeystroke.
  while (!rest.empty()) {
    std::size_t space = rest.find(' ');
    std::string_view word = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    if (word.empty()) continue;
    auto keystroke = Keystroke::parse(word);
    if (!keystroke) return std::unexpected(KeyBindingError::BadKeystroke);
    binding.keystrokes.push_back(std::move(*keystroke));
  }
  if (binding.keystrokes.empty()) return std::unexpected(KeyBindingError::NoKeystrokes);
  if (context) {
    auto predicate = KeyContextPredicate::parse(*context);
    if (!predicate) return std::unexpected(predicate.error());
    binding.context = std::move(*predicate);
  }
  binding.action = action.boxed_clone();
  return binding;
}

KeyBinding KeyBinding::make(std::string_view keystrokes, const Action& action,
                            std::optional<std::string_view> context) {
  auto binding = parse(keystrokes, action, context);
  if (!binding) {
    zorl_common::die(
        fmt::format("{}: \"{}\" for {}", message(binding.error()), keystrokes, action.name()));
  }
  return std::move(*binding);
}

std::string KeyBinding::keystrokes_text() const {
  std::string out;
  for (const auto& keystroke : keystrokes) {
    if (!out.empty()) out += ' ';
    out += keystroke.text();
  }
  return out;
}

// With the stack {Workspace, Editor}, "Editor" ranks 2, "Workspace" ranks 1 and a binding without
// a context 0. Each context is tested alone, so "Workspace && Editor" matches neither here, while
// with {Editor, Searching} "!Searching" still matches at depth 1. An empty stack leaves just the
// bindings without a context.
std::optional<std::size_t> KeyBinding::rank_in(std::span<const KeyContext> stack) const {
  if (!context) return 0;
  for (std::size_t depth = stack.size(); depth > 0; --depth) {
    if (context->eval(stack[depth - 1])) return depth;
  }
  return std::nullopt;
}

// ---- keymap ----

void Keymap::add_bindings(std::vector<KeyBinding> bindings) {
  for (auto& binding : bindings) bindings_.push_back(std::move(binding));
}

namespace {

// Highest rank first; among equal ranks the later binding first.
std::vector<const KeyBinding*> by_precedence(
    std::vector<std::pair<std::size_t, std::size_t>> ranked,  // (rank, index)
    const std::vector<KeyBinding>& bindings) {
  // The index settles equal ranks, which `std::sort` would otherwise leave in no set order. The
  // pairs (0, 4), (2, 1), (2, 3) come out as bindings 3, 1, 4.
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second > b.second;
  });
  std::vector<const KeyBinding*> out;
  out.reserve(ranked.size());
  for (const auto& [rank, index] : ranked) out.push_back(&bindings[index]);
  return out;
}

}  // namespace

std::vector<const KeyBinding*> Keymap::bindings_for_input(const Keystroke& keystroke,
                                                          std::span<const KeyContext> stack) const {
  std::vector<std::pair<std::size_t, std::size_t>> ranked;
  for (std::size_t i = 0; i < bindings_.size(); ++i) {
    const KeyBinding& binding = bindings_[i];
    // Sequences of several keystrokes are passed over here, so a first keystroke shared with one
    // does not bring it up.
    if (binding.keystrokes.size() != 1 || !binding.keystrokes[0].same_keys(keystroke)) continue;
    if (auto rank = binding.rank_in(stack)) ranked.emplace_back(*rank, i);
  }
  return by_precedence(std::move(ranked), bindings_);
}

std::vector<const KeyBinding*> Keymap::bindings_for_action(
    const Action& action, std::span<const KeyContext> stack) const {
  std::vector<std::pair<std::size_t, std::size_t>> ranked;
  for (std::size_t i = 0; i < bindings_.size(); ++i) {
    const KeyBinding& binding = bindings_[i];
    if (!binding.action || !binding.action->equals(action)) continue;
    if (auto rank = binding.rank_in(stack)) ranked.emplace_back(*rank, i);
  }
  return by_precedence(std::move(ranked), bindings_);
}

// Tries the action's bindings from the highest precedence down. If the action has "cmd-s" and
// "f2", but a deeper context gives "cmd-s" to another action, the "cmd-s" binding is passed over
// and the "f2" one is the answer, provided nothing outranks it in turn. Null means that no binding
// applies or that each one is claimed by another action.
const KeyBinding* Keymap::highest_precedence_binding(const Action& action,
                                                     std::span<const KeyContext> stack) const {
  for (const KeyBinding* binding : bindings_for_action(action, stack)) {
    // A keystroke that a binding of higher precedence claims for another action would not
    // reach this one.
    auto claimants = bindings_for_input(binding->keystrokes.front(), stack);
    if (binding->keystrokes.size() > 1 || claimants.empty() ||
        claimants.front()->action->equals(action)) {
      return binding;
    }
  }
  return nullptr;
}

// ---- key tables ----

std::vector<std::string> keystroke_as_written(std::string_view text) { return {std::string(text)}; }

void KeyTable::bind(std::string_view keystrokes, const Action& action) {
  for (const std::string& text : hook_(keystrokes)) {
    std::optional<std::string_view> context;
    // This is a view into `context_`, which outlives the call to `make`; the parsed predicate
    // keeps its own copy of the text.
    if (context_) context = *context_;
    KeyBinding binding = KeyBinding::make(text, action, context);
    // Comparing canonical texts makes "secondary-z" and "cmd-z" the same keystroke, so the second
    // of them is dropped. The text is taken before the binding is moved into the list.
    std::string canonical = binding.keystrokes_text();
    bool taken = std::any_of(bindings_.begin(), bindings_.end(), [&](const KeyBinding& other) {
      return other.keystrokes_text() == canonical;
    });
    if (!taken) bindings_.push_back(std::move(binding));
  }
}

}  // namespace ui
