// The text diff rebuilt from the covering base (the point from which every op to replay has seen
// everything before it) against the text diff rebuilt from the empty document, over random
// histories of three writers who type, delete and mark concurrently and sync now and then.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-internal/diff_calc/richtext.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::diff_calc {
namespace {

using container::idx::ContainerIdx;
using handler::TextHandler;
using zorl::ExportMode;
using zorl::ZorlDoc;
using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::ID;

constexpr auto kChars = handler::TextPositionKind::UnicodeChars;

const ContainerID& text_id() {
  static const ContainerID id = ContainerID::new_root("t", ContainerType::Text);
  return id;
}

TextHandler text_of(ZorlDoc& doc) { return *doc.get_text(text_id()).get_if<TextHandler>(); }

// One random edit: typing, a deletion of up to three characters, or a bold mark.
void random_edit(ZorlDoc& doc, std::mt19937& rng) {
  const TextHandler text = text_of(doc);
  const std::size_t len = text.len_unicode().value_or(0);
  const unsigned kind = rng() % 10;
  if (len > 0 && kind < 3) {
    const std::size_t pos = rng() % len;
    ASSERT_TRUE(text.delete_(pos, std::min<std::size_t>(1 + rng() % 3, len - pos), kChars));
  } else if (len > 1 && kind == 3) {
    const std::size_t start = rng() % (len - 1);
    ASSERT_TRUE(text.mark(start, start + 1 + rng() % (len - start - 1), "bold",
                          zorl_common::ZorlValue(rng() % 2 == 0)));
  } else {
    const std::string s(1 + rng() % 3, static_cast<char>('a' + rng() % 26));
    ASSERT_TRUE(text.insert(rng() % (len + 1), s, kChars));
  }
  doc.commit_then_renew();
}

// The diff as text, so that two deltas compare whatever their item boundaries.
std::string delta_text(const event::RichtextRawDelta& delta) {
  std::string out;
  zorl_delta::fmt_debug(out, delta, false);
  return out;
}

event::RichtextRawDelta diff_of(ContainerIdx idx, const oplog::OpLog& oplog,
                                container::richtext::tracker::Tracker& tracker, const Marks& marks,
                                const VersionVector& from, const VersionVector& to) {
  event::RichtextRawDelta delta;
  for (const auto& item : tracker.diff(from, to)) {
    RichtextDiffCalculator::push_tracker_delta_item(delta, idx, oplog, marks, item);
  }
  return delta;
}

TEST(CoveringBaseProperty, RebuildFromTheBaseGivesTheDiffOfARebuildFromEmpty) {
  // Pairs whose base lies below the source: concurrent work on both sides, the case that matters.
  int below_source = 0;
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<std::shared_ptr<ZorlDoc>> docs;
    for (zorl_common::PeerID peer = 1; peer <= 3; ++peer) {
      docs.push_back(ZorlDoc::new_doc());
      ASSERT_TRUE(docs.back()->set_peer_id(peer));
      docs.back()->start_auto_commit();
    }
    // Versions the writers passed through; their unions are versions too.
    std::vector<VersionVector> seen;
    for (int step = 0; step < 120; ++step) {
      ZorlDoc& writer = *docs[rng() % 3];
      random_edit(writer, rng);
      if (::testing::Test::HasFatalFailure()) return;
      if (rng() % 3 == 0) {
        ZorlDoc& from = *docs[rng() % 3];
        ZorlDoc& to = *docs[rng() % 3];
        auto blob = from.export_(ExportMode{ExportMode::Updates{to.oplog_vv()}});
        ASSERT_TRUE(blob);
        ASSERT_TRUE(to.import_(*blob));
      }
      seen.push_back(writer.oplog_vv());
    }
    // Everything in one document, whose history holds every version seen.
    ZorlDoc& all = *docs[0];
    for (std::size_t i = 1; i < docs.size(); ++i) {
      auto blob = docs[i]->export_(ExportMode{ExportMode::Updates{all.oplog_vv()}});
      ASSERT_TRUE(blob);
      ASSERT_TRUE(all.import_(*blob));
    }
    const ContainerIdx idx = all.get_text(text_id()).attached()->idx;
    auto oplog = all.oplog().lock();
    for (int pair = 0; pair < 40; ++pair) {
      const VersionVector& from = seen[rng() % seen.size()];
      VersionVector to = from;
      to.extend_to_include_vv(seen[rng() % seen.size()]);
      const VersionVector base = covering_replay_base(*oplog, from, to);
      ASSERT_TRUE(base <= from && base <= to);
      if (!(base == from)) ++below_source;
      // Every op past the base has seen all of it.
      for (const zorl_common::IdSpan& span : to.exceeding_spans(base)) {
        for (auto c = span.counter.start; c < span.counter.end; ++c) {
          const auto vv = oplog->dag().get_vv(ID{span.peer, c});
          ASSERT_TRUE(vv);
          for (const auto& [peer, end] : base) {
            ASSERT_GE(vv->get(peer).value_or(0), end) << "op " << span.peer << "@" << c;
          }
        }
      }
      auto [full, full_marks] = RichtextDiffCalculator::build_full_crdt_tracker(idx, *oplog, to);
      auto [part, part_marks] =
          RichtextDiffCalculator::build_crdt_tracker_from(idx, *oplog, base, to);
      EXPECT_EQ(delta_text(diff_of(idx, *oplog, part, part_marks, from, to)),
                delta_text(diff_of(idx, *oplog, full, full_marks, from, to)));
    }
  }
  EXPECT_GT(below_source, 100);
}

}  // namespace
}  // namespace zorl_internal::diff_calc
