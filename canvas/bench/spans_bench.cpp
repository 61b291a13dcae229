#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "canvas/blocks.hpp"
#include "canvas/spans.hpp"

namespace {

using quenna::Ulid;
using quenna::node::HeadingLevel;
using quenna::node::MarkerKind;
using quenna::node::Node;
using quenna_canvas::blocks::Column;
using quenna_canvas::geometry::Estimate;
using quenna_canvas::geometry::TextGeometry;
using quenna_canvas::spans::render_with;
using quenna_canvas::spans::Rendered;
using Configuration = absl::flat_hash_map<Ulid, Ulid>;

struct Book {
  Node root;
  Configuration configuration;
};

// A book of about 1,000,000 characters: 4,000 paragraphs of two runs each, a choice point
// with three takes in every third paragraph (half of them configured to a later take), and
// a chapter heading every 40 paragraphs. Render benchmarks elsewhere use the same shape.
Book make_book() {
  std::uint64_t next = 0;
  auto id = [&] { return Ulid{1, ++next}; };
  const std::string run(120, 'x');
  const std::string take(45, 'y');
  Book book;
  std::vector<Node> children;
  for (int p = 0; p < 4000; ++p) {
    if (p % 40 == 0) {
      children.push_back(Node::text(id(), "Chapter"));
      children.push_back(Node::marker(id(), MarkerKind::section(HeadingLevel(1))));
    }
    std::vector<Node> parts;
    parts.push_back(Node::text(id(), run));
    if (p % 3 == 0) {
      const Ulid alt = id();
      std::vector<Node> takes;
      for (int t = 0; t < 3; ++t) takes.push_back(Node::seq(id(), {Node::text(id(), take)}));
      if (p % 2 == 0) book.configuration[alt] = takes[2].id();
      parts.push_back(Node::alt(alt, std::move(takes)));
    }
    parts.push_back(Node::text(id(), run));
    children.push_back(Node::seq(id(), std::move(parts)));
    children.push_back(Node::marker(id(), MarkerKind::para()));
  }
  book.root = Node::seq(id(), std::move(children));
  return book;
}

const Book& book() {
  static const Book b = make_book();
  return b;
}

const Rendered& rendered() {
  static const Rendered r = render_with(book().root, book().configuration);
  return r;
}

// Every edit re-renders the page, so this must stay well under a frame (goal: 10 ms).
void BM_RenderWith(benchmark::State& state) {
  const Book& b = book();
  for (auto _ : state) benchmark::DoNotOptimize(render_with(b.root, b.configuration));
  state.counters["bytes"] = static_cast<double>(rendered().text.size());
}
BENCHMARK(BM_RenderWith)->Unit(benchmark::kMillisecond);

// Inks of every block of the book, as shaping all of it would ask.
void BM_InksAllBlocks(benchmark::State& state) {
  const Rendered& r = rendered();
  for (auto _ : state) {
    for (const auto& block : r.blocks)
      benchmark::DoNotOptimize(quenna_canvas::spans::inks(block.start, block.end, r.spans, {}));
  }
}
BENCHMARK(BM_InksAllBlocks)->Unit(benchmark::kMillisecond);

void BM_ColumnStack(benchmark::State& state) {
  const Rendered& r = rendered();
  std::vector<TextGeometry> geometries;
  for (const auto& block : r.blocks) {
    geometries.push_back(TextGeometry::make(
        std::make_shared<Estimate>(Estimate::make(block.end - block.start, 700, 10.8f)), 28));
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<TextGeometry> copy = geometries;
    state.ResumeTiming();
    benchmark::DoNotOptimize(Column::stack(r.blocks, std::move(copy), {}));
  }
}
BENCHMARK(BM_ColumnStack)->Unit(benchmark::kMicrosecond);

}  // namespace
