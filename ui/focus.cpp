/*
 * Builds the tree of focus handles, key contexts and listeners that one frame registers, and sends
 * actions and keys through it from the element that holds the keyboard. Setters on the tree act on
 * the node opened last, so they are valid only between a push and its matching pop. Once
 * installed, a tree is const and shared: dispatch and focus changes take their own reference plus
 * a precomputed path, so a handler that installs another tree does not pull listeners away
 * mid-walk. Focus itself is kept as an id, not a node, because node numbers mean something only
 * within one tree.
 */
#include "ui/focus.hpp"

#include <algorithm>
#include <atomic>

#include "zorl-common/die.hpp"

namespace ui {

// The counter starts at 1, so no handle made here carries the 0 that State defaults to, and
// fetch_add keeps ids distinct across threads.
FocusHandle FocusHandle::create() {
  static std::atomic<FocusId> next_id{1};
  FocusHandle handle;
  handle.state_ = std::make_shared<State>();
  handle.state_->id = next_id.fetch_add(1);
  return handle;
}

FocusHandle& FocusHandle::tab_stop(bool stop) {
  state_->tab_stop = stop;
  return *this;
}

FocusHandle& FocusHandle::tab_index(int index) {
  state_->tab_index = index;
  return *this;
}

// ---- the tree ----

DispatchNodeId DispatchTree::push_node() {
  DispatchNode node;
  // A parent is pushed before its children, so its index is lower than theirs. Climbing parent
  // links therefore terminates at a node without one.
  if (!open_.empty()) node.parent = open_.back();
  DispatchNodeId id = nodes_.size();
  nodes_.push_back(std::move(node));
  open_.push_back(id);
  return id;
}

void DispatchTree::pop_node() {
  if (open_.empty()) zorl_common::die("a dispatch node was closed that was never opened");
  open_.pop_back();
}

DispatchNodeId DispatchTree::current() const {
  if (open_.empty()) zorl_common::die("no dispatch node is open");
  return open_.back();
}

// The reference points into nodes_, so a later push_node may invalidate it. Use it at once, as the
// setters do.
DispatchNode& DispatchTree::open_node() { return nodes_[current()]; }

void DispatchTree::set_focus(const FocusHandle& handle) { open_node().focus = handle; }

void DispatchTree::set_key_context(KeyContext context) { open_node().context = std::move(context); }

void DispatchTree::add_action_listener(std::type_index type, DispatchPhase phase,
                                       ActionListenerFn f) {
  open_node().action_listeners.push_back({type, phase, std::move(f)});
}

void DispatchTree::on_key_down(KeyDownListenerFn f, DispatchPhase phase) {
  open_node().key_down_listeners.push_back({phase, std::move(f)});
}

void DispatchTree::on_key_up(KeyUpListenerFn f, DispatchPhase phase) {
  open_node().key_up_listeners.push_back({phase, std::move(f)});
}

void DispatchTree::on_focus_lost(std::function<void(App&)> f) {
  open_node().focus_lost_listeners.push_back(std::move(f));
}

void DispatchTree::set_text_input(const FocusHandle& focus, TextInputFn f) {
  // The tree has a single text input slot: a second registration replaces the first, even for a
  // different handle.
  text_input_.emplace(focus.id(), std::move(f));
}

// Scans in push order, so if two nodes track the same handle, the one pushed first is found.
std::optional<DispatchNodeId> DispatchTree::node_for_focus(FocusId id) const {
  for (DispatchNodeId i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i].focus && nodes_[i].focus->id() == id) return i;
  }
  return std::nullopt;
}

// Collects from the node upwards, then reverses. For a node 4 under 1 under 0 it gathers 4, 1, 0
// and returns 0, 1, 4.
std::vector<DispatchNodeId> DispatchTree::path_to(DispatchNodeId node) const {
  std::vector<DispatchNodeId> path;
  std::optional<DispatchNodeId> at = node;
  while (at) {
    path.push_back(*at);
    at = nodes_[*at].parent;
  }
  std::reverse(path.begin(), path.end());
  return path;
}

// Nodes that declare no context are skipped, so positions in the result do not line up with
// positions in the path.
std::vector<KeyContext> DispatchTree::context_stack(std::span<const DispatchNodeId> path) const {
  std::vector<KeyContext> stack;
  for (DispatchNodeId id : path) {
    if (nodes_[id].context) stack.push_back(*nodes_[id].context);
  }
  return stack;
}

// The pointer refers into this tree and lasts no longer than it does.
const TextInputFn* DispatchTree::text_input_for(FocusId focused) const {
  if (!text_input_ || text_input_->first != focused) return nullptr;
  return &text_input_->second;
}

// ---- the window's focus ----

namespace {

std::vector<FocusId> focus_ids_on(const DispatchTree& tree, std::span<const DispatchNodeId> path) {
  std::vector<FocusId> ids;
  for (DispatchNodeId id : path) {
    if (tree.nodes()[id].focus) ids.push_back(tree.nodes()[id].focus->id());
  }
  return ids;
}

bool contains(const std::vector<FocusId>& ids, FocusId id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

// The surroundings of the focused element must be read from the outgoing tree before it is
// replaced, as the new one may no longer hold that element. If the outgoing tree lacks it too, the
// list stays empty, so recover has to run before a further set_tree to make use of it.
void WindowFocus::set_tree(DispatchTree tree) {
  around_focused_.clear();
  if (focused_) {
    if (auto node = tree_->node_for_focus(*focused_)) {
      auto path = tree_->path_to(*node);
      // Drops the focused node itself, leaving its ancestors. The path holds at least that node,
      // so it is not empty here.
      path.pop_back();
      around_focused_ = focus_ids_on(*tree_, path);
      std::reverse(around_focused_.begin(), around_focused_.end());
    }
  }
  tree_ = std::make_shared<const DispatchTree>(std::move(tree));
}

bool WindowFocus::recover(App& app) {
  const DispatchTree& tree = *tree_;
  if (tree.empty()) return false;
  // A focused element that is still drawn keeps the keyboard. Past this line, focus is either
  // absent or points at a handle this tree lacks.
  if (focused_ && tree.node_for_focus(*focused_)) return false;
  std::optional<FocusId> to;
  if (focused_) {
    for (FocusId id : around_focused_) {
      if (tree.node_for_focus(id)) {
        to = id;
        break;
      }
    }
  }
  if (!to && fallback_ && tree.node_for_focus(fallback_->id())) to = fallback_->id();
  if (!to) return false;
  move_focus(to, app);
  return true;
}

// A focused handle that is not in the tree is treated like no focus: the path is node 0 alone. An
// empty tree gives an empty path, which callers walk without effect.
std::vector<DispatchNodeId> WindowFocus::focus_path(const DispatchTree& tree) const {
  if (tree.empty()) return {};
  if (focused_) {
    if (auto node = tree.node_for_focus(*focused_)) return tree.path_to(*node);
  }
  return {0};
}

bool WindowFocus::contains_focused(const FocusHandle& handle) const {
  if (!focused_) return false;
  if (*focused_ == handle.id()) return true;
  auto path = focus_path(*tree_);
  return contains(focus_ids_on(*tree_, path), handle.id());
}

// The mirror of contains_focused: it climbs from the handle's node and looks for the focused id
// among the handles met.
bool WindowFocus::within_focused(const FocusHandle& handle) const {
  if (!focused_) return false;
  if (*focused_ == handle.id()) return true;
  auto node = tree_->node_for_focus(handle.id());
  if (!node) return false;
  return contains(focus_ids_on(*tree_, tree_->path_to(*node)), *focused_);
}

void WindowFocus::focus(const FocusHandle& handle, App& app) { move_focus(handle.id(), app); }

void WindowFocus::blur(App& app) { move_focus(std::nullopt, app); }

// Both paths are computed on one tree, with focused_ updated in between, so listeners already see
// the new focus. Only nodes missing from the new path are told: going from 0, 1, 3 to 0, 1, 4
// notifies node 3 alone. Setting the focus it already has runs no listener at all.
void WindowFocus::move_focus(std::optional<FocusId> to, App& app) {
  if (focused_ == to) return;
  auto tree = tree_;
  auto old_path = focus_path(*tree);
  focused_ = to;
  auto new_path = focus_path(*tree);
  app.step([&](App& app) {
    // Every element the keyboard left hears it, the innermost first.
    for (auto node = old_path.rbegin(); node != old_path.rend(); ++node) {
      if (std::find(new_path.begin(), new_path.end(), *node) != new_path.end()) continue;
      for (const auto& listener : tree->nodes()[*node].focus_lost_listeners) listener(app);
    }
    if (on_change_) on_change_(app);
  });
}

bool WindowFocus::focus_step(int direction, std::optional<DispatchNodeId> scope, App& app) {
  // The climb starts at the node itself, so a tab stop on the scope's own element counts as
  // inside.
  const auto inside = [&](DispatchNodeId id) {
    if (!scope) return true;
    for (std::optional<DispatchNodeId> at = id; at; at = tree_->nodes()[*at].parent) {
      if (*at == *scope) return true;
    }
    return false;
  };
  std::vector<const FocusHandle*> stops;
  for (DispatchNodeId id = 0; id < tree_->nodes().size(); ++id) {
    const DispatchNode& node = tree_->nodes()[id];
    if (node.focus && node.focus->is_tab_stop() && inside(id)) stops.push_back(&*node.focus);
  }
  if (stops.empty()) return false;
  // Stability keeps tree order among equal indices: nodes 2, 3, 5 with tab indices 1, 0, 1 are
  // visited as 3, 2, 5.
  std::stable_sort(stops.begin(), stops.end(), [](const FocusHandle* a, const FocusHandle* b) {
    return a->tab_index() < b->tab_index();
  });
  auto n = static_cast<std::ptrdiff_t>(stops.size());
  // Used when the focus is not on one of these stops: stepping forward enters at the first,
  // backward at the last.
  std::ptrdiff_t next = direction > 0 ? 0 : n - 1;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    if (focused_ == stops[i]->id()) {
      // C++ remainder keeps the sign, hence the added n. With three stops, stepping back from 0
      // gives -1, then 2.
      next = ((i + direction) % n + n) % n;
      break;
    }
  }
  FocusHandle target = *stops[next];
  move_focus(target.id(), app);
  // Also true when the only stop already has the focus, although nothing moves then.
  return true;
}

bool WindowFocus::focus_next(App& app) { return focus_step(+1, std::nullopt, app); }

bool WindowFocus::focus_previous(App& app) { return focus_step(-1, std::nullopt, app); }

bool WindowFocus::focus_step_in(std::string_view context, int direction, App& app) {
  auto path = focus_path(*tree_);
  for (auto id = path.rbegin(); id != path.rend(); ++id) {
    const auto& declared = tree_->nodes()[*id].context;
    // The innermost declaring element settles the answer: if it holds no stop, outer elements with
    // the same context are not tried.
    if (declared && declared->contains(context)) return focus_step(direction, *id, app);
  }
  return false;
}

bool WindowFocus::focus_next_in(std::string_view context, App& app) {
  return focus_step_in(context, +1, app);
}

bool WindowFocus::focus_previous_in(std::string_view context, App& app) {
  return focus_step_in(context, -1, app);
}

bool WindowFocus::dispatch_on_path(const DispatchTree& tree, std::span<const DispatchNodeId> path,
                                   const Action& action, App& app) {
  // Listeners match on the exact type, which is what makes the static_cast in cast_listener valid.
  std::type_index type = action.type();
  for (DispatchNodeId id : path) {
    for (const auto& listener : tree.nodes()[id].action_listeners) {
      if (listener.type != type || listener.phase != DispatchPhase::Capture) continue;
      // Each listener gets a fresh context, so one listener's propagate call does not carry over
      // to the next.
      ActionContext cx(app, DispatchPhase::Capture);
      listener.f(action, cx);
      if (!cx.propagating()) return true;
    }
  }
  for (auto id = path.rbegin(); id != path.rend(); ++id) {
    for (const auto& listener : tree.nodes()[*id].action_listeners) {
      if (listener.type != type || listener.phase != DispatchPhase::Bubble) continue;
      ActionContext cx(app, DispatchPhase::Bubble);
      listener.f(action, cx);
      if (!cx.propagating()) return true;
    }
  }
  return app.dispatch_global_action(action);
}

bool WindowFocus::dispatch_action(const Action& action, App& app) {
  auto tree = tree_;
  auto path = focus_path(*tree);
  return app.step([&](App& app) { return dispatch_on_path(*tree, path, action, app); });
}

bool WindowFocus::dispatch_action_on(const FocusHandle& handle, const Action& action, App& app) {
  auto tree = tree_;
  auto node = tree->node_for_focus(handle.id());
  // Returns before dispatch_on_path, so the application-wide listeners do not hear the action
  // either.
  if (!node) return false;
  auto path = tree->path_to(*node);
  return app.step([&](App& app) { return dispatch_on_path(*tree, path, action, app); });
}

KeyOutcome WindowFocus::bindings_then_text(const std::shared_ptr<const DispatchTree>& tree,
                                           std::span<const DispatchNodeId> path,
                                           const Keystroke& keystroke, App& app) {
  auto stack = tree->context_stack(path);
  // Actions are copied out first: a handler may change the keymap.
  std::vector<std::unique_ptr<Action>> candidates;
  for (const KeyBinding* binding : app.keymap().bindings_for_input(keystroke, stack)) {
    candidates.push_back(binding->action->boxed_clone());
  }
  for (const auto& action : candidates) {
    // A binding whose action nobody takes does not use up the key: the next candidate is tried,
    // and after the last one the text input may get the character.
    if (dispatch_on_path(*tree, path, *action, app)) return KeyOutcome::Handled;
  }
  // A shortcut chord never types its character.
  if (!keystroke.key_char || keystroke.key_char->empty() || keystroke.modifiers.platform ||
      keystroke.modifiers.control || !focused_) {
    return KeyOutcome::Ignored;
  }
  // Reads the focus as it is now, after the actions ran, but looks it up in the tree held since
  // the key arrived.
  const TextInputFn* input = tree->text_input_for(*focused_);
  if (input == nullptr) return KeyOutcome::Ignored;
  (*input)(*keystroke.key_char, app);
  return KeyOutcome::Typed;
}

KeyOutcome WindowFocus::dispatch_key_down(const KeyDownEvent& event, App& app) {
  auto tree = tree_;
  auto path = focus_path(*tree);
  return app.step([&](App& app) {
    for (DispatchNodeId id : path) {
      for (const auto& listener : tree->nodes()[id].key_down_listeners) {
        if (listener.phase != DispatchPhase::Capture) continue;
        KeyEventContext cx(app, DispatchPhase::Capture);
        listener.f(event, cx);
        if (cx.stopped()) return KeyOutcome::Handled;
      }
    }
    for (auto id = path.rbegin(); id != path.rend(); ++id) {
      for (const auto& listener : tree->nodes()[*id].key_down_listeners) {
        if (listener.phase != DispatchPhase::Bubble) continue;
        KeyEventContext cx(app, DispatchPhase::Bubble);
        listener.f(event, cx);
        if (cx.stopped()) return KeyOutcome::Handled;
      }
    }
    // Reached only if no raw listener stopped the key, so stopping it suppresses both bindings and
    // typed text.
    return bindings_then_text(tree, path, event.keystroke, app);
  });
}

KeyOutcome WindowFocus::dispatch_keystroke(const Keystroke& keystroke, App& app) {
  auto tree = tree_;
  auto path = focus_path(*tree);
  return app.step([&](App& app) { return bindings_then_text(tree, path, keystroke, app); });
}

// Returns true only if a listener stopped the event; listeners that merely ran leave it false.
bool WindowFocus::dispatch_key_up(const KeyUpEvent& event, App& app) {
  auto tree = tree_;
  auto path = focus_path(*tree);
  return app.step([&](App& app) {
    for (DispatchNodeId id : path) {
      for (const auto& listener : tree->nodes()[id].key_up_listeners) {
        if (listener.phase != DispatchPhase::Capture) continue;
        KeyEventContext cx(app, DispatchPhase::Capture);
        listener.f(event, cx);
        if (cx.stopped()) return true;
      }
    }
    for (auto id = path.rbegin(); id != path.rend(); ++id) {
      for (const auto& listener : tree->nodes()[*id].key_up_listeners) {
        if (listener.phase != DispatchPhase::Bubble) continue;
        KeyEventContext cx(app, DispatchPhase::Bubble);
        listener.f(event, cx);
        if (cx.stopped()) return true;
      }
    }
    return false;
  });
}

// A handle that is not drawn yields no contexts, whereas a null handle falls back through
// focus_path to the root's context.
std::vector<KeyContext> WindowFocus::context_stack(const FocusHandle* handle) const {
  if (handle == nullptr) return tree_->context_stack(focus_path(*tree_));
  auto node = tree_->node_for_focus(handle->id());
  if (!node) return {};
  return tree_->context_stack(tree_->path_to(*node));
}

const KeyBinding* WindowFocus::highest_precedence_binding(const Action& action,
                                                          const FocusHandle& handle,
                                                          App& app) const {
  return app.keymap().highest_precedence_binding(action, context_stack(&handle));
}

}  // namespace ui
