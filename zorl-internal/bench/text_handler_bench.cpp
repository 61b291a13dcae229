// Cost of editing a text through its handler: typing and deleting one character at a time on
// plain text (where positions need no lookup) and inside a mark (where every keystroke finds
// its place among the anchors), and a long run of single-character edits at scattered places,
// committed one by one or in one transaction, and the snapshot of that document. The scattered
// run's goal: 260,000 edits under 500 ms committed one by one and under 100 ms in one
// transaction; the snapshot's export and import under 10 ms each. Beside it, the snapshot of a
// writing session of as many edits that mostly types on from its caret.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-internal/bench/typing.hpp"
#include "zorl-internal/encoding.hpp"
#include "zorl-internal/encoding/fast_snapshot.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/oplog/change_store/block_encode.hpp"
#include "zorl-internal/oplog/change_store/block_key.hpp"
#include "zorl-internal/utils/kv_wrapper.hpp"
#include "zorl-internal/zorl.hpp"

// Named per file: a unity build puts several benchmarks in one translation unit.
namespace text_handler_bench {
namespace {

using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::ZorlMap;
using zorl_common::ZorlValue;
using zorl_internal::handler::TextDelta;
using zorl_internal::handler::TextHandler;
using zorl_internal::zorl::ExportMode;
using zorl_internal::zorl::ZorlDoc;

using zorl_internal::bench::kUnicode;

struct Doc {
  std::shared_ptr<ZorlDoc> doc = ZorlDoc::new_doc();
  TextHandler text = [this] {
    doc->start_auto_commit();
    return *doc->get_text(ContainerID::new_root("t", ContainerType::Text)).get_if<TextHandler>();
  }();
};

// Types `range(0)` characters one at a time, then deletes them backwards one at a time. With
// `range(1)` set the typing happens inside a bold mark that grows with it.
void BM_TypeThenDelete(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const bool styled = state.range(1) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    Doc d;
    std::size_t start = 0;
    if (styled) {
      (void)d.text.insert(0, "ab", kUnicode);
      const std::vector<TextDelta> mark = {
          {TextDelta::Retain{2, ZorlMap{{"bold", ZorlValue(true)}}}}};
      (void)d.text.apply_delta(mark);
      start = 2;
    }
    state.ResumeTiming();
    for (std::size_t i = 0; i < n; ++i) {
      if (!d.text.insert(start + i, "x", kUnicode)) {
        state.SkipWithError("insert refused");
        return;
      }
    }
    for (std::size_t i = n; i-- > 0;) {
      if (!d.text.delete_(start + i, 1, kUnicode)) {
        state.SkipWithError("delete refused");
        return;
      }
    }
    benchmark::DoNotOptimize(d.text.len_unicode());
  }
  state.SetItemsProcessed(state.iterations() * 2 * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_TypeThenDelete)
    ->ArgsProduct({{1'000, 10'000}, {0, 1}})
    ->ArgNames({"chars", "styled"})
    ->Unit(benchmark::kMillisecond);

// `n` single-character edits, three inserts to each deletion, at positions that drift the way
// a writer's caret does (mostly near the last edit, now and then elsewhere), each committed as
// its own change when `commit_each` is set. False when an edit is refused.
bool scattered_edits(Doc& d, std::size_t n, bool commit_each) {
  std::mt19937 rng(7);
  std::size_t len = 0;
  std::size_t caret = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (rng() % 16 == 0) caret = len == 0 ? 0 : rng() % (len + 1);
    const bool deleting = len > 0 && caret > 0 && rng() % 4 == 0;
    const bool done = deleting ? d.text.delete_(--caret, 1, kUnicode).has_value()
                               : d.text.insert(caret++, "x", kUnicode).has_value();
    if (!done) return false;
    if (deleting) {
      --len;
    } else {
      ++len;
    }
    if (commit_each) d.doc->commit_then_renew();
  }
  d.doc->commit_then_renew();
  return true;
}

// `range(0)` scattered edits; with `range(1)` set each is committed as its own change. Making
// and dropping the document are not timed.
void BM_ScatteredEdits(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const bool commit_each = state.range(1) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto d = std::make_unique<Doc>();
    state.ResumeTiming();
    if (!scattered_edits(*d, n, commit_each)) {
      state.SkipWithError("edit refused");
      return;
    }
    benchmark::DoNotOptimize(d->text.len_unicode());
    state.PauseTiming();
    d.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_ScatteredEdits)
    ->ArgsProduct({{260'000}, {0, 1}})
    ->ArgNames({"edits", "commit_each"})
    ->Unit(benchmark::kMillisecond);

// The document of 260,000 scattered edits committed one by one, built once.
const std::shared_ptr<ZorlDoc>& scattered_doc() {
  static const std::shared_ptr<ZorlDoc> doc = [] {
    Doc d;
    return scattered_edits(d, 260'000, true) ? d.doc : nullptr;
  }();
  return doc;
}

// The snapshot export of `doc`, and the import of that snapshot into a new document.
void snapshot_export(benchmark::State& state, const std::shared_ptr<ZorlDoc>& doc) {
  if (!doc) return state.SkipWithError("edit refused");
  for (auto _ : state) {
    auto blob = doc->export_(ExportMode{ExportMode::Snapshot{}});
    benchmark::DoNotOptimize(blob);
  }
}
void snapshot_import(benchmark::State& state, const std::shared_ptr<ZorlDoc>& doc) {
  if (!doc) return state.SkipWithError("edit refused");
  const auto blob = doc->export_(ExportMode{ExportMode::Snapshot{}});
  if (!blob) return state.SkipWithError("snapshot not written");
  state.counters["bytes"] = static_cast<double>(blob->size());
  for (auto _ : state) {
    auto target = ZorlDoc::new_doc();
    if (!target->import_(*blob)) return state.SkipWithError("snapshot refused");
    benchmark::DoNotOptimize(target);
  }
}

// Its snapshot export; goal under 10 ms.
void BM_ScatteredSnapshotExport(benchmark::State& state) {
  snapshot_export(state, scattered_doc());
}
BENCHMARK(BM_ScatteredSnapshotExport)->Unit(benchmark::kMillisecond);

// Its snapshot imported into a new document; goal under 10 ms.
void BM_ScatteredSnapshotImport(benchmark::State& state) {
  snapshot_import(state, scattered_doc());
}
BENCHMARK(BM_ScatteredSnapshotImport)->Unit(benchmark::kMillisecond);

// Words for the writing session, drawn with the first ones far more often, so its text
// compresses about as prose does rather than as one repeated letter.
constexpr std::string_view kWords[] = {
    "the",   "of",    "and",    "to",     "a",     "in",     "was",    "he",    "that",
    "it",    "her",   "his",    "with",   "had",   "as",     "she",    "for",   "not",
    "but",   "at",    "on",     "said",   "him",   "you",    "be",     "they",  "from",
    "all",   "were",  "by",     "there",  "would", "one",    "what",   "been",  "could",
    "then",  "into",  "out",    "when",   "like",  "before", "little", "door",  "night",
    "house", "never", "again",  "hand",   "under", "light",  "window", "quiet", "letter",
    "river", "stone", "winter", "garden", "voice", "morning"};

// `n` single-character edits the way a writer's session goes: mostly typing words on from the
// caret, bursts of one to eight backspaces (about a quarter of the edits), now and then a move
// of the caret within a few hundred characters, and rarely a jump anywhere; each committed as
// its own change. False when an edit is refused.
bool writing_session(Doc& d, std::size_t n) {
  std::mt19937 rng(11);
  std::size_t len = 0;
  std::size_t caret = 0;
  std::size_t backspaces = 0;
  std::string pending;  // what is still to be typed of the current word, reversed
  const auto next_char = [&] {
    if (pending.empty()) {
      const auto n_words = std::size(kWords);
      // The minimum of two draws favours the front of the list.
      const std::string_view word = kWords[std::min(rng() % n_words, rng() % n_words)];
      pending = rng() % 12 == 0 ? ". " : " ";
      pending.append(word.rbegin(), word.rend());
    }
    const char c = pending.back();
    pending.pop_back();
    return std::string(1, c);
  };
  for (std::size_t i = 0; i < n; ++i) {
    const auto move = rng() % 1000;
    if (move < 3) {
      caret = rng() % (len + 1);
    } else if (move < 20) {
      const std::size_t back = std::min<std::size_t>(caret, 200);
      caret = std::min(len, caret - back + rng() % 401);
    }
    if (backspaces == 0 && rng() % 12 == 0) backspaces = 1 + rng() % 8;
    const bool deleting = backspaces > 0 && caret > 0;
    if (backspaces > 0) --backspaces;
    const bool done = deleting ? d.text.delete_(--caret, 1, kUnicode).has_value()
                               : d.text.insert(caret++, next_char(), kUnicode).has_value();
    if (!done) return false;
    if (deleting) {
      --len;
    } else {
      ++len;
    }
    d.doc->commit_then_renew();
  }
  return true;
}

// The document of a 260,000-edit writing session, built once.
const std::shared_ptr<ZorlDoc>& writing_doc() {
  static const std::shared_ptr<ZorlDoc> doc = [] {
    Doc d;
    return writing_session(d, 260'000) ? d.doc : nullptr;
  }();
  return doc;
}

// Its snapshot export; goal under 10 ms.
void BM_WritingSnapshotExport(benchmark::State& state) { snapshot_export(state, writing_doc()); }
BENCHMARK(BM_WritingSnapshotExport)->Unit(benchmark::kMillisecond);

// Its snapshot imported into a new document; goal under 10 ms.
void BM_WritingSnapshotImport(benchmark::State& state) { snapshot_import(state, writing_doc()); }
BENCHMARK(BM_WritingSnapshotImport)->Unit(benchmark::kMillisecond);

// Where a snapshot's bytes go, as counters (bytes): the whole blob, its change-log and state
// sections as stored (compressed); inside them, uncompressed, the change blocks and each of
// their sections ("b_"), the container states, and the text those states show.
void snapshot_sections(benchmark::State& state, const std::shared_ptr<ZorlDoc>& doc) {
  namespace block_encode = zorl_internal::oplog::change_store::block_encode;
  namespace fast_snapshot = zorl_internal::encoding::fast_snapshot;
  if (!doc) return state.SkipWithError("edit refused");
  const auto blob = doc->export_(ExportMode{ExportMode::Snapshot{}});
  if (!blob) return state.SkipWithError("snapshot not written");
  const zorl_common::Bytes body =
      zorl_common::Bytes(*blob).slice(zorl_internal::encoding::kHeaderSize, blob->size());
  auto sections = fast_snapshot::_decode_snapshot_bytes(body);
  if (!sections || !sections->state_bytes) return state.SkipWithError("snapshot not read");

  std::map<std::string, double> bytes;
  bytes["total"] = static_cast<double>(blob->size());
  bytes["oplog"] = static_cast<double>(sections->oplog_bytes.size());
  bytes["state"] = static_cast<double>(sections->state_bytes->size());
  const auto oplog = zorl_internal::utils::KvWrapper::new_mem();
  if (!oplog.import_all(sections->oplog_bytes)) return state.SkipWithError("oplog not read");
  for (const auto& [key, value] : oplog.scan_all_entries()) {
    if (key.size() != zorl_internal::oplog::change_store::kBlockKeyLen) continue;
    auto block = block_encode::EncodedBlock::decode(value.span());
    if (!block) return state.SkipWithError("block not read");
    bytes["blocks"] += 1;
    bytes["blocks_raw"] += static_cast<double>(value.size());
    bytes["b_header"] += static_cast<double>(block->header.size());
    bytes["b_change_meta"] += static_cast<double>(block->change_meta.size());
    bytes["b_ops"] += static_cast<double>(block->ops.size());
    bytes["b_delete_starts"] += static_cast<double>(block->delete_id_starts.size());
    bytes["b_values"] += static_cast<double>(block->values.size());
    bytes["b_texts"] += static_cast<double>(block->texts.size());
    bytes["b_text_ops"] += static_cast<double>(block->text_ops.size());
    bytes["b_tables"] +=
        static_cast<double>(block->cids.size() + block->keys.size() + block->positions.size());
  }
  const auto states = zorl_internal::utils::KvWrapper::new_mem();
  if (!states.import_all(*sections->state_bytes)) return state.SkipWithError("state not read");
  for (const auto& [key, value] : states.scan_all_entries()) bytes["state_raw"] += value.size();
  bytes["text"] = static_cast<double>(doc->get_text(ContainerID::new_root("t", ContainerType::Text))
                                          .get_if<TextHandler>()
                                          ->to_string()
                                          .value_or("")
                                          .size());
  for (auto _ : state) benchmark::DoNotOptimize(bytes);
  for (const auto& [name, value] : bytes) state.counters[name] = value;
}

// The snapshot of the scattered edits, whose caret jumps anywhere every 16 edits.
void BM_ScatteredSnapshotSections(benchmark::State& state) {
  snapshot_sections(state, scattered_doc());
}
BENCHMARK(BM_ScatteredSnapshotSections)->Iterations(1);

// The snapshot of the writing session; goal 120 KB.
void BM_WritingSnapshotSections(benchmark::State& state) {
  snapshot_sections(state, writing_doc());
}
BENCHMARK(BM_WritingSnapshotSections)->Iterations(1);

}  // namespace
}  // namespace text_handler_bench
