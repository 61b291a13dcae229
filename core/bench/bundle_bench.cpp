#include <benchmark/benchmark.h>
#include <zip.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/bench/book.hpp"
#include "core/bench/book_file.hpp"
#include "core/bundle.hpp"
#include "core/checkpoint.hpp"
#include "core/collaboration.hpp"
#include "core/file.hpp"
#include "core/session.hpp"
#include "core/zip.hpp"
#include "zorl-internal/zorl.hpp"

namespace {

// A book of about a million characters held by an engine document, its snapshot, and the
// file read back from the book's text, as a save and an open see them.
struct SavedBook {
  quenna::file::QuennaFile file;
  std::vector<std::uint8_t> snapshot;
};

SavedBook saved_book() {
  quenna::bench::Book book = quenna::bench::make_book();
  quenna::document::Document document{std::move(book.root), std::move(book.configuration), {}};
  auto peer = quenna::collaboration::Peer::from_document(11, document);
  if (!peer) return {};
  SavedBook out;
  auto snapshot = peer->doc()->export_(
      zorl_internal::zorl::ExportMode{zorl_internal::zorl::ExportMode::Snapshot{}});
  if (snapshot) out.snapshot = std::move(*snapshot);
  quenna::file::QuennaFile projected;
  projected.document = std::move(*peer->document());
  auto read = quenna::file::read(quenna::file::write(projected).value());
  if (read) out.file = std::move(*read);
  return out;
}

// Building the bundle's bytes for the book with its snapshot.
void BM_BundleWriteBook(benchmark::State& state) {
  const SavedBook book = saved_book();
  for (auto _ : state) {
    benchmark::DoNotOptimize(quenna::bundle::write(
        book.file, std::span<const std::uint8_t>(book.snapshot), std::nullopt));
  }
}
BENCHMARK(BM_BundleWriteBook)->Unit(benchmark::kMillisecond);

// Opening it: reading the members, importing the snapshot and matching it with the text.
void BM_BundleOpenBook(benchmark::State& state) {
  const SavedBook book = saved_book();
  const auto bytes =
      quenna::bundle::write(book.file, std::span<const std::uint8_t>(book.snapshot), std::nullopt);
  if (!bytes) {
    state.SkipWithError("the bundle could not be written");
    return;
  }
  for (auto _ : state) {
    auto members = quenna::bundle::members(*bytes);
    if (!members) {
      state.SkipWithError("the bundle could not be read");
      return;
    }
    quenna::bundle::Resumed resumed = quenna::bundle::resume(std::move(*members));
    if (resumed.fallback) {
      state.SkipWithError("the snapshot did not resume");
      return;
    }
    benchmark::DoNotOptimize(resumed);
  }
}
BENCHMARK(BM_BundleOpenBook)->Unit(benchmark::kMillisecond);

// A small document with `count` kept members of zeros, each inflating past a member's limit
// (256 MiB) and deflated to a few hundred kilobytes: the members share one deflated copy,
// taken over without inflating it again.
std::vector<std::uint8_t> bundle_of_kept_bombs(std::size_t count) {
  quenna::zip::Writer one;
  one.add("bomb", std::string(quenna::zip::kMaxMemberSize + (1 << 20), '\0'), 9, 0, 33);
  const std::vector<std::uint8_t> bomb = one.finish();
  quenna::file::QuennaFile small;
  small.document.root = quenna::node::Node::seq(
      quenna::Ulid{1, 1}, {quenna::node::Node::text(quenna::Ulid{1, 2}, "A few words.")});
  const std::string text = quenna::file::write(small).value_or(std::string("{}"));

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* bomb_source = zip_source_buffer_create(bomb.data(), bomb.size(), 0, &error);
  zip_t* from = zip_open_from_source(bomb_source, ZIP_RDONLY, &error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(buffer);
  zip_t* out = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  zip_file_add(out, "quenna.json", zip_source_buffer(out, text.data(), text.size(), 0), 0);
  for (std::size_t i = 1; i <= count; ++i) {
    const std::string name = "checkpoints-unread-" + std::to_string(i) + ".json";
    zip_file_add(out, name.c_str(), zip_source_zip(out, from, 0, ZIP_FL_COMPRESSED, 0, -1), 0);
  }
  zip_close(out);
  zip_discard(from);
  zip_source_open(buffer);
  zip_stat_t stat;
  zip_stat_init(&stat);
  zip_source_stat(buffer, &stat);
  std::vector<std::uint8_t> bytes(stat.size);
  zip_source_read(buffer, bytes.data(), bytes.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  return bytes;
}

// Reading the members of such a bundle: what the kept members may inflate is bounded in all,
// so it costs far less than inflating each of them to its limit.
void BM_BundleMembersOfKeptBombs(benchmark::State& state) {
  const std::vector<std::uint8_t> bytes =
      bundle_of_kept_bombs(static_cast<std::size_t>(state.range(0)));
  state.counters["bundle_bytes"] = static_cast<double>(bytes.size());
  for (auto _ : state) {
    auto members = quenna::bundle::members(bytes);
    if (!members) {
      state.SkipWithError("the bundle could not be read");
      return;
    }
    benchmark::DoNotOptimize(members);
  }
}
BENCHMARK(BM_BundleMembersOfKeptBombs)->Arg(1)->Arg(40)->Unit(benchmark::kMillisecond);

// Five books in one (100,000 short paragraphs, a choice point in every third) saved as the
// window saves it: the document copied, the engine's snapshot exported, the bundle written
// atomically. The time is the first save after the session was made, which writes every
// container's state; "again_ms" is a second save of the same session.
void BM_FiveBooksSave(benchmark::State& state) {
  quenna::bench::Book book = quenna::bench::make_book(false, quenna::bench::kFiveBooks);
  const quenna::document::Document document{
      std::move(book.root), std::move(book.configuration), {}};
  const quenna::checkpoint::History steps = quenna::checkpoint::History::make_default();
  const std::filesystem::path target = quenna::bench::bench_folder() / "five-books.quenna";
  const auto save = [&](const quenna::session::Session& session) {
    quenna::file::QuennaFile file;
    file.document = session.document.clone();
    auto snapshot = session.peer.doc()->export_(
        zorl_internal::zorl::ExportMode{zorl_internal::zorl::ExportMode::Snapshot{}});
    return snapshot && quenna::bundle::write_path(target, file,
                                                  std::span<const std::uint8_t>(*snapshot), steps);
  };
  double again_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto session = std::make_unique<quenna::session::Session>(document);
    state.ResumeTiming();
    if (!save(*session)) {
      state.SkipWithError("the bundle could not be saved");
      return;
    }
    state.PauseTiming();
    const auto start = std::chrono::steady_clock::now();
    if (!save(*session)) {
      state.SkipWithError("the bundle could not be saved again");
      return;
    }
    again_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    session.reset();
    state.ResumeTiming();
  }
  std::filesystem::remove(target);
  state.counters["again_ms"] = again_ms;
}
BENCHMARK(BM_FiveBooksSave)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
