#pragma once

// The application context. `App` owns every entity (a view, a pane, a model) and every
// global, and is the only way to reach them: an entity is held through strong handles
// (`Entity<T>`, counted; the last one dropped releases the entity) and weak ones
// (`WeakEntity<T>`, which can find it gone).
//
// Access is one exclusive borrow at a time: `update` lends an entity for one step, with a
// `Context<T>` through which the step notifies observers, emits events, subscribes to
// others and spawns tasks. An entity may update another inside its own update; updating
// (or reading) an entity that is already lent out is a broken invariant and stops the
// program. Notifications, events, global changes and deferred steps queue up as effects
// and are delivered after the outermost update returns, in the order they were made,
// never re-entrantly; an effect's own effects join the end of the same queue.
//
// Everything here belongs to the UI thread. Tasks reach the application through an
// `AsyncApp`, which fails with `AppError::Released` once the application is gone.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "ui/action.hpp"
#include "ui/executor.hpp"
#include "ui/keymap.hpp"

namespace ui {

class App;
class AsyncApp;
template <class T>
class Context;
template <class T>
class Entity;
template <class T>
class WeakEntity;

// Identifies an entity for the life of the application; never reused.
using EntityId = std::uint64_t;

enum class AppError : std::uint8_t {
  Released,        // the application is gone
  EntityReleased,  // the entity a weak handle named is gone
};
std::string_view message(AppError error);

namespace detail {

// Counts of strong handles per entity. Shared with the handles, so that a handle dropped
// after the application is gone is harmless.
class EntityRefs {
 public:
  void increment(EntityId id);
  // Drops one count; at zero the entity is queued for release and the application told.
  void decrement(EntityId id);
  // Adds a count when the entity still has one (a weak handle's upgrade).
  bool try_increment(EntityId id);
  void add(EntityId id);
  std::vector<EntityId> take_dropped();
  void detach_app();
  void attach_app(App* app);

 private:
  std::mutex mutex_;  // guards counts_, dropped_, app_; leaf lock
  absl::flat_hash_map<EntityId, std::size_t> counts_;
  std::vector<EntityId> dropped_;
  App* app_ = nullptr;
};

}  // namespace detail

// Ends a subscription or observation when dropped.
class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> unsubscribe) : unsubscribe_(std::move(unsubscribe)) {}
  Subscription(Subscription&& other) noexcept
      : unsubscribe_(std::exchange(other.unsubscribe_, {})) {}
  Subscription& operator=(Subscription&& other) noexcept;
  ~Subscription();
  // Keeps the subscription for the life of what it listens to.
  void detach() { unsubscribe_ = nullptr; }

 private:
  std::function<void()> unsubscribe_;
};

// A strong handle of any entity type.
class AnyEntity {
 public:
  AnyEntity() = default;
  AnyEntity(EntityId id, std::shared_ptr<detail::EntityRefs> refs);
  AnyEntity(const AnyEntity& other);
  AnyEntity(AnyEntity&& other) noexcept;
  AnyEntity& operator=(const AnyEntity& other);
  AnyEntity& operator=(AnyEntity&& other) noexcept;
  ~AnyEntity();

  EntityId entity_id() const { return id_; }
  explicit operator bool() const { return refs_ != nullptr; }
  friend bool operator==(const AnyEntity& a, const AnyEntity& b) { return a.id_ == b.id_; }

 protected:
  EntityId id_ = 0;
  std::shared_ptr<detail::EntityRefs> refs_;
};

// A strong handle of an entity of type `T`: the entity lives while one exists.
template <class T>
class Entity : public AnyEntity {
 public:
  Entity() = default;
  Entity(EntityId id, std::shared_ptr<detail::EntityRefs> refs) : AnyEntity(id, std::move(refs)) {}

  WeakEntity<T> downgrade() const { return WeakEntity<T>(id_, refs_); }
  // Reads the entity; it must not be lent to an update at the time.
  const T& read(const App& app) const;
  // Lends the entity to `f(T&, Context<T>&)` for one step and returns its result.
  template <class F>
  decltype(auto) update(App& app, F&& f) const;
};

// A weak handle: names an entity without keeping it alive.
template <class T>
class WeakEntity {
 public:
  WeakEntity() = default;
  WeakEntity(EntityId id, std::weak_ptr<detail::EntityRefs> refs)
      : id_(id), refs_(std::move(refs)) {}

  EntityId entity_id() const { return id_; }
  // A strong handle while the entity lives.
  std::optional<Entity<T>> upgrade() const;
  // `update` on the entity when it lives, else `AppError::EntityReleased`.
  template <class F>
  auto update(App& app, F&& f) const
      -> std::expected<std::invoke_result_t<F, T&, Context<T>&>, AppError>;
  friend bool operator==(const WeakEntity& a, const WeakEntity& b) { return a.id_ == b.id_; }

 private:
  EntityId id_ = 0;
  std::weak_ptr<detail::EntityRefs> refs_;
};

// Start-up options of an application.
struct AppOptions {
  // The clock of the foreground executor; a `TestClock` makes time move only on request.
  std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  // Threads of the background executor; 0 picks the number of processors (at least 2).
  unsigned background_threads = 0;
};

// The application context.
class App : public std::enable_shared_from_this<App> {
 public:
  static std::shared_ptr<App> create(AppOptions options = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // --- entities ---

  // Makes an entity from `build(Context<T>&)`, which may already subscribe and spawn.
  template <class T, class F>
  requires std::is_invocable_r_v < T, F, Context<T>
  & > Entity<T> new_entity(F&& build);
  // Makes an entity holding `value`.
  template <class T>
  Entity<std::decay_t<T>> new_entity(T&& value);

  template <class T, class F>
  decltype(auto) update(const Entity<T>& entity, F&& f);
  template <class T>
  const T& read(const Entity<T>& entity) const;
  // True while the entity exists (it has strong handles, or its release is pending).
  bool is_alive(EntityId id) const { return slots_.contains(id); }
  std::size_t entity_count() const { return slots_.size(); }

  // Asks the entity's observers to run (after the outermost update).
  void notify(EntityId id);
  // Delivers `event` to the entity's subscribers for events of type `E`.
  template <class E>
  void emit(EntityId id, E event);

  // `f(const Entity<U>&, App&)` runs after each notify of `entity`.
  template <class U, class F>
  Subscription observe(const Entity<U>& entity, F&& f);
  // `f(const Entity<U>&, const E&, App&)` runs for each event of type `E` the entity emits.
  template <class E, class U, class F>
  Subscription subscribe(const Entity<U>& entity, F&& f);

  // --- globals: one value per type, owned by the application ---

  template <class G>
  void set_global(G value);
  template <class G>
  bool has_global() const;
  // The global; its absence is a broken invariant.
  template <class G>
  G& global();
  template <class G>
  G* try_global();
  // Lends the global to `f(G&, App&)` and then tells its observers.
  template <class G, class F>
  decltype(auto) update_global(F&& f);
  template <class G>
  std::optional<G> remove_global();
  // `f(App&)` runs after each set or update of the global `G`.
  template <class G>
  Subscription observe_global(std::function<void(App&)> f);

  // Runs `f(App&)` as one step: effects made inside are delivered when it returns.
  template <class F>
  decltype(auto) step(F&& f) {
    start_update();
    struct Finish {
      App& app;
      ~Finish() { app.finish_update(); }
    } finish{*this};
    return std::forward<F>(f)(*this);
  }

  // --- scheduling ---

  // Runs `f(App&)` after the current dispatch: once the outermost update has returned,
  // after the effects queued before it. Outside an update it runs at once.
  void defer(std::function<void(App&)> f);
  // Runs `f(App&)` when the next frame is drawn (`run_frame_callbacks`), in order.
  void on_next_frame(std::function<void(App&)> f);
  // Called by a window as it begins drawing a frame.
  void run_frame_callbacks();
  bool has_frame_callbacks() const { return !frame_callbacks_.empty(); }
  // Queues `f(App&)`, work that brings a view up to changes already made (a side pane
  // rereading the document after an edit). It runs once, however many changes came before it:
  // when a window next draws, before input other than keys that wait for the frame
  // (`Window::let_keys_wait_for_frame`), and in tests when the application parks. Keys typed
  // faster than frames so pay for it once a frame, not once a key.
  void catch_up_later(std::function<void(App&)> f);
  // Runs the queued catch-up work, and any it queues in turn.
  void catch_up();

  const ForegroundExecutor& foreground() const { return foreground_; }
  BackgroundExecutor& background() { return *background_; }
  const std::shared_ptr<Dispatcher>& dispatcher() const { return dispatcher_; }
  Instant now() const { return dispatcher_->now(); }
  // Spawns `f(AsyncApp) -> Task<void>` on the foreground executor; `f` (a lambda with its
  // captures) is kept alive for as long as the task runs.
  template <class F>
  TaskHandle spawn(F&& f);
  AsyncApp to_async();

  // Tests: runs everything ready (waiting for background work) without moving time, and the
  // catch-up work it leaves.
  void run_until_parked();
  // Tests: moves the test clock, firing timers at their moments, then parks.
  void advance_clock(Duration by);

  // --- actions and keys ---

  // The registry of action builders: the process-wide one, copied at creation.
  ActionRegistry& actions() { return actions_; }
  Keymap& keymap() { return keymap_; }
  // Adds bindings to the keymap, in order (later bindings rank above earlier ones).
  void bind_keys(std::vector<KeyBinding> bindings);

  // An application-wide listener of actions of type `A`, offered the action after every
  // element on the dispatch path let it pass. `f(const A&, ActionContext&)`; the listener
  // takes the action unless it calls `propagate`.
  template <class A, class F>
  void on_action(F&& f);
  // Offers `action` to the application-wide listeners of its type in the order they were
  // registered; true when one took it.
  bool dispatch_global_action(const Action& action);
  bool has_global_listener(std::type_index action_type) const;

  // --- life of the process ---

  // Quits: the platform's run loop ends after the current step.
  void quit();
  bool has_quit() const { return quit_; }
  // What the platform does on `quit` (ends its run loop).
  void set_quit_handler(std::function<void()> handler) { quit_handler_ = std::move(handler); }
  // The program a restart launches; none means this program again.
  void set_restart_path(std::optional<std::filesystem::path> path) {
    restart_path_ = std::move(path);
  }
  const std::optional<std::filesystem::path>& restart_path() const { return restart_path_; }
  // How a restart starts the new process; by default spawns the program directly (an
  // argument vector, no shell). Replaced in tests.
  void set_launcher(std::function<bool(const std::filesystem::path&)> launcher) {
    launcher_ = std::move(launcher);
  }
  // Launches the restart path (or this program) and quits; false when the launch failed,
  // in which case the application keeps running.
  bool restart();

  // True while an update or the delivery of effects is in progress.
  bool is_updating() const { return update_depth_ > 0 || flushing_; }

  // --- internals used by handles and contexts ---
  // Releases entities whose last strong handle is gone, unless an update is running (then
  // they go when it ends).
  void release_dropped();
  const std::shared_ptr<detail::EntityRefs>& refs() const { return refs_; }

 private:
  explicit App(AppOptions options);
  [[noreturn]] static void die_global_borrowed();
  [[noreturn]] static void die_no_global(const char* type_name);

  struct Slot {
    void* value = nullptr;
    void (*destroy)(void*) = nullptr;
    std::type_index type = typeid(void);
    const char* type_name = "";
    bool borrowed = false;
  };
  struct GlobalSlot {
    std::shared_ptr<void> value;
    bool borrowed = false;
  };
  // A listener list per key; shared with the subscriptions that can remove from it.
  struct Listener {
    std::uint64_t id;
    std::function<bool(const void*, App&)> callback;  // false: remove me
    bool active = true;
  };
  template <class Key>
  struct Listeners {
    absl::flat_hash_map<Key, std::vector<std::shared_ptr<Listener>>> by_key;
    std::uint64_t next_id = 1;
  };
  using EventKey = std::pair<EntityId, std::type_index>;

  // One queued effect: a notify of `id`, an event of type `type` from `id`, a change of
  // the global `type`, or a deferred step `f`.
  struct Effect {
    enum class Kind : std::uint8_t { Notify, Emit, Global, Defer } kind;
    EntityId id = 0;
    std::type_index type = typeid(void);
    std::shared_ptr<const void> event;
    std::function<void(App&)> f;
  };

  template <class Key>
  Subscription add_listener(const std::shared_ptr<Listeners<Key>>& set, Key key,
                            std::function<bool(const void*, App&)> callback);
  template <class Key>
  void deliver(Listeners<Key>& set, const Key& key, const void* payload);

  Slot& lend(EntityId id, std::type_index type) const;
  void give_back(EntityId id);
  void start_update() { ++update_depth_; }
  void finish_update();
  void flush_effects();
  void apply(Effect& effect);
  void release(EntityId id);
  void release_dropped_now();
  EntityId reserve_entity(std::type_index type, const char* type_name);
  void fill_entity(EntityId id, void* value, void (*destroy)(void*));
  GlobalSlot& global_slot(std::type_index type);

  template <class T>
  friend class Context;
  friend class AsyncApp;

  std::shared_ptr<detail::EntityRefs> refs_ = std::make_shared<detail::EntityRefs>();
  absl::flat_hash_map<EntityId, std::unique_ptr<Slot>> slots_;
  EntityId next_entity_id_ = 1;
  absl::flat_hash_map<std::type_index, std::unique_ptr<GlobalSlot>> globals_;

  std::shared_ptr<Listeners<EntityId>> observers_ = std::make_shared<Listeners<EntityId>>();
  std::shared_ptr<Listeners<EventKey>> subscribers_ = std::make_shared<Listeners<EventKey>>();
  std::shared_ptr<Listeners<std::type_index>> global_observers_ =
      std::make_shared<Listeners<std::type_index>>();

  std::vector<Effect> effects_;
  std::size_t next_effect_ = 0;
  int update_depth_ = 0;
  bool flushing_ = false;
  bool releasing_ = false;
  bool tearing_down_ = false;
  std::vector<std::function<void(App&)>> frame_callbacks_;
  std::vector<std::function<void(App&)>> catch_up_;

  std::shared_ptr<Dispatcher> dispatcher_;
  ForegroundExecutor foreground_;
  std::unique_ptr<BackgroundExecutor> background_;

  ActionRegistry actions_;
  Keymap keymap_;
  struct GlobalActionListener {
    std::type_index type;
    std::function<void(const Action&, ActionContext&)> f;
  };
  std::vector<GlobalActionListener> action_listeners_;

  bool quit_ = false;
  std::function<void()> quit_handler_;
  std::optional<std::filesystem::path> restart_path_;
  std::function<bool(const std::filesystem::path&)> launcher_;
};

// What an update step sees: the application, and the entity being updated.
template <class T>
class Context {
 public:
  Context(App& app, EntityId id) : app_(app), id_(id) {}
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  App& app() const { return app_; }
  operator App&() const { return app_; }

  EntityId entity_id() const { return id_; }
  Entity<T> entity() const {
    app_.refs()->increment(id_);
    return Entity<T>(id_, app_.refs());
  }
  WeakEntity<T> weak_entity() const { return WeakEntity<T>(id_, app_.refs()); }

  // Asks this entity's observers to run.
  void notify() { app_.notify(id_); }
  // Delivers `event` to this entity's subscribers for `E`.
  template <class E>
  void emit(E event) {
    app_.emit<E>(id_, std::move(event));
  }

  // `f(T&, const Entity<U>&, Context<T>&)` runs in an update of this entity after each
  // notify of `other`, while both live.
  template <class U, class F>
  Subscription observe(const Entity<U>& other, F&& f);
  // `f(T&, const Entity<U>&, const E&, Context<T>&)` runs in an update of this entity for
  // each `E` that `other` emits, while both live.
  template <class E, class U, class F>
  Subscription subscribe(const Entity<U>& other, F&& f);
  // `f(T&, Context<T>&)` runs in an update of this entity after each change of global `G`.
  template <class G, class F>
  Subscription observe_global(F&& f);

  // Spawns `f(WeakEntity<T>, AsyncApp) -> Task<void>`; `f` is kept alive while it runs.
  template <class F>
  TaskHandle spawn(F&& f);

  // Forwarded for convenience.
  template <class U, class F>
  requires std::is_invocable_r_v < U, F, Context<U>
  & > Entity<U> new_entity(F&& build) {
    return app_.template new_entity<U>(std::forward<F>(build));
  }
  template <class U>
  Entity<std::decay_t<U>> new_entity(U&& value) {
    return app_.new_entity(std::forward<U>(value));
  }
  template <class U, class F>
  decltype(auto) update(const Entity<U>& entity, F&& f) {
    return app_.update(entity, std::forward<F>(f));
  }
  template <class U>
  const U& read(const Entity<U>& entity) const {
    return app_.read(entity);
  }
  void defer(std::function<void(App&)> f) { app_.defer(std::move(f)); }

 private:
  App& app_;
  EntityId id_;
};

// A task's way back to the application; each step fails once the application is gone.
class AsyncApp {
 public:
  AsyncApp() = default;
  explicit AsyncApp(std::weak_ptr<App> app) : app_(std::move(app)) {}

  bool is_released() const { return app_.expired(); }
  // Runs `f(App&)` as one step (effects delivered when it returns).
  template <class F>
  auto update(F&& f) const -> std::expected<std::invoke_result_t<F, App&>, AppError>;
  // Updates an entity; fails when the application or the entity is gone.
  template <class T, class F>
  auto update(const WeakEntity<T>& entity, F&& f) const
      -> std::expected<std::invoke_result_t<F, T&, Context<T>&>, AppError>;
  // The application's foreground executor, when it lives.
  std::optional<ForegroundExecutor> foreground() const;
  // `co_await async.timer(d)`: a timer on the foreground executor (fires at once when the
  // application is gone).
  TimerAwaiter timer(Duration delay) const;

 private:
  std::weak_ptr<App> app_;
};

// ---------------------------------------------------------------------------------------
// Template definitions.

// Runs the task `f(args...)` while keeping `f` itself in this frame, so that a lambda
// coroutine's captures live as long as the task does.
// A frame holding a lambda from an included file (as when files are compiled together) trips
// GCC's subobject-linkage warning, though the frame is no more shared than the lambda.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"
#endif
template <class F, class... Args>
Task<void> run_owned(F f, Args... args) {
  co_await f(std::move(args)...);
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

template <class T>
const T& Entity<T>::read(const App& app) const {
  return app.read(*this);
}

template <class T>
template <class F>
decltype(auto) Entity<T>::update(App& app, F&& f) const {
  return app.update(*this, std::forward<F>(f));
}

template <class T>
std::optional<Entity<T>> WeakEntity<T>::upgrade() const {
  auto refs = refs_.lock();
  if (!refs || !refs->try_increment(id_)) return std::nullopt;
  return Entity<T>(id_, std::move(refs));
}

template <class T>
template <class F>
auto WeakEntity<T>::update(App& app, F&& f) const
    -> std::expected<std::invoke_result_t<F, T&, Context<T>&>, AppError> {
  auto strong = upgrade();
  if (!strong) return std::unexpected(AppError::EntityReleased);
  if constexpr (std::is_void_v<std::invoke_result_t<F, T&, Context<T>&>>) {
    app.update(*strong, std::forward<F>(f));
    return {};
  } else {
    return app.update(*strong, std::forward<F>(f));
  }
}

template <class T, class F>
requires std::is_invocable_r_v < T, F, Context<T>
& > Entity<T> App::new_entity(F&& build) {
  EntityId id = reserve_entity(typeid(T), typeid(T).name());
  Entity<T> handle(id, refs_);
  start_update();
  {
    Context<T> cx(*this, id);
    T* value = new T(std::forward<F>(build)(cx));
    fill_entity(id, value, [](void* p) { delete static_cast<T*>(p); });
  }
  finish_update();
  return handle;
}

template <class T>
Entity<std::decay_t<T>> App::new_entity(T&& value) {
  using V = std::decay_t<T>;
  return new_entity<V>([&](Context<V>&) -> V { return std::forward<T>(value); });
}

template <class T, class F>
decltype(auto) App::update(const Entity<T>& entity, F&& f) {
  Slot& slot = lend(entity.entity_id(), typeid(T));
  start_update();
  Context<T> cx(*this, entity.entity_id());
  T& value = *static_cast<T*>(slot.value);
  struct Finish {
    App& app;
    EntityId id;
    ~Finish() {
      app.give_back(id);
      app.finish_update();
    }
  } finish{*this, entity.entity_id()};
  return std::forward<F>(f)(value, cx);
}

template <class T>
const T& App::read(const Entity<T>& entity) const {
  Slot& slot = lend(entity.entity_id(), typeid(T));
  slot.borrowed = false;
  return *static_cast<const T*>(slot.value);
}

template <class E>
void App::emit(EntityId id, E event) {
  effects_.push_back(
      Effect{Effect::Kind::Emit, id, typeid(E), std::make_shared<const E>(std::move(event)), {}});
  if (!is_updating()) flush_effects();
}

template <class Key>
Subscription App::add_listener(const std::shared_ptr<Listeners<Key>>& set, Key key,
                               std::function<bool(const void*, App&)> callback) {
  auto listener = std::make_shared<Listener>(Listener{set->next_id++, std::move(callback)});
  set->by_key[key].push_back(listener);
  std::weak_ptr<Listeners<Key>> weak_set = set;
  std::weak_ptr<Listener> weak_listener = listener;
  return Subscription([weak_set, weak_listener, key] {
    auto set = weak_set.lock();
    auto listener = weak_listener.lock();
    if (!set || !listener) return;
    listener->active = false;
    auto found = set->by_key.find(key);
    if (found == set->by_key.end()) return;
    std::erase(found->second, listener);
    if (found->second.empty()) set->by_key.erase(found);
  });
}

template <class Key>
void App::deliver(Listeners<Key>& set, const Key& key, const void* payload) {
  auto found = set.by_key.find(key);
  if (found == set.by_key.end()) return;
  // A copy: listeners may subscribe or unsubscribe while the payload is delivered; those
  // added now hear only later deliveries.
  std::vector<std::shared_ptr<Listener>> listeners = found->second;
  for (auto& listener : listeners) {
    if (!listener->active) continue;
    if (!listener->callback(payload, *this)) {
      listener->active = false;
      auto again = set.by_key.find(key);
      if (again != set.by_key.end()) {
        std::erase(again->second, listener);
        if (again->second.empty()) set.by_key.erase(again);
      }
    }
  }
}

template <class U, class F>
Subscription App::observe(const Entity<U>& entity, F&& f) {
  WeakEntity<U> weak = entity.downgrade();
  return add_listener<EntityId>(observers_, entity.entity_id(),
                                [weak, f = std::forward<F>(f)](const void*, App& app) mutable {
                                  auto strong = weak.upgrade();
                                  if (!strong) return false;
                                  f(*strong, app);
                                  return true;
                                });
}

template <class E, class U, class F>
Subscription App::subscribe(const Entity<U>& entity, F&& f) {
  WeakEntity<U> weak = entity.downgrade();
  return add_listener<EventKey>(
      subscribers_, EventKey(entity.entity_id(), typeid(E)),
      [weak, f = std::forward<F>(f)](const void* event, App& app) mutable {
        auto strong = weak.upgrade();
        if (!strong) return false;
        f(*strong, *static_cast<const E*>(event), app);
        return true;
      });
}

template <class G>
void App::set_global(G value) {
  GlobalSlot& slot = global_slot(typeid(G));
  if (slot.borrowed) die_global_borrowed();
  slot.value = std::make_shared<G>(std::move(value));
  effects_.push_back(Effect{Effect::Kind::Global, 0, typeid(G), {}, {}});
  if (!is_updating()) flush_effects();
}

template <class G>
bool App::has_global() const {
  auto found = globals_.find(std::type_index(typeid(G)));
  return found != globals_.end() && found->second->value != nullptr;
}

template <class G>
G* App::try_global() {
  auto found = globals_.find(std::type_index(typeid(G)));
  if (found == globals_.end() || !found->second->value) return nullptr;
  return static_cast<G*>(found->second->value.get());
}

template <class G>
G& App::global() {
  G* value = try_global<G>();
  if (value == nullptr) die_no_global(typeid(G).name());
  return *value;
}

template <class G, class F>
decltype(auto) App::update_global(F&& f) {
  G& value = global<G>();
  GlobalSlot& slot = global_slot(typeid(G));
  if (slot.borrowed) die_global_borrowed();
  slot.borrowed = true;
  start_update();
  struct Finish {
    App& app;
    GlobalSlot& slot;
    ~Finish() {
      slot.borrowed = false;
      app.effects_.push_back(Effect{Effect::Kind::Global, 0, typeid(G), {}, {}});
      app.finish_update();
    }
  } finish{*this, slot};
  return std::forward<F>(f)(value, *this);
}

template <class G>
std::optional<G> App::remove_global() {
  auto found = globals_.find(std::type_index(typeid(G)));
  if (found == globals_.end() || !found->second->value) return std::nullopt;
  if (found->second->borrowed) die_global_borrowed();
  std::shared_ptr<void> value = std::move(found->second->value);
  found->second->value = nullptr;
  return std::move(*static_cast<G*>(value.get()));
}

template <class G>
Subscription App::observe_global(std::function<void(App&)> f) {
  return add_listener<std::type_index>(global_observers_, typeid(G),
                                       [f = std::move(f)](const void*, App& app) {
                                         f(app);
                                         return true;
                                       });
}

template <class F>
TaskHandle App::spawn(F&& f) {
  return foreground_.spawn(run_owned(std::decay_t<F>(std::forward<F>(f)), to_async()));
}

template <class A, class F>
void App::on_action(F&& f) {
  action_listeners_.push_back(GlobalActionListener{
      typeid(A), [f = std::forward<F>(f)](const Action& action, ActionContext& cx) mutable {
        f(static_cast<const A&>(action), cx);
      }});
}

template <class T>
template <class U, class F>
Subscription Context<T>::observe(const Entity<U>& other, F&& f) {
  WeakEntity<T> self = weak_entity();
  return app_.observe(
      other, [self, f = std::forward<F>(f)](const Entity<U>& observed, App& app) mutable {
        auto strong = self.upgrade();
        if (!strong) return;
        app.update(*strong, [&](T& value, Context<T>& cx) { f(value, observed, cx); });
      });
}

template <class T>
template <class E, class U, class F>
Subscription Context<T>::subscribe(const Entity<U>& other, F&& f) {
  WeakEntity<T> self = weak_entity();
  return app_.template subscribe<E>(
      other,
      [self, f = std::forward<F>(f)](const Entity<U>& emitter, const E& event, App& app) mutable {
        auto strong = self.upgrade();
        if (!strong) return;
        app.update(*strong, [&](T& value, Context<T>& cx) { f(value, emitter, event, cx); });
      });
}

template <class T>
template <class G, class F>
Subscription Context<T>::observe_global(F&& f) {
  WeakEntity<T> self = weak_entity();
  return app_.template observe_global<G>([self, f = std::forward<F>(f)](App& app) mutable {
    auto strong = self.upgrade();
    if (!strong) return;
    app.update(*strong, [&](T& value, Context<T>& cx) { f(value, cx); });
  });
}

template <class T>
template <class F>
TaskHandle Context<T>::spawn(F&& f) {
  return app_.foreground().spawn(
      run_owned(std::decay_t<F>(std::forward<F>(f)), weak_entity(), app_.to_async()));
}

template <class F>
auto AsyncApp::update(F&& f) const -> std::expected<std::invoke_result_t<F, App&>, AppError> {
  auto app = app_.lock();
  if (!app) return std::unexpected(AppError::Released);
  app->start_update();
  struct Finish {
    App& app;
    ~Finish() { app.finish_update(); }
  } finish{*app};
  if constexpr (std::is_void_v<std::invoke_result_t<F, App&>>) {
    std::forward<F>(f)(*app);
    return {};
  } else {
    return std::forward<F>(f)(*app);
  }
}

template <class T, class F>
auto AsyncApp::update(const WeakEntity<T>& entity, F&& f) const
    -> std::expected<std::invoke_result_t<F, T&, Context<T>&>, AppError> {
  auto app = app_.lock();
  if (!app) return std::unexpected(AppError::Released);
  return entity.update(*app, std::forward<F>(f));
}

}  // namespace ui
