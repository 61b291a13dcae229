// Replays a real editing trace of three writers typing into one text at once (the
// "clownschool" trace of the public concurrent editing traces: 23,136 transactions, 3,628 of
// them merges). Each writer has its own document. Before a transaction, its writer imports the
// updates of every transaction it has not seen yet among those the transaction follows; the
// transaction is then applied and committed, and its update exported. At the end one exchange
// brings each writer every update it still lacks, so each update is imported once by each of the
// two other writers (46,272 imports), and all three documents must hold the trace's final text.
//
// Measured: the whole replay; the final exchange alone; and one fresh document importing every
// transaction's update in trace order. The trace is read from QUENNA_TRACES (a folder), or else
// from the traces folder beside the checkout.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-internal/bench/typing.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/zorl.hpp"

// Named per file: a unity build puts several benchmarks in one translation unit.
namespace trace_replay_bench {
namespace {

using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_internal::bench::kUnicode;
using zorl_internal::handler::TextHandler;
using zorl_internal::version::VersionVector;
using zorl_internal::zorl::ExportMode;
using zorl_internal::zorl::ZorlDoc;
using Blob = std::vector<std::uint8_t>;

constexpr char kTraceFile[] = "concurrent_traces_clownschool.json.gz";

// One edit of a transaction: at `pos` (Unicode scalar values), delete `del`, then insert `ins`.
struct Patch {
  std::size_t pos;
  std::size_t del;
  std::string ins;
};

struct Txn {
  std::vector<std::size_t> parents;  // indexes of earlier transactions
  std::size_t agent;
  std::vector<Patch> patches;
};

struct Trace {
  std::size_t agents = 0;
  std::vector<Txn> txns;
  std::string end_content;
};

std::string trace_path() {
  if (const char* dir = std::getenv("QUENNA_TRACES"); dir != nullptr && *dir != '\0') {
    return std::string(dir) + "/" + kTraceFile;
  }
  return std::string(QUENNA_TRACES_DIR) + "/" + kTraceFile;
}

std::optional<std::string> gunzip_file(const std::string& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  std::string out;
  std::array<char, 1 << 16> buffer;
  int got = 0;
  while ((got = gzread(file, buffer.data(), buffer.size())) > 0) {
    out.append(buffer.data(), static_cast<std::size_t>(got));
  }
  const bool ok = got == 0;
  gzclose(file);
  if (!ok) return std::nullopt;
  return out;
}

// The trace, read once per process; none when it is missing or not as the format says.
const Trace* trace() {
  static const std::optional<Trace> loaded = []() -> std::optional<Trace> {
    const std::optional<std::string> text = gunzip_file(trace_path());
    if (!text) return std::nullopt;
    const nlohmann::json json = nlohmann::json::parse(*text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    try {
      Trace out;
      out.agents = json.at("numAgents").get<std::size_t>();
      out.end_content = json.at("endContent").get<std::string>();
      for (const auto& t : json.at("txns")) {
        Txn txn;
        txn.agent = t.at("agent").get<std::size_t>();
        txn.parents = t.at("parents").get<std::vector<std::size_t>>();
        if (txn.agent >= out.agents) return std::nullopt;
        for (std::size_t p : txn.parents) {
          if (p >= out.txns.size()) return std::nullopt;
        }
        for (const auto& p : t.at("patches")) {
          txn.patches.push_back(
              {p.at(0).get<std::size_t>(), p.at(1).get<std::size_t>(), p.at(2).get<std::string>()});
        }
        out.txns.push_back(std::move(txn));
      }
      return out;
    } catch (const nlohmann::json::exception&) {
      return std::nullopt;
    }
  }();
  return loaded ? &*loaded : nullptr;
}

TextHandler text_of(ZorlDoc& doc) {
  return *doc.get_text(ContainerID::new_root("t", ContainerType::Text)).get_if<TextHandler>();
}

bool import_all(ZorlDoc& doc, const Blob& blob) {
  auto status = doc.import_(blob);
  return status && !status->pending;
}

// The three writers and what they have seen.
class Replay {
 public:
  explicit Replay(const Trace& trace) : trace_(trace), blobs_(trace.txns.size()) {
    for (std::size_t a = 0; a < trace.agents; ++a) {
      auto doc = ZorlDoc::new_doc();
      (void)doc->set_peer_id(a + 1);
      doc->start_auto_commit();
      writers_.push_back(std::move(doc));
      seen_.emplace_back(trace.txns.size(), false);
    }
  }

  // Every transaction but the final exchange.
  bool run_transactions() {
    for (std::size_t i = 0; i < trace_.txns.size(); ++i) {
      if (!catch_up(trace_.txns[i].agent, trace_.txns[i].parents) || !apply(i)) return false;
    }
    return true;
  }

  // Brings every writer every update it lacks.
  bool final_exchange() {
    for (std::size_t a = 0; a < writers_.size(); ++a) {
      for (std::size_t i = 0; i < blobs_.size(); ++i) {
        if (seen_[a][i]) continue;
        if (!import_all(*writers_[a], blobs_[i])) return false;
        seen_[a][i] = true;
      }
    }
    return true;
  }

  bool all_hold_end_content() {
    for (const auto& doc : writers_) {
      if (text_of(*doc).to_string().value_or("") != trace_.end_content) return false;
    }
    return true;
  }

  std::vector<Blob>& blobs() { return blobs_; }

 private:
  // Imports, in trace order, the updates of every transaction `parents` follow that writer `a`
  // has not seen. The trace's parents always point back, so trace order is causal order.
  bool catch_up(std::size_t a, const std::vector<std::size_t>& parents) {
    std::vector<std::size_t> missing;
    std::vector<std::size_t> stack;
    for (std::size_t p : parents) {
      if (!seen_[a][p]) stack.push_back(p);
    }
    while (!stack.empty()) {
      const std::size_t t = stack.back();
      stack.pop_back();
      if (seen_[a][t]) continue;
      seen_[a][t] = true;
      missing.push_back(t);
      for (std::size_t p : trace_.txns[t].parents) {
        if (!seen_[a][p]) stack.push_back(p);
      }
    }
    std::sort(missing.begin(), missing.end());
    for (std::size_t t : missing) {
      if (!import_all(*writers_[a], blobs_[t])) return false;
    }
    return true;
  }

  bool apply(std::size_t i) {
    const Txn& txn = trace_.txns[i];
    ZorlDoc& doc = *writers_[txn.agent];
    const VersionVector before = doc.oplog_vv();
    const TextHandler text = text_of(doc);
    for (const Patch& p : txn.patches) {
      if (p.del > 0 && !text.delete_(p.pos, p.del, kUnicode)) return false;
      if (!p.ins.empty() && !text.insert(p.pos, p.ins, kUnicode)) return false;
    }
    doc.commit_then_renew();
    auto blob = doc.export_(ExportMode{ExportMode::Updates{before}});
    if (!blob) return false;
    blobs_[i] = std::move(*blob);
    seen_[txn.agent][i] = true;
    return true;
  }

  const Trace& trace_;
  std::vector<std::shared_ptr<ZorlDoc>> writers_;
  std::vector<std::vector<bool>> seen_;  // per writer, per transaction
  std::vector<Blob> blobs_;              // per transaction, its update
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_TraceReplay(benchmark::State& state) {
  const Trace* t = trace();
  if (t == nullptr) return state.SkipWithError("trace missing or unreadable");
  double exchange = 0;
  for (auto _ : state) {
    Replay replay(*t);
    if (!replay.run_transactions()) return state.SkipWithError("an edit or update was refused");
    const auto start = std::chrono::steady_clock::now();
    if (!replay.final_exchange()) return state.SkipWithError("an update was refused");
    exchange += seconds_since(start);
    state.PauseTiming();
    if (!replay.all_hold_end_content()) return state.SkipWithError("final text differs");
    state.ResumeTiming();
  }
  state.counters["final_exchange_ms"] =
      benchmark::Counter(exchange * 1000, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TraceReplay)->Unit(benchmark::kMillisecond);

// The exchange that brings the three writers level, each replay before it off the clock.
void BM_TraceFinalExchange(benchmark::State& state) {
  const Trace* t = trace();
  if (t == nullptr) return state.SkipWithError("trace missing or unreadable");
  for (auto _ : state) {
    state.PauseTiming();
    auto replay = std::make_unique<Replay>(*t);
    if (!replay->run_transactions()) return state.SkipWithError("an edit or update was refused");
    state.ResumeTiming();
    if (!replay->final_exchange()) return state.SkipWithError("an update was refused");
    state.PauseTiming();
    if (!replay->all_hold_end_content()) return state.SkipWithError("final text differs");
    replay.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TraceFinalExchange)->Unit(benchmark::kMillisecond)->Iterations(3);

// Every transaction's update, in trace order, into one new document.
void BM_TraceFreshImport(benchmark::State& state) {
  const Trace* t = trace();
  if (t == nullptr) return state.SkipWithError("trace missing or unreadable");
  std::vector<Blob> blobs;
  {
    Replay replay(*t);
    if (!replay.run_transactions()) return state.SkipWithError("an edit or update was refused");
    blobs = std::move(replay.blobs());
  }
  for (auto _ : state) {
    auto doc = ZorlDoc::new_doc();
    for (const Blob& blob : blobs) {
      if (!import_all(*doc, blob)) return state.SkipWithError("an update was refused");
    }
    state.PauseTiming();
    if (text_of(*doc).to_string().value_or("") != t->end_content) {
      return state.SkipWithError("final text differs");
    }
    doc.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TraceFreshImport)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace trace_replay_bench
