#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/cursor.hpp"
#include "core/render.hpp"

namespace {

using quenna::Ulid;
using quenna::cursor::RenderMap;
using quenna::node::HeadingLevel;
using quenna::node::MarkerKind;
using quenna::node::Node;
using Configuration = absl::flat_hash_map<Ulid, Ulid>;

struct Book {
  Node root;
  Configuration configuration;
};

// A book of about 1,000,000 characters: 4,000 paragraphs of two runs each, a choice point
// with three takes in every third paragraph (half of them configured to a later take), and
// a chapter heading every 40 paragraphs.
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

void BM_RenderMapBuild(benchmark::State& state) {
  const Book& b = book();
  for (auto _ : state) benchmark::DoNotOptimize(RenderMap::build(b.root, b.configuration));
  state.counters["len"] = static_cast<double>(RenderMap::build(b.root, b.configuration).len);
}
BENCHMARK(BM_RenderMapBuild)->Unit(benchmark::kMillisecond);

// A lookup near the end of the text, the worst case of the linear scan.
void BM_CursorAt(benchmark::State& state) {
  const Book& b = book();
  const RenderMap map = RenderMap::build(b.root, b.configuration);
  const std::size_t p = map.len - 100;
  for (auto _ : state) benchmark::DoNotOptimize(map.cursor_at(p));
}
BENCHMARK(BM_CursorAt)->Unit(benchmark::kMicrosecond);

void BM_Blocks(benchmark::State& state) {
  const Book& b = book();
  const RenderMap map = RenderMap::build(b.root, b.configuration);
  for (auto _ : state) benchmark::DoNotOptimize(map.blocks());
}
BENCHMARK(BM_Blocks)->Unit(benchmark::kMicrosecond);

void BM_Render(benchmark::State& state) {
  const Book& b = book();
  for (auto _ : state) benchmark::DoNotOptimize(quenna::render::render(b.root, b.configuration));
}
BENCHMARK(BM_Render)->Unit(benchmark::kMillisecond);

}  // namespace
