#include "app/shell/following.hpp"

#include <absl/container/flat_hash_map.h>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell.hpp"
#include "app/shell/subscriptions.hpp"
#include "canvas/document.hpp"
#include "fmt/format.h"
#include "ui/windows.hpp"

namespace quenna_app::shell::following {

namespace {

// Deeds 1 to 14 by value; typing (0) counts active minutes instead.
constexpr std::array<UsageEvent, 15> kDeedCounters = {
    UsageEvent::WritingActiveMinutes, UsageEvent::TakeForked,      UsageEvent::TakeCycled,
    UsageEvent::TakeChosen,           UsageEvent::TakeDeleted,     UsageEvent::TakeCollapsed,
    UsageEvent::TakesOpened,          UsageEvent::TakesStacked,    UsageEvent::TakesCompared,
    UsageEvent::HeadingSet,           UsageEvent::SpellingLearned, UsageEvent::SpellingIgnored,
    UsageEvent::SpellingCorrected,    UsageEvent::CommentVisited,  UsageEvent::FindReplaced,
};

}  // namespace

State state_of(const quenna::collaboration::version::Frontiers& frontiers) {
  return quenna::collaboration::version::Version{frontiers}.operations();
}

namespace {

using Configuration = absl::flat_hash_map<quenna::Ulid, quenna::Ulid>;

// The take `configuration` shows of choice point `alt`: its entry, else the first take.
std::optional<quenna::Ulid> shown_take(const quenna::node::Alt& alt,
                                       const Configuration& configuration) {
  if (const auto entry = configuration.find(alt.id); entry != configuration.end()) {
    return entry->second;
  }
  if (alt.children.empty()) return std::nullopt;
  return alt.children.front().id();
}

// Whether both configurations show the same take of every choice point of `root`. A file
// written before a choice point's take was ever switched has no entry for it; switching to
// another take and back writes one naming the first take, which shows the same page.
bool same_takes(const quenna::node::Node& root, const Configuration& a, const Configuration& b) {
  if (a == b) return true;
  std::vector<const quenna::node::Node*> pending{&root};
  while (!pending.empty()) {
    const quenna::node::Node* node = pending.back();
    pending.pop_back();
    if (const auto* alt = node->get_if<quenna::node::Alt>()) {
      if (shown_take(*alt, a) != shown_take(*alt, b)) return false;
    }
    for (const quenna::node::Node& child : node->children()) pending.push_back(&child);
  }
  return true;
}

}  // namespace

bool same_document(const quenna::document::Document& page, const quenna::document::Document& file) {
  // The comment containers are ordered by id, so equal threads compare equal whatever order
  // they were added in.
  return page.root == file.root && page.comments == file.comments &&
         same_takes(page.root, page.configuration, file.configuration);
}

std::optional<UsageEvent> counter_of_deed(std::uint8_t deed) {
  if (deed >= kDeedCounters.size()) return std::nullopt;
  return kDeedCounters[deed];
}

void count_deed(ui::App& app, std::uint8_t deed) {
  auto counter = counter_of_deed(deed);
  if (!counter) return;
  if (*counter == UsageEvent::WritingActiveMinutes) {
    telemetry::counting::count_active_minute(app);
  } else {
    telemetry::counting::count(app, *counter);
  }
}

std::string title_for(std::string_view name) { return fmt::format("{} \u2014 Quenna", name); }

}  // namespace quenna_app::shell::following

namespace quenna_app::shell {

namespace {

using quenna_canvas::document::Deed;

// The page's current match and number of matches for the find bar's count. A page with no
// search shows no current match and 0 matches.
std::pair<std::optional<std::size_t>, std::size_t> page_find_count(const DocumentView& view) {
  if (!view.finding) return {std::nullopt, 0};
  return {view.finding->current, view.finding->matches.size()};
}

// The title the desktop shows: on this desktop a window whose document has unsaved changes
// carries the edited mark "•" before its title, where another would mark its close button.
std::string titled_with_edited_mark(const std::string& title, bool edited) {
  return edited ? "\u2022 " + title : title;
}

}  // namespace

void Shell::follow_the_canvas(ui::Window&, ui::Context<Shell>& cx) {
  // The page as it opens is no change of the document: only a later state is recorded and
  // restarts the pause, so opening a file never writes it.
  seen = following::state_of(cx.read(canvas).session.peer.doc()->state_frontiers());
  std::vector<ui::Subscription> watch;
  ui::WindowHandle at = window;
  watch.push_back(
      cx.observe(canvas, [at](Shell& self, const ui::Entity<DocumentView>&, ui::Context<Shell>& c) {
        // A window already gone has nothing left to bring up to date.
        if (ui::Window* open = ui::find_window(c.app(), at)) self.canvas_notified(*open, c);
      }));
  watch.push_back(cx.subscribe<Deed>(
      canvas, [](Shell&, const ui::Entity<DocumentView>&, const Deed& deed, ui::Context<Shell>& c) {
        following::count_deed(c.app(), static_cast<std::uint8_t>(deed));
      }));
  canvas_watch = std::move(watch);
}

void Shell::sync(ui::Window& window, ui::Context<Shell>& cx) {
  const DocumentView& page = cx.read(canvas);
  quenna::collaboration::version::Version now{page.session.peer.doc()->state_frontiers()};
  document::Compared& compared = document.compared;
  bool answer = compared.differed;
  if (!compared.version || compared.version->operations() != now.operations()) {
    answer = document.imported_from.has_value() ||
             !following::same_document(page.session.document, document.file.document);
    compared.version = std::move(now);
    compared.differed = answer;
  }
  const bool marked = answer != edited;
  edited = answer;
  std::string wanted = following::title_for(document.name());
  if (wanted != title) {
    title = std::move(wanted);
    std::string stem = document.stem();
    cx.update(export_pane,
              [&](export_pane::ExportPane& pane, ui::Context<export_pane::ExportPane>& ec) {
                pane.set_stem(std::move(stem), ec);
              });
  } else if (!marked) {
    return;
  }
  window.set_title(titled_with_edited_mark(title, edited));
  cx.notify();
}

void Shell::canvas_notified(ui::Window& window, ui::Context<Shell>& cx) {
  sync(window, cx);

  // An undo or redo that dropped a step left its notice on the session.
  if (cx.read(canvas).session.step_notice) {
    std::optional<std::string> notice;
    cx.update(canvas, [&](DocumentView& view, ui::Context<DocumentView>&) {
      notice = std::exchange(view.session.step_notice, std::nullopt);
    });
    if (notice) subscriptions::report(*this, std::move(*notice), cx);
  }

  auto [current, matches] = page_find_count(cx.read(canvas));
  cx.update(find_bar, [&](find_bar::FindBar& bar, ui::Context<find_bar::FindBar>& fc) {
    bar.current = current;
    bar.count = matches;
    fc.notify();
  });

  // Caret moves and repaints notify too; only a new engine state goes further.
  following::State state =
      following::state_of(cx.read(canvas).session.peer.doc()->state_frontiers());
  // The outline already shows the live document of an unchanged state: copying the book
  // again at every caret blink would change nothing.
  if (history_shown && !reading_prose && seen != state) {
    show_the_reading(cx.read(canvas).session.document.clone(), false, cx);
  }
  if (seen == state) return;
  seen = std::move(state);
  if (passing) {
    message.reset();
    passing = false;
    cx.notify();
  }
  record(cx);
  if (history_shown) give_the_graph_the_history(cx);
  restart_the_pause(cx);
}

}  // namespace quenna_app::shell
