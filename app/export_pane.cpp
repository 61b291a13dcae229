/*
 * Exports every version of a document that a checklist of takes leaves in, writing the files in
 * rounds on background threads. The checklist and its count are read from the live page: a page
 * edit refreshes them at once while the pane is on screen, and otherwise only marks them stale.
 * Starting takes two steps: `press_go` emits an event, and `export_`, given a step id, freezes a
 * copy of the document in a `Plan` and spawns the writing coroutine. `running` ties the parts
 * together: it bars a second job, carries the cancel request, and is cleared by `finish`, which
 * announces the outcome.
 */
#include "app/export_pane.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "app/document.hpp"
#include "app/shell/saving.hpp"
#include "app/telemetry/counting.hpp"
#include "canvas/document.hpp"
#include "core/export/files.hpp"
#include "core/versions/shape.hpp"

namespace quenna_app::export_pane {

namespace {

using quenna::versions::shape::Shape;
using quenna_canvas::document::DocumentView;
using quenna_canvas::document::ViewEvent;

// How long a job runs before `export_` marks it slow; one that ends sooner never gets the mark.
constexpr auto kSlowAfter = std::chrono::milliseconds(500);

// What a writing task needs, fixed when the job starts.
struct Plan {
  writing::Job pattern;  // every field but the versions
  std::shared_ptr<const Shape> shape;
  checklist::Unchecked unchecked;
  // `export_` replaces this and `batch` with the pane's own values, raised to at least 1.
  unsigned threads = 4;
  unsigned batch = 32;
};

// The pointer leads into the page's own session, and the strong handle taken here ends on return,
// so callers use the result at once and never store it. Null when the page is gone.
const quenna::document::Document* document_of(const ExportPane& pane, const ui::App& app) {
  auto live = pane.canvas.upgrade();
  if (!live) return nullptr;
  return &live->read(app).session.document;
}

telemetry::counting::UsageEvent counter_for(Format format) {
  using telemetry::counting::UsageEvent;
  switch (format) {
    case Format::Markdown:
      return UsageEvent::ExportAllMarkdown;
    case Format::Text:
      return UsageEvent::ExportAllText;
    case Format::Word:
      return UsageEvent::ExportAllWord;
  }
  // Reached only by a value outside the enumerators above, which is then counted as Markdown.
  return UsageEvent::ExportAllMarkdown;
}

// Ends the job: the pane is idle again and the shell hears how it went.
void finish(ExportPane& pane, const writing::Ended& ended, ui::Context<ExportPane>& cx) {
  if (!pane.running) return;
  // Moved out because the folder, total and format are still needed after `running` is cleared.
  Running running = std::move(*pane.running);
  pane.running.reset();
  // Counted once per job, not per file, and also for a stopped or failed job that got some files
  // written.
  if (ended.written() != 0) telemetry::counting::count(cx.app(), counter_for(running.format));
  const std::string folder = document::name_of(running.folder);
  cx.emit(ExportPaneEvent{ExportPaneEvent::Said{ended.message(running.total, folder)}});
  // The job has used up the folder offered before, so the one for the next export is worked out
  // afresh.
  pane.destination = quenna::export_::files::free_folder(pane.parent, pane.name);
  cx.notify();
}

// Writes the versions round by round until the walk ends, the writer cancels, a job fails or
// the pane goes away. Each round's jobs run together and are all awaited before the pane is
// looked at again.
ui::Task<void> write_every_version(ui::WeakEntity<ExportPane> weak, ui::AsyncApp async,
                                   std::shared_ptr<const Plan> plan) {
  // One walk serves all rounds, each `next_round` going on from where the last one stopped. It is
  // built on the plan's shape, which the coroutine's own `plan` handle keeps alive across every
  // await.
  quenna::versions::shape::Walk walk(*plan->shape, plan->unchecked);
  std::uint64_t count = 0;
  for (;;) {
    // The answer has two layers: the outer is empty when the pane is gone, the inner false when
    // the job was cancelled. A cancel made during a round is noticed only here, so that round's
    // files are still counted.
    auto going = async.update(weak, [](ExportPane& pane, ui::Context<ExportPane>&) {
      return pane.running && !pane.running->cancelled;
    });
    if (!going) co_return;  // the pane is gone: nothing more is written or said
    if (!*going) {
      const writing::Ended stopped{writing::Ended::Stopped{count}};
      (void)async.update(
          weak, [&](ExportPane& pane, ui::Context<ExportPane>& cx) { finish(pane, stopped, cx); });
      co_return;
    }
    std::vector<writing::Job> jobs =
        writing::next_round(walk, plan->pattern, plan->threads, plan->batch);
    // An empty round is the sign that the walk has ended; if the very first is empty, the job is
    // done with a count of 0.
    if (jobs.empty()) {
      const writing::Ended done{writing::Ended::Done{count}};
      (void)async.update(
          weak, [&](ExportPane& pane, ui::Context<ExportPane>& cx) { finish(pane, done, cx); });
      co_return;
    }
    // The dispatcher is handed on as a weak handle, so keeping the pair across the await does not
    // prolong its life.
    auto pool = async.update([](ui::App& app) {
      return std::make_pair(&app.background(), std::weak_ptr<ui::Dispatcher>(app.dispatcher()));
    });
    if (!pool) co_return;
    writing::Round round(*pool->first, pool->second, std::move(jobs));
    std::vector<writing::Written> results = co_await round;
    std::optional<writing::Failure> failure;
    // Counting goes on past a failure, because the other jobs of the round have written files too.
    // Results of 32, then 10 with a failure, then 32 add 74 to the count. Only the first failure
    // in result order is kept.
    for (writing::Written& result : results) {
      count += result.written;
      if (result.failure && !failure) failure = std::move(result.failure);
    }
    if (failure) {
      const writing::Ended failed{writing::Ended::Failed{std::move(*failure), count}};
      (void)async.update(
          weak, [&](ExportPane& pane, ui::Context<ExportPane>& cx) { finish(pane, failed, cx); });
      co_return;
    }
    (void)async.update(weak, [&](ExportPane& pane, ui::Context<ExportPane>& cx) {
      if (!pane.running) return;
      pane.running->written = count;
      cx.notify();
    });
  }
}

}  // namespace

// A thread count of zero becomes 4, and an unset or empty HOME leaves `home` at its default.
ExportPane ExportPane::make(unsigned threads) {
  ExportPane pane;
  pane.threads = threads == 0 ? 4 : threads;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') pane.home = home;
  return pane;
}

// The caller must store the returned subscription, since the listening ends when it is dropped.
// Page events other than Changed leave the checklist alone.
ui::Subscription hear(const ui::Entity<DocumentView>& canvas, ui::Context<ExportPane>& cx) {
  return cx.subscribe<ViewEvent>(canvas, [](ExportPane& pane, const ui::Entity<DocumentView>&,
                                            const ViewEvent& event, ui::Context<ExportPane>& c) {
    if (event == ViewEvent::Changed) pane.page_changed(c);
  });
}

void ExportPane::hear(const ui::Entity<DocumentView>& page, ui::Context<ExportPane>& cx) {
  // Made on the first call only, so a format already chosen survives a change of page.
  if (!format_select) {
    std::vector<std::string> texts(std::begin(kFormatTexts), std::end(kFormatTexts));
    format_select = ui::kit::make_select(cx.app(), ui::kit::text_items(texts), 0);
  }
  canvas = page.downgrade();
  // Assigning drops the subscription to the earlier page, whose edits then no longer reach this
  // pane.
  subscription = export_pane::hear(page, cx);
  const quenna::document::Document* document = document_of(*this, cx.app());
  checklist.reset(document ? checklist::items(*document) : std::vector<Item>{});
  stale = false;
  recount(cx);
  cx.notify();
}

void ExportPane::show(std::filesystem::path folder, std::string stem, ui::Context<ExportPane>& cx) {
  shown = true;
  // With no drawing recorded, `on_screen` goes by `shown` alone, so an edit made before the first
  // drawing still refreshes the list.
  drawn.reset();
  // While a job runs, `folder` is ignored and the checklist is not reset; its lines are read again
  // only if stale.
  if (!running) {
    const quenna::document::Document* document = document_of(*this, cx.app());
    checklist.reset(document ? checklist::items(*document) : std::vector<Item>{});
    stale = false;
    parent = std::move(folder);
    recount(cx);
  } else if (stale) {
    rebuild(cx);
  }
  // Comes last because the destination is worked out from `parent`, which may just have changed.
  set_stem(std::move(stem), cx);
}

void ExportPane::set_stem(std::string stem, ui::Context<ExportPane>& cx) {
  name = std::move(stem);
  // Only a forecast: a job writes to the path that `create_folder` returns in `export_`, not to
  // this one.
  destination = quenna::export_::files::free_folder(parent, name);
  cx.notify();
}

void ExportPane::choose_format(Format format, ui::Context<ExportPane>& cx) {
  if (!format_select) return;
  cx.update(format_select, [&](ui::kit::SelectState& select, ui::Context<ui::kit::SelectState>& c) {
    // The enum value serves as the list index, so the enumerators must keep the order of
    // `kFormatTexts`.
    select.set_selected_index(static_cast<std::size_t>(format));
    c.notify();
  });
  cx.notify();
}

// The select is the only store of the choice. Its item's title is looked up in `kFormatTexts` and
// the same index read from `kFormats`, so the two tables must stay in step. No select, no
// selection or an unknown title gives Markdown.
Format ExportPane::format(const ui::App& app) const {
  if (!format_select) return Format::Markdown;
  const ui::kit::SelectItem* chosen = format_select.read(app).selected_item();
  if (chosen == nullptr) return Format::Markdown;
  for (std::size_t i = 0; i < std::size(kFormatTexts); ++i) {
    if (chosen->title == kFormatTexts[i]) return quenna::export_::kFormats[i];
  }
  return Format::Markdown;
}

void ExportPane::set_checked(const quenna::Ulid& take, bool checked, ui::Context<ExportPane>& cx) {
  // The checklist is told whether a job is running and rules on the request; the count is redone
  // only when it reports a change.
  if (checklist.set(take, checked, running.has_value()) != checklist::Mark::Changed) return;
  recount(cx);
  cx.notify();
}

// Counts on the live document, so it must run after each change to the checks or the page. An
// empty `count`, as when the page is gone, makes `press_go` do nothing.
void ExportPane::recount(ui::Context<ExportPane>& cx) {
  const quenna::document::Document* document = document_of(*this, cx.app());
  count = document ? checklist::count(document->root, checklist.unchecked) : std::nullopt;
}

void ExportPane::select_all(ui::Context<ExportPane>& cx) {
  if (running) return;
  // Only the unchecked takes are recorded, so an empty set means that all are checked.
  checklist.unchecked.clear();
  recount(cx);
  cx.notify();
}

void ExportPane::rebuild(ui::Context<ExportPane>& cx) {
  read_lines(cx);
  cx.notify();
}

// Leaves the repaint to the caller; `rebuild` is this plus a notify.
void ExportPane::read_lines(ui::Context<ExportPane>& cx) {
  const quenna::document::Document* document = document_of(*this, cx.app());
  checklist.rebuild(document ? checklist::items(*document) : std::vector<Item>{});
  stale = false;
  ++rebuilds;
  recount(cx);
}

// An unset `drawn` counts as on screen, and so does a live handle; an expired one means the pane
// is no longer drawn, even though `shown` is still true.
bool ExportPane::on_screen() const { return shown && (!drawn || !drawn->expired()); }

void ExportPane::page_changed(ui::Context<ExportPane>& cx) {
  if (on_screen()) {
    rebuild(cx);
  } else {
    // However many edits come while the pane is off screen, they cost one reading, made when
    // `show` is next called.
    stale = true;
  }
}

// The lines the selection can stop at: choice points and takes. The pointers lead into
// `checklist.items` and are good only until the next reset or rebuild, which is why `selected`
// stores a key instead.
std::vector<const Item*> ExportPane::stops() const {
  std::vector<const Item*> out;
  for (const Item& item : checklist.items) {
    if (item.choice() != nullptr || item.take() != nullptr) out.push_back(&item);
  }
  return out;
}

// Moves the selection by `delta` stops, halting at either end. With 5 stops and index 3 selected,
// a delta of 4 exceeds the 1 that is left and gives 4, while -9 is below -3 and gives 0.
void ExportPane::step(std::ptrdiff_t delta, ui::Context<ExportPane>& cx) {
  const std::vector<const Item*> lines = stops();
  cx.notify();
  if (lines.empty()) {
    selected.reset();
    return;
  }
  // Kept when nothing is selected or the selected line has gone: the first stop is then chosen,
  // whatever `delta` is.
  std::size_t at = 0;
  auto found = selected ? std::ranges::find_if(
                              lines, [&](const Item* item) { return item->key() == *selected; })
                        : lines.end();
  if (found != lines.end()) {
    const auto last = static_cast<std::ptrdiff_t>(lines.size()) - 1;
    const std::ptrdiff_t here = found - lines.begin();
    // Saturating: a delta near either end of its range must not wrap.
    std::ptrdiff_t wanted = delta > 0 ? (delta > last - here ? last : here + delta)
                                      : (delta < -here ? 0 : here + delta);
    at = static_cast<std::size_t>(wanted);
  }
  selected = lines[at]->key();
  wants_scroll = true;
}

void ExportPane::reveal(const quenna::Ulid& choice, ui::Context<ExportPane>& cx) {
  // Cleared first, so that a choice missing from the list leaves no row selected instead of the
  // earlier one.
  selected.reset();
  for (const Item& item : checklist.items) {
    if (const auto* line = item.choice(); line != nullptr && line->choice == choice) {
      selected = line->key;
      wants_scroll = true;
      break;
    }
  }
  cx.notify();
  // The page flashes the choice point even when the list has no line for it.
  if (auto live = canvas.upgrade()) {
    cx.update(*live, [&](DocumentView& view, ui::Context<DocumentView>& vc) {
      view.flash_variant(choice, vc);
    });
  }
}

void ExportPane::take_the_keyboard(ui::Window& window, ui::Context<ExportPane>& cx) {
  const std::vector<const Item*> lines = stops();
  // The selected line may have vanished in a rebuild; the selection then starts again at the first
  // stop, or at none in an empty list.
  const bool kept = selected && std::ranges::any_of(lines, [&](const Item* item) {
                      return item->key() == *selected;
                    });
  if (!kept) {
    selected.reset();
    if (!lines.empty()) selected = lines.front()->key();
  }
  window.focus(list_focus);
  cx.notify();
}

void ExportPane::check_row(ui::Context<ExportPane>& cx) {
  if (!selected) return;
  for (const Item& item : checklist.items) {
    if (item.key() != *selected) continue;
    if (const auto* take = item.take()) {
      // Going through `set_checked` puts the keyboard under the same ruling during a job. A choice
      // point's line has no take, so the key does nothing there.
      set_checked(take->take, !checklist.is_checked(take->take), cx);
    }
    return;
  }
}

void ExportPane::show_row(ui::Context<ExportPane>& cx) {
  if (!selected) return;
  for (const Item& item : checklist.items) {
    if (item.key() != *selected) continue;
    // `reveal` receives a reference into `checklist.items`; it changes `selected` but not the
    // items, so the reference stays valid.
    if (const auto* choice = item.choice()) reveal(choice->choice, cx);
    return;
  }
}

// During a job the press cancels and the pane stays open; it can close only once `finish` has
// cleared `running`.
void ExportPane::press_close(ui::Context<ExportPane>& cx) {
  if (running) {
    cancel(cx);
    return;
  }
  cx.emit(ExportPaneEvent{ExportPaneEvent::Close{}});
}

// Only asks for the export: the step id that `export_` needs has to come from whoever starts the
// job.
void ExportPane::press_go(ui::Context<ExportPane>& cx) {
  if (running || !count) return;
  cx.emit(ExportPaneEvent{ExportPaneEvent::Go{}});
}

void ExportPane::cancel(ui::Context<ExportPane>& cx) {
  if (!running || running->cancelled) return;
  // Just a flag, which `write_every_version` reads before its next round. `running` stays set
  // until then, so no new job can start while files are still being written.
  running->cancelled = true;
  cx.notify();
}

// Whatever can fail comes before `running` is set, so each early return leaves the pane idle. The
// shape is worked out before the folder is made, so a document refused there leaves no empty
// folder behind.
void ExportPane::export_(const quenna::Ulid& step, ui::Context<ExportPane>& cx) {
  if (running) return;
  const quenna::document::Document* document = document_of(*this, cx.app());
  if (document == nullptr) return;
  // One copy for every job: later edits of the page do not reach this export.
  auto root = std::make_shared<const quenna::node::Node>(document->root.clone());
  auto shape = Shape::of(*root);
  if (!shape) {
    cx.emit(ExportPaneEvent{
        ExportPaneEvent::Said{fmt::format("Could not export: {}", shape.error().message())}});
    return;
  }
  // Counted on the frozen copy with the same unchecked set as the plan gets, so that the total and
  // the walk agree.
  quenna::Natural total = shape->count_without(checklist.unchecked);
  auto folder = quenna::export_::files::create_folder(parent, name);
  if (!folder) {
    cx.emit(ExportPaneEvent{ExportPaneEvent::Said{
        fmt::format("Could not make {}: {}", destination.string(), folder.error().message())}});
    return;
  }
  const Format chosen = format(cx.app());
  ++jobs;
  // Must be set before the tasks are spawned: the writing task gives up when it finds no running
  // job.
  running = Running{*folder, total, jobs, 0, false, false, chosen};

  auto plan = std::make_shared<Plan>();
  // The empty braces stand for the versions, which differ from job to job; the jobs share the one
  // document copy through `root`.
  plan->pattern = writing::Job{step, name, *folder, std::move(root), chosen, {}, writer};
  plan->shape = std::make_shared<const Shape>(std::move(*shape));
  plan->unchecked = checklist.unchecked;
  // Neither value may be zero, since a round without jobs would be taken for the end of the walk.
  plan->threads = std::max(threads, 1u);
  plan->batch = std::max(batch, 1u);
  std::shared_ptr<const Plan> fixed = std::move(plan);
  // Detached, so the task outlives this call; holding the pane weakly, it ends by itself once the
  // pane is gone.
  cx.spawn([fixed](ui::WeakEntity<ExportPane> weak, ui::AsyncApp async) {
      return write_every_version(std::move(weak), std::move(async), fixed);
    }).detach();

  const std::uint64_t job = jobs;
  cx.spawn([job](ui::WeakEntity<ExportPane> weak, ui::AsyncApp async) -> ui::Task<void> {
      co_await async.timer(kSlowAfter);
      // A timer of an earlier job never marks a later one.
      (void)async.update(weak, [&](ExportPane& pane, ui::Context<ExportPane>& c) {
        if (!pane.running || pane.running->job != job) return;
        pane.running->slow = true;
        c.notify();
      });
    }).detach();
  cx.notify();
}

void ExportPane::choose_the_parent(ui::Context<ExportPane>& cx) {
  if (running) return;
  ui::PathPromptOptions options;
  options.files = false;
  options.directories = true;
  options.multiple = false;
  options.prompt = "Choose";
  // The panel may answer long after this call has returned, so the callback captures handles of
  // its own, not `cx`. The weak one keeps an open panel from holding the pane alive.
  ui::WeakEntity<ExportPane> weak = cx.weak_entity();
  ui::AsyncApp async = cx.app().to_async();
  ui::ForegroundExecutor foreground = cx.app().foreground();
  shell::panels::ask_for_paths(
      cx.app(), options,
      [weak, async, foreground](
          std::expected<std::optional<std::vector<std::filesystem::path>>, ui::PlatformError>
              answer) {
        // A failed or cancelled panel changes nothing and says nothing.
        if (!answer || !*answer || (*answer)->empty()) return;
        // Copied out, because `answer` is gone by the time the posted work runs.
        std::filesystem::path chosen = (*answer)->front();
        // Later, not inside the pane's own update: a panel may answer at once.
        foreground.post([weak, async, chosen] {
          (void)async.update(weak, [&](ExportPane& pane, ui::Context<ExportPane>& c) {
            // A job may have started while the panel was open. Its folder is already fixed, so the
            // choice then affects only the next export.
            pane.parent = chosen;
            pane.destination = quenna::export_::files::free_folder(pane.parent, pane.name);
            c.notify();
          });
        });
      });
}

// `sysconf` returns -1 when it cannot tell; that and 0 both become 4, the default `make` also
// uses.
unsigned processors_online() {
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 4u;
}

void register_actions(ui::ActionRegistry& registry) {
  registry.add(ui::unit_action<RowUp>("Move to the row above."));
  registry.add(ui::unit_action<RowDown>("Move to the row below."));
  registry.add(ui::unit_action<ShowRow>("Scroll the canvas to the choice point on the row."));
  registry.add(ui::unit_action<CheckRow>("Check or uncheck the take on the row."));
}

std::vector<ui::KeyBinding> key_bindings() {
  // The key context the bindings are limited to, so that arrows, space and enter keep their usual
  // meaning elsewhere.
  constexpr std::string_view kList = "ExportAllList";
  std::vector<ui::KeyBinding> out;
  out.push_back(ui::KeyBinding::make("up", RowUp{}, kList));
  out.push_back(ui::KeyBinding::make("down", RowDown{}, kList));
  out.push_back(ui::KeyBinding::make("space", CheckRow{}, kList));
  out.push_back(ui::KeyBinding::make("enter", ShowRow{}, kList));
  return out;
}

}  // namespace quenna_app::export_pane
