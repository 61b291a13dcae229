#include "zorl-internal/oplog/change_store/lamport_search.hpp"

#include <absl/container/btree_map.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "zorl-common/diagnostics.hpp"

namespace zorl_internal::oplog::change_store::lamport_search {
namespace {

struct FakeBlock {
  BlockRanges ranges;
};
using Map = absl::btree_map<ID, std::shared_ptr<const FakeBlock>>;

BlockRanges ranges_of(const FakeBlock& b) { return b.ranges; }

void add(Map& map, PeerID peer, Counter start, Counter end, Lamport lamport_start,
         Lamport lamport_end) {
  map[ID{peer, start}] =
      std::make_shared<const FakeBlock>(FakeBlock{{start, end, lamport_start, lamport_end}});
}

// Collects the warnings emitted while it lives.
class WarningLog {
 public:
  WarningLog() {
    previous_ =
        zorl_common::diagnostics::set_sink([this](const zorl_common::diagnostics::Event& e) {
          if (e.level == zorl_common::diagnostics::Level::Warn) messages.emplace_back(e.message);
        });
  }
  ~WarningLog() { zorl_common::diagnostics::set_sink(std::move(previous_)); }
  std::vector<std::string> messages;

 private:
  zorl_common::diagnostics::Sink previous_;
};

// The search as the store completes it without an external store: the map's answer, else the
// fallback's candidate below `hi`. Gives the found block's counter start, or -1.
Counter lookup(const Map& map, PeerID peer, Lamport target, bool* fell_back = nullptr) {
  auto outcome = search_block_map(map, peer, target, ranges_of);
  if (fell_back != nullptr) *fell_back = !outcome.found.has_value();
  auto it = outcome.found;
  if (!it) it = last_block_at_or_below(map, peer, outcome.hi, target, ranges_of);
  return it ? (*it)->first.counter : -1;
}

// The last block of `peer` whose lamport start is at most `target`, by a linear scan.
Counter oracle(const Map& map, PeerID peer, Lamport target) {
  Counter answer = -1;
  for (auto it = map.lower_bound(ID{peer, 0}); it != map.end() && it->first.peer == peer; ++it) {
    if (it->second->ranges.lamport_start <= target) answer = it->first.counter;
  }
  return answer;
}

TEST(LamportSearch, WalksDownContiguousBlocksOfOnePeer) {
  Map map;
  add(map, 1, 0, 10, 0, 10);
  add(map, 2, 0, 10, 0, 10);
  add(map, 2, 10, 20, 15, 25);  // a lamport gap inside the peer: 10..15 belongs to others
  add(map, 2, 20, 30, 25, 35);
  add(map, 3, 0, 5, 100, 105);
  WarningLog log;
  struct Case {
    Lamport target;
    Counter block;
  };
  for (const Case& c : {Case{0, 0}, Case{9, 0}, Case{12, 0}, Case{15, 10}, Case{24, 10},
                        Case{25, 20}, Case{1000, 20}}) {
    bool fell_back = true;
    EXPECT_EQ(lookup(map, 2, c.target, &fell_back), c.block) << "target " << c.target;
    EXPECT_FALSE(fell_back) << "target " << c.target;
  }
  EXPECT_TRUE(log.messages.empty());
  // Below the peer's first lamport, and peers without blocks, find nothing.
  EXPECT_EQ(lookup(map, 3, 99), -1);
  EXPECT_EQ(lookup(map, 4, 1000), -1);
  EXPECT_EQ(lookup(Map{}, 4, 1000), -1);
}

TEST(LamportSearch, CounterHoleWarnsAndFallsBack) {
  Map map;
  add(map, 2, 0, 10, 0, 10);
  add(map, 2, 20, 30, 50, 60);  // counters 10..20 are not in the map
  WarningLog log;
  bool fell_back = false;
  EXPECT_EQ(lookup(map, 2, 30, &fell_back), 0);
  EXPECT_TRUE(fell_back);
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0], kHoleWarning);
}

TEST(LamportSearch, LongGapBisectsToTheBlock) {
  // 2000 blocks of 100 counters; each lamport run follows a gap of 40,000 (others' edits).
  Map map;
  Lamport lamport = 0;
  for (Counter c = 0; c < 200000; c += 100) {
    lamport += 40000;
    add(map, 5, c, c + 100, lamport, lamport + 100);
    lamport += 100;
  }
  WarningLog log;
  bool fell_back = true;
  // Inside the 7th block's lamports: bisection finds it without the fallback.
  const Lamport inside = 7 * 40000 + 6 * 100 + 30;
  EXPECT_EQ(lookup(map, 5, inside, &fell_back), 600);
  EXPECT_FALSE(fell_back);
  EXPECT_TRUE(log.messages.empty());
  // In the gap after the 7th block: that block holds the last change below.
  EXPECT_EQ(lookup(map, 5, inside + 20000), 600);
  EXPECT_EQ(lookup(map, 5, 39999), -1);
  EXPECT_EQ(lookup(map, 5, 1u << 31), 199900);
}

TEST(LamportSearch, BisectionThatCannotNarrowWarnsAndFallsBack) {
  // The target lies in the gap after the first block's lamports: every halving finds that block
  // again, below the target's lamport but not holding it, so the range never narrows.
  Map map;
  add(map, 2, 0, 100, 0, 100);
  add(map, 2, 100, 200, 1000000, 1000100);
  WarningLog log;
  bool fell_back = false;
  EXPECT_EQ(lookup(map, 2, 500, &fell_back), 0);
  EXPECT_TRUE(fell_back);
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0],
            "get_change_by_lamport_lte binary search did not converge; falling back to kv scan");
}

// Random histories of three peers with long lamport gaps and, sometimes, blocks missing from
// the map; every lookup agrees with the linear scan.
TEST(LamportSearch, AgreesWithLinearScanOnRandomHistories) {
  for (std::uint32_t seed = 1; seed <= 16; ++seed) {
    std::mt19937 rng(seed);
    Map map;
    Lamport lamport = 0;
    Counter counters[3] = {0, 0, 0};
    const bool with_holes = seed % 4 == 0;
    std::vector<Lamport> probes;
    for (int i = 0; i < 300; ++i) {
      const PeerID peer = rng() % 3;
      const Counter len = 1 + static_cast<Counter>(rng() % (rng() % 8 == 0 ? 9000 : 300));
      switch (rng() % 4) {
        case 0:
          lamport += 1 + rng() % 100000;
          break;
        case 1:
          lamport += rng() % 40000;
          break;
        default:
          break;
      }
      const Lamport inner_gap = rng() % 3 == 0 ? rng() % 50000 : 0;
      const Lamport end = lamport + static_cast<Lamport>(len) + inner_gap;
      if (!(with_holes && rng() % 5 == 0)) {
        add(map, peer, counters[peer], counters[peer] + len, lamport, end);
      }
      probes.push_back(lamport);
      probes.push_back(lamport - 1);
      probes.push_back(end);
      probes.push_back(end - 1);
      counters[peer] += len;
      lamport = end;
    }
    for (int i = 0; i < 200; ++i) probes.push_back(rng() % (lamport + 10));
    WarningLog log;
    for (PeerID peer = 0; peer < 3; ++peer) {
      for (Lamport target : probes) {
        ASSERT_EQ(lookup(map, peer, target), oracle(map, peer, target))
            << "seed " << seed << " peer " << peer << " target " << target;
      }
    }
  }
}

}  // namespace
}  // namespace zorl_internal::oplog::change_store::lamport_search
