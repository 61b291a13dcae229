/*
 * Checks the helpers that locate the checksummed blocks of an exported snapshot and renew their
 * checksums after a test has altered bytes. Each test exports a small document and works on
 * copies: it damages or cuts them, reseals them and, for damaged ones, imports them into a fresh
 * document. Blocks and header carry separate checksums, so both must be renewed before an import
 * gets past them.
 */
#include "zorl-internal/tests/support/snapshot_reseal.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zorl-internal/handler.hpp"
#include "zorl-internal/handler/tree.hpp"
#include "zorl-internal/tests/test_support.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::testing {
namespace {

using zorl_common::ContainerID;
using zorl_common::ContainerType;

std::vector<std::uint8_t> small_snapshot() {
  auto doc = tests::new_doc(7);
  tests::type(*doc, 0, "hello");
  auto tree = *doc->try_get_tree(ContainerID::new_root("tree", ContainerType::Tree))
                   ->get_if<handler::TreeHandler>();
  const auto a = tests::ok(tree.create(handler::TreeParentId::root()));
  tests::ok(tree.create(handler::TreeParentId::node(a)));
  doc->commit_then_renew();
  return *doc->export_(zorl::ExportMode{zorl::ExportMode::Snapshot{}});
}

// A successful import and a failure of another kind both give false, so false means only that no
// checksum mismatch was reported.
bool refused_at_a_checksum(const std::vector<std::uint8_t>& blob) {
  auto doc = zorl::ZorlDoc::new_doc();
  auto imported = doc->import_(blob);
  return !imported && imported.error().is<zorl_common::ZorlError::DecodeChecksumMismatchError>();
}

TEST(SnapshotReseal, FindsTheBlocksOfEveryTableAndSealsAChangedOneAgain) {
  const std::vector<std::uint8_t> good = small_snapshot();

  // Resealing an unaltered blob must reproduce it byte for byte, so the helper's checksums have to
  // equal the exporter's.
  std::vector<std::uint8_t> untouched = good;
  reseal_blob(untouched);
  EXPECT_EQ(untouched, good);

  const auto sections = snapshot_sections(good);
  ASSERT_EQ(sections.size(), 3u);
  const auto blocks = snapshot_blocks(good);
  // The change log and the state each hold at least one block, inside their own section.
  for (std::size_t s = 0; s < 2; ++s) {
    std::size_t in_section = 0;
    for (const TableBlock& block : blocks) {
      if (block.begin >= sections[s].begin && block.end <= sections[s].end) ++in_section;
    }
    EXPECT_GE(in_section, 1u) << "section " << s;
  }

  for (const TableBlock& block : blocks) {
    ASSERT_LT(block.begin, block.body_end());
    std::vector<std::uint8_t> changed = good;
    // Flips one bit of the block's body while its stored checksum stays as it was, so the two
    // disagree.
    changed[block.begin] ^= 0x01;
    EXPECT_TRUE(refused_at_a_checksum(changed));
    // Sealing the tables alone still leaves the header's checksum wrong.
    std::vector<std::uint8_t> tables_only = changed;
    for (const SnapshotSection& section : sections) {
      reseal_table(std::span(tables_only).subspan(section.begin, section.end - section.begin));
    }
    EXPECT_TRUE(refused_at_a_checksum(tables_only));
    reseal_blob(changed);
    EXPECT_FALSE(refused_at_a_checksum(changed)) << "block at " << block.begin;
  }
}

TEST(SnapshotReseal, LeavesBytesItCannotFollowInBounds) {
  const std::vector<std::uint8_t> good = small_snapshot();
  for (std::size_t len = 0; len < good.size(); ++len) {
    // Covers each strict prefix, from the empty blob to one byte short.
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(len));
    reseal_blob(cut);
    EXPECT_EQ(cut.size(), len);
  }
}

}  // namespace
}  // namespace zorl_internal::testing
