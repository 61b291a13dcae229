// Random histories of a marked text and a list edited by three peers. For pairs of versions a
// and b, the state at a with the diff a -> b applied must equal the state at b replayed from the
// empty version, both for a calculator made for one calculation (which takes the replay's mode,
// so linear replays go through the direct text mode) and for one kept across many checkouts.
// Every replayed state is also checked against the local edit that produced it.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "zorl-internal/diff_calc/list.hpp"
#include "zorl-internal/diff_calc/richtext.hpp"
#include "zorl-internal/tests/diff_calc_history.hpp"
#include "zorl-internal/tests/printers.hpp"

namespace zorl_internal::diff_calc {
namespace {

using container::idx::ContainerIdx;
using container::list::list_op::InnerListOp;
using container::richtext::text_chunk::AnchorType;
using container::richtext::text_chunk::RichtextStateChunk;
using testing::drive;
using testing::History;
using testing::Version;
using zorl_common::ContainerType;
using zorl_common::Counter;
using zorl_common::ID;
using zorl_common::PeerID;
using zorl_common::ZorlValue;

// One element of a sequence: what it shows and the op ID that made it.
struct Ent {
  // A single character for text, the formatted value for a list, or "<key" and ">key" for the two
  // anchors of a mark.
  std::string shown;
  ID id;
  bool deletable = true;  // text characters and list values; not mark anchors
  // Equality covers the ID and the flag as well as the shown text, so a diff that yields the right
  // characters under the wrong op IDs still fails the comparison.
  friend bool operator==(const Ent&, const Ent&) = default;
};
using Ents = std::vector<Ent>;

void PrintTo(const Ents& v, std::ostream* os) {
  for (const Ent& e : v) *os << e.shown << "@" << e.id.peer << ":" << e.id.counter << " ";
}

// Splits a chunk into one Ent per entity, because retain and delete lengths of a text delta count
// entities: a character is one whatever its byte length, and so is an anchor.
Ents inserted(const RichtextStateChunk& chunk) {
  Ents out;
  if (const auto* anchor = chunk.as_style()) {
    const auto& style = *anchor->style;
    const bool start = anchor->anchor_type == AnchorType::Start;
    // The end anchor takes the ID right after the start's: a mark whose start has counter 5 gives
    // "<bold" with 5 and ">bold" with 6. This matches edit(), which commits the two ops back to
    // back.
    out.push_back({std::string(start ? "<" : ">") + std::string(style.key.as_str()),
                   ID{style.peer, start ? style.cnt : style.cnt + 1}, false});
    return out;
  }
  const auto& text = *chunk.as_text();
  const std::string_view s = text.as_str();
  // Counts characters while i counts bytes. "éa" is three bytes long but yields counters +0 and
  // +1.
  Counter k = 0;
  for (std::size_t i = 0; i < s.size(); ++k) {
    std::size_t n = 1;
    while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
    out.push_back({std::string(s.substr(i, n)), ID{text.id().peer, text.id().counter + k}, true});
    i += n;
  }
  return out;
}

// An inserted list item holds either a range of values stored in the arena or a single value
// inline. Both become one Ent per value, with counters rising from the item's ID.
Ents inserted(const op::SliceWithId& item, const arena::SharedArena& arena) {
  std::vector<ZorlValue> values;
  if (const auto* range = std::get_if<op::SliceRange>(&item.values)) {
    values = arena.get_values(*range);
  } else {
    values.push_back(std::get<ZorlValue>(item.values));
  }
  Ents out;
  for (std::size_t k = 0; k < values.size(); ++k) {
    out.push_back({fmt::format("{}", values[k]),
                   ID{item.id.peer, item.id.counter + static_cast<Counter>(k)}, true});
  }
  return out;
}

Ents apply_diff(const Ents& before, const event::InternalDiff& diff,
                const arena::SharedArena& arena) {
  Ents out;
  std::size_t at = 0;
  const auto keep = [&](std::size_t n) {
    // at() throws when a retain runs past the end, while a delete only moves the cursor and is
    // caught by the check after the walk.
    for (std::size_t i = 0; i < n; ++i) out.push_back(before.at(at++));
  };
  const auto add = [&](Ents more) { out.insert(out.end(), more.begin(), more.end()); };
  if (const auto* text = std::get_if<event::RichtextRawDelta>(&diff.v)) {
    text->for_each([&](const auto& item) {
      if (item.is_retain()) return keep(item.as_retain().len);
      add(inserted(item.as_replace().value));
      // A replace can insert and delete in one item. The new entities go in at the cursor, then
      // the old ones are skipped; with "abc", retaining 1 and replacing 1 by "x" gives "axc".
      at += item.as_replace().delete_len;
    });
  } else {
    for (const auto& item : std::get<event::ListRawDelta>(diff.v).vec) {
      if (item.is_retain()) {
        keep(item.as_retain().retain);
      } else if (item.is_delete()) {
        at += item.as_delete().delete_len;
      } else {
        add(inserted(item.as_insert().insert, arena));
      }
    }
  }
  // Reaching exactly the end is fine. A delta may also stop early, and then the rest of the old
  // state is kept by the loop below.
  if (at > before.size()) ADD_FAILURE() << "the diff reaches past the end";
  while (at < before.size()) out.push_back(before[at++]);
  return out;
}

class DiffCalcProperty {
 public:
  explicit DiffCalcProperty(std::uint32_t seed) : rng_(seed) {}

  // The container's state at `v`, replayed from the empty version by a fresh tracker.
  Ents state(ContainerIdx idx, const Version& v) {
    const Version empty = h_.at(VersionVector{});
    if (idx == text_) {
      RichtextDiffCalculator calc;
      return apply_diff({}, drive(calc, h_, idx, empty, v).first, h_.arena);
    }
    ListDiffCalculator calc;
    return apply_diff({}, drive(calc, h_, idx, empty, v).first, h_.arena);
  }

  // Each step either merges another peer's version into a random peer's or makes one edit on top
  // of what that peer has seen. Peers that have not merged keep editing concurrently, which is
  // where the branches in the history come from.
  void build(int steps) {
    for (int step = 0; step < steps && !::testing::Test::HasFailure(); ++step) {
      const PeerID peer = 1 + pick(3);
      VersionVector& mine = peers_[peer - 1];
      if (pick(4) == 0) {
        // The peer may pick itself, which changes nothing.
        mine.extend_to_include_vv(peers_[pick(3)]);
      } else {
        edit(peer, mine, pick(2) == 0 ? text_ : list_);
      }
      // Recorded on every step, even one without a new op, so check() has versions to pick from
      // once build() has run at least one step.
      versions_.push_back(h_.at(mine));
    }
  }

  // Diffs between random pairs, each by a fresh calculator and by calculators kept throughout.
  void check(int pairs) {
    // The kept calculators follow one chain, empty -> b1 -> b2 and so on, with each diff applied
    // to the previous result. The one-off calculators go from a to b instead.
    RichtextDiffCalculator kept_text;
    ListDiffCalculator kept_list;
    Version current = h_.at(VersionVector{});
    Ents text_now;
    Ents list_now;
    for (int i = 0; i < pairs && !::testing::Test::HasFailure(); ++i) {
      // These references stay valid because nothing is added to versions_ while the checks run.
      const Version& a = versions_[pick(versions_.size())];
      const Version& b = versions_[pick(versions_.size())];
      SCOPED_TRACE(fmt::format("from {:?} to {:?}", a.vv, b.vv));
      const Ents text_a = state(text_, a);
      const Ents text_b = state(text_, b);
      const Ents list_a = state(list_, a);
      const Ents list_b = state(list_, b);
      {
        RichtextDiffCalculator once;
        EXPECT_EQ(apply_diff(text_a, drive(once, h_, text_, a, b, {}, false).first, h_.arena),
                  text_b);
        ListDiffCalculator once_list;
        EXPECT_EQ(apply_diff(list_a, drive(once_list, h_, list_, a, b, {}, false).first, h_.arena),
                  list_b);
      }
      text_now = apply_diff(text_now, drive(kept_text, h_, text_, current, b).first, h_.arena);
      list_now = apply_diff(list_now, drive(kept_list, h_, list_, current, b).first, h_.arena);
      EXPECT_EQ(text_now, text_b);
      EXPECT_EQ(list_now, list_b);
      current = b;
    }
  }

 private:
  // n must be at least 1, since n - 1 would wrap around for 0.
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

  // One local change of `peer` at its version `mine`, checked against the replayed result.
  void edit(PeerID peer, VersionVector& mine, ContainerIdx idx) {
    const Version at = h_.at(mine);
    const Ents before = state(idx, at);
    // The next free counter of this peer, and so the ID of the first op made here. The expected
    // entities are numbered from it before anything is committed.
    const Counter first = h_.oplog.dag().vv().get(peer).value_or(0);
    Ents expected = before;
    std::vector<InnerListOp> ops;
    // An empty sequence allows only insertion, a list insertion or deletion, and a text also
    // marks.
    const std::size_t kind = pick(before.empty() ? 1 : (idx == text_ ? 3 : 2));
    if (kind == 0) {
      // One past the last entity is allowed, which appends. Positions count anchors too.
      const auto pos = static_cast<std::uint32_t>(pick(before.size() + 1));
      const std::size_t n = 1 + pick(3);
      Ents made;
      if (idx == text_) {
        // Characters of one, two and four UTF-8 bytes, so that mixing up byte and character counts
        // shows.
        static const char* const kChars[] = {"a", "b", "é", "z", "😀"};
        std::string s;
        for (std::size_t k = 0; k < n; ++k) {
          const std::string c = kChars[pick(5)];
          s += c;
          made.push_back({c, ID{peer, first + static_cast<Counter>(k)}, true});
        }
        ops.push_back(h_.text(pos, s));
      } else {
        std::vector<ZorlValue> values;
        for (std::size_t k = 0; k < n; ++k) {
          // Values are never reused within a history, so a misplaced one cannot look right by
          // chance.
          values.emplace_back(static_cast<std::int64_t>(next_value_));
          made.push_back(
              {fmt::format("{}", values.back()), ID{peer, first + static_cast<Counter>(k)}, true});
          ++next_value_;
        }
        ops.push_back(h_.values(pos, std::move(values)));
      }
      expected.insert(expected.begin() + pos, made.begin(), made.end());
    } else if (kind == 1) {
      // A run of consecutive IDs, forwards or backwards.
      std::size_t from = pick(before.size());
      if (!before[from].deletable) return;
      // A deletion op names only one start ID, so the run must have consecutive counters of one
      // peer. It stops after four entities, at an anchor or at a gap in the IDs.
      std::size_t to = from + 1;
      while (to < before.size() && to - from < 4 && before[to].deletable &&
             before[to].id.peer == before[from].id.peer &&
             before[to].id.counter == before[to - 1].id.counter + 1) {
        ++to;
      }
      const auto len = static_cast<std::int64_t>(to - from);
      // For entities 2 to 4 the forward form is del(2, 3, id) and the backward one del(4, -3, id).
      // Both carry the ID of the leftmost entity and remove the same three.
      ops.push_back(pick(2) == 0
                        ? History::del(static_cast<std::int64_t>(from), len, before[from].id)
                        : History::del(static_cast<std::int64_t>(to) - 1, -len, before[from].id));
      expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(from),
                     expected.begin() + static_cast<std::ptrdiff_t>(to));
    } else {
      const std::size_t s = pick(before.size());
      // Lies between s + 1 and the size, so a mark covers at least one entity.
      const std::size_t e = s + 1 + pick(before.size() - s);
      const std::string key = pick(2) == 0 ? "bold" : "link";
      ops.push_back(History::mark_start(static_cast<std::uint32_t>(s),
                                        static_cast<std::uint32_t>(e), key, true));
      ops.push_back(History::mark_end());
      // The end anchor goes in first, because inserting at s would shift e by one. With "abcd", s
      // = 1 and e = 3 this gives a, <bold, b, c, >bold, d.
      expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(e),
                      Ent{">" + key, ID{peer, first + 1}, false});
      expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(s),
                      Ent{"<" + key, ID{peer, first}, false});
    }
    h_.commit(peer, at.frontiers, idx, std::move(ops));
    // Without this the peer's next edit would start from a version lacking its own last change.
    mine.set(peer, h_.oplog.dag().vv().get(peer).value_or(0));
    EXPECT_EQ(state(idx, h_.at(mine)), expected);
  }

  std::mt19937 rng_;
  // Must be declared before text_ and list_, whose initialisers call it.
  History h_;
  ContainerIdx text_ = h_.root("text", ContainerType::Text);
  ContainerIdx list_ = h_.root("list", ContainerType::List);
  // Indexed by peer - 1: what each peer has seen so far.
  std::vector<VersionVector> peers_{3};
  std::vector<Version> versions_;
  std::int64_t next_value_ = 0;
};

TEST(DiffCalcPropertyTest, DiffsBetweenRandomVersionsMatchReplay) {
  // Fixed seeds, so a failure can be run again; the trace names the seed, and later seeds are
  // skipped after a failure.
  for (std::uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    DiffCalcProperty property(seed);
    property.build(60);
    property.check(25);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace zorl_internal::diff_calc
