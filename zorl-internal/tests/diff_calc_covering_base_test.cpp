// The text and list diffs rebuilt from the covering base (the point from which every op to
// replay has seen everything before it) against those rebuilt from the empty document, over
// random histories of three writers who edit concurrently and sync now and then.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-internal/diff_calc/list.hpp"
#include "zorl-internal/diff_calc/richtext.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/oplog/zorl_dag.hpp"
#include "zorl-internal/version/shrink_frontiers.hpp"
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

// The greatest version inside both `from` and `to` (which holds `from`) that every op of `to`
// past it has seen, apart from its own peer's ops: lowered from every such op's full version.
VersionVector greatest_covering_base(const oplog::AppDag& dag, const VersionVector& from,
                                     const VersionVector& to) {
  VersionVector base;
  for (const auto& [peer, end] : from) {
    const auto shared = std::min(end, to.get(peer).value_or(0));
    if (shared > 0) base.set(peer, shared);
  }
  for (bool lowered = true; lowered;) {
    lowered = false;
    for (const zorl_common::IdSpan& span : to.exceeding_spans(base)) {
      for (auto c = span.counter.start; c < span.counter.end; ++c) {
        const auto vv = dag.get_vv(ID{span.peer, c});
        if (!vv) ADD_FAILURE() << "op " << span.peer << "@" << c << " has no version";
        if (!vv) return base;
        const VersionVector before = base;
        for (const auto& [peer, end] : before) {
          const auto has = vv->get(peer).value_or(0);
          if (peer == span.peer || has >= end) continue;
          lowered = true;
          if (has > 0) {
            base.set(peer, has);
          } else {
            base.remove(peer);
          }
        }
      }
    }
  }
  return base;
}

// Checks that the versions a replay from `base` (a covering base of `to`) gives the nodes past
// it are their full versions.
void expect_covered_versions(const oplog::AppDag& dag, const VersionVector& base,
                             const VersionVector& to) {
  oplog::zorl_dag::CoveredVersions covered(dag, base);
  for (const zorl_common::IdSpan& span : to.exceeding_spans(base)) {
    for (auto c = span.counter.start; c < span.counter.end;) {
      const oplog::AppDagNode node = dag.get(ID{span.peer, c});
      ASSERT_TRUE(node);
      VersionVector full;
      for (const auto& [peer, end] : dag.ensure_vv_for(node)) {
        if (end > 0) full.set(peer, end);
      }
      EXPECT_EQ(covered.of(node), full) << "node " << span.peer << "@" << node->cnt;
      c = static_cast<zorl_common::Counter>(node->ctr_end());
    }
  }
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
      EXPECT_EQ(base, greatest_covering_base(oplog->dag(), from, to));
      expect_covered_versions(oplog->dag(), base, to);
      if (!(base == from)) ++below_source;
      // The frontiers of a version, read from the node vectors that the walks above filled or
      // found by walking back, are its heads that no other head has seen.
      version::Frontiers candidates;
      for (const auto& [peer, end] : to) {
        if (end > 0) candidates.push(ID{peer, end - 1});
      }
      EXPECT_EQ(oplog->dag().vv_to_frontiers(to),
                *version::frontiers::shrink_frontiers(candidates, oplog->dag()));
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

// Ninety writers type at once from one shared start, so that a version can have more heads
// than the base's head walk tracks (64) or fewer; the document is opened from a snapshot, so no
// op's version is known before the base is asked for.
TEST(CoveringBaseProperty, ManyConcurrentWritersGiveTheGreatestBase) {
  constexpr int kWriters = 90;
  std::mt19937 rng(5);
  auto start = ZorlDoc::new_doc();
  ASSERT_TRUE(start->set_peer_id(1000));
  start->start_auto_commit();
  for (int i = 0; i < 3; ++i) random_edit(*start, rng);
  const auto shared = start->export_(ExportMode{ExportMode::Snapshot{}});
  ASSERT_TRUE(shared);
  auto all = ZorlDoc::new_doc();
  ASSERT_TRUE(all->import_(*shared));
  std::vector<VersionVector> writer_vv;
  std::shared_ptr<ZorlDoc> previous;
  for (zorl_common::PeerID peer = 1; peer <= kWriters; ++peer) {
    auto doc = ZorlDoc::new_doc();
    ASSERT_TRUE(doc->import_(*shared));
    ASSERT_TRUE(doc->set_peer_id(peer));
    doc->start_auto_commit();
    for (std::uint32_t i = 0, n = 1 + rng() % 2; i < n; ++i) random_edit(*doc, rng);
    // Now and then a writer has seen the one before it.
    if (previous && rng() % 8 == 0) {
      auto blob = previous->export_(ExportMode{ExportMode::Updates{doc->oplog_vv()}});
      ASSERT_TRUE(blob);
      ASSERT_TRUE(doc->import_(*blob));
      random_edit(*doc, rng);
    }
    previous = doc;
    writer_vv.push_back(doc->oplog_vv());
    auto blob = doc->export_(ExportMode{ExportMode::Updates{all->oplog_vv()}});
    ASSERT_TRUE(blob);
    ASSERT_TRUE(all->import_(*blob));
  }
  const auto snapshot = all->export_(ExportMode{ExportMode::Snapshot{}});
  ASSERT_TRUE(snapshot);
  const auto union_of_some = [&](std::size_t count) {
    VersionVector vv;
    for (std::size_t i = 0; i < count; ++i) vv.extend_to_include_vv(writer_vv[rng() % kWriters]);
    return vv;
  };
  int many_heads = 0;
  for (int pair = 0; pair < 12; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    auto doc = ZorlDoc::new_doc();
    ASSERT_TRUE(doc->import_(*snapshot));
    const VersionVector from = union_of_some(pair % 2 == 0 ? 200 : 1 + rng() % 20);
    VersionVector to = from;
    to.extend_to_include_vv(union_of_some(1 + rng() % 4));
    auto oplog = doc->oplog().lock();
    if (oplog->dag().vv_to_frontiers(from).size() > 64) ++many_heads;
    const VersionVector base = covering_replay_base(*oplog, from, to);
    EXPECT_EQ(base, greatest_covering_base(oplog->dag(), from, to));
    expect_covered_versions(oplog->dag(), base, to);
  }
  EXPECT_GT(many_heads, 2);
}

const ContainerID& list_id() {
  static const ContainerID id = ContainerID::new_root("l", ContainerType::List);
  return id;
}

// One random list edit: one to three values inserted, or up to three deleted.
void random_list_edit(ZorlDoc& doc, std::mt19937& rng) {
  const auto list = *doc.get_list(list_id()).get_if<handler::ListHandler>();
  const std::size_t len = list.len().value_or(0);
  if (len > 0 && rng() % 3 == 0) {
    const std::size_t pos = rng() % len;
    ASSERT_TRUE(list.delete_(pos, std::min<std::size_t>(1 + rng() % 3, len - pos)));
  } else {
    const std::size_t pos = rng() % (len + 1);
    for (std::uint32_t i = 0, n = 1 + rng() % 3; i < n; ++i) {
      ASSERT_TRUE(list.insert(pos + i, zorl_common::ZorlValue(std::int64_t(rng() % 100))));
    }
  }
  doc.commit_then_renew();
}

// A list diff as runs of retained and deleted positions and the ids of inserted elements, so
// that two deltas compare whatever their item boundaries.
std::vector<std::string> list_delta_runs(const event::ListRawDelta& delta) {
  std::vector<std::string> out;
  char last = 0;
  std::uint64_t run = 0;
  const auto flush = [&] {
    if (run > 0) out.push_back(std::string(1, last) + std::to_string(run));
    run = 0;
  };
  for (const auto& item : delta.vec) {
    if (item.is_retain() || item.is_delete()) {
      const char kind = item.is_retain() ? 'r' : 'd';
      if (kind != last) flush();
      last = kind;
      run += item.is_retain() ? item.as_retain().retain : item.as_delete().delete_len;
      continue;
    }
    flush();
    last = 'i';
    const auto& inserted = item.as_insert().insert;
    for (std::size_t i = 0; i < inserted.rle_len(); ++i) {
      const auto id = inserted.id.inc(static_cast<zorl_common::Counter>(i));
      out.push_back("i" + std::to_string(id.peer) + "@" + std::to_string(id.counter));
    }
  }
  flush();
  return out;
}

TEST(CoveringBaseProperty, ListRebuildFromTheBaseGivesTheDiffOfARebuildFromEmpty) {
  int below_source = 0;
  for (std::uint32_t seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<std::shared_ptr<ZorlDoc>> docs;
    for (zorl_common::PeerID peer = 1; peer <= 3; ++peer) {
      docs.push_back(ZorlDoc::new_doc());
      ASSERT_TRUE(docs.back()->set_peer_id(peer));
      docs.back()->start_auto_commit();
    }
    std::vector<VersionVector> seen;
    for (int step = 0; step < 100; ++step) {
      ZorlDoc& writer = *docs[rng() % 3];
      random_list_edit(writer, rng);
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
    ZorlDoc& all = *docs[0];
    for (std::size_t i = 1; i < docs.size(); ++i) {
      auto blob = docs[i]->export_(ExportMode{ExportMode::Updates{all.oplog_vv()}});
      ASSERT_TRUE(blob);
      ASSERT_TRUE(all.import_(*blob));
    }
    const ContainerIdx idx = all.get_list(list_id()).attached()->idx;
    auto oplog = all.oplog().lock();
    const OnNewContainer ignore = [](const ContainerID&) {};
    for (int pair = 0; pair < 30; ++pair) {
      const VersionVector& from = seen[rng() % seen.size()];
      VersionVector to = from;
      to.extend_to_include_vv(seen[rng() % seen.size()]);
      const VersionVector base = covering_replay_base(*oplog, from, to);
      if (!(base == from)) ++below_source;
      auto full = ListDiffCalculator::build_full_tracker(idx, *oplog, to);
      auto part = ListDiffCalculator::build_tracker_from(idx, *oplog, base, to);
      event::ListRawDelta full_delta;
      event::ListRawDelta part_delta;
      ListDiffCalculator::push_tracker_diff(idx, *oplog, full.diff(from, to), ignore, full_delta);
      ListDiffCalculator::push_tracker_diff(idx, *oplog, part.diff(from, to), ignore, part_delta);
      EXPECT_EQ(list_delta_runs(part_delta), list_delta_runs(full_delta));
    }
  }
  EXPECT_GT(below_source, 60);
}

}  // namespace
}  // namespace zorl_internal::diff_calc
