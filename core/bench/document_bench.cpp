#include <benchmark/benchmark.h>

#include <string>

#include "core/document.hpp"

namespace {

using quenna::Ulid;
using quenna::document::Document;
using quenna::node::Node;

// A document of `runs` paragraphs whose runs hold `chars` characters each.
Document make_document(std::size_t runs, std::size_t chars) {
  std::vector<Node> children;
  for (std::size_t i = 0; i < runs; ++i) {
    children.push_back(Node::text(Ulid{1, i}, std::string(chars, 'x')));
    children.push_back(Node::marker(Ulid{2, i}, quenna::node::MarkerKind::para()));
  }
  Document doc;
  doc.root = Node::seq(Ulid{3, 0}, std::move(children));
  return doc;
}

// Copy time should follow the run count and stay flat as the texts grow.
void BM_DocumentClone(benchmark::State& state) {
  const Document doc = make_document(static_cast<std::size_t>(state.range(0)),
                                     static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(doc.clone());
}
BENCHMARK(BM_DocumentClone)->ArgsProduct({{100, 1000}, {10, 100'000}});

void BM_RopeInsertMiddle(benchmark::State& state) {
  const quenna::rope::Rope rope(std::string(static_cast<std::size_t>(state.range(0)), 'x'));
  for (auto _ : state) benchmark::DoNotOptimize(rope.insert(rope.char_count() / 2, "y"));
}
BENCHMARK(BM_RopeInsertMiddle)->Range(1 << 10, 1 << 22);

}  // namespace
