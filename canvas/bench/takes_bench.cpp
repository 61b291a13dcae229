#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "canvas/document.hpp"
#include "canvas/document/comparison.hpp"
#include "canvas/document/stack.hpp"
#include "canvas/typography.hpp"
#include "core/bench/book.hpp"
#include "core/document.hpp"
#include "core/node.hpp"
#include "core/session.hpp"
#include "core/tree.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"

namespace {

using quenna_canvas::document::DocumentView;

// The book's first choice point (the first paragraph's), grown to ten takes.
const quenna::Ulid kStackedAlt{1, 4};

struct BookView {
  std::shared_ptr<ui::TestClock> clock = std::make_shared<ui::TestClock>();
  std::shared_ptr<ui::App> app = ui::App::create(ui::AppOptions{clock, 1});
  ui::Entity<DocumentView> view;
  quenna::Ulid compared;

  BookView() {
    quenna::bench::Book book = quenna::bench::make_book();
    auto* alt = quenna::tree::find_node(book.root, kStackedAlt)->get_if<quenna::node::Alt>();
    const std::string take(45, 'z');
    for (std::uint64_t k = 0; alt->children.size() < 10; ++k) {
      alt->children.push_back(quenna::node::Node::seq(
          quenna::Ulid{2, 2 * k}, {quenna::node::Node::text(quenna::Ulid{2, 2 * k + 1}, take)}));
    }
    compared = alt->children[5].id();
    quenna::document::Document document{std::move(book.root), std::move(book.configuration), {}};
    view = app->new_entity<DocumentView>([&](ui::Context<DocumentView>& cx) {
      return DocumentView::with_session(quenna::session::Session(document),
                                        quenna_canvas::typography::Typography{}, cx);
    });
  }
};

BookView& book_view() {
  static BookView* shared = new BookView();
  return *shared;
}

// Rereading a stack of ten takes of the first paragraph: the page's reading with that paragraph
// rendered and mapped again for each take (goal: within a frame, 16 ms).
void BM_RereadTenTakeStack(benchmark::State& state) {
  BookView& b = book_view();
  const DocumentView& view = b.view.read(*b.app);
  for (auto _ : state) {
    auto stack = quenna_canvas::document::stack::Stack::read(view, kStackedAlt);
    benchmark::DoNotOptimize(stack);
  }
}
BENCHMARK(BM_RereadTenTakeStack)->Unit(benchmark::kMillisecond);

// Reading a comparison of one of those takes, its render map made whole as the comparison
// keeps it (goal: 8 ms).
void BM_ReadComparison(benchmark::State& state) {
  BookView& b = book_view();
  const DocumentView& view = b.view.read(*b.app);
  for (auto _ : state) {
    auto comparison =
        quenna_canvas::document::comparison::Comparison::read(view, kStackedAlt, b.compared);
    benchmark::DoNotOptimize(comparison);
  }
}
BENCHMARK(BM_ReadComparison)->Unit(benchmark::kMillisecond);

}  // namespace
