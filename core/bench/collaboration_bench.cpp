// The projection of a peer holding the generated book. The editing layer projects after every
// edit, and a keystroke has 5 ms in all: the projection after a one-character edit should stay
// under 3 ms, and a full projection of a freshly loaded book under 8 ms.

#include <benchmark/benchmark.h>

#include <vector>

#include "core/bench/book.hpp"
#include "core/collaboration.hpp"
#include "zorl-internal/zorl.hpp"

namespace {

using quenna::collaboration::Peer;

const Peer& book_peer() {
  static const Peer peer = [] {
    quenna::bench::Book book = quenna::bench::make_book();
    quenna::document::Document doc;
    doc.root = std::move(book.root);
    doc.configuration = std::move(book.configuration);
    return std::move(*Peer::from_document(1, doc));
  }();
  return peer;
}

const std::vector<std::uint8_t>& book_snapshot() {
  static const std::vector<std::uint8_t> bytes = *book_peer().doc()->export_(
      zorl_internal::zorl::ExportMode{zorl_internal::zorl::ExportMode::Snapshot{}});
  return bytes;
}

// A first projection of a book just loaded from its snapshot: nothing to reuse.
void BM_PeerDocumentLoaded(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto peer = std::make_unique<Peer>(2);
    if (!peer->apply(book_snapshot())) state.SkipWithError("the snapshot does not load");
    state.ResumeTiming();
    auto document = peer->document();
    benchmark::DoNotOptimize(document);
    // Dropping the result is left out: that cost falls on whoever lets the document go, not
    // on the projection.
    state.PauseTiming();
    document = {};
    peer.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PeerDocumentLoaded)->Unit(benchmark::kMillisecond);

// The projection after typing one character into a run in the middle of the book.
void BM_PeerDocumentAfterKeystroke(benchmark::State& state) {
  Peer peer(3);
  if (!peer.apply(book_snapshot())) state.SkipWithError("the snapshot does not load");
  const auto first = peer.document();
  if (!first) state.SkipWithError("the book does not project");
  const quenna::Ulid run = first->root.children()[2000].children()[0].id();
  for (auto _ : state) {
    state.PauseTiming();
    if (!peer.insert_text(run, 1, "k")) state.SkipWithError("typing fails");
    state.ResumeTiming();
    benchmark::DoNotOptimize(peer.document());
  }
}
BENCHMARK(BM_PeerDocumentAfterKeystroke)->Unit(benchmark::kMillisecond);

// The same keystroke in a book whose first 200 blocks carry a comment each: the ranges of
// unchanged runs and the records are reused.
void BM_PeerDocumentAfterKeystrokeWithComments(benchmark::State& state) {
  quenna::bench::Book book = quenna::bench::make_book();
  quenna::document::Document doc;
  doc.root = std::move(book.root);
  doc.configuration = std::move(book.configuration);
  for (std::uint64_t i = 0; i < 200; ++i) {
    const auto& block = doc.root.children()[i];
    if (block.children().empty() || !block.children()[0].get_if<quenna::node::Text>()) continue;
    const quenna::Ulid comment{1, i};
    const quenna::Ulid run = block.children()[0].id();
    doc.comments.threads[comment] = quenna::comment::Comment{
        {"Ann", quenna::comment::AuthorKind::Person}, quenna::DateTime{1, 0}, "note", {}, {}};
    doc.comments.cover(run, {comment, 0, 3});
  }
  auto made = Peer::from_document(3, doc);
  if (!made) state.SkipWithError("the book does not load");
  Peer& peer = *made;
  const auto first = peer.document();
  if (!first) state.SkipWithError("the book does not project");
  const quenna::Ulid run = first->root.children()[2000].children()[0].id();
  for (auto _ : state) {
    state.PauseTiming();
    if (!peer.insert_text(run, 1, "k")) state.SkipWithError("typing fails");
    state.ResumeTiming();
    benchmark::DoNotOptimize(peer.document());
  }
}
BENCHMARK(BM_PeerDocumentAfterKeystrokeWithComments)->Unit(benchmark::kMillisecond);

// One lookup of a node by its ULID: a scan of the book's nodes.
void BM_PeerTreeId(benchmark::State& state) {
  const Peer& peer = book_peer();
  const auto doc = peer.document();
  if (!doc) state.SkipWithError("the book does not project");
  const quenna::Ulid run = doc->root.children()[2000].children()[0].id();
  for (auto _ : state) benchmark::DoNotOptimize(peer.tree_id(run));
}
BENCHMARK(BM_PeerTreeId)->Unit(benchmark::kMillisecond);

}  // namespace
