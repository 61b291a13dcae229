#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "app/export_pane/writing.hpp"
#include "core/node.hpp"
#include "core/versions/shape.hpp"

namespace {

using quenna::node::Node;
using quenna::versions::shape::Shape;
using quenna::versions::shape::Walk;
using quenna_app::export_pane::writing::Job;
using quenna_app::export_pane::writing::Written;

// `points` choice points of ten short takes each, between paragraphs of text: 10^points
// versions.
Node decimal_document(int points) {
  std::vector<Node> parts;
  std::uint64_t id = 1000;
  for (int p = 0; p < points; ++p) {
    parts.push_back(Node::marker(quenna::Ulid{3, id++}, quenna::node::MarkerKind::para()));
    parts.push_back(Node::text(quenna::Ulid{3, id++}, "A paragraph of some length before "));
    std::vector<Node> takes;
    for (int t = 0; t < 10; ++t) {
      takes.push_back(Node::text(quenna::Ulid{3, id++}, "take " + std::to_string(t)));
    }
    parts.push_back(Node::alt(quenna::Ulid{3, id++}, std::move(takes)));
  }
  return Node::seq(quenna::Ulid{3, 1}, std::move(parts));
}

double peak_megabytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Runs the export's rounds the way the pane does: up to `threads` jobs of `batch` versions
// at once, all awaited before the next round. Answers the files written.
std::uint64_t run_rounds(Walk& walk, const Job& pattern, unsigned threads, unsigned batch) {
  std::uint64_t written = 0;
  for (;;) {
    std::vector<Job> jobs =
        quenna_app::export_pane::writing::next_round(walk, pattern, threads, batch);
    if (jobs.empty()) return written;
    std::vector<std::future<Written>> running;
    for (Job& job : jobs) running.push_back(std::async(std::launch::async, Job::run, job));
    for (auto& r : running) written += r.get().written;
  }
}

// Export All of 10^4 versions to plain text files through the atomic writer.
void BM_ExportAllWrite(benchmark::State& state) {
  auto root = std::make_shared<const Node>(decimal_document(4));
  auto shape = Shape::of(*root);
  std::string pattern = (std::filesystem::temp_directory_path() / "export-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path folder = pattern;
  std::uint64_t files = 0;
  for (auto _ : state) {
    Walk walk(*shape, {});
    Job job{quenna::Ulid::from_parts(1759923988466, 0, 0),
            "Bench",
            folder,
            root,
            quenna::export_::Format::Text,
            {},
            quenna_app::export_pane::writing::atomic_writer()};
    files += run_rounds(walk, job, 8, 32);
  }
  std::filesystem::remove_all(folder);
  state.counters["files_per_second"] =
      benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsRate);
  state.counters["peak_mb"] = peak_megabytes();
}
BENCHMARK(BM_ExportAllWrite)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Walking 10^6 versions in rounds, as the export does, with nothing written: the walk and the
// configurations alone, one round in memory at a time.
void BM_ExportAllWalk(benchmark::State& state) {
  auto root = std::make_shared<const Node>(decimal_document(6));
  auto shape = Shape::of(*root);
  std::uint64_t versions = 0;
  for (auto _ : state) {
    Walk walk(*shape, {});
    Job pattern{quenna::Ulid::from_parts(1, 0, 0), "Bench", "/",    root,
                quenna::export_::Format::Text,     {},      nullptr};
    for (;;) {
      std::vector<Job> jobs = quenna_app::export_pane::writing::next_round(walk, pattern, 8, 32);
      if (jobs.empty()) break;
      for (const Job& j : jobs) versions += j.versions.size();
      benchmark::DoNotOptimize(jobs);
    }
  }
  state.counters["versions_per_second"] =
      benchmark::Counter(static_cast<double>(versions), benchmark::Counter::kIsRate);
  state.counters["peak_mb"] = peak_megabytes();
}
BENCHMARK(BM_ExportAllWalk)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
