// Two writers typing into one text at once, each change exported as an update right after its
// commit and imported by the other writer when it next receives (every step with probability
// 1/2), so that about half of the imports merge concurrent work. Measured: the time of one
// import with 1,000, 10,000 and 25,000 changes of history behind it, the whole exchange of
// 26,000 updates, and one import of 500 pending concurrent changes on a 25,000-change history.
// Goals: an import costs the same (within 2x) at 1,000 and 25,000 changes, the whole exchange
// under 3 s, the 500-change import under 50 ms. The per-import measure also runs on a movable
// list that both writers insert into, move in and delete from.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-internal/bench/typing.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/zorl.hpp"

// Named per file: a unity build puts several benchmarks in one translation unit.
namespace two_writer_bench {
namespace {

using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_internal::bench::kUnicode;
using zorl_internal::handler::TextHandler;
using zorl_internal::zorl::ExportMode;
using zorl_internal::zorl::ZorlDoc;
using Blob = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

TextHandler text_of(ZorlDoc& doc) {
  return *doc.get_text(ContainerID::new_root("t", ContainerType::Text)).get_if<TextHandler>();
}

std::shared_ptr<ZorlDoc> new_writer(zorl_common::PeerID peer) {
  auto doc = ZorlDoc::new_doc();
  (void)doc->set_peer_id(peer);
  doc->start_auto_commit();
  return doc;
}

// One keystroke at a random place: mostly typing, sometimes a backspace. Answers false when the
// document refused it.
bool keystroke(ZorlDoc& doc, std::mt19937& rng) {
  const TextHandler text = text_of(doc);
  const std::size_t len = text.len_unicode().value_or(0);
  if (len > 0 && rng() % 8 == 0) {
    if (!text.delete_(rng() % len, 1, kUnicode)) return false;
  } else {
    const char c = static_cast<char>('a' + rng() % 26);
    if (!text.insert(rng() % (len + 1), std::string_view(&c, 1), kUnicode)) return false;
  }
  doc.commit_then_renew();
  return true;
}

// One edit of the movable list at random places: an insert, a move or a deletion.
bool list_edit(ZorlDoc& doc, std::mt19937& rng) {
  const auto list = *doc.get_movable_list(ContainerID::new_root("l", ContainerType::MovableList))
                         .get_if<zorl_internal::handler::MovableListHandler>();
  const std::size_t len = list.len().value_or(0);
  const unsigned kind = rng() % 8;
  bool done = false;
  if (len > 1 && kind < 2) {
    done = list.mov(rng() % len, rng() % len).has_value();
  } else if (len > 0 && kind == 2) {
    done = list.delete_(rng() % len, 1).has_value();
  } else {
    done = list.insert(rng() % (len + 1), zorl_common::ZorlValue(std::int64_t(rng() % 1000)))
               .has_value();
  }
  if (!done) return false;
  doc.commit_then_renew();
  return true;
}

using Edit = bool (*)(ZorlDoc&, std::mt19937&);

class Exchange {
 public:
  explicit Exchange(Edit edit = keystroke) : edit_(edit), writers_{new_writer(1), new_writer(2)} {}

  // One step: a random writer types one keystroke and sends it; then each writer receives what
  // waits for it with probability 1/2. Adds the time spent importing to `import_time`.
  bool step(Clock::duration& import_time) {
    const std::size_t w = rng_() % 2;
    ZorlDoc& doc = *writers_[w];
    const auto before = doc.oplog_vv();
    if (!edit_(doc, rng_)) return false;
    auto blob = doc.export_(ExportMode{ExportMode::Updates{before}});
    if (!blob) return false;
    inbox_[1 - w].push_back(std::move(*blob));
    ++sent_;
    for (std::size_t r = 0; r < 2; ++r) {
      if (rng_() % 2 == 0 && !receive(r, import_time)) return false;
    }
    return true;
  }

  // Delivers everything still waiting.
  bool flush(Clock::duration& import_time) {
    return receive(0, import_time) && receive(1, import_time);
  }

  std::size_t sent() const { return sent_; }
  ZorlDoc& writer(std::size_t i) { return *writers_[i]; }
  std::size_t imports() const { return imports_; }

 private:
  bool receive(std::size_t r, Clock::duration& import_time) {
    for (const Blob& blob : inbox_[r]) {
      const auto start = Clock::now();
      const bool ok = writers_[r]->import_(blob).has_value();
      import_time += Clock::now() - start;
      if (!ok) return false;
      ++imports_;
    }
    inbox_[r].clear();
    return true;
  }

  Edit edit_;
  std::mt19937 rng_{7};
  std::shared_ptr<ZorlDoc> writers_[2];
  std::vector<Blob> inbox_[2];
  std::size_t sent_ = 0;
  std::size_t imports_ = 0;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The time of one import once `range(0)` updates have been exchanged (the next 500 steps), of
// keystrokes or, with `range(1)` set, of movable-list edits.
void BM_TwoWriterImport(benchmark::State& state) {
  const auto history = static_cast<std::size_t>(state.range(0));
  Exchange exchange(state.range(1) != 0 ? list_edit : keystroke);
  Clock::duration unused{};
  while (exchange.sent() < history) {
    if (!exchange.step(unused)) return state.SkipWithError("update refused");
  }
  std::size_t imports = 0;
  for (auto _ : state) {
    Clock::duration import_time{};
    const std::size_t imports_before = exchange.imports();
    for (int i = 0; i < 500; ++i) {
      if (!exchange.step(import_time)) return state.SkipWithError("update refused");
    }
    imports += exchange.imports() - imports_before;
    state.SetIterationTime(seconds(import_time));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(imports));
}
BENCHMARK(BM_TwoWriterImport)
    ->ArgsProduct({{1000, 10000, 25000}, {0, 1}})
    ->ArgNames({"history", "list"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The whole exchange of 26,000 updates, typing included; `imports_s` is the import share.
void BM_TwoWriterExchange(benchmark::State& state) {
  for (auto _ : state) {
    Exchange exchange;
    Clock::duration import_time{};
    while (exchange.sent() < 26000) {
      if (!exchange.step(import_time)) return state.SkipWithError("update refused");
    }
    if (!exchange.flush(import_time)) return state.SkipWithError("update refused");
    state.counters["imports_s"] = seconds(import_time);
  }
}
BENCHMARK(BM_TwoWriterExchange)->Iterations(1)->Unit(benchmark::kMillisecond);

// A writer with 25,000 one-keystroke commits and 500 more of its own receives, in one import,
// 500 commits another writer made concurrently on the same 25,000-change history.
void BM_CatchUp500(benchmark::State& state) {
  std::mt19937 rng(11);
  auto a = new_writer(1);
  for (int i = 0; i < 25000; ++i) {
    if (!keystroke(*a, rng)) return state.SkipWithError("keystroke refused");
  }
  auto b = new_writer(2);
  const auto shared = a->export_(ExportMode{ExportMode::Snapshot{}});
  if (!shared || !b->import_(*shared)) return state.SkipWithError("snapshot refused");
  const auto base = b->oplog_vv();
  for (int i = 0; i < 500; ++i) {
    if (!keystroke(*a, rng) || !keystroke(*b, rng)) return state.SkipWithError("refused");
  }
  const auto pending = b->export_(ExportMode{ExportMode::Updates{base}});
  const auto a_state = a->export_(ExportMode{ExportMode::Snapshot{}});
  if (!pending || !a_state) return state.SkipWithError("export failed");
  for (auto _ : state) {
    state.PauseTiming();
    auto receiver = ZorlDoc::new_doc();
    if (!receiver->import_(*a_state)) return state.SkipWithError("snapshot refused");
    // Decoded before the clock runs, as in a window that shows the text.
    benchmark::DoNotOptimize(text_of(*receiver).to_string());
    state.ResumeTiming();
    if (!receiver->import_(*pending)) return state.SkipWithError("updates refused");
  }
}
BENCHMARK(BM_CatchUp500)->Unit(benchmark::kMillisecond);

// The same on the history the exchange leaves after 25,000 updates, where the writers' work
// interleaves all along.
void BM_CatchUp500AfterExchange(benchmark::State& state) {
  Exchange exchange;
  Clock::duration unused{};
  while (exchange.sent() < 25000) {
    if (!exchange.step(unused)) return state.SkipWithError("update refused");
  }
  if (!exchange.flush(unused)) return state.SkipWithError("update refused");
  ZorlDoc& a = exchange.writer(0);
  ZorlDoc& b = exchange.writer(1);
  const auto base = b.oplog_vv();
  std::mt19937 rng(13);
  for (int i = 0; i < 500; ++i) {
    if (!keystroke(a, rng) || !keystroke(b, rng)) return state.SkipWithError("refused");
  }
  const auto pending = b.export_(ExportMode{ExportMode::Updates{base}});
  const auto a_state = a.export_(ExportMode{ExportMode::Snapshot{}});
  if (!pending || !a_state) return state.SkipWithError("export failed");
  for (auto _ : state) {
    state.PauseTiming();
    auto receiver = ZorlDoc::new_doc();
    if (!receiver->import_(*a_state)) return state.SkipWithError("snapshot refused");
    benchmark::DoNotOptimize(text_of(*receiver).to_string());
    state.ResumeTiming();
    if (!receiver->import_(*pending)) return state.SkipWithError("updates refused");
  }
}
BENCHMARK(BM_CatchUp500AfterExchange)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace two_writer_bench
