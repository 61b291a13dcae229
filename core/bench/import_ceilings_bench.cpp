#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/bench/book_file.hpp"
#include "core/bench/memory.hpp"
#include "core/import.hpp"
#include "core/zip.hpp"

// Hostile files of every importer: small on disk (or merely large) but standing for millions
// of paragraphs and line breaks, or for a text the Markdown parser would need gigabytes for.
// Each must end in a message within a few seconds, at a bounded peak: the counters give
// whether it was refused and the process's peak resident memory after it (a peak only grows,
// so run one benchmark at a time with --benchmark_filter to read its own; it includes making
// the file, 100 MB for the one-line Markdown file).

namespace {

namespace fs = std::filesystem;

std::string repeated(std::string_view unit, std::size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// A DOCX package whose body is `body`, compressed at the highest level.
std::string docx_of(const std::string& body) {
  quenna::zip::Writer writer;
  writer.add("word/document.xml",
             "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/"
             "main\"><w:body>" +
                 body + "</w:body></w:document>",
             9, 0, 33);
  const std::vector<std::uint8_t> bytes = writer.finish();
  return std::string(bytes.begin(), bytes.end());
}

struct Hostile {
  const char* name;
  std::string (*make)();
};

const Hostile kFiles[] = {
    // 100 MB on one line: every "w" is a node while the autolink extension looks at it.
    {"one_line.md", [] { return repeated("word ", 20'000'000); }},
    {"paragraphs.md", [] { return repeated("a\n\n", 1'000'000); }},
    {"breaks.docx",
     [] { return docx_of("<w:p><w:r>" + repeated("<w:br/>", 3'000'000) + "</w:r></w:p>"); }},
    {"paragraphs.docx",
     [] { return docx_of(repeated("<w:p><w:r><w:t>a</w:t></w:r></w:p>", 1'000'000)); }},
    {"paragraphs.rtf", [] { return "{\\rtf1 " + repeated("a\\par ", 1'400'000) + "}"; }},
    {"breaks.rtf", [] { return "{\\rtf1 " + repeated("\\line ", 1'400'000) + "}"; }},
    {"lines.txt", [] { return repeated("a line of verse\n", 1'000'000); }},
    // Tables: many short rows (600 KB), and one row of many cells.
    {"table_rows.md", [] { return "|a|b|\n|-|-|\n" + repeated("|a|b|\n", 100'000); }},
    // At the ceiling of bars on a line, as many rows as the marks allow.
    {"table_wide.md",
     [] {
       const std::string row = repeated("|a", 1'000) + "|\n";
       return row + repeated("|-", 1'000) + "|\n" + repeated(row, 990);
     }},
    {"table_cells.md",
     [] { return repeated("|a", 250'000) + "|\n" + repeated("|-", 250'000) + "|\n"; }},
};

const fs::path& file_of(const Hostile& hostile) {
  static std::vector<fs::path> made(std::size(kFiles));
  fs::path& path = made[static_cast<std::size_t>(&hostile - kFiles)];
  if (path.empty()) {
    path = quenna::bench::bench_folder() / hostile.name;
    std::ofstream(path, std::ios::binary) << hostile.make();
  }
  return path;
}

// Importing the file: the time until the message, and whether there was one.
void BM_ImportHostile(benchmark::State& state) {
  const Hostile& hostile = kFiles[state.range(0)];
  const fs::path& path = file_of(hostile);
  state.SetLabel(hostile.name);
  bool refused = false;
  for (auto _ : state) {
    auto imported = quenna::import::read(path);
    refused = !imported.has_value();
    benchmark::DoNotOptimize(imported);
  }
  state.counters["refused"] = refused ? 1 : 0;
  state.counters["file_kb"] = static_cast<double>(fs::file_size(path)) / 1024.0;
  state.counters["peak_mb"] = quenna::bench::peak_mb();
}
BENCHMARK(BM_ImportHostile)
    ->DenseRange(0, static_cast<int>(std::size(kFiles)) - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
