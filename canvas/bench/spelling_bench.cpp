#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "canvas/document.hpp"
#include "canvas/document/keys.hpp"
#include "canvas/spelling.hpp"
#include "canvas/typography.hpp"
#include "core/bench/book.hpp"
#include "core/document.hpp"
#include "core/node.hpp"
#include "core/session.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"
#include "ui/headless.hpp"
#include "ui/keymap.hpp"
#include "ui/keystroke.hpp"
#include "ui/kit/component.hpp"
#include "ui/kit/theme.hpp"
#include "ui/view.hpp"
#include "ui/window.hpp"

namespace spelling_bench {

using quenna_canvas::document::DocumentView;
using quenna_canvas::spelling::ByteRange;
using Clock = std::chrono::steady_clock;

// Spends `cost` on every text, as the desktop's dictionary spends about half a millisecond on
// one of the book's paragraphs, and marks 8 bytes in every 60 (the book has no words to look
// up).
class Dictionary final : public quenna_canvas::spelling::SpellChecker {
 public:
  explicit Dictionary(Clock::duration cost) : cost_(cost) {}
  std::vector<ByteRange> misspelled(std::string_view text) override {
    const Clock::time_point until = Clock::now() + cost_;
    while (Clock::now() < until) {
    }
    std::vector<ByteRange> out;
    for (std::size_t at = 0; at + 8 <= text.size(); at += 60) out.push_back({at, at + 8});
    return out;
  }
  std::vector<std::string> guesses(std::string_view) override { return {}; }
  void learn(std::string_view) override {}
  void ignore(std::string_view) override {}
  std::uint64_t generation() const override { return 0; }

 private:
  Clock::duration cost_;
};

// The book in a window on the system clock, its paragraphs of distinct text so that the
// cache, keyed by text, cannot answer for them.
struct SweptBook {
  std::shared_ptr<ui::App> app =
      ui::App::create(ui::AppOptions{std::make_shared<ui::SystemClock>(), 1});
  ui::HeadlessPlatform platform;
  std::unique_ptr<ui::Window> window;
  ui::Entity<DocumentView> view;

  SweptBook() {
    ui::kit::init(*app, platform);
    window = std::make_unique<ui::Window>(*app, platform,
                                          ui::WindowOptions{{0, 0, 1200, 800}, "b", true});
    quenna::bench::Book book = quenna::bench::make_book();
    std::size_t number = 0;
    for (quenna::node::Node& paragraph : *book.root.mutable_children()) {
      std::vector<quenna::node::Node>* parts = paragraph.mutable_children();
      if (parts == nullptr || parts->empty()) continue;
      const quenna::Ulid first = parts->front().id();
      parts->front() =
          quenna::node::Node::text(first, std::to_string(++number) + std::string(120, 'x'));
    }
    quenna::document::Document document{std::move(book.root), std::move(book.configuration), {}};
    view = app->new_entity<DocumentView>([&](ui::Context<DocumentView>& cx) {
      return DocumentView::with_session(quenna::session::Session(document),
                                        quenna_canvas::typography::Typography{}, cx);
    });
    ui::set_root_view(*window, view);
    window->focus(view.read(*app).focus);
    window->draw();
    window->draw();
  }
  ~SweptBook() {
    window->set_root([](ui::Window&, ui::App&) { return ui::AnyElement(ui::div()); });
    window->draw();
    view = {};
    ui::kit::forget_window(*window, *app);
    window.reset();
  }

  // A new checker: the sweep of the whole book starts at the next paint.
  void start_sweep() {
    view.update(*app, [](DocumentView& v, ui::Context<DocumentView>& cx) {
      v.set_spell_checker(std::make_shared<Dictionary>(std::chrono::microseconds(450)), cx);
    });
    window->draw();
  }
  bool sweeping() const { return view.read(*app).sweep_task.has_value(); }
  // One round of the platform's run loop: what is queued, until nothing is. Its milliseconds.
  double round() {
    const Clock::time_point started = Clock::now();
    while (app->dispatcher()->run_ready()) {
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  }
  void wait_for_the_next_turn() {
    if (app->dispatcher()->has_idle_work()) return;
    if (const auto next = app->dispatcher()->next_deadline()) std::this_thread::sleep_until(*next);
  }
};

// The spelling sweep of the whole book after opening, driven as the platform's run loop
// drives it: each round runs what is queued until nothing is, and only between rounds can a
// frame be painted. The time is the whole sweep's; "longest_hold_ms" is the longest round,
// which a keystroke's frame may have to wait for. Goal: a few milliseconds.
void BM_SpellingSweepOfTheBook(benchmark::State& state) {
  SweptBook book;
  double longest = 0;
  std::vector<double> holds;
  for (auto _ : state) {
    book.start_sweep();
    const Clock::time_point started = Clock::now();
    while (book.sweeping()) {
      holds.push_back(book.round());
      longest = std::max(longest, holds.back());
      book.wait_for_the_next_turn();
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
  }
  // On a busy machine the longest round also counts time the thread was not running.
  std::sort(holds.begin(), holds.end());
  state.counters["longest_hold_ms"] = longest;
  state.counters["p99_hold_ms"] = holds.empty() ? 0 : holds[holds.size() * 99 / 100];
  state.counters["rounds"] = static_cast<double>(holds.size());
}

// A key typed while the sweep runs, as if pressed just as a round of the sweep began: it waits
// for that round (at most a slice of turns; on a desktop only the turn under way), then is
// handled and painted ahead of the sweep's next turn. Timed from the round's start to the painted
// frame, a key every fifth round, with a backspace after each; p50 and p95 in "key_p50_ms"
// and "key_p95_ms". Goal: within a frame (16 ms).
void BM_KeystrokeDuringTheSpellingSweep(benchmark::State& state) {
  SweptBook book;
  ui::HeadlessWindow& headless = *book.platform.last_window();
  ui::Keystroke letter = *ui::Keystroke::parse("k");
  letter.key_char = "k";
  const ui::Keystroke back = *ui::Keystroke::parse("backspace");
  book.app->bind_keys(quenna_canvas::document::keys::bindings(ui::keystroke_as_written));
  std::vector<double> keys;
  for (auto _ : state) {
    book.start_sweep();
    const Clock::time_point started = Clock::now();
    for (std::size_t n = 0; book.sweeping(); ++n) {
      const Clock::time_point round = Clock::now();
      book.round();
      if (n % 5 == 0) {
        headless.simulate_input(ui::KeyDownEvent{n % 10 == 0 ? letter : back, false});
        // The key's own work, then its frame: the sweep's next turn waits behind them.
        while (book.app->dispatcher()->run_urgent()) {
        }
        headless.draw_if_requested();
        keys.push_back(std::chrono::duration<double, std::milli>(Clock::now() - round).count());
      }
      book.wait_for_the_next_turn();
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
  }
  std::sort(keys.begin(), keys.end());
  state.counters["key_p50_ms"] = keys.empty() ? 0 : keys[keys.size() / 2];
  state.counters["key_p95_ms"] = keys.empty() ? 0 : keys[keys.size() * 95 / 100];
  state.counters["keys"] = static_cast<double>(keys.size());
}

BENCHMARK(BM_SpellingSweepOfTheBook)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_KeystrokeDuringTheSpellingSweep)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace spelling_bench
