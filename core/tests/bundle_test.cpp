/*
 * Writes quennas as ZIP bundles, reads them back, and checks when the engine snapshot is used and
 * when the saved text takes over. `BundleTest` prepares one engine document at two versions, with
 * the texts, history and snapshot that belong to them. The tests combine these, or damaged
 * archives made by hand, and pass the bytes to `bundle::members` and its result to
 * `bundle::resume`; `bundle::read` does both but drops the peer. Histories and snapshots that
 * could not be used travel as kept members into the next save. The save tests add a temporary
 * folder, and the pairing tests compare bare node trees.
 */
#include "core/bundle.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/checkpoint/stored.hpp"
#include "core/collaboration.hpp"
#include "core/collaboration/version.hpp"
#include "core/file.hpp"
#include "core/json.hpp"
#include "core/tests/history_fixture.hpp"
#include "core/tests/test_ids.hpp"
#include "core/tests/zip_fixture.hpp"
#include "core/zip.hpp"
#include "zorl-internal/tests/support/snapshot_reseal.hpp"
#include "zorl-internal/zorl.hpp"

namespace quenna::bundle_test {

namespace fs = std::filesystem;
using bundle::BundleError;
using bundle::HistoryFallback;
using bundle::KeptMember;
using checkpoint::History;
using collaboration::Peer;
using collaboration::version::Version;
using node::Node;
using testing::id;

// Takes the bytes as they are, valid UTF-8 or not, which the tests of broken text depend on.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A member as it stands in the archive's local header.
struct LocalMember {
  std::string name;
  // ZIP compression method: 0 is stored, 8 is deflated.
  std::uint16_t method = 0;
  std::uint16_t time = 0;
  // Packed MS-DOS date: the day in the low five bits, the month in the next four, the years since
  // 1980 above them.
  std::uint16_t date = 0;
};

// ZIP numbers are little-endian: the bytes 21 00 give 0x0021. The caller makes sure that `at + 1`
// is still inside the vector.
std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
// The low half comes first, so the bytes 50 4B 03 04 give 0x04034b50, the signature of a local
// header.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return u16_at(b, at) | (static_cast<std::uint32_t>(u16_at(b, at + 2)) << 16);
}

// Walks the local headers from the start; the writer puts the sizes in the headers.
std::vector<LocalMember> local_members(const std::vector<std::uint8_t>& bytes) {
  std::vector<LocalMember> out;
  std::size_t at = 0;
  // A local header has 30 fixed bytes before the name, so that many must be left. The central
  // directory that follows the last member begins with another signature, which ends the walk.
  while (at + 30 <= bytes.size() && u32_at(bytes, at) == 0x04034b50) {
    const std::size_t name_length = u16_at(bytes, at + 26);
    const std::size_t extra_length = u16_at(bytes, at + 28);
    out.push_back(
        LocalMember{std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at + 30),
                                bytes.begin() + static_cast<std::ptrdiff_t>(at + 30 + name_length)),
                    u16_at(bytes, at + 8), u16_at(bytes, at + 10), u16_at(bytes, at + 12)});
    // Offset 18 holds the compressed size, so the sum skips header, name, extra field and data.
    // With an 11-byte name, no extra field and 100 bytes of data, the next header is 30 + 11 + 0 +
    // 100 = 141 bytes on.
    at += 30 + name_length + extra_length + u32_at(bytes, at + 18);
  }
  return out;
}

// The names keep their order in the archive, so comparing them also checks the order of writing.
std::vector<std::string> names_in(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::string> out;
  for (const LocalMember& m : local_members(bytes)) out.push_back(m.name);
  return out;
}

std::vector<std::uint8_t> export_snapshot(const Peer& peer) {
  auto bytes = peer.doc()->export_(
      zorl_internal::zorl::ExportMode{zorl_internal::zorl::ExportMode::Snapshot{}});
  // ASSERT macros need a function that returns void, so a failed export is recorded here and the
  // caller goes on with an empty vector.
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(std::vector<std::uint8_t>{});
}

// A file with the file ids a reader gives it, from `document`'s text.
file::QuennaFile file_of(const document::Document& document) {
  file::QuennaFile written;
  written.document = document.clone();
  // The trip through the text gives the document exactly as opening a saved file would, so later
  // comparisons run against what a reader really produces.
  auto read = file::read(file::write(written).value());
  EXPECT_TRUE(read.has_value());
  return std::move(read).value_or(file::QuennaFile{});
}

// An engine document "abc" edited to "aXYbc": two steps on the trunk, at v1 and v2.
class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = Peer::from_document(
        7, document::Document{Node::seq(id(1), {Node::text(id(2), "abc")}), {}, {}});
    ASSERT_TRUE(made.has_value());
    peer_.emplace(std::move(*made));
    // Version and text must be taken before the edit below, after which the peer no longer shows
    // "abc".
    v1_ = Version{peer_->doc()->state_frontiers()};
    at_v1_ = file_of(*peer_->document());
    // Offset 1 lies between "a" and "bc", which gives "aXYbc". The commit comes before the version
    // is read, so that `v2_` includes the edit.
    ASSERT_TRUE(peer_->insert_text(id(2), 1, "XY").has_value());
    peer_->commit();
    v2_ = Version{peer_->doc()->state_frontiers()};
    at_v2_ = file_of(*peer_->document());
    // Exported after both steps, so this one snapshot can be opened at `v1_` as well as at `v2_`.
    snapshot_ = export_snapshot(*peer_);
    // The second step names the first as its parent. Both lie on the trunk, which is also the path
    // the history stands on; `at` stays unset, so by itself this history describes a save at the
    // latest version.
    history_ = testing::history_of(
        {testing::step_of(testing::timed_id(1000, 1), std::nullopt, trunk_, {}, v1_),
         testing::step_of(testing::timed_id(2000, 2), testing::timed_id(1000, 1), trunk_, {}, v2_)},
        {testing::path_of(trunk_)}, trunk_);
  }

  // Puts the fixture's one snapshot beside whatever file and history the caller gives, so a test
  // decides whether they agree.
  std::vector<std::uint8_t> bundle_of(const file::QuennaFile& file,
                                      const std::optional<History>& history,
                                      std::span<const KeptMember> kept = {}) {
    auto bytes = bundle::write(file, std::span<const std::uint8_t>(snapshot_), history, kept);
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or(std::vector<std::uint8_t>{});
  }

  // Needs a root whose first child is a text node, as the fixture's documents have.
  static std::string text_in(const file::QuennaFile& file) {
    return file.document.root.children()[0].get_if<node::Text>()->content.to_string();
  }

  const Ulid trunk_ = testing::timed_id(500, 9);
  // Optional because the peer is made in `SetUp`, by a call that can fail.
  std::optional<Peer> peer_;
  Version v1_, v2_;
  file::QuennaFile at_v1_, at_v2_;
  std::vector<std::uint8_t> snapshot_;
  History history_;
};

TEST_F(BundleTest, MembersOrderCompressionAndTime) {
  struct Case {
    const char* what;
    bool snapshot;
    bool history;
    bool empty_history;
    std::vector<std::string> names;
  };
  // A history is written only beside a snapshot and only when it holds something: the first row
  // passes a real history without a snapshot, the third an empty one with a snapshot, and neither
  // gets a checkpoints.json.
  const std::vector<Case> cases = {
      {"no snapshot", false, true, false, {"quenna.json"}},
      {"snapshot, no history", true, false, false, {"quenna.json", "snapshot.zorl"}},
      {"snapshot, empty history", true, true, true, {"quenna.json", "snapshot.zorl"}},
      {"all three", true, true, false, {"quenna.json", "snapshot.zorl", "checkpoints.json"}},
  };
  for (const Case& c : cases) {
    std::optional<History> history;
    if (c.history) history = c.empty_history ? History::make_default() : history_;
    std::optional<std::span<const std::uint8_t>> snapshot;
    if (c.snapshot) snapshot = std::span<const std::uint8_t>(snapshot_);
    auto bytes = bundle::write(at_v2_, snapshot, history);
    ASSERT_TRUE(bytes.has_value()) << c.what;
    const std::vector<LocalMember> members = local_members(*bytes);
    ASSERT_EQ(names_in(*bytes), c.names) << c.what;
    for (const LocalMember& m : members) {
      // The snapshot is stored as it is, while the JSON members are deflated.
      EXPECT_EQ(m.method, m.name == "snapshot.zorl" ? 0 : 8) << c.what << " " << m.name;
      // The time is fixed, so the same content gives the same bytes whenever it is saved;
      // `BundleSaveTest` compares whole bundles that way. The date 0x21 is 1 << 5 | 1: month 1,
      // day 1, and 0 years after 1980.
      EXPECT_EQ(m.time, 0) << c.what;
      EXPECT_EQ(m.date, 0x21) << c.what;  // 1980-01-01
    }
    auto archive = zip::Archive::open(*bytes);
    ASSERT_TRUE(archive.has_value());
    EXPECT_EQ(text_of(**archive->member("quenna.json")), file::write(at_v2_).value()) << c.what;
    if (c.snapshot) {
      EXPECT_EQ(**archive->member("snapshot.zorl"), snapshot_) << c.what;
    }
  }
  // Kept members come last whatever else is written, their bytes unchanged.
  const std::vector<KeptMember> kept = {{"checkpoints-unread-1.json", bytes_of("{broken")}};
  auto bytes = bundle::write(at_v2_, std::nullopt, std::nullopt, kept);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(names_in(*bytes),
            (std::vector<std::string>{"quenna.json", "checkpoints-unread-1.json"}));
  EXPECT_EQ(**zip::Archive::open(*bytes)->member("checkpoints-unread-1.json"), kept[0].bytes);
}

TEST_F(BundleTest, SavedAtTheLatestVersionReopensAttachedWithTheSameFileIds) {
  auto resumed = bundle::read(bundle_of(at_v2_, history_));
  ASSERT_TRUE(resumed.has_value()) << resumed.error().message();
  // No fallback means that the snapshot was accepted as the history of this text.
  EXPECT_EQ(resumed->fallback, std::nullopt);
  EXPECT_FALSE(resumed->peer.has_value());  // `read` drops it
  ASSERT_TRUE(resumed->history.has_value());
  // A null `at` stands for the latest version, where the document is attached and can simply go
  // on.
  EXPECT_EQ(resumed->history->at, std::nullopt);
  EXPECT_EQ(resumed->snapshot, snapshot_);
  EXPECT_EQ(text_in(resumed->file), "aXYbc");
  // The engine's ids take the file ids of the nodes they pair with, so the text written
  // again is the text read.
  EXPECT_EQ(file::write(resumed->file).value(), file::write(at_v2_).value());

  // The two stages are called one by one here to get hold of the peer, whose state shows how the
  // snapshot was opened.
  auto members = bundle::members(bundle_of(at_v2_, history_));
  ASSERT_TRUE(members.has_value());
  bundle::Resumed with_peer = bundle::resume(std::move(*members));
  ASSERT_TRUE(with_peer.peer.has_value());
  EXPECT_FALSE(with_peer.peer->doc()->is_detached());
  // The file handed out and the peer must hold the same tree, ids included; otherwise an edit
  // addressed by an id from the file would miss its node in the engine.
  EXPECT_EQ(with_peer.file.document.root, with_peer.peer->document()->root);
}

TEST_F(BundleTest, SavedAtAnOlderStepReopensDetachedThere) {
  History at_older = history_;
  // Text and `at` both belong to the first step, although the snapshot also contains the second.
  at_older.at = v1_;
  auto members = bundle::members(bundle_of(at_v1_, at_older));
  ASSERT_TRUE(members.has_value());
  bundle::Resumed resumed = bundle::resume(std::move(*members));
  EXPECT_EQ(resumed.fallback, std::nullopt);
  ASSERT_TRUE(resumed.peer.has_value());
  // Detached means that the engine document is checked out at a version before its latest one. The
  // later step is not lost; it is only not shown.
  EXPECT_TRUE(resumed.peer->doc()->is_detached());
  ASSERT_TRUE(resumed.history.has_value());
  ASSERT_TRUE(resumed.history->at.has_value());
  EXPECT_EQ(resumed.history->at->operations(), v1_.operations());
  EXPECT_EQ(text_in(resumed.file), "abc");
  EXPECT_EQ(file::write(resumed.file).value(), file::write(at_v1_).value());
}

TEST_F(BundleTest, CandidatesAfterTheFirstAreTriedInOrder) {
  struct Case {
    const char* what;
    // The version the history claims the quenna was saved at.
    std::optional<Version> at;
    // The text that lies beside the snapshot and that a candidate has to match.
    const file::QuennaFile* file;
    bool detached;
  };
  // Names an operation of a peer 999 that never edited this document, so the snapshot cannot be
  // checked out there.
  const Version unreachable = testing::version_of({zorl_common::ID{999, 40}});
  // `at` is tried first, and a candidate that cannot be reached or gives another text is passed
  // over. In the last row `v1_` can be reached but holds "abc", so the search goes on until a
  // version gives "aXYbc".
  const std::vector<Case> cases = {
      // Standing at the latest version through a checkout is being attached.
      {"at the latest", v2_, &at_v2_, false},
      {"unreachable at, the head matches", unreachable, &at_v2_, false},
      {"at matches nothing, the latest does", v1_, &at_v2_, false},
  };
  for (const Case& c : cases) {
    History history = history_;
    history.at = c.at;
    auto members = bundle::members(bundle_of(*c.file, history));
    ASSERT_TRUE(members.has_value()) << c.what;
    bundle::Resumed resumed = bundle::resume(std::move(*members));
    EXPECT_EQ(resumed.fallback, std::nullopt) << c.what;
    ASSERT_TRUE(resumed.peer.has_value()) << c.what;
    EXPECT_EQ(resumed.peer->doc()->is_detached(), c.detached) << c.what;
    // `at` is cleared when the document ends up attached, even if the saved history had set it, so
    // the flag and the field always agree.
    EXPECT_EQ(resumed.history->at.has_value(), c.detached) << c.what;
    EXPECT_EQ(text_in(resumed.file), text_in(*c.file)) << c.what;
  }
}

TEST_F(BundleTest, AnEmptyPathResumesAtTheStepItForkedFrom) {
  History forked = history_;
  const Ulid branch = testing::timed_id(3000, 3);
  // The branch has no step of its own and `at` is unset, so the place to resume must come from the
  // step it forks from, the first one at `v1_`. The text "abc" matches there, and since `v2_` is
  // later the document is detached.
  forked.paths.push_back(testing::path_of(branch, testing::timed_id(1000, 1)));
  forked.on = branch;
  auto members = bundle::members(bundle_of(at_v1_, forked));
  ASSERT_TRUE(members.has_value());
  bundle::Resumed resumed = bundle::resume(std::move(*members));
  EXPECT_EQ(resumed.fallback, std::nullopt);
  ASSERT_TRUE(resumed.peer.has_value());
  EXPECT_TRUE(resumed.peer->doc()->is_detached());
  EXPECT_EQ(text_in(resumed.file), "abc");
}

TEST_F(BundleTest, FallsBackToTheTextWhenTheSnapshotCannotBeTrusted) {
  // Only the words change and the ids stay, as when someone edits the text by hand: equal ids must
  // not be enough to accept the snapshot.
  file::QuennaFile edited = at_v2_;
  edited.document.root = Node::seq(edited.document.root.id(),
                                   {Node::text(edited.document.root.children()[0].id(), "typed")});
  // The same text with a comment range the engine document does not have.
  file::QuennaFile commented = at_v2_;
  // The words agree here, so this row fails unless comment ranges are compared too.
  commented.document.comments.ranges[commented.document.root.children()[0].id()] = {
      comment::CommentRange{id(50), 0, 1}};
  std::vector<std::uint8_t> garbage = bytes_of("not an engine snapshot at all");
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    HistoryFallback fallback;
    std::string text;
  };
  // The two reasons stay apart: Mismatched is a snapshot that opens but gives no such document,
  // Unreadable is one that does not open at all. In both the text beside it wins, even where it
  // equals what the snapshot would have given.
  const std::vector<Case> cases = {
      {"edited by hand", bundle_of(edited, history_), HistoryFallback::Mismatched, "typed"},
      {"a comment range more", bundle_of(commented, history_), HistoryFallback::Mismatched,
       "aXYbc"},
      {"damaged snapshot", *bundle::write(at_v2_, std::span<const std::uint8_t>(garbage), history_),
       HistoryFallback::Unreadable, "aXYbc"},
  };
  for (const Case& c : cases) {
    auto resumed = bundle::read(c.bytes);
    ASSERT_TRUE(resumed.has_value()) << c.what;
    EXPECT_EQ(resumed->fallback, c.fallback) << c.what;
    // The history goes together with the snapshot, because its steps point at versions that only
    // the snapshot can show.
    EXPECT_EQ(resumed->history, std::nullopt) << c.what;
    EXPECT_EQ(resumed->snapshot, std::nullopt) << c.what;
    EXPECT_EQ(text_in(resumed->file), c.text) << c.what;
  }
  EXPECT_EQ(bundle::notice(HistoryFallback::Unreadable),
            "this quenna's history could not be read; it opened from the text saved beside it");
  EXPECT_EQ(bundle::notice(HistoryFallback::Mismatched),
            "this quenna's history is not of the text saved beside it; it opened from the text");
}

// What a stop prints: the crafted case that was opening.
char crafted_case[128];
// A signal handler receives nothing but the signal's number, so the text comes from a global
// buffer filled before each round. It calls `write`, which POSIX allows in a handler, rather than
// stdio or streams. `abort` still ends the program once the handler returns.
extern "C" void print_crafted_case(int) {
  const ssize_t written = ::write(STDERR_FILENO, crafted_case, std::strlen(crafted_case));
  (void)written;
}

// A snapshot crafted from outside: one table block of a real snapshot changed, every checksum
// sealed again so that it passes all the reader's checks, and zipped into a bundle beside an
// intact text and history. Opening it uses the snapshot or falls back to the text with the
// notice; a snapshot that opened saves or fails to export, and neither stops the program.
TEST(BundleCrafted, ASnapshotWithABlockChangedOpensFromItsTextOrSavesWithoutStopping) {
  auto made = Peer::from_document(
      7,
      document::Document{Node::seq(id(1), {Node::text(id(2), "first"), Node::text(id(3), "second"),
                                           Node::text(id(4), "third")}),
                         {},
                         {}});
  ASSERT_TRUE(made.has_value());
  Peer peer = std::move(*made);
  const Version v1{peer.doc()->state_frontiers()};
  // The edits differ in kind, a split and a move before `v2`, a deletion and an insertion after
  // it, so the snapshot's blocks hold more than plain typing.
  ASSERT_TRUE(peer.split_text(id(2), 2, node::MarkerKind::para()).has_value());
  ASSERT_TRUE(peer.move_run(id(4), id(4), id(3)).has_value());
  peer.commit();
  const Version v2{peer.doc()->state_frontiers()};
  // Must be taken before the next two edits, since it is the text every crafted bundle below is
  // saved with.
  const file::QuennaFile at_v2 = file_of(*peer.document());
  ASSERT_TRUE(peer.delete_node(id(3)).has_value());
  ASSERT_TRUE(peer.insert_text(id(4), 0, "the ").has_value());
  peer.commit();
  const Version v3{peer.doc()->state_frontiers()};
  const std::vector<std::uint8_t> snapshot = export_snapshot(peer);
  const Ulid trunk = testing::timed_id(500, 9);
  History history = testing::history_of(
      {testing::step_of(testing::timed_id(1000, 1), std::nullopt, trunk, {}, v1),
       testing::step_of(testing::timed_id(2000, 2), testing::timed_id(1000, 1), trunk, {}, v2),
       testing::step_of(testing::timed_id(3000, 3), testing::timed_id(2000, 2), trunk, {}, v3)},
      {testing::path_of(trunk)}, trunk);
  // Saved at the older step, so the open checks the snapshot out there and a save comes back.
  history.at = v2;
  const std::string text = file::write(at_v2).value();

  const auto blocks = zorl_internal::testing::snapshot_blocks(snapshot);
  // Stops here when there are no blocks, because the loop takes a remainder by their number.
  ASSERT_FALSE(blocks.empty());
  constexpr std::uint32_t kSeed = 2;
  // The standard fixes the output of `mt19937`, and the plain remainders below avoid
  // distributions, whose results differ between libraries. A seed and a round therefore name the
  // same case everywhere. Each round draws three numbers, so changing that count changes the cases
  // after it.
  std::mt19937 random(kSeed);
  const auto previous = std::signal(SIGABRT, print_crafted_case);
  int from_text = 0;
  for (int round = 0; round < 1500; ++round) {
    const auto& block = blocks[random() % blocks.size()];
    std::vector<std::uint8_t> crafted = snapshot;
    // The position lies from the block's begin up to, but not including, the end of its body, so
    // the change hits the contents and not what follows them.
    const std::size_t at = block.begin + random() % (block.body_end() - block.begin);
    // The mask is 1 to 255 and never 0, so the byte always changes: 0x41 with mask 0x01 becomes
    // 0x40.
    crafted[at] ^= static_cast<std::uint8_t>(1 + random() % 255);
    // Must follow the change, or the checksums would reject the bytes and the code behind them
    // would never run.
    zorl_internal::testing::reseal_blob(crafted);
    // Filled before the bundle is opened, so that the handler already finds this round's text if
    // the program stops.
    std::snprintf(crafted_case, sizeof crafted_case,
                  "\ncrafted snapshot: seed %u, round %d, byte %zu\n", kSeed, round, at);
    SCOPED_TRACE(crafted_case);

    auto bundle = bundle::write(at_v2, std::span<const std::uint8_t>(crafted), history);
    ASSERT_TRUE(bundle.has_value());
    auto members = bundle::members(*bundle);
    ASSERT_TRUE(members.has_value());
    bundle::Resumed resumed = bundle::resume(std::move(*members));
    // Falling back is a correct outcome, but then no peer may be left over and the text must come
    // back byte for byte.
    if (resumed.fallback) {
      ++from_text;
      EXPECT_FALSE(resumed.peer.has_value());
      EXPECT_EQ(file::write(resumed.file).value(), text);
      continue;
    }
    // Without a fallback there has to be a peer. The calls below may fail, so their results are
    // ignored; what counts is that they return.
    ASSERT_TRUE(resumed.peer.has_value());
    // The save's export, then the move to the latest version the writer may make.
    (void)resumed.peer->doc()->export_(
        zorl_internal::zorl::ExportMode{zorl_internal::zorl::ExportMode::Snapshot{}});
    (void)resumed.peer->move_to(v3);
    (void)resumed.peer->doc()->export_(
        zorl_internal::zorl::ExportMode{zorl_internal::zorl::ExportMode::Snapshot{}});
  }
  // Puts back the handler that was there before, so an abort in a later test does not print a
  // stale case.
  std::signal(SIGABRT, previous);
  // If no round ended in the text, the crafted changes would not have reached that path and the
  // checks on it would have proved nothing.
  EXPECT_GT(from_text, 0);
}

TEST_F(BundleTest, MembersReadsWhatItCanAndFailsOnlyWithoutADocument) {
  const std::string json = file::write(at_v2_).value();
  document::Document bad = at_v2_.document.clone();
  bad.configuration[id(77)] = id(78);  // an entry for no choice point of the tree
  file::QuennaFile invalid;
  invalid.document = std::move(bad);
  // Valid JSON, but with a "checkpoints" list that marks the earlier format; it is refused instead
  // of being read as a history without steps.
  const std::string earlier = "{\"checkpoints\": [1], \"steps\": [], \"paths\": []}";

  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    int error;  // the case index of `BundleError`, or -1 for success
    bool snapshot;
    bool history;
  };
  // The rows at positions 9, 12 and 13 are used again after the loop, so a new row belongs at the
  // end. The four-byte signature decides how the bytes are taken: "PK" alone is read as JSON and
  // fails with error 2, while the full signature without an archive gives error 1. `members` does
  // not import the snapshot, so "x" and even damaged bytes count as present.
  const std::vector<Case> cases = {
      {"plain JSON", bytes_of(json), -1, false, false},
      {"short, not a ZIP", bytes_of("PK"), 2, false, false},
      {"non-UTF-8, not a ZIP", bytes_of("\xff\xfe{}"), 7, false, false},
      {"invalid document", bytes_of(file::write(invalid).value()), 4, false, false},
      {"invalid document in a bundle",
       testing::archive_of({{"quenna.json", file::write(invalid).value()}}), 4, false, false},
      {"signature, no archive", bytes_of("PK\x03\x04 and nothing more"), 1, false, false},
      {"no quenna.json", testing::archive_of({{"other.json", json}}), 0, false, false},
      {"non-UTF-8 quenna.json", testing::archive_of({{"quenna.json", "\xff\xfe"}}), 7, false,
       false},
      {"damaged quenna.json",
       testing::flip(testing::archive_of({{"quenna.json", json, true}}), "\"format\""), 1, false,
       false},
      {"earlier history format",
       testing::archive_of(
           {{"quenna.json", json}, {"snapshot.zorl", "x"}, {"checkpoints.json", earlier}}),
       5, false, false},
      {"extra members",
       testing::archive_of({{"notes.txt", "hi"},
                            {"quenna.json", json},
                            {"snapshot.zorl", "x"},
                            {"checkpoints.json", checkpoint::stored::write(history_)},
                            {"more.bin", "y"}}),
       -1, true, true},
      {"history without a snapshot",
       testing::archive_of({{"quenna.json", json}, {"checkpoints.json", "{}"}}), -1, false, false},
      // A flipped byte fails the member's CRC: the text beside it still opens.
      {"damaged snapshot.zorl",
       testing::flip(
           testing::archive_of({{"quenna.json", json},
                                {"snapshot.zorl", "engine bytes", true},
                                {"checkpoints.json", checkpoint::stored::write(history_)}}),
           "engine bytes"),
       -1, true, true},
      {"damaged checkpoints.json",
       testing::flip(
           testing::archive_of({{"quenna.json", json},
                                {"snapshot.zorl", "x"},
                                {"checkpoints.json", checkpoint::stored::write(history_), true}}),
           "\"steps\""),
       -1, true, false},
  };
  for (const Case& c : cases) {
    auto members = bundle::members(c.bytes);
    if (c.error >= 0) {
      ASSERT_FALSE(members.has_value()) << c.what;
      // Compares the position in the variant, so reordering the alternatives of `BundleError`
      // changes the numbers in the table.
      EXPECT_EQ(static_cast<int>(members.error().variant().index()), c.error)
          << c.what << ": " << members.error().message();
      continue;
    }
    ASSERT_TRUE(members.has_value()) << c.what << ": " << members.error().message();
    // Holds for each row that opens, whatever is wrong beside the document: the text is never
    // affected by a bad snapshot or history.
    EXPECT_EQ(file::write(members->file).value(), json) << c.what;
    EXPECT_EQ(members->snapshot.has_value(), c.snapshot) << c.what;
    EXPECT_EQ(members->history.has_value(), c.history) << c.what;
  }
  // The damaged snapshot opens from the text with the notice; the damaged history says why.
  const bundle::Resumed from_text = bundle::resume(*bundle::members(cases[12].bytes));
  EXPECT_EQ(from_text.fallback, HistoryFallback::Unreadable);
  EXPECT_EQ(file::write(from_text.file).value(), json);
  EXPECT_EQ(bundle::members(cases[13].bytes)->unread,
            std::optional<std::string>("checkpoints.json could not be read (its data is damaged)"));
  auto missing = bundle::members(testing::archive_of({{"other.json", json}}));
  EXPECT_EQ(missing.error().message(), "not a quenna bundle: no quenna.json in it");
  auto not_utf8 = bundle::members(bytes_of("\xff"));
  EXPECT_NE(not_utf8.error().get_if<BundleError::NotText>(), nullptr);
  // The document itself is fine here, yet the whole bundle is refused with a message of its own,
  // unlike a damaged checkpoints.json, which is only reported as unread.
  auto too_old = bundle::members(cases[9].bytes);
  EXPECT_EQ(too_old.error().message(), "this quenna's history was written before decision 009: " +
                                           std::string(checkpoint::stored::kEarlierFormat));
}

// A comment thread no range names is not in the engine's document: it neither keeps the
// snapshot from resuming nor is lost by a save.
TEST_F(BundleTest, AThreadWithNoRangeIsSetAsideAndSaved) {
  file::QuennaFile with_thread = at_v2_.clone();
  const comment::Comment thread{comment::Author{"Ann", comment::AuthorKind::Person},
                                DateTime{1'700'000'000, 0},
                                "no words of its own",
                                {},
                                std::nullopt};
  // The thread is filed under id 50, but no comment range is added, so nothing in the text refers
  // to it.
  with_thread.document.comments.threads[id(50)] = thread;
  const std::string json = file::write(with_thread).value();
  const bundle::Threads expected = {{id(50), thread}};

  auto plain = bundle::members(bytes_of(json));
  ASSERT_TRUE(plain.has_value());
  // `members` moves the thread out of the document into `unanchored`, for plain JSON as well as
  // for bundles.
  EXPECT_EQ(plain->unanchored, expected);
  EXPECT_TRUE(plain->file.document.comments.threads.empty());

  // The saved text contains the thread and the snapshot does not. Were it left in the document,
  // the two would differ and the history would be lost over a comment.
  auto resumed = bundle::read(
      testing::archive_of({{"quenna.json", json},
                           {"snapshot.zorl", text_of(snapshot_)},
                           {"checkpoints.json", checkpoint::stored::write(history_)}}));
  ASSERT_TRUE(resumed.has_value());
  EXPECT_EQ(resumed->fallback, std::nullopt);
  EXPECT_TRUE(resumed->history.has_value());
  EXPECT_EQ(resumed->unanchored, expected);

  // The caller has to put the threads back before writing, since the resumed file no longer holds
  // them; reading again then sets the same ones aside.
  auto saved = bundle::write(bundle::with_unanchored(resumed->file, resumed->unanchored),
                             std::span<const std::uint8_t>(snapshot_), history_);
  ASSERT_TRUE(saved.has_value());
  auto reread = bundle::read(*saved);
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(reread->fallback, std::nullopt);
  EXPECT_EQ(reread->unanchored, expected);
}

// Each refusal or unread member says what is wrong and where, in terms of the file the writer
// has: the member's name, a line and column of the file itself.
TEST_F(BundleTest, MessagesSayWhatIsWrongAndWhere) {
  const std::string json = file::write(at_v2_).value();
  const std::string steps = checkpoint::stored::write(history_);
  // Line and column (1-based, bytes) of `needle` in `text`.
  auto place = [](const std::string& text, const std::string& needle) {
    const std::size_t at = text.find(needle);
    const std::size_t line_start = text.rfind('\n', at);
    return fmt::format("line {} column {}", std::count(text.begin(), text.begin() + at, '\n') + 1,
                       line_start == std::string::npos ? at + 1 : at - line_start);
  };
  std::string bad_byte = json;
  // Replaces the letter after the quote. The byte 0xFF occurs nowhere in UTF-8, so this is
  // certainly the first bad place.
  bad_byte[bad_byte.find("\"structure\"") + 1] = '\xff';
  // A delta that rebuilds the text "{", and the place of its checkpoint in the file.
  const std::string state = R"({\"structure\":{\"type\":\"seq\",\"id\":\"r\",\"children\":[]}})";
  // Cuts the final brace off the document, adds a "history" member, and closes the object again at
  // the end of the last piece. Checkpoint "j" builds on "k", keeps nothing of its state and puts
  // "{" in its place.
  std::string with_history =
      json.substr(0, json.rfind('}')) + ",\n  \"history\": {\"checkpoints\": [\n" +
      R"(    {"id":"k","timestamp":0,"excerpt":"","auto":false,"state":")" + state + "\"},\n" +
      R"(    {"id":"j","parentId":"k","timestamp":0,"excerpt":"","auto":false,)"
      R"("delta":{"p":0,"s":0,"r":"{"}}]}})";
  // Taken from the parser itself, so this test does not depend on how the parser words its errors.
  const std::string unclosed = json::parse("{").error().description;

  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string message;  // the refusal's, or else why the checkpoints were not read
  };
  const std::vector<Case> cases = {
      {"a byte of a .quenna.json that is not UTF-8", bytes_of(bad_byte),
       "the file is not UTF-8 text at " + place(bad_byte, "\xff")},
      {"a quenna.json member that is not UTF-8", testing::archive_of({{"quenna.json", bad_byte}}),
       "quenna.json is not UTF-8 text at " + place(bad_byte, "\xff")},
      {"a quenna.json member failing its CRC",
       testing::flip(testing::archive_of({{"quenna.json", json, true}}), "\"format\""),
       "could not read the container: quenna.json could not be read (its data is damaged)"},
      {"a checkpoints.json member failing its CRC",
       testing::flip(
           testing::archive_of(
               {{"quenna.json", json}, {"snapshot.zorl", "x"}, {"checkpoints.json", steps, true}}),
           "\"steps\""),
       "checkpoints.json could not be read (its data is damaged)"},
      {"a checkpoints.json member that is not UTF-8",
       testing::archive_of({{"quenna.json", json},
                            {"snapshot.zorl", "x"},
                            {"checkpoints.json", "{\n  \"st\xffps\": []}"}}),
       "checkpoints.json is not UTF-8 text at line 2 column 6"},
      {"a checkpoint of the file whose delta rebuilds no state", bytes_of(with_history),
       "JSON error: " + unclosed + " in the state of checkpoint \"j\" rebuilt from its delta at " +
           place(with_history, R"({"id":"j")")},
  };
  for (const Case& c : cases) {
    auto members = bundle::members(c.bytes);
    // A bundle may be refused or may open with its checkpoints unread; either way one message is
    // compared. "(read)" matches no row, so a case that is wrongly accepted fails visibly.
    const std::string message =
        members ? members->unread.value_or("(read)") : members.error().message();
    EXPECT_EQ(message, c.message) << c.what;
  }
}

TEST_F(BundleTest, UnreadableCheckpointsAreKeptAndReachTheNextBundleUnchanged) {
  const std::string json = file::write(at_v2_).value();
  const std::string snapshot(snapshot_.begin(), snapshot_.end());
  // Correct JSON but no history, because the step's id is a number; the snapshot beside it is
  // intact.
  const std::string broken = "{\"steps\": [{\"id\": 3}]}";
  struct Case {
    const char* what;
    std::vector<testing::Member> extra;
    std::string expected_name;
  };
  // The new name takes the lowest free number: with only 2 in use it becomes 1, so a name already
  // in the bundle is never used twice.
  const std::vector<Case> cases = {
      {"none kept before", {}, "checkpoints-unread-1.json"},
      {"one kept before", {{"checkpoints-unread-1.json", "old"}}, "checkpoints-unread-2.json"},
      {"a gap", {{"checkpoints-unread-2.json", "old"}}, "checkpoints-unread-1.json"},
  };
  for (const Case& c : cases) {
    std::vector<testing::Member> members = {
        {"quenna.json", json}, {"snapshot.zorl", snapshot, true}, {"checkpoints.json", broken}};
    members.insert(members.end(), c.extra.begin(), c.extra.end());
    auto resumed = bundle::read(testing::archive_of(members));
    ASSERT_TRUE(resumed.has_value()) << c.what;
    EXPECT_EQ(resumed->fallback, std::nullopt) << c.what;  // the snapshot still resumes
    EXPECT_EQ(resumed->history, std::nullopt) << c.what;
    ASSERT_TRUE(resumed->unread.has_value()) << c.what;
    // The members kept before stay in front, and the newly unread one is added at the back.
    ASSERT_EQ(resumed->kept.size(), c.extra.size() + 1) << c.what;
    EXPECT_EQ(resumed->kept.back().name, c.expected_name) << c.what;
    EXPECT_EQ(text_of(resumed->kept.back().bytes), broken) << c.what;

    // Saved again with a new history: every kept text is there, unchanged, after it.
    auto again = bundle::write(resumed->file, std::span<const std::uint8_t>(snapshot_), history_,
                               resumed->kept);
    ASSERT_TRUE(again.has_value()) << c.what;
    auto reread = bundle::members(*again);
    ASSERT_TRUE(reread.has_value()) << c.what;
    EXPECT_TRUE(reread->history.has_value()) << c.what;
    EXPECT_EQ(reread->unread, std::nullopt) << c.what;
    EXPECT_EQ(reread->kept, resumed->kept) << c.what;
  }
  // A kept member that cannot be inflated does not keep the document from opening.
  auto damaged = bundle::members(testing::flip(
      testing::archive_of({{"quenna.json", json}, {"checkpoints-unread-1.json", "old", true}}),
      "old"));
  ASSERT_TRUE(damaged.has_value());
  // The damaged member is left out of the list, as its bytes cannot be recovered.
  EXPECT_TRUE(damaged->kept.empty());
}

// A snapshot or history that could not be read or used is kept beside the document, so that
// saving, which writes the text's own new history, erases neither.
TEST_F(BundleTest, WhatCouldNotBeReadOrUsedIsKeptThroughASave) {
  const std::string json = file::write(at_v2_).value();
  const std::string snapshot(snapshot_.begin(), snapshot_.end());
  const std::string steps = checkpoint::stored::write(history_);
  // Sixteen bytes from the middle serve as a pattern by which `flip` finds its place in the
  // archive.
  const std::string middle = snapshot.substr(snapshot.size() / 2, 16);
  std::string flipped_snapshot = snapshot;
  // Makes the same change that `flip` makes in the archive, one bit of the first byte of the first
  // match, so that the kept bytes can be compared exactly, damage included.
  flipped_snapshot[flipped_snapshot.find(middle)] ^= 0x01;
  std::string flipped_steps = steps;
  flipped_steps[flipped_steps.find("\"steps\"")] ^= 0x01;
  // A valid text that no version of the snapshot holds, which makes the intact snapshot a
  // mismatch.
  const std::string other_text =
      file::write(file_of(document::Document{Node::seq(id(1), {Node::text(id(2), "zzz")}), {}, {}}))
          .value();
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::optional<HistoryFallback> fallback;
    std::vector<KeptMember> kept;
  };
  // When the snapshot cannot be used, a readable checkpoints.json is set aside as well, since its
  // steps would have nothing to point into. Numbers count for each kind separately: with
  // snapshot-unread-1.zorl taken, the next snapshot gets 2 while the checkpoints still get 1. In
  // the last row only the checkpoints are damaged, so the snapshot resumes and is not kept aside.
  const std::vector<Case> cases = {
      {"a flipped byte in snapshot.zorl",
       testing::flip(testing::archive_of({{"quenna.json", json},
                                          {"snapshot.zorl", snapshot, true},
                                          {"checkpoints.json", steps}}),
                     middle),
       HistoryFallback::Unreadable,
       {{"snapshot-unread-1.zorl", bytes_of(flipped_snapshot)},
        {"checkpoints-unread-1.json", bytes_of(steps)}}},
      {"a snapshot no engine imports",
       testing::archive_of(
           {{"quenna.json", json}, {"snapshot.zorl", "nope"}, {"checkpoints.json", steps}}),
       HistoryFallback::Unreadable,
       {{"snapshot-unread-1.zorl", bytes_of("nope")},
        {"checkpoints-unread-1.json", bytes_of(steps)}}},
      {"a snapshot of another text",
       testing::archive_of({{"quenna.json", other_text},
                            {"snapshot.zorl", snapshot},
                            {"checkpoints.json", steps},
                            {"snapshot-unread-1.zorl", "older"}}),
       HistoryFallback::Mismatched,
       {{"snapshot-unread-1.zorl", bytes_of("older")},
        {"snapshot-unread-2.zorl", snapshot_},
        {"checkpoints-unread-1.json", bytes_of(steps)}}},
      {"a flipped byte in checkpoints.json",
       testing::flip(testing::archive_of({{"quenna.json", json},
                                          {"snapshot.zorl", snapshot, true},
                                          {"checkpoints.json", steps, true}}),
                     "\"steps\""),
       std::nullopt,
       {{"checkpoints-unread-1.json", bytes_of(flipped_steps)}}},
  };
  for (const Case& c : cases) {
    auto members = bundle::members(c.bytes);
    ASSERT_TRUE(members.has_value()) << c.what << ": " << members.error().message();
    const bundle::Resumed resumed = bundle::resume(std::move(*members));
    EXPECT_EQ(resumed.fallback, c.fallback) << c.what;
    // Order matters in this comparison: members kept earlier first, then the snapshot, then the
    // checkpoints.
    EXPECT_EQ(resumed.kept, c.kept) << c.what;

    // Saved with the history the text opened with: the kept members follow it unchanged.
    auto saved = bundle::write(resumed.file, std::span<const std::uint8_t>(snapshot_), history_,
                               resumed.kept);
    ASSERT_TRUE(saved.has_value()) << c.what;
    auto reread = bundle::members(*saved);
    ASSERT_TRUE(reread.has_value()) << c.what;
    EXPECT_TRUE(reread->history.has_value()) << c.what;
    EXPECT_EQ(reread->kept, c.kept) << c.what;
  }
  // The steps kept aside still read as the history they were.
  auto kept_steps = checkpoint::stored::read(steps);
  ASSERT_TRUE(kept_steps.has_value());
  EXPECT_EQ(kept_steps->steps.size(), history_.steps.size());
}

TEST(BundlePairing, PairsRecordFirstAndTakesStopAtTheFirstDifference) {
  const Node engine = Node::seq(
      id(1),
      {Node::alt(id(2), {Node::text(id(3), "a"), Node::text(id(4), "b"), Node::text(id(5), "c")})});
  const Node file =
      Node::seq(id(11), {Node::alt(id(12), {Node::text(id(13), "a"), Node::text(id(14), "B"),
                                            Node::text(id(15), "c")})});
  std::vector<std::pair<Ulid, Ulid>> pairs;
  // A pair is recorded before its nodes are compared, so "b" and "B" still appear as 4 and 14. The
  // comparison ends there, and "c", though equal, gets no pair.
  EXPECT_FALSE(bundle::pair_nodes(engine, file, {}, {}, pairs));
  EXPECT_EQ(pairs, (std::vector<std::pair<Ulid, Ulid>>{
                       {id(1), id(11)}, {id(2), id(12)}, {id(3), id(13)}, {id(4), id(14)}}));

  pairs.clear();
  // Even nodes of different kinds leave their pair behind, so the list alone does not say whether
  // the trees match; the result does.
  EXPECT_FALSE(bundle::pair_nodes(Node::text(id(1), "a"),
                                  Node::marker(id(2), node::MarkerKind::para()), {}, {}, pairs));
  EXPECT_EQ(pairs, (std::vector<std::pair<Ulid, Ulid>>{{id(1), id(2)}}));

  // The active take is compared by position, each under its own configuration.
  const Node e_alt = Node::alt(id(2), {Node::text(id(3), "a"), Node::text(id(4), "b")});
  const Node f_alt = Node::alt(id(12), {Node::text(id(13), "a"), Node::text(id(14), "b")});
  pairs.clear();
  // The configurations name different ids, 4 and 14, but both are the take at position 1, so they
  // agree.
  EXPECT_TRUE(bundle::pair_nodes(e_alt, f_alt, {{id(2), id(4)}}, {{id(12), id(14)}}, pairs));
  pairs.clear();
  // Without an entry the file's active take is the one at position 0, while the engine's is at 1.
  // The same takes in the same order still count as different.
  EXPECT_FALSE(bundle::pair_nodes(e_alt, f_alt, {{id(2), id(4)}}, {}, pairs));
  // A missing label is none, and labels and names must agree.
  pairs.clear();
  // One list of labels is empty and the other holds a null for its single take; both mean that the
  // take has no label.
  EXPECT_TRUE(bundle::pair_nodes(Node::alt(id(2), {Node::text(id(3), "a")}, {std::nullopt}, "n"),
                                 Node::alt(id(12), {Node::text(id(13), "a")}, {}, "n"), {}, {},
                                 pairs));
  pairs.clear();
  EXPECT_FALSE(bundle::pair_nodes(Node::alt(id(2), {Node::text(id(3), "a")}, {}, "n"),
                                  Node::alt(id(12), {Node::text(id(13), "a")}, {}, "m"), {}, {},
                                  pairs));
  pairs.clear();
  // Two section markers differ when only their heading levels do, here 2 and 3.
  EXPECT_FALSE(bundle::pair_nodes(
      Node::marker(id(1), node::MarkerKind::section(node::HeadingLevel(2))),
      Node::marker(id(2), node::MarkerKind::section(node::HeadingLevel(3))), {}, {}, pairs));
}

TEST(BundlePairing, ActiveIndexIsThePositionOfTheConfiguredTake) {
  const std::vector<Node> takes = {Node::text(id(3), "a"), Node::text(id(4), "b")};
  struct Case {
    absl::flat_hash_map<Ulid, Ulid> configuration;
    std::size_t index;
  };
  // Position 0 is also the answer when nothing usable is configured: no entry, an entry for a take
  // that is not in the list (99), or one for another alternative (9).
  const std::vector<Case> cases = {{{}, 0},
                                   {{{id(2), id(4)}}, 1},
                                   {{{id(2), id(3)}}, 0},
                                   {{{id(2), id(99)}}, 0},
                                   {{{id(9), id(4)}}, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(bundle::active_index(takes, c.configuration, id(2)), c.index);
  }
}

// Adds a folder of its own to each test, so the checks on leftover files see nothing from
// elsewhere.
class BundleSaveTest : public BundleTest {
 protected:
  void SetUp() override {
    // Has to be called by hand, because this override replaces the base version that builds the
    // peer, the files and the snapshot.
    BundleTest::SetUp();
    std::string pattern = (fs::temp_directory_path() / "bundle-XXXXXX").string();
    // `mkdtemp` replaces the X characters in place, so it needs a writable string; afterwards
    // `pattern` holds the path of the new folder.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Opens in binary mode, so the bytes arrive unchanged. A file that cannot be opened gives an
  // empty vector instead of an error, which the comparisons with saved content then report.
  static std::vector<std::uint8_t> slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return bytes_of(s.str());
  }
  fs::path dir_;
};

TEST_F(BundleSaveTest, TheNameChoosesPlainTextOrBundle) {
  const std::vector<KeptMember> kept = {{"checkpoints-unread-1.json", bytes_of("x")}};
  ASSERT_TRUE(bundle::write_path(dir_ / "a.quenna.json", at_v2_,
                                 std::span<const std::uint8_t>(snapshot_), history_, kept));
  // The plain form holds the document only; the snapshot, history and kept members passed along
  // are left out without an error.
  EXPECT_EQ(text_of(slurp(dir_ / "a.quenna.json")), file::write(at_v2_).value());

  ASSERT_TRUE(bundle::write_path(dir_ / "a.quenna", at_v2_,
                                 std::span<const std::uint8_t>(snapshot_), history_, kept));
  // Compares against a second, separate write, so this also requires the writer to give the same
  // bytes for the same input.
  EXPECT_EQ(slurp(dir_ / "a.quenna"),
            *bundle::write(at_v2_, std::span<const std::uint8_t>(snapshot_), history_, kept));
  auto reopened = bundle::read(slurp(dir_ / "a.quenna"));
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(reopened->fallback, std::nullopt);
  EXPECT_EQ(reopened->kept, kept);

  // Nothing but the two saved files is left in the folder.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"a.quenna", "a.quenna.json"}));
}

TEST_F(BundleSaveTest, AFailedSaveIsAnIoErrorAndLeavesNoFile) {
  // The folder "missing" does not exist, and the save must neither create it nor leave a partly
  // written file elsewhere in the directory.
  auto saved =
      bundle::write_path(dir_ / "missing" / "a.quenna", at_v2_, std::nullopt, std::nullopt);
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(saved.error().get_if<BundleError::Io>(), nullptr);
  EXPECT_TRUE(fs::is_empty(dir_));
}

// A save that would not open again is refused, and the file saved before stays as it was:
// text that is not UTF-8 anywhere it would be written, or a member past the reader's limit.
TEST_F(BundleSaveTest, ASaveThatWouldNotOpenIsRefusedAndTheFileStays) {
  const std::span<const std::uint8_t> snapshot(snapshot_);
  ASSERT_TRUE(bundle::write_path(dir_ / "a.quenna", at_v2_, snapshot, history_));
  ASSERT_TRUE(bundle::write_path(dir_ / "a.quenna.json", at_v2_, snapshot, history_));
  // Both files are saved in a good state first; each refused save below must leave exactly these
  // bytes.
  const std::vector<std::uint8_t> bundle_before = slurp(dir_ / "a.quenna");
  const std::vector<std::uint8_t> plain_before = slurp(dir_ / "a.quenna.json");

  file::QuennaFile labelled = at_v2_.clone();
  labelled.document.root = Node::seq(
      id(1), {Node::alt(id(3), {Node::text(id(4), "x"), Node::text(id(5), "y")}, {"\xFF", {}})});
  History checkpoint_named = history_;
  // 0xC0 cannot occur in UTF-8 at all, while the path's name below is cut off: 0xE2 announces
  // three bytes and only two are there.
  checkpoint_named.steps[1].flag("ok \xC0");
  History path_named = history_;
  path_named.paths[0].name = "\xE2\x82";
  // One byte over the limit, so the boundary itself is tested: 256 MiB is 268435456 bytes, and the
  // message reports 268435457.
  const std::vector<std::uint8_t> huge(zip::kMaxMemberSize + 1, 0);

  struct Case {
    std::string what;
    const file::QuennaFile* file;
    std::span<const std::uint8_t> snapshot;
    const History* history;
    // True only for the label, which is part of the document. The plain text contains neither
    // history nor snapshot, so trouble in those does not stop it from being saved.
    bool plain_too;  // the plain text refuses it as well
    std::string message;
  };
  const std::string not_text =
      "the quenna holds text that is not UTF-8 (a label, a name or a comment); it was not saved";
  const std::vector<Case> cases = {
      {"a take's label", &labelled, snapshot, &history_, true, not_text},
      {"a checkpoint's name", &at_v2_, snapshot, &checkpoint_named, false, not_text},
      {"a path's name", &at_v2_, snapshot, &path_named, false, not_text},
      {"a snapshot past the limit", &at_v2_, huge, &history_, false,
       "the quenna is too large to save: its snapshot.zorl would hold 268435457 bytes, more than "
       "the 256 MiB a quenna can open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto saved = bundle::write_path(dir_ / "a.quenna", *c.file, c.snapshot, *c.history);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message(), c.message);
    // Writing to memory refuses the same input, so the check does not depend on saving to a path.
    EXPECT_FALSE(bundle::write(*c.file, c.snapshot, *c.history).has_value());
    EXPECT_EQ(
        bundle::write_path(dir_ / "a.quenna.json", *c.file, c.snapshot, *c.history).has_value(),
        !c.plain_too);
    if (!c.plain_too) {
      // The save just above succeeded and replaced the plain file, so the good state is written
      // again before the comparison.
      ASSERT_TRUE(bundle::write_path(dir_ / "a.quenna.json", at_v2_, snapshot, history_));
    }
    EXPECT_EQ(slurp(dir_ / "a.quenna"), bundle_before);
    EXPECT_EQ(slurp(dir_ / "a.quenna.json"), plain_before);
  }
  // Checks after all the refusals that none of them left a temporary file behind.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"a.quenna", "a.quenna.json"}));
}

}  // namespace quenna::bundle_test
