// Export and import of whole documents: a 100,000-character text whose history holds 260,000
// operations (typing and backspacing in 100 places), as a snapshot and as updates; and many
// small update blobs imported one after another, as the exchange between windows does.
// Goals: snapshot export and import each under 10 ms, the same history as updates into an empty
// document under 200 ms. And the snapshot of a book of 100,000 short paragraphs opened by a
// fresh document, every paragraph's state decoded by the import that checks it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-internal/bench/typing.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/txn.hpp"
#include "zorl-internal/zorl.hpp"

// Named per file: a unity build puts several benchmarks in one translation unit.
namespace doc_import_bench {
namespace {

using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_internal::bench::backspace;
using zorl_internal::bench::type_char;
using zorl_internal::zorl::ExportMode;
using zorl_internal::zorl::ZorlDoc;
using Blob = std::vector<std::uint8_t>;

// 100 commits, each typing 1,800 characters at one place and backspacing 800 of them.
std::shared_ptr<ZorlDoc> long_text_doc() {
  auto doc = ZorlDoc::new_doc();
  const auto idx = doc->get_text(ContainerID::new_root("t", ContainerType::Text)).attached()->idx;
  std::uint32_t len = 0;
  for (std::uint32_t chunk = 0; chunk < 100; ++chunk) {
    auto t = doc->txn_with_origin("");
    const std::uint32_t at = chunk * 7919u % (len + 1);
    const zorl_common::Counter first = t->next_counter();
    for (std::uint32_t k = 0; k < 1800; ++k) {
      if (!type_char(*t, idx, static_cast<char>('a' + k % 26), at + k, *doc)) return nullptr;
    }
    for (std::uint32_t k = 1800; k-- > 1000;) {
      const zorl_common::ID element{t->peer(), first + static_cast<zorl_common::Counter>(k)};
      if (!backspace(*t, idx, element, at + k, *doc)) return nullptr;
    }
    if (!t->_commit()) return nullptr;
    len += 1000;
  }
  return doc;
}

const std::shared_ptr<ZorlDoc>& shared_long_text() {
  static const std::shared_ptr<ZorlDoc> doc = long_text_doc();
  return doc;
}

void BM_SnapshotExport(benchmark::State& state) {
  const auto& doc = shared_long_text();
  if (!doc) return state.SkipWithError("history refused");
  for (auto _ : state) {
    auto blob = doc->export_(ExportMode{ExportMode::Snapshot{}});
    benchmark::DoNotOptimize(blob);
  }
}
BENCHMARK(BM_SnapshotExport)->Unit(benchmark::kMillisecond);

void BM_SnapshotImport(benchmark::State& state) {
  const auto& doc = shared_long_text();
  if (!doc) return state.SkipWithError("history refused");
  const Blob blob = *doc->export_(ExportMode{ExportMode::Snapshot{}});
  state.counters["bytes"] = static_cast<double>(blob.size());
  for (auto _ : state) {
    auto target = ZorlDoc::new_doc();
    if (!target->import_(blob)) return state.SkipWithError("snapshot refused");
    benchmark::DoNotOptimize(target);
  }
}
BENCHMARK(BM_SnapshotImport)->Unit(benchmark::kMillisecond);

void BM_UpdatesImportIntoEmpty(benchmark::State& state) {
  const auto& doc = shared_long_text();
  if (!doc) return state.SkipWithError("history refused");
  const Blob blob = *doc->export_(ExportMode{ExportMode::Updates{}});
  for (auto _ : state) {
    auto target = ZorlDoc::new_doc();
    if (!target->import_(blob)) return state.SkipWithError("updates refused");
    benchmark::DoNotOptimize(target);
  }
}
BENCHMARK(BM_UpdatesImportIntoEmpty)->Unit(benchmark::kMillisecond);

// 100,000 paragraphs of about 60 characters, each a text of its own in a root list.
std::shared_ptr<ZorlDoc> many_paragraphs_doc() {
  auto doc = ZorlDoc::new_doc();
  doc->start_auto_commit();
  auto list = *doc->get_list(ContainerID::new_root("paragraphs", ContainerType::List))
                   .get_if<zorl_internal::handler::ListHandler>();
  const auto text = zorl_internal::handler::Handler::new_unattached(ContainerType::Text);
  for (std::size_t i = 0; i < 100000; ++i) {
    auto paragraph = list.insert_container(i, text);
    if (!paragraph) return nullptr;
    const std::string words = "Paragraph " + std::to_string(i) +
                              " of the book, where the story goes on a little further.";
    if (!paragraph->get_if<zorl_internal::handler::TextHandler>()->insert(
            0, words, zorl_internal::handler::TextPositionKind::UnicodeChars)) {
      return nullptr;
    }
    if (i % 1000 == 999) doc->commit_then_renew();
  }
  doc->commit_then_renew();
  return doc;
}

const std::shared_ptr<ZorlDoc>& shared_paragraphs() {
  static const std::shared_ptr<ZorlDoc> doc = many_paragraphs_doc();
  return doc;
}

void BM_ManyParagraphsSnapshotImport(benchmark::State& state) {
  const auto& doc = shared_paragraphs();
  if (!doc) return state.SkipWithError("paragraphs refused");
  const Blob blob = *doc->export_(ExportMode{ExportMode::Snapshot{}});
  state.counters["bytes"] = static_cast<double>(blob.size());
  for (auto _ : state) {
    auto target = ZorlDoc::new_doc();
    if (!target->import_(blob)) return state.SkipWithError("snapshot refused");
    benchmark::DoNotOptimize(target);
  }
}
BENCHMARK(BM_ManyParagraphsSnapshotImport)->Unit(benchmark::kMillisecond);

// The same, then every paragraph read, as opening a book to show it does.
void BM_ManyParagraphsSnapshotImportAndRead(benchmark::State& state) {
  const auto& doc = shared_paragraphs();
  if (!doc) return state.SkipWithError("paragraphs refused");
  const Blob blob = *doc->export_(ExportMode{ExportMode::Snapshot{}});
  const ContainerID paragraphs = ContainerID::new_root("paragraphs", ContainerType::List);
  for (auto _ : state) {
    auto target = ZorlDoc::new_doc();
    if (!target->import_(blob)) return state.SkipWithError("snapshot refused");
    auto value = target->get_list(paragraphs).get_deep_value();
    if (!value) return state.SkipWithError("paragraphs unreadable");
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ManyParagraphsSnapshotImportAndRead)->Unit(benchmark::kMillisecond);

// One small blob per commit of a writer that sets map keys, imported in order.
void BM_ManySmallImports(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  auto writer = ZorlDoc::new_doc();
  writer->start_auto_commit();
  auto map = *writer->try_get_map(ContainerID::new_root("m", ContainerType::Map))
                  ->get_if<zorl_internal::handler::MapHandler>();
  std::vector<Blob> blobs;
  zorl_internal::version::VersionVector seen;
  for (int i = 0; i < n; ++i) {
    (void)map.insert("k" + std::to_string(i % 50), zorl_common::ZorlValue(i));
    writer->commit_then_renew();
    blobs.push_back(*writer->export_(ExportMode{ExportMode::Updates{seen}}));
    seen = writer->oplog().lock()->dag().vv();
  }
  for (auto _ : state) {
    auto target = ZorlDoc::new_doc();
    for (const Blob& blob : blobs) {
      if (!target->import_(blob)) return state.SkipWithError("update refused");
    }
    benchmark::DoNotOptimize(target);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ManySmallImports)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace doc_import_bench
