// A whole window over the generated book of about 1,000,000 characters, driven as a writer
// drives it: each operation is a key event sent to the window, timed from the event to the
// frame painted after it (the toolkit's own frame, on the headless backend). The outline and
// the comments pane are shown; the book has 80 comments (one every 50 paragraphs), a choice
// point in every third paragraph and 2,000 steps of history.
//
// Each benchmark reports the median and the 95th percentile of its operation in milliseconds
// ("p50_ms", "p95_ms"). Goal: a median within one frame (16 ms) and a p95 within 25 ms.
//
// A second desk holds the book in two windows (Window → New Window): a key typed in the first
// is timed until both windows have painted it, the second having taken the edit in. A third
// holds the same book written in words, no two runs alike, to time keys while the spelling
// sweep checks it.
//
// Each operation also runs over five books in one (".../five_books"): 100,000 short paragraphs
// of about 5,000,000 characters, with comments and history as the book has them. The goals
// are the same.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/document.hpp"
#include "app/menus.hpp"
#include "app/platform/spelling.hpp"
#include "app/shell.hpp"
#include "app/window.hpp"
#include "canvas/document.hpp"
#include "core/bench/book.hpp"
#include "core/comment.hpp"
#include "core/cursor.hpp"
#include "core/session.hpp"
#include "ui/app.hpp"
#include "ui/headless.hpp"
#include "ui/keystroke.hpp"
#include "ui/kit/input.hpp"
#include "ui/kit/theme.hpp"
#include "ui/windows.hpp"

namespace {

using quenna_app::shell::Shell;
using quenna_canvas::document::DocumentView;
using Clock = std::chrono::steady_clock;

constexpr int kHistorySteps = 2000;

// The child of the book's root that holds paragraph `p`: each paragraph is a sequence and a
// marker, and a chapter heading (text and marker) comes before every 40th.
std::size_t child_of_paragraph(int p) { return static_cast<std::size_t>(2 * p + 2 * (p / 40 + 1)); }

// One window over the book, built once and shared by every benchmark in the run.
struct Desk {
  ui::HeadlessPlatform platform;
  std::shared_ptr<ui::App> app;
  std::optional<quenna_app::window::Open> opened;
  ui::HeadlessWindow* headless = nullptr;
  // The second window on the same book, when the desk has one.
  ui::HeadlessWindow* beside = nullptr;

  // A desk over the book in prose runs the platform's clock and leaves idle work (the spelling
  // sweep) alone when it settles, as a desktop that is kept busy would.
  bool in_prose = false;

  // The book's size, and the paragraph the operations work in: the middle, one with a choice
  // point (every third paragraph has one).
  quenna::bench::BookShape shape;
  int middle = 0;

  enum class Kind { One, Two, InProse, FiveBooks, FiveBooksTwo };
  explicit Desk(Kind kind = Kind::One)
      : in_prose(kind == Kind::InProse),
        shape(kind == Kind::FiveBooks || kind == Kind::FiveBooksTwo ? quenna::bench::kFiveBooks
                                                                    : quenna::bench::BookShape{}),
        middle(shape.paragraphs / 2 + 1) {
    std::shared_ptr<ui::Clock> clock;
    if (in_prose) {
      clock = std::make_shared<ui::SystemClock>();
    } else {
      clock = std::make_shared<ui::TestClock>();
    }
    app = ui::App::create(ui::AppOptions{std::move(clock), 1});
    ui::kit::init(*app, platform);
    // The key tables and the spell checker the start-up gives every window.
    app->bind_keys(quenna_app::menus::key_tables());
    app->bind_keys(ui::kit::input_key_bindings());
    app->set_global(quenna_app::shell::Spelling{
        std::make_shared<quenna_app::platform::spelling::SystemSpelling>(
            std::make_unique<quenna_app::platform::spelling::Enchant>())});
    quenna::bench::Book book = quenna::bench::make_book(in_prose, shape);
    quenna_app::document::OpenDocument document =
        quenna_app::document::OpenDocument::empty_numbered(1);
    document.file.document =
        quenna::document::Document{std::move(book.root), std::move(book.configuration), {}};
    auto made = quenna_app::window::open(*app, true, [&](ui::Window& w, ui::App& a) {
      return quenna_app::shell::new_shell(std::move(document), std::nullopt, true, w, a);
    });
    if (!made) return;
    opened = std::move(*made);
    headless = platform.last_window();
    fill();
    settle();
    if (kind == Kind::Two || kind == Kind::FiveBooksTwo) open_beside();
  }
  ~Desk() {
    opened.reset();
    app.reset();
  }

  ui::Window& window() { return *ui::find_window(*app, opened->window); }
  ui::Entity<DocumentView> page() { return opened->shell.read(*app).canvas; }

  // Comments, history and the panes, made through the page's session without a refresh per
  // edit (the page reads them all at its one refresh).
  void fill() {
    page().update(*app, [&](DocumentView& view, ui::Context<DocumentView>& cx) {
      quenna::session::Session& s = view.session;
      quenna::comment::Author author{"Bench"};
      // The characters of a paragraph, about: a comment lands in paragraph p or next to it.
      // Eighty comments, as the book has, whatever its size.
      const std::size_t paragraph = 2 * shape.run + shape.take / 3;
      for (int p = 0; p < shape.paragraphs; p += shape.paragraphs / 80) {
        const std::size_t at = static_cast<std::size_t>(p) * paragraph + 10;
        s.select_in(std::nullopt, at, at + 10, quenna::cursor::Bias::After);
        (void)s.add_comment(author, "A note on this paragraph.");
      }
      for (int i = 0; i < kHistorySteps; ++i) {
        const int p = (i * 7919) % shape.paragraphs;
        const quenna::Ulid run =
            s.document.root.children()[child_of_paragraph(p)].children()[0].id();
        s.set_cursor(run, 5);
        (void)s.insert("w");
      }
      view.refresh(cx);
    });
    opened->shell.update(*app, [&](Shell& shell, ui::Context<Shell>& cx) {
      shell.side_pane = quenna_app::shell::SidePane::Comments;
      shell.outline_shown = true;
      shell.sync(window(), cx);
      cx.notify();
    });
  }

  // Opens another window on the book from the first; keys still go to the first.
  void open_beside() {
    window().dispatch_action(quenna_app::menus::OpenAnotherWindow{});
    app->run_until_parked();
    if (platform.last_window() != headless) beside = platform.last_window();
    settle();
  }

  // Runs what is queued and draws while the windows ask for frames.
  void settle() {
    for (int i = 0; i < 10; ++i) {
      // A display's frame passes between frames, so a fade or a hold runs to its end instead
      // of asking for frames forever on a clock that stands still.
      if (!in_prose && i > 0) app->advance_clock(std::chrono::milliseconds(16));
      run_pressing();
      const bool drew = headless->draw_if_requested();
      const bool drew_beside = beside != nullptr && beside->draw_if_requested();
      if (!drew && !drew_beside) break;
    }
  }

  // Runs what is queued: everything, or all but the idle work in prose.
  void run_pressing() {
    if (!in_prose) {
      app->run_until_parked();
      return;
    }
    while (app->dispatcher()->run_urgent()) {
    }
  }

  // Whether the spelling sweep has turns left (in prose).
  bool sweeping() const { return app->dispatcher()->has_idle_work(); }

  // Puts the caret `offset` characters into the first run of paragraph `p` and paints.
  void place(int p, std::size_t offset) {
    page().update(*app, [&](DocumentView& view, ui::Context<DocumentView>& cx) {
      const quenna::Ulid run =
          view.session.document.root.children()[child_of_paragraph(p)].children()[0].id();
      view.session.set_cursor(run, offset);
      cx.emit(quenna_canvas::document::ViewEvent::CaretMoved);
      cx.notify();
    });
    settle();
  }

  // Puts the caret `offset` characters into the shown take of the choice point after the first
  // run of paragraph `p` (every third paragraph has one) and paints.
  void place_in_take(int p, std::size_t offset) {
    page().update(*app, [&](DocumentView& view, ui::Context<DocumentView>& cx) {
      const quenna::node::Node& alt =
          view.session.document.root.children()[child_of_paragraph(p)].children()[1];
      std::size_t shown = 0;
      if (auto it = view.session.document.configuration.find(alt.id());
          it != view.session.document.configuration.end()) {
        for (std::size_t t = 0; t < alt.children().size(); ++t) {
          if (alt.children()[t].id() == it->second) shown = t;
        }
      }
      const quenna::Ulid run = alt.children()[shown].children()[0].id();
      view.session.set_cursor(run, offset);
      cx.emit(quenna_canvas::document::ViewEvent::CaretMoved);
      cx.notify();
    });
    settle();
  }

  // The take each choice point shows, to tell that a key changed which.
  absl::flat_hash_map<quenna::Ulid, quenna::Ulid> shown_takes() { return page().read(*app).session.document.configuration; }

  // Sends `key` to the window and answers the milliseconds until its frame was painted.
  double press(const ui::Keystroke& key) {
    const Clock::time_point start = Clock::now();
    headless->simulate_input(ui::KeyDownEvent{key, false});
    run_pressing();
    headless->draw_if_requested();
    if (beside != nullptr) beside->draw_if_requested();
    const Clock::time_point end = Clock::now();
    headless->simulate_input(ui::KeyUpEvent{key});
    settle();
    return std::chrono::duration<double, std::milli>(end - start).count();
  }
};

Desk& desk() {
  static Desk d;
  return d;
}

// Built at its first use, after the one-window benchmarks have run.
Desk& two_windows() {
  static Desk d(Desk::Kind::Two);
  return d;
}

// Built at their first use, after every benchmark over the book.
Desk& five_books() {
  static Desk d(Desk::Kind::FiveBooks);
  return d;
}
Desk& five_books_in_two_windows() {
  static Desk d(Desk::Kind::FiveBooksTwo);
  return d;
}

using DeskOf = Desk& (*)();

ui::Keystroke key(const char* text) { return *ui::Keystroke::parse(text); }

ui::Keystroke typed(const char* character) {
  ui::Keystroke k = key(character);
  k.key_char = std::string(character);
  return k;
}

// The median and 95th percentile of `times`, in milliseconds.
void report(benchmark::State& state, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  if (times.empty()) return;
  auto at = [&](double q) {
    return times[std::min(times.size() - 1, static_cast<std::size_t>(q * times.size()))];
  };
  state.counters["p50_ms"] = at(0.5);
  state.counters["p95_ms"] = at(0.95);
}

// Times `first` then `second`, alternately, so that the document comes back to where it was;
// reports each one's percentiles when `report_second` says so, else `first`'s alone.
void alternate(benchmark::State& state, int paragraph, std::size_t offset,
               const ui::Keystroke& first, const ui::Keystroke& second, bool report_second,
               Desk& d) {
  if (!d.opened) {
    state.SkipWithError("no window");
    return;
  }
  d.place(paragraph, offset);
  std::vector<double> times;
  for (auto _ : state) {
    double a = d.press(first);
    double b = d.press(second);
    double t = report_second ? b : a;
    state.SetIterationTime(t / 1000.0);
    times.push_back(t);
  }
  report(state, times);
}

constexpr int kTimes = 30;

void BM_WindowTypeCharacter(benchmark::State& state, DeskOf of) {
  Desk& d = of();
  alternate(state, d.middle, 10, typed("k"), key("backspace"), false, d);
}
void BM_WindowBackspace(benchmark::State& state, DeskOf of) {
  Desk& d = of();
  alternate(state, d.middle, 10, typed("k"), key("backspace"), true, d);
}
void BM_WindowParagraphBreak(benchmark::State& state, DeskOf of) {
  Desk& d = of();
  alternate(state, d.middle, 10, key("enter"), key("backspace"), false, d);
}
// Times `act` after `ready` has set the scene for each iteration, failing with `nothing` when
// `changed` (given what `ready` answered) says the key did nothing; `back` then undoes it.
template <class Ready, class Changed>
void checked(benchmark::State& state, Desk& d, Ready&& ready, const ui::Keystroke& act,
             Changed&& changed, const char* nothing, const ui::Keystroke& back) {
  if (!d.opened) {
    state.SkipWithError("no window");
    return;
  }
  std::vector<double> times;
  for (auto _ : state) {
    const auto before = ready(d);
    const double t = d.press(act);
    if (!changed(d, before)) {
      state.SkipWithError(nothing);
      return;
    }
    state.SetIterationTime(t / 1000.0);
    times.push_back(t);
    d.press(back);
  }
  report(state, times);
}

std::size_t choice_points(Desk& d) {
  return d.page().read(*d.app).session.shown_map()->alts.size();
}

void BM_WindowFork(benchmark::State& state, DeskOf of) {
  // A fork takes the selection: ten characters of the paragraph are selected, by keys, before
  // each.
  checked(
      state, of(),
      [](Desk& d) {
        d.place(d.middle, 10);
        for (int i = 0; i < 10; ++i) d.press(key("shift-right"));
        return choice_points(d);
      },
      key("cmd-shift-e"), [](Desk& d, std::size_t before) { return choice_points(d) != before; },
      "the fork changed nothing", key("cmd-z"));
}
// Undo and redo of a paragraph break, the last step: a change of the book's structure, which
// costs more to step over than typing.
void undo_and_redo(benchmark::State& state, bool report_redo, Desk& d) {
  if (!d.opened) {
    state.SkipWithError("no window");
    return;
  }
  d.place(d.middle, 10);
  d.press(key("enter"));
  alternate(state, d.middle + 1, 0, key("cmd-z"), key("cmd-shift-z"), report_redo, d);
  d.press(key("cmd-z"));
}
void BM_WindowUndo(benchmark::State& state, DeskOf of) { undo_and_redo(state, false, of()); }
void BM_WindowRedo(benchmark::State& state, DeskOf of) { undo_and_redo(state, true, of()); }
// In the shown take of the choice point after the paragraph's first run.
void BM_WindowCycleTake(benchmark::State& state, DeskOf of) {
  checked(
      state, of(),
      [](Desk& d) {
        d.place_in_take(d.middle - 3, 5);
        return d.shown_takes();
      },
      key("cmd-alt-right"), [](Desk& d, const auto& before) { return d.shown_takes() != before; },
      "the cycle changed nothing", key("cmd-alt-left"));
}
// The same key closes the stack again.
void BM_WindowOpenStack(benchmark::State& state, DeskOf of) {
  checked(
      state, of(),
      [](Desk& d) {
        d.place_in_take(d.middle - 3, 5);
        return 0;
      },
      key("cmd-\\"), [](Desk& d, int) { return d.page().read(*d.app).stack.has_value(); },
      "no stack opened", key("cmd-\\"));
}

// A burst of typing faster than frames: twenty characters reach the window before it paints,
// as when keys come in quicker than one a frame; timed until the frame after the last, per
// character. The burst is then taken back by as many backspaces.
void BM_WindowBurstOfTyping(benchmark::State& state, DeskOf of) {
  Desk& d = of();
  if (!d.opened) {
    state.SkipWithError("no window");
    return;
  }
  constexpr int kBurst = 20;
  d.place(d.middle, 10);
  const ui::Keystroke letter = typed("k");
  const ui::Keystroke back = key("backspace");
  std::vector<double> times;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kBurst; ++i) {
      d.headless->simulate_input(ui::KeyDownEvent{letter, false});
      d.headless->simulate_input(ui::KeyUpEvent{letter});
    }
    d.app->run_until_parked();
    d.headless->draw_if_requested();
    const double t =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kBurst;
    state.SetIterationTime(t / 1000.0);
    times.push_back(t);
    d.settle();
    for (int i = 0; i < kBurst; ++i) {
      d.headless->simulate_input(ui::KeyDownEvent{back, false});
      d.headless->simulate_input(ui::KeyUpEvent{back});
    }
    d.settle();
  }
  report(state, times);
}

void BM_WindowTypeCharacterInOneOfTwoWindows(benchmark::State& state, DeskOf of) {
  Desk& d = of();
  if (d.beside == nullptr) {
    state.SkipWithError("no second window");
    return;
  }
  alternate(state, d.middle, 10, typed("k"), key("backspace"), false, d);
}

// A key typed while the spelling sweep checks a book of prose after opening, pressed just as a
// turn of the sweep begins: timed from that turn's start to the key's painted frame, so it
// counts the turn the key waits for. Typing and backspace alternate.
void BM_WindowKeyDuringTheSpellingSweep(benchmark::State& state) {
  Desk d(Desk::Kind::InProse);
  if (!d.opened || !d.sweeping()) {
    state.SkipWithError(d.opened ? "no sweep under way" : "no window");
    return;
  }
  d.place(d.middle, 30);
  const ui::Keystroke keys[] = {typed("k"), key("backspace")};
  std::vector<double> times;
  for (auto _ : state) {
    if (!d.sweeping()) {
      state.SkipWithError("the sweep ended before the keys did");
      return;
    }
    const ui::Keystroke& k = keys[times.size() % 2];
    const Clock::time_point start = Clock::now();
    d.app->dispatcher()->run_one_idle();
    d.headless->simulate_input(ui::KeyDownEvent{k, false});
    d.run_pressing();
    d.headless->draw_if_requested();
    const double t = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    d.headless->simulate_input(ui::KeyUpEvent{k});
    d.settle();
    state.SetIterationTime(t / 1000.0);
    times.push_back(t);
  }
  report(state, times);
}

// Resident memory with the book, its comments and its history open in the window (goal:
// under 400 MB), read after every other window benchmark has run.
void BM_WindowResidentMemory(benchmark::State& state, DeskOf of) {
  Desk& d = of();
  if (!d.opened) {
    state.SkipWithError("no window");
    return;
  }
  long pages = 0;
  for (auto _ : state) {
    d.settle();
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
      long size = 0;
      if (std::fscanf(statm, "%ld %ld", &size, &pages) != 2) pages = 0;
      std::fclose(statm);
    }
  }
  state.counters["resident_mb"] =
      static_cast<double>(pages) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

#define WINDOW_BENCH(name, over, desk_of)                                          \
  BENCHMARK_CAPTURE(name, over, desk_of)                                           \
      ->Iterations(kTimes)                                                         \
      ->UseManualTime()                                                            \
      ->Unit(benchmark::kMillisecond)
#define MEMORY_BENCH(over, desk_of) \
  BENCHMARK_CAPTURE(BM_WindowResidentMemory, over, desk_of)->Iterations(1)->Unit(benchmark::kMillisecond)
#define EVERY_WINDOW_BENCH(over, desk_of, two_of)                \
  WINDOW_BENCH(BM_WindowTypeCharacter, over, desk_of);          \
  WINDOW_BENCH(BM_WindowBackspace, over, desk_of);              \
  WINDOW_BENCH(BM_WindowParagraphBreak, over, desk_of);         \
  WINDOW_BENCH(BM_WindowFork, over, desk_of);                   \
  WINDOW_BENCH(BM_WindowUndo, over, desk_of);                   \
  WINDOW_BENCH(BM_WindowRedo, over, desk_of);                   \
  WINDOW_BENCH(BM_WindowCycleTake, over, desk_of);              \
  WINDOW_BENCH(BM_WindowOpenStack, over, desk_of);              \
  WINDOW_BENCH(BM_WindowBurstOfTyping, over, desk_of);          \
  MEMORY_BENCH(over, desk_of);                                  \
  /* After the memory reading, which the second desk would swell. */ \
  WINDOW_BENCH(BM_WindowTypeCharacterInOneOfTwoWindows, over, two_of)
EVERY_WINDOW_BENCH(book, &desk, &two_windows);
// A desk of its own, over a book in prose.
BENCHMARK(BM_WindowKeyDuringTheSpellingSweep)
    ->Iterations(kTimes)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
EVERY_WINDOW_BENCH(five_books, &five_books, &five_books_in_two_windows);

}  // namespace
