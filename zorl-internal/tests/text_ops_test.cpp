#include "zorl-internal/oplog/change_store/text_ops.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace zorl_internal::oplog::change_store::text_ops {
namespace {

struct WrittenRow {
  std::uint32_t container = 0;
  Counter counter = 0;
  TextRow row;
};

std::vector<std::uint8_t> write_rows(const std::vector<WrittenRow>& rows) {
  TextOpsWriter writer;
  for (const WrittenRow& r : rows) writer.push(r.container, r.counter, r.row);
  return writer.finish();
}

// Reads `rows.size()` rows back; fails the test at the first difference.
void expect_reads_back(const std::vector<std::uint8_t>& bytes, const std::vector<WrittenRow>& rows,
                       std::uint32_t seed) {
  auto reader = TextOpsReader::open(bytes);
  ASSERT_TRUE(reader.has_value()) << "seed " << seed;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto row = reader->next(rows[i].container, rows[i].counter);
    ASSERT_TRUE(row.has_value()) << "seed " << seed << " row " << i;
    ASSERT_EQ(*row, rows[i].row) << "seed " << seed << " row " << i;
  }
  EXPECT_TRUE(reader->finish().has_value()) << "seed " << seed;
}

// Edits of two texts: mostly typing and backspacing at a caret, with jumps, long runs, forward
// and backward deletions of other peers' elements, and counters far apart.
std::vector<WrittenRow> random_rows(std::uint32_t seed, std::size_t n) {
  std::mt19937 rng(seed);
  std::vector<WrittenRow> rows;
  Counter counter = static_cast<Counter>(rng() % 1000);
  std::int64_t caret[2] = {0, 0};
  for (std::size_t i = 0; i < n; ++i) {
    WrittenRow r;
    r.container = rng() % 8 == 0 ? 1 : 0;
    r.counter = counter;
    r.row.len = rng() % 10 == 0 ? 1 + rng() % 300 : 1 + rng() % 4;
    std::int64_t& at = caret[r.container];
    if (rng() % 12 == 0) at = rng() % 5000;
    r.row.is_deletion = at > 0 && rng() % 3 == 0;
    if (r.row.is_deletion) {
      r.row.backward = rng() % 5 != 0;
      r.row.pos = r.row.backward ? at - 1 : std::max<std::int64_t>(0, at - r.row.len);
      r.row.peer_idx = rng() % 6 == 0 ? rng() % 3 : 0;
      r.row.start = static_cast<Counter>(std::max<std::int64_t>(0, counter - 1 - rng() % 40));
      at = r.row.backward ? r.row.pos - r.row.len + 1 : r.row.pos;
      if (at < 0) at = 0;
    } else {
      r.row.pos = at;
      at += r.row.len;
    }
    counter += static_cast<Counter>(r.row.len);
    rows.push_back(r);
  }
  if (!rows.empty()) rows.back().row.pos = 0xFFFFFFFFll;  // the largest position there is
  return rows;
}

TEST(TextOps, RowsReadBackAsWritten) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    const auto rows = random_rows(seed, 1 + seed * 17);
    expect_reads_back(write_rows(rows), rows, seed);
  }
  // A deletion of the highest counter there is, one of a counter far below its guess, and one
  // at a negative place, which older block layouts could hold and a block read from them keeps.
  const std::vector<WrittenRow> edges = {
      {0, 0, {3, false, 0, 0, 0, false}},
      {0, 3, {1, true, 2, 0, 0x7FFFFFFF, false}},
      {0, 4, {2, true, 1, 0, 0, true}},
      {0, 6, {1, true, -0x80000000ll, 0, 0, false}},
  };
  expect_reads_back(write_rows(edges), edges, 0);
}

TEST(TextOps, TypingAndBackspacingAtTheCaretCostNextToNothing) {
  // 2,000 characters typed one by one with a backspace after every fourth, as one op each.
  std::vector<WrittenRow> rows;
  Counter counter = 0;
  std::int64_t caret = 0;
  std::int64_t before = -1;
  for (int i = 0; i < 2000; ++i) {
    rows.push_back({0, counter, {1, false, caret, 0, 0, false}});
    before = counter;
    ++caret;
    ++counter;
    if (i % 4 == 3) {
      rows.push_back({0, counter, {1, true, caret - 1, 0, static_cast<Counter>(before), false}});
      --caret;
      ++counter;
    }
  }
  const auto bytes = write_rows(rows);
  // Half a byte a row for its shape; the rest is framing.
  EXPECT_LE(bytes.size(), rows.size() / 2 + 20);
  expect_reads_back(bytes, rows, 0);
}

TEST(TextOps, DamagedSectionsAreRefusedNeverAStop) {
  const auto rows = random_rows(7, 60);
  const auto good = write_rows(rows);
  const auto read_all = [&](const std::vector<std::uint8_t>& bytes) -> bool {
    auto reader = TextOpsReader::open(bytes);
    if (!reader) return false;
    for (const WrittenRow& r : rows) {
      if (!reader->next(r.container, r.counter)) return false;
    }
    return reader->finish().has_value();
  };
  ASSERT_TRUE(read_all(good));
  for (std::size_t len = 0; len < good.size(); ++len) {
    EXPECT_FALSE(read_all({good.begin(), good.begin() + static_cast<std::ptrdiff_t>(len)})) << len;
  }
  for (std::size_t i = 0; i < good.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      auto flipped = good;
      flipped[i] ^= static_cast<std::uint8_t>(1u << bit);
      (void)read_all(flipped);
    }
  }

  // Rows the section does not hold, and parts of it no row takes.
  auto reader = TextOpsReader::open(good);
  ASSERT_TRUE(reader.has_value());
  for (const WrittenRow& r : rows) ASSERT_TRUE(reader->next(r.container, r.counter));
  EXPECT_FALSE(reader->next(0, 100000).has_value());
  reader = TextOpsReader::open(good);
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
    ASSERT_TRUE(reader->next(rows[i].container, rows[i].counter));
  }
  EXPECT_FALSE(reader->finish().has_value());

  // A position or a start pushed out of range by its miss.
  const std::vector<WrittenRow> low = {{0, 0, {1, false, 0, 0, 0, false}},
                                       {0, 1, {1, true, 0, 0, 0, false}}};
  const auto with_miss = [&](std::size_t column, std::vector<std::uint8_t> misses) {
    auto bytes = write_rows(low);
    // Rebuild the table with `misses` as the given column.
    std::span<const std::uint8_t> in = bytes;
    (void)zorl_common::columnar::read_field_count(in, 1);
    auto columns = zorl_common::columnar::read_table(in, 6);
    std::vector<std::vector<std::uint8_t>> parts;
    for (auto c : *columns) parts.emplace_back(c.begin(), c.end());
    parts[column] = std::move(misses);
    std::vector<std::uint8_t> out;
    zorl_common::columnar::write_field_count(out, 1);
    zorl_common::columnar::write_table(out, parts);
    return out;
  };
  for (const auto& bytes :
       {with_miss(2, {0x00, 0x01}), with_miss(4, {0x00, 0x01}),
        with_miss(2, {0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})}) {
    auto damaged = TextOpsReader::open(bytes);
    ASSERT_TRUE(damaged.has_value());
    auto first = damaged->next(0, 0);
    auto second = first ? damaged->next(0, 1) : first;
    EXPECT_FALSE(first && second);
  }
}

}  // namespace
}  // namespace zorl_internal::oplog::change_store::text_ops
