// The round trip of a small document: a new document, a few edits of every container kind in
// one commit, its snapshot exported and imported into a new document. An application opens,
// edits and saves many such documents, and the import fuzz target runs this for every input,
// so what a document costs regardless of its content (its tables, stores, settings and
// subscriber lists, the encoders' buffers) weighs on each.
// Goal: the cost follows the edits: one edit's round trip costs at most a third of 64 edits'.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/zorl.hpp"

// Named per file: a unity build puts several benchmarks in one translation unit.
namespace small_doc_bench {
namespace {

using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::ZorlValue;
using zorl_internal::zorl::ExportMode;
using zorl_internal::zorl::ZorlDoc;
namespace handler = zorl_internal::handler;

// `edits` edits taking turns over a map, a list, a text and a tree, committed once.
std::shared_ptr<ZorlDoc> edited(std::int64_t edits) {
  auto doc = ZorlDoc::new_doc();
  doc->start_auto_commit();
  auto map = *doc->try_get_map(ContainerID::new_root("m", ContainerType::Map))
                  ->get_if<handler::MapHandler>();
  auto list = *doc->get_list(ContainerID::new_root("l", ContainerType::List))
                   .get_if<handler::ListHandler>();
  auto text = *doc->get_text(ContainerID::new_root("x", ContainerType::Text))
                   .get_if<handler::TextHandler>();
  auto tree = *doc->try_get_tree(ContainerID::new_root("t", ContainerType::Tree))
                   ->get_if<handler::TreeHandler>();
  for (std::int64_t i = 0; i < edits; ++i) {
    switch (i % 4) {
      case 0:
        (void)map.insert(i % 8 == 0 ? "a" : "b", ZorlValue(i));
        break;
      case 1:
        (void)list.insert(0, ZorlValue(i));
        break;
      case 2:
        (void)text.insert(0, "ab", handler::TextPositionKind::UnicodeChars);
        break;
      default:
        (void)tree.create(handler::TreeParentId::root());
    }
  }
  doc->commit_then_renew();
  return doc;
}

void BM_SmallDocRoundTrip(benchmark::State& state) {
  const std::int64_t edits = state.range(0);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto doc = edited(edits);
    auto blob = doc->export_(ExportMode{ExportMode::Snapshot{}});
    if (!blob) return state.SkipWithError("export refused");
    bytes = blob->size();
    auto copy = ZorlDoc::new_doc();
    if (!copy->import_(*blob)) return state.SkipWithError("snapshot refused");
    benchmark::DoNotOptimize(copy);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SmallDocRoundTrip)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace small_doc_bench
