// Snapshots crafted the way an attacker would: one table block of a real snapshot changed and
// every checksum sealed again, so the bytes pass all the reader's checks and reach the decoders
// and the state. Whatever the import says, nothing afterwards may stop the program: the
// import refuses (leaving the document empty) or the document reads, checks out its history
// and exports, each step succeeding or failing with an error.

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "zorl-internal/fuzz/doc_inputs.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/handler/tree.hpp"
#include "zorl-internal/tests/support/snapshot_reseal.hpp"
#include "zorl-internal/tests/test_support.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::testing {
namespace {

using handler::TreeHandler;
using handler::TreeParentId;
using version::Frontiers;
using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::TreeID;
using zorl_common::ZorlValue;

const ContainerID kTree = ContainerID::new_root("tree", ContainerType::Tree);

TreeHandler tree_of(zorl::ZorlDoc& doc) { return *doc.try_get_tree(kTree)->get_if<TreeHandler>(); }

// A small document whose tree was built, moved and pruned over several commits by two peers,
// beside a text; and the versions its history passed through.
struct Source {
  std::vector<std::uint8_t> snapshot;
  std::vector<Frontiers> versions;
};

Source make_source() {
  Source out;
  auto a = tests::new_doc(1);
  auto b = tests::new_doc(2);
  const auto commit = [&](zorl::ZorlDoc& doc) {
    doc.commit_then_renew();
    out.versions.push_back(doc.oplog_frontiers());
  };
  TreeHandler ta = tree_of(*a);
  const TreeID chapter = tests::ok(ta.create(TreeParentId::root()));
  const TreeID first = tests::ok(ta.create(TreeParentId::node(chapter)));
  const TreeID second = tests::ok(ta.create(TreeParentId::node(chapter)));
  tests::ok(tests::ok(ta.get_meta(first)).insert("style", ZorlValue("body")));
  tests::type(*a, 0, "once upon");
  commit(*a);
  tests::ok(b->import_(*a->export_(zorl::ExportMode{zorl::ExportMode::Snapshot{}})));
  TreeHandler tb = tree_of(*b);
  const TreeID aside = tests::ok(tb.create(TreeParentId::root()));
  tests::ok(tb.mov(second, TreeParentId::node(aside)));
  tests::type(*b, 0, "b: ");
  tests::ok(ta.mov(first, TreeParentId::node(second)));
  const TreeID third = tests::ok(ta.create_at(TreeParentId::node(chapter), 0));
  commit(*a);
  commit(*b);
  tests::ok(a->import_(*b->export_(zorl::ExportMode{zorl::ExportMode::Snapshot{}})));
  tests::ok(ta.delete_(third));
  tests::ok(ta.move_to(aside, TreeParentId::node(chapter), 0));
  tests::type(*a, 3, " a time");
  commit(*a);
  out.snapshot = *a->export_(zorl::ExportMode{zorl::ExportMode::Snapshot{}});
  return out;
}

// What a stop prints: the case that was running.
char g_case[128];
extern "C" void print_case(int) {
  const ssize_t written = ::write(STDERR_FILENO, g_case, std::strlen(g_case));
  (void)written;
}

// The error of the first stored root whose deep value does not read; empty when all read.
std::string unreadable(zorl::ZorlDoc& doc) {
  auto state = doc.state().lock();
  auto roots = state->existing_retention_roots();
  if (!roots) return roots.error().message();
  for (const auto root : *roots) {
    if (auto value = state->get_container_deep_value(root); !value) {
      return value.error().message();
    }
  }
  return "";
}

// Everything a reader of the document may do after opening it. Its values read whole, since the
// import said yes; moving through the history and exporting may fail with an error.
void use(zorl::ZorlDoc& doc, const std::vector<Frontiers>& versions) {
  EXPECT_EQ(unreadable(doc), "");
  if (auto tree = doc.try_get_tree(kTree)) (void)tree->get_deep_value();
  (void)doc.get_text(tests::kText).get_value();
  for (const Frontiers& version : versions) {
    (void)doc.checkout(version);
    (void)doc.export_(zorl::ExportMode{zorl::ExportMode::Snapshot{}});
  }
  doc.checkout_to_latest();
  (void)doc.export_(zorl::ExportMode{zorl::ExportMode::Snapshot{}});
}

TEST(CraftedSnapshot, ABlockChangedAndResealedIsRefusedOrReadsWithoutStopping) {
  const Source source = make_source();
  const std::vector<TableBlock> blocks = snapshot_blocks(source.snapshot);
  ASSERT_FALSE(blocks.empty());

  constexpr std::uint32_t kSeed = 20261217;
  std::mt19937 random(kSeed);
  const auto previous = std::signal(SIGABRT, print_case);
  for (int round = 0; round < 2000; ++round) {
    const TableBlock& block = blocks[random() % blocks.size()];
    std::vector<std::uint8_t> crafted = source.snapshot;
    const std::size_t at = block.begin + random() % (block.body_end() - block.begin);
    crafted[at] ^= static_cast<std::uint8_t>(1 + random() % 255);
    reseal_blob(crafted);
    std::snprintf(g_case, sizeof g_case, "\ncrafted snapshot: seed %u, round %d, byte %zu\n", kSeed,
                  round, at);
    SCOPED_TRACE(g_case);

    auto doc = tests::new_doc();
    if (!doc->import_(crafted)) {
      EXPECT_TRUE(doc->oplog_vv().empty());
      EXPECT_TRUE(doc->state_frontiers().empty());
      continue;
    }
    use(*doc, source.versions);
  }
  std::signal(SIGABRT, previous);
}

// A list whose history, once resealed, deletes past the end of what its version holds: moving
// the state to the empty version and back replays it. The replay refuses with an error.
TEST(CraftedSnapshot, AListDeletionPastItsVersionsEndIsRefusedWithoutStopping) {
  // An input the fuzzer found (the document-input format of the import fuzz targets).
  const std::vector<std::uint8_t> input = {
      0x01, 0x7f, 0x04, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x16, 0x66, 0xb0, 0x05, 0x72,
      0x0a, 0x88, 0x0a, 0x9d, 0x0f, 0xcd, 0xa9, 0xa9, 0x0f, 0x48, 0xf3, 0x7e, 0x00, 0xc2, 0x1b,
      0x7e, 0x03, 0x41, 0x21, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9,
      0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9,
      0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xff, 0xff, 0xff, 0xff, 0xfe, 0xff, 0xff, 0xff, 0xa9, 0xa9,
      0xa9, 0xa9, 0xa9, 0xa9, 0x57, 0x56, 0x56, 0x56, 0x56, 0x56, 0x56, 0x5a, 0xa9, 0xa9, 0xa9,
      0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0x0a, 0x88, 0x0a, 0x9d,
      0x0f, 0xcd, 0xa9, 0xa9, 0x0f, 0x48, 0xf3, 0x7e, 0x00, 0xc2, 0x1b, 0x7e, 0x03, 0x41, 0x21,
      0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0x00, 0x02, 0x00, 0x00, 0x00, 0xd1, 0x85};
  // The blob is made anew each time with the clock's time in it, and the replay meets the bad
  // deletion in some of the rounds only.
  int imported = 0;
  for (int round = 0; round < 12; ++round) {
    fuzz::with_doc_input(input.data(), input.size(),
                         [&](zorl::ZorlDoc& doc, const std::vector<std::uint8_t>& blob, bool) {
                           std::vector<std::uint8_t> crafted = blob;
                           reseal_blob(crafted);
                           if (!doc.import_(crafted)) return;
                           ++imported;
                           const Frontiers latest = doc.oplog_frontiers();
                           auto back = doc.checkout(Frontiers());
                           if (back) back = doc.checkout(latest);
                           if (!back) {
                             EXPECT_TRUE(back.error().is<zorl_common::ZorlError::DecodeError>());
                           }
                           // Going on with the document (as saving it does) stops nothing.
                           doc.checkout_to_latest();
                           (void)doc.export_(zorl::ExportMode{zorl::ExportMode::Snapshot{}});
                         });
  }
  EXPECT_GT(imported, 0);
}

// Inputs the resealed import fuzz target found (the document-input format of the import fuzz
// targets): snapshots whose state section passed every check the import made, so that the
// document it accepted then failed to read ("unexpected end of input", "length runs past the
// end of the input", "container state of another kind than its id"). The import refuses them,
// leaving the document empty, or the document reads whole.
TEST(CraftedSnapshot, AnAcceptedSnapshotReadsWhole) {
  const struct {
    const char* what;
    std::vector<std::uint8_t> input;
  } cases[] = {
      {"a list's value part cut short",
       {0x01, 0x7f, 0x04, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x16, 0x66, 0xb0, 0x05, 0x72,
        0x0a, 0x88, 0x0a, 0x9d, 0x0f, 0xcd, 0xa9, 0xa9, 0x0f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x3b, 0x48, 0xf3, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x7e, 0x00, 0xc2, 0x1b, 0x7e, 0x03, 0x41, 0x21, 0xa9, 0xa9, 0xa9, 0xa9, 0xb9, 0xa9,
        0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9,
        0x0e, 0x00, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xa9, 0xff, 0xff, 0x00, 0xff, 0xff,
        0xfe, 0xfb, 0xda, 0xda, 0xda, 0xda, 0xda, 0xda, 0xda, 0xda, 0x2d, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x04, 0x07, 0xb2, 0x02, 0x0f, 0x0a, 0x74, 0x00, 0x00, 0xfc, 0xfe, 0xfa,
        0xfa, 0x00, 0x00, 0x9d, 0x56, 0x56, 0x56, 0x56, 0x56, 0x56, 0x56, 0x56, 0x56, 0x56, 0x56,
        0x56, 0x56, 0x56, 0x56, 0x56, 0x56, 0x56, 0x56, 0x56, 0x56, 0x66, 0x72}},
      {"a state of another kind than its key, and a length past the end",
       {0x01, 0x28, 0x00, 0x0d, 0xdb, 0x03, 0x21, 0x0b, 0xed, 0x0a, 0x16, 0x05, 0x29, 0x9d,
        0xb0, 0x72, 0x88, 0x0a, 0x66, 0x0f, 0xcd, 0x07, 0x2b, 0x0f, 0x48, 0x0d, 0x7e, 0x00,
        0xff, 0x0c, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xb0, 0x66, 0x72, 0x29, 0x88,
        0x01, 0x28, 0x00, 0x26, 0xdb, 0x85, 0x3f, 0x5b, 0x26, 0xed, 0x0b, 0x16, 0x05, 0xb0,
        0x66, 0x02, 0x05, 0x00, 0xf7, 0xff, 0xff, 0xff, 0x07, 0xea, 0x05, 0xb0, 0x66, 0x72,
        0x2b, 0x4e, 0x12, 0x0f, 0x23, 0x48, 0x6a, 0x6b, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x1a, 0x00, 0x00, 0x00, 0x6a, 0x6a, 0x6a, 0x6a, 0x6a, 0x6a, 0x6a,
        0x6a, 0x6a, 0x6a, 0x6a, 0x96, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26}},
  };
  for (const auto& c : cases) {
    // The blob is made anew each round with the clock's time in it.
    for (int round = 0; round < 6; ++round) {
      fuzz::with_doc_input(c.input.data(), c.input.size(),
                           [&](zorl::ZorlDoc& doc, const std::vector<std::uint8_t>& blob, bool) {
                             std::vector<std::uint8_t> crafted = blob;
                             reseal_blob(crafted);
                             if (!doc.import_(crafted)) {
                               EXPECT_TRUE(doc.oplog_vv().empty()) << c.what;
                               EXPECT_TRUE(doc.state_frontiers().empty()) << c.what;
                               return;
                             }
                             EXPECT_EQ(unreadable(doc), "") << c.what << ", round " << round;
                           });
    }
  }
}

// A fuzz input's edits pick tree nodes by their place in the node list, so the document an input
// builds must not depend on where the heap put the tree's tables: the inputs above were found in
// the fuzz binary and are replayed here.
TEST(CraftedSnapshot, AFuzzInputBuildsTheSameTreeWhereverTheHeapPutsIt) {
  // Edit pairs: twelve creates (kind 6; a second byte of 0 mod 4 puts the node at the top
  // level), then moves (7) and deletes (8) of nodes picked by index.
  // clang-format off
  const std::vector<std::uint8_t> edits = {
      6, 0,  6, 0,  6, 0,  6, 0,  6, 0,  6, 0,  6, 0,  6, 0,  6, 1,  6, 2,  6, 3,  6, 5,
      7, 0x13,  7, 0x25,  7, 0x36,  7, 0x47,  8, 3,  7, 0x59,  8, 6,  6, 9,  7, 0x6a,  8, 10};
  // clang-format on
  std::optional<ZorlValue> first;
  for (std::uint32_t layout = 0; layout < 8; ++layout) {
    // Blocks of varied sizes below the mmap threshold move where the document's tables land.
    std::mt19937 sizes(layout);
    std::vector<std::vector<char>> pad;
    for (std::uint32_t k = 0; k <= layout; ++k) pad.emplace_back(sizes() % 60000 + 1);
    auto doc = fuzz::new_doc(1);
    fuzz::edit(*doc, edits);
    const ZorlValue tree = fuzz::deep(*doc, fuzz::kTree);
    if (!first) {
      first = tree;
    } else {
      EXPECT_EQ(tree, *first) << "layout " << layout;
    }
  }
}

}  // namespace
}  // namespace zorl_internal::testing
