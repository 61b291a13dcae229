/*
 * Owns a program's entities, globals and task executors, and delivers changes as queued effects.
 * Handles count references in EntityRefs; an id whose count reaches zero joins a dropped list, and
 * the entity is destroyed once no update is running. Effects wait for the outermost update to end,
 * then a flush alternates between delivering them and releasing dropped entities until neither is
 * left. Entities are lent out and given back around each use, so that reaching one already lent
 * stops the program.
 */
#include "ui/app.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "absl/container/flat_hash_map.h"
#include "fmt/format.h"
#include "zorl-common/die.hpp"

// POSIX leaves this declaration to the program. It is passed on so that a spawned program inherits
// the environment.
extern char** environ;

namespace ui {

std::string_view message(AppError error) {
  switch (error) {
    case AppError::Released:
      return "app was released before async operation completed";
    case AppError::EntityReleased:
      return "entity was released before async operation completed";
  }
  return "";
}

// ---- handle counts ----

namespace detail {

void EntityRefs::add(EntityId id) {
  std::lock_guard lock(mutex_);
  counts_[id] = 1;
}

void EntityRefs::increment(EntityId id) {
  std::lock_guard lock(mutex_);
  auto found = counts_.find(id);
  // The entry is erased when the count reaches zero, so a missing one means the entity is already
  // on its way out and cannot be revived.
  if (found == counts_.end()) zorl_common::die("a strong handle was made of a released entity");
  ++found->second;
}

// The test and the increment share one lock, so no other thread can drop the last count between
// them.
bool EntityRefs::try_increment(EntityId id) {
  std::lock_guard lock(mutex_);
  auto found = counts_.find(id);
  if (found == counts_.end()) return false;
  ++found->second;
  return true;
}

void EntityRefs::decrement(EntityId id) {
  App* app = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto found = counts_.find(id);
    if (found == counts_.end()) return;
    if (--found->second > 0) return;
    counts_.erase(found);
    dropped_.push_back(id);
    // The pointer is copied under the lock but used after it is let go: release_dropped can lead
    // to take_dropped, which locks the same mutex.
    app = app_;
  }
  if (app != nullptr) app->release_dropped();
}

std::vector<EntityId> EntityRefs::take_dropped() {
  std::lock_guard lock(mutex_);
  return std::exchange(dropped_, {});
}

void EntityRefs::detach_app() {
  std::lock_guard lock(mutex_);
  app_ = nullptr;
}

void EntityRefs::attach_app(App* app) {
  std::lock_guard lock(mutex_);
  app_ = app;
}

}  // namespace detail

// ---- subscriptions and handles ----

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    if (unsubscribe_) unsubscribe_();
    // The exchange leaves the source empty, so its destructor does not unsubscribe what this
    // object now holds.
    unsubscribe_ = std::exchange(other.unsubscribe_, {});
  }
  return *this;
}

Subscription::~Subscription() {
  if (unsubscribe_) unsubscribe_();
}

// The handle is made with a count already taken (by `add`, `increment` or
// `try_increment`); copies take their own.
AnyEntity::AnyEntity(EntityId id, std::shared_ptr<detail::EntityRefs> refs)
    : id_(id), refs_(std::move(refs)) {}

AnyEntity::AnyEntity(const AnyEntity& other) : id_(other.id_), refs_(other.refs_) {
  if (refs_) refs_->increment(id_);
}

AnyEntity::AnyEntity(AnyEntity&& other) noexcept
    : id_(std::exchange(other.id_, 0)), refs_(std::move(other.refs_)) {}

AnyEntity& AnyEntity::operator=(const AnyEntity& other) {
  // The temporary takes its count before the old one is dropped, so assigning between two handles
  // of one entity cannot bring the count to zero.
  if (this != &other) *this = AnyEntity(other);
  return *this;
}

AnyEntity& AnyEntity::operator=(AnyEntity&& other) noexcept {
  if (this != &other) {
    // The old count is dropped last, when this handle already names its new entity, because the
    // decrement may run destructors that look at it.
    auto old_refs = std::move(refs_);
    EntityId old_id = id_;
    id_ = std::exchange(other.id_, 0);
    refs_ = std::move(other.refs_);
    if (old_refs) old_refs->decrement(old_id);
  }
  return *this;
}

AnyEntity::~AnyEntity() {
  if (refs_) refs_->decrement(id_);
}

// ---- the application ----

std::shared_ptr<App> App::create(AppOptions options) {
  // A shared_ptr must own the App for weak_from_this in to_async to give a usable pointer.
  return std::shared_ptr<App>(new App(std::move(options)));
}

App::App(AppOptions options)
    : dispatcher_(std::make_shared<Dispatcher>(std::move(options.clock))),
      foreground_(dispatcher_),
      actions_(ActionRegistry::process()) {
  unsigned threads = options.background_threads;
  // hardware_concurrency may answer 0 when it does not know, which becomes 2 here; 8 stays 8. A
  // number given in the options is taken as it is, even 1.
  if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency());
  background_ = std::make_unique<BackgroundExecutor>(dispatcher_, threads);
  refs_->attach_app(this);
}

App::~App() {
  // Set before anything is destroyed, so that flush_effects and release_dropped return at once if
  // reached from the teardown below.
  tearing_down_ = true;
  refs_->detach_app();
  // Background work finishes first (its completions are dropped), then the tasks that
  // still wait, then the entities and globals they might name.
  background_.reset();
  dispatcher_->shutdown();
  frame_callbacks_.clear();
  catch_up_.clear();
  effects_.clear();
  // The map is emptied into a local before values are destroyed, as their destructors may reach
  // back into slots_; the loop repeats if they add to it. A null value belongs to an entity
  // reserved but not filled.
  while (!slots_.empty()) {
    auto slots = std::move(slots_);
    slots_.clear();
    for (auto& [id, slot] : slots) {
      if (slot->value != nullptr) slot->destroy(slot->value);
    }
  }
  // The same pattern: the globals die with the local at the end of each pass.
  while (!globals_.empty()) {
    auto globals = std::move(globals_);
    globals_.clear();
  }
}

void App::die_global_borrowed() { zorl_common::die("a global is already being updated"); }

void App::die_no_global(const char* type_name) {
  zorl_common::die(fmt::format("no global of type {} is set", type_name));
}

App::GlobalSlot& App::global_slot(std::type_index type) {
  // A missing entry is created empty. The slot lives behind a unique_ptr, so the reference stays
  // good when the map grows.
  auto& slot = globals_[type];
  if (!slot) slot = std::make_unique<GlobalSlot>();
  return *slot;
}

EntityId App::reserve_entity(std::type_index type, const char* type_name) {
  // Ids count up and are not reused, so a stale id finds no slot instead of somebody else's
  // entity.
  EntityId id = next_entity_id_++;
  auto slot = std::make_unique<Slot>();
  slot->type = type;
  slot->type_name = type_name;
  // Lent out while it is being built: the builder cannot update or read it.
  slot->borrowed = true;
  slots_.emplace(id, std::move(slot));
  refs_->add(id);
  return id;
}

// The second half of reserve_entity, whose id it needs; at() throws for an unknown one. Clearing
// borrowed is what opens the entity to lend.
void App::fill_entity(EntityId id, void* value, void (*destroy)(void*)) {
  Slot& slot = *slots_.at(id);
  slot.value = value;
  slot.destroy = destroy;
  slot.borrowed = false;
}

// Whoever calls this must call give_back afterwards, or the next lend of the same entity stops the
// program.
App::Slot& App::lend(EntityId id, std::type_index type) const {
  auto found = slots_.find(id);
  if (found == slots_.end()) zorl_common::die("an entity was reached after its release");
  Slot& slot = *found->second;
  if (slot.type != type) zorl_common::die("an entity was reached through a handle of another type");
  if (slot.borrowed) {
    zorl_common::die(fmt::format("{} is already being updated", slot.type_name));
  }
  slot.borrowed = true;
  return slot;
}

void App::give_back(EntityId id) {
  auto found = slots_.find(id);
  // A slot that has gone in the meantime is passed over.
  if (found != slots_.end()) found->second->borrowed = false;
}

void App::finish_update() {
  // Going from depth 2 to 1 does nothing; going from 1 to 0 flushes, so observers do not run while
  // an outer update still has its entity lent out.
  if (--update_depth_ == 0) flush_effects();
}

// Requests are not merged: two calls for one entity queue two deliveries.
void App::notify(EntityId id) {
  effects_.push_back(Effect{Effect::Kind::Notify, id, typeid(void), {}, {}});
  if (!is_updating()) flush_effects();
}

void App::defer(std::function<void(App&)> f) {
  effects_.push_back(Effect{Effect::Kind::Defer, 0, typeid(void), {}, std::move(f)});
  if (!is_updating()) flush_effects();
}

void App::flush_effects() {
  // A call made during a flush can return at once, because the running loop picks up whatever was
  // queued.
  if (flushing_ || tearing_down_) return;
  flushing_ = true;
  for (;;) {
    while (next_effect_ < effects_.size()) {
      // Moved out, not referenced, because delivery may append to effects_ and reallocate it. The
      // index advances first, so the effect is not taken twice.
      Effect effect = std::move(effects_[next_effect_++]);
      apply(effect);
    }
    effects_.clear();
    next_effect_ = 0;
    // Destructors run here may queue more effects, hence the check after it and another round.
    release_dropped_now();
    if (effects_.empty()) break;
  }
  flushing_ = false;
}

void App::apply(Effect& effect) {
  switch (effect.kind) {
    case Effect::Kind::Notify:
      deliver(*observers_, effect.id, nullptr);
      break;
    case Effect::Kind::Emit:
      deliver(*subscribers_, EventKey(effect.id, effect.type), effect.event.get());
      break;
    case Effect::Kind::Global:
      deliver(*global_observers_, effect.type, nullptr);
      break;
    case Effect::Kind::Defer:
      // Running as an update keeps effects queued by the function from being flushed midway. The
      // flush that finish_update then asks for returns at once, and the outer loop delivers them.
      start_update();
      effect.f(*this);
      finish_update();
      break;
  }
}

void App::release_dropped() {
  // Inside an update the ids stay on the dropped list until the flush at its end.
  if (tearing_down_ || is_updating()) return;
  // Delivering effects releases at its end.
  flush_effects();
}

void App::release_dropped_now() {
  if (releasing_) return;
  releasing_ = true;
  // If A holds the last handle of B, the first pass takes A, destroying it adds B, the second
  // takes B, and the third finds nothing.
  for (;;) {
    std::vector<EntityId> dropped = refs_->take_dropped();
    if (dropped.empty()) break;
    for (EntityId id : dropped) release(id);
  }
  releasing_ = false;
}

void App::release(EntityId id) {
  auto found = slots_.find(id);
  if (found == slots_.end()) return;
  // The slot leaves the map before its value is destroyed, so the destructor cannot reach the
  // dying entity through lend, nor disturb an erase in progress.
  std::unique_ptr<Slot> slot = std::move(found->second);
  slots_.erase(found);
  // Observers are keyed by id alone, but subscribers by id and event type, so that map is searched
  // for every key with this id.
  observers_->by_key.erase(id);
  absl::erase_if(subscribers_->by_key, [id](const auto& entry) { return entry.first.first == id; });
  // The value may hold the last handles of other entities; they join the dropped list.
  if (slot->value != nullptr) slot->destroy(slot->value);
}

void App::on_next_frame(std::function<void(App&)> f) { frame_callbacks_.push_back(std::move(f)); }

void App::run_frame_callbacks() {
  // Callbacks added while these run wait for the frame after.
  auto callbacks = std::exchange(frame_callbacks_, {});
  step([&](App& app) {
    for (auto& callback : callbacks) callback(app);
  });
}

void App::catch_up_later(std::function<void(App&)> f) { catch_up_.push_back(std::move(f)); }

void App::catch_up() {
  // Unlike frame callbacks, work added during a pass runs in the next pass of this same call, so
  // the call ends once a pass adds nothing.
  while (!catch_up_.empty()) {
    auto work = std::exchange(catch_up_, {});
    step([&](App& app) {
      for (auto& f : work) f(app);
    });
  }
}

void App::run_until_parked() {
  // A run loop turned inside an update (a desktop waiting for the clipboard there) runs no
  // work: it would reach the entities the update has lent out. It runs at the next turn.
  if (is_updating()) return;
  dispatcher_->run_until_parked();
  // Catch-up work may wake tasks and tasks may add catch-up work, so the two alternate until no
  // catch-up work remains.
  while (!catch_up_.empty()) {
    catch_up();
    dispatcher_->run_until_parked();
  }
}

void App::advance_clock(Duration by) {
  dispatcher_->advance_clock(by);
  run_until_parked();
}

AsyncApp App::to_async() { return AsyncApp(weak_from_this()); }

void App::bind_keys(std::vector<KeyBinding> bindings) { keymap_.add_bindings(std::move(bindings)); }

bool App::dispatch_global_action(const Action& action) {
  std::type_index type = action.type();
  // By index: a listener may register others, which hear only later dispatches.
  std::size_t count = action_listeners_.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (action_listeners_[i].type != type) continue;
    ActionContext cx(*this, DispatchPhase::Bubble);
    // Copied, because the listener may register another and so reallocate the vector holding the
    // function being run.
    auto f = action_listeners_[i].f;
    step([&](App&) { f(action, cx); });
    if (!cx.propagating()) return true;
  }
  return false;
}

bool App::has_global_listener(std::type_index action_type) const {
  return std::any_of(action_listeners_.begin(), action_listeners_.end(),
                     [&](const auto& listener) { return listener.type == action_type; });
}

void App::quit() {
  if (quit_) return;
  // Set before the handler runs, so that a handler calling quit again returns at once.
  quit_ = true;
  if (quit_handler_) quit_handler_();
}

namespace {

bool spawn_program(const std::filesystem::path& program) {
  std::string path = program.string();
  // argv points into path, which must therefore outlive the call, and it ends with the null that
  // posix_spawn requires.
  std::vector<char*> argv = {path.data(), nullptr};
  pid_t pid = 0;
  return posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
}

}  // namespace

bool App::restart() {
  std::filesystem::path program;
  if (restart_path_) {
    program = *restart_path_;
  } else {
    std::error_code error;
    // On Linux this link names the running executable. The error_code form reports failure without
    // throwing.
    program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return false;
  }
  // The new program is launched before quitting, so a failed launch leaves this one running.
  bool launched = launcher_ ? launcher_(program) : spawn_program(program);
  if (!launched) return false;
  quit();
  return true;
}

// ---- tasks ----

std::optional<ForegroundExecutor> AsyncApp::foreground() const {
  // The locked pointer keeps the App alive for the rest of the call; a null one means it has been
  // released.
  auto app = app_.lock();
  if (!app) return std::nullopt;
  return app->foreground();
}

TimerAwaiter AsyncApp::timer(Duration delay) const {
  auto app = app_.lock();
  if (!app) return TimerAwaiter({}, delay);
  return TimerAwaiter(app->dispatcher(), delay);
}

}  // namespace ui
