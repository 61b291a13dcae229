#pragma once

// Keyboard focus and the dispatch of keys and actions along it.
//
// Each frame a window builds a `DispatchTree`: one node per element that takes part in
// dispatch, with its parent, the focus handle it tracks, the key context it declares and
// its listeners (actions, raw key-down and key-up, focus lost). The window's
// `WindowFocus` keeps which focus handle holds the keyboard and the last frame's tree,
// and dispatches through it:
//
// - An action travels the focus path: first the capture listeners from the root down to
//   the focused element, then the bubble listeners from it back up to the root, and last
//   the application-wide listeners (`App::on_action`). The first listener that runs takes
//   the action unless it calls `ActionContext::propagate`.
// - A key-down goes to the raw key listeners (capture, then bubble; they pass it on unless
//   they stop it), then to the key bindings that apply in the focus path's key contexts,
//   highest precedence first, until an action is taken; when none is, the character the
//   key types goes to the focused element's text input.
//
// With nothing focused, the path is the root alone.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "ui/action.hpp"
#include "ui/app.hpp"
#include "ui/keymap.hpp"
#include "ui/keystroke.hpp"

namespace ui {

// Identifies a focus handle; never reused within the process.
using FocusId = std::uint64_t;

// A place that can hold the keyboard. Copies share the identity and the tab settings.
class FocusHandle {
 public:
  // A new handle with a new identity (not a tab stop, tab index 0).
  static FocusHandle create();

  FocusId id() const { return state_->id; }
  // Whether tabbing stops here, and where among the other stops (lower first, then tree
  // order).
  FocusHandle& tab_stop(bool stop);
  FocusHandle& tab_index(int index);
  bool is_tab_stop() const { return state_->tab_stop; }
  int tab_index() const { return state_->tab_index; }

  friend bool operator==(const FocusHandle& a, const FocusHandle& b) { return a.id() == b.id(); }

 private:
  FocusHandle() = default;
  struct State {
    FocusId id = 0;
    bool tab_stop = false;
    int tab_index = 0;
  };
  std::shared_ptr<State> state_;
};

using DispatchNodeId = std::size_t;

// How a raw key listener sees the key: it passes on unless stopped.
class KeyEventContext {
 public:
  KeyEventContext(App& app, DispatchPhase phase) : app_(app), phase_(phase) {}
  App& app() const { return app_; }
  operator App&() const { return app_; }
  DispatchPhase phase() const { return phase_; }
  void stop_propagation() { stopped_ = true; }
  bool stopped() const { return stopped_; }

 private:
  App& app_;
  DispatchPhase phase_;
  bool stopped_ = false;
};

using ActionListenerFn = std::function<void(const Action&, ActionContext&)>;
using KeyDownListenerFn = std::function<void(const KeyDownEvent&, KeyEventContext&)>;
using KeyUpListenerFn = std::function<void(const KeyUpEvent&, KeyEventContext&)>;
// Receives typed text (UTF-8) for the focused element.
using TextInputFn = std::function<void(std::string_view, App&)>;

// One element's part in dispatch.
struct DispatchNode {
  std::optional<DispatchNodeId> parent;
  std::optional<FocusHandle> focus;
  std::optional<KeyContext> context;
  struct ActionListener {
    std::type_index type;
    DispatchPhase phase;
    ActionListenerFn f;
  };
  std::vector<ActionListener> action_listeners;
  struct KeyDownListener {
    DispatchPhase phase;
    KeyDownListenerFn f;
  };
  std::vector<KeyDownListener> key_down_listeners;
  struct KeyUpListener {
    DispatchPhase phase;
    KeyUpListenerFn f;
  };
  std::vector<KeyUpListener> key_up_listeners;
  std::vector<std::function<void(App&)>> focus_lost_listeners;
};

// What one frame registered for dispatch. Built by nesting: `push_node` opens a child of
// the open node (the first one is the root), the setters act on the open node, and
// `pop_node` closes it.
class DispatchTree {
 public:
  DispatchNodeId push_node();
  void pop_node();
  // The node being built.
  DispatchNodeId current() const;

  void set_focus(const FocusHandle& handle);
  void set_key_context(KeyContext context);
  // `f(const A&, ActionContext&)`, heard on the way back up (bubble).
  template <class A, class F>
  void on_action(F f) {
    add_action_listener(typeid(A), DispatchPhase::Bubble, cast_listener<A>(std::move(f)));
  }
  // `f(const A&, ActionContext&)`, heard on the way down, before the focused element.
  template <class A, class F>
  void capture_action(F f) {
    add_action_listener(typeid(A), DispatchPhase::Capture, cast_listener<A>(std::move(f)));
  }
  void add_action_listener(std::type_index type, DispatchPhase phase, ActionListenerFn f);
  void on_key_down(KeyDownListenerFn f, DispatchPhase phase = DispatchPhase::Bubble);
  void on_key_up(KeyUpListenerFn f, DispatchPhase phase = DispatchPhase::Bubble);
  // Heard when the keyboard leaves this node and its descendants.
  void on_focus_lost(std::function<void(App&)> f);
  // The text input of the element that holds `focus`; used only while it is focused.
  void set_text_input(const FocusHandle& focus, TextInputFn f);

  bool empty() const { return nodes_.empty(); }
  const std::vector<DispatchNode>& nodes() const { return nodes_; }
  // The node that tracks the focus handle `id`, if this frame drew one.
  std::optional<DispatchNodeId> node_for_focus(FocusId id) const;
  // The nodes from the root to `node`.
  std::vector<DispatchNodeId> path_to(DispatchNodeId node) const;
  // The key contexts declared along a path, root first.
  std::vector<KeyContext> context_stack(std::span<const DispatchNodeId> path) const;
  const TextInputFn* text_input_for(FocusId focused) const;

 private:
  template <class A, class F>
  static ActionListenerFn cast_listener(F f) {
    return [f = std::move(f)](const Action& action, ActionContext& cx) mutable {
      f(static_cast<const A&>(action), cx);
    };
  }
  DispatchNode& open_node();

  std::vector<DispatchNode> nodes_;
  std::vector<DispatchNodeId> open_;
  std::optional<std::pair<FocusId, TextInputFn>> text_input_;
};

// What became of a key press.
enum class KeyOutcome : std::uint8_t {
  Ignored,  // nothing took it
  Handled,  // a key listener stopped it, or a binding's action was taken
  Typed,    // its character went to the focused text input
};

// A window's keyboard focus and its dispatch.
class WindowFocus {
 public:
  // The focused handle, if any.
  std::optional<FocusId> focused() const { return focused_; }
  // Gives `handle` the keyboard; focus-lost listeners of what lost it run.
  void focus(const FocusHandle& handle, App& app);
  // Takes the keyboard from everything.
  void blur(App& app);
  // Called (inside the change) whenever the focused handle changes.
  void set_on_change(std::function<void(App&)> f) { on_change_ = std::move(f); }

  // Installs the tree of the frame just drawn.
  void set_tree(DispatchTree tree);
  const DispatchTree& tree() const { return *tree_; }
  // The handle that takes the keyboard when nothing holds it, or when what held it is no longer
  // drawn and no element around it that can hold the keyboard is (the window's main element).
  void set_fallback(std::optional<FocusHandle> handle) { fallback_ = std::move(handle); }
  // After a frame: when the focused element is not in the last frame's tree, gives the
  // keyboard to the innermost element around it that still is, else to the fallback when the
  // frame drew it; with nothing focused, to the fallback. True when the keyboard moved. Keys
  // sent to an element that is gone reach nothing, and the window would seem dead.
  bool recover(App& app);

  bool is_focused(const FocusHandle& handle) const { return focused_ == handle.id(); }
  // True when `handle` is focused or the focused element lies inside its element.
  bool contains_focused(const FocusHandle& handle) const;
  // True when `handle`'s element lies inside the focused element (or is it).
  bool within_focused(const FocusHandle& handle) const;

  // Moves the keyboard to the next (previous) tab stop of the last frame, wrapping around;
  // false when there is none.
  bool focus_next(App& app);
  bool focus_previous(App& app);
  // The same among the tab stops inside the innermost element on the focus path that declares
  // the key context `context` (a bar's fields and buttons), wrapping around within it; false
  // when the focus path has no such element or it holds no stop.
  bool focus_next_in(std::string_view context, App& app);
  bool focus_previous_in(std::string_view context, App& app);

  // Dispatches `action` along the focus path, then to the application; true when taken.
  bool dispatch_action(const Action& action, App& app);
  // Dispatches `action` as though the element holding `handle` had the keyboard; false
  // (nothing happens) when the last frame has no such element.
  bool dispatch_action_on(const FocusHandle& handle, const Action& action, App& app);
  // A key press: raw listeners, bindings, then the text input.
  KeyOutcome dispatch_key_down(const KeyDownEvent& event, App& app);
  // A keystroke as if typed: bindings first, then its character to the text input.
  KeyOutcome dispatch_keystroke(const Keystroke& keystroke, App& app);
  // A key release: raw listeners only.
  bool dispatch_key_up(const KeyUpEvent& event, App& app);

  // The key contexts where `handle` (or, without one, the focused element) would hold the
  // keyboard, root first.
  std::vector<KeyContext> context_stack(const FocusHandle* handle = nullptr) const;
  // The binding that would dispatch `action` where `handle` holds the keyboard.
  const KeyBinding* highest_precedence_binding(const Action& action, const FocusHandle& handle,
                                               App& app) const;

 private:
  std::vector<DispatchNodeId> focus_path(const DispatchTree& tree) const;
  void move_focus(std::optional<FocusId> to, App& app);
  // Steps among the tab stops inside `scope` (the whole tree when absent).
  bool focus_step(int direction, std::optional<DispatchNodeId> scope, App& app);
  bool focus_step_in(std::string_view context, int direction, App& app);
  static bool dispatch_on_path(const DispatchTree& tree, std::span<const DispatchNodeId> path,
                               const Action& action, App& app);
  KeyOutcome bindings_then_text(const std::shared_ptr<const DispatchTree>& tree,
                                std::span<const DispatchNodeId> path, const Keystroke& keystroke,
                                App& app);

  std::optional<FocusId> focused_;
  std::shared_ptr<const DispatchTree> tree_ = std::make_shared<const DispatchTree>();
  // The focus handles around the focused element in the tree before the last one, innermost
  // first: where the keyboard goes back to when the last tree lost the focused element.
  std::vector<FocusId> around_focused_;
  std::optional<FocusHandle> fallback_;
  std::function<void(App&)> on_change_;
};

}  // namespace ui
