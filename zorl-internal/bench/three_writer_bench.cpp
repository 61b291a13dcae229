// Three writers typing into one text at once, each change exported as an update right after its
// commit and imported by each other writer when it next receives (every step with probability
// 1/2). After 25,000 updates every writer goes on alone for 500 keystrokes, and one final sync
// then brings each writer the other two writers' pending changes, as two updates. Measured: that
// sync, all three writers' imports together. Goal: under 50 ms, as one writer catching up with
// 500 changes of another is.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-internal/bench/typing.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/zorl.hpp"

// Named per file: a unity build puts several benchmarks in one translation unit.
namespace three_writer_bench {
namespace {

using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_internal::bench::kUnicode;
using zorl_internal::handler::TextHandler;
using zorl_internal::version::VersionVector;
using zorl_internal::zorl::ExportMode;
using zorl_internal::zorl::ZorlDoc;
using Blob = std::vector<std::uint8_t>;

constexpr std::size_t kWriters = 3;

TextHandler text_of(ZorlDoc& doc) {
  return *doc.get_text(ContainerID::new_root("t", ContainerType::Text)).get_if<TextHandler>();
}

std::shared_ptr<ZorlDoc> new_writer(zorl_common::PeerID peer) {
  auto doc = ZorlDoc::new_doc();
  (void)doc->set_peer_id(peer);
  doc->start_auto_commit();
  return doc;
}

// One keystroke at a random place: mostly typing, sometimes a backspace.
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

// The three writers after the exchange and their lone keystrokes, with the updates each one's
// pending changes make (from the version all three shared).
struct Diverged {
  std::array<std::shared_ptr<ZorlDoc>, kWriters> writers;
  std::array<Blob, kWriters> pending;
};

bool diverge(Diverged& out) {
  std::mt19937 rng(7);
  for (std::size_t w = 0; w < kWriters; ++w) out.writers[w] = new_writer(w + 1);
  std::array<std::vector<Blob>, kWriters> inbox;
  const auto receive = [&](std::size_t r) {
    for (const Blob& blob : inbox[r]) {
      if (!out.writers[r]->import_(blob)) return false;
    }
    inbox[r].clear();
    return true;
  };
  for (int sent = 0; sent < 25000; ++sent) {
    const std::size_t w = rng() % kWriters;
    ZorlDoc& doc = *out.writers[w];
    const VersionVector before = doc.oplog_vv();
    if (!keystroke(doc, rng)) return false;
    auto blob = doc.export_(ExportMode{ExportMode::Updates{before}});
    if (!blob) return false;
    for (std::size_t r = 0; r < kWriters; ++r) {
      if (r != w) inbox[r].push_back(*blob);
    }
    for (std::size_t r = 0; r < kWriters; ++r) {
      if (rng() % 2 == 0 && !receive(r)) return false;
    }
  }
  for (std::size_t r = 0; r < kWriters; ++r) {
    if (!receive(r)) return false;
  }
  for (std::size_t w = 0; w < kWriters; ++w) {
    ZorlDoc& doc = *out.writers[w];
    const VersionVector shared = doc.oplog_vv();
    for (int i = 0; i < 500; ++i) {
      if (!keystroke(doc, rng)) return false;
    }
    auto blob = doc.export_(ExportMode{ExportMode::Updates{shared}});
    if (!blob) return false;
    out.pending[w] = std::move(*blob);
  }
  return true;
}

void BM_ThreeWriterFinalSync(benchmark::State& state) {
  Diverged diverged;
  if (!diverge(diverged)) return state.SkipWithError("an edit or update was refused");
  std::array<Blob, kWriters> snapshots;
  for (std::size_t w = 0; w < kWriters; ++w) {
    auto blob = diverged.writers[w]->export_(ExportMode{ExportMode::Snapshot{}});
    if (!blob) return state.SkipWithError("export failed");
    snapshots[w] = std::move(*blob);
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::array<std::shared_ptr<ZorlDoc>, kWriters> writers;
    for (std::size_t w = 0; w < kWriters; ++w) {
      writers[w] = ZorlDoc::new_doc();
      if (!writers[w]->import_(snapshots[w])) return state.SkipWithError("snapshot refused");
      // Decoded before the clock runs, as in a window that shows the text.
      benchmark::DoNotOptimize(text_of(*writers[w]).to_string());
    }
    state.ResumeTiming();
    for (std::size_t r = 0; r < kWriters; ++r) {
      for (std::size_t w = 0; w < kWriters; ++w) {
        if (w != r && !writers[r]->import_(diverged.pending[w])) {
          return state.SkipWithError("updates refused");
        }
      }
    }
  }
}
BENCHMARK(BM_ThreeWriterFinalSync)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace three_writer_bench
