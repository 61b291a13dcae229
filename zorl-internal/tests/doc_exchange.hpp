#pragma once

// Whole documents for exchange tests: a document with auto-commit on and handles on its root
// containers, the measures a refused import must leave alone, and a random delivery of update
// blobs (shuffled, repeated, ahead of their dependencies).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "zorl-internal/encoding.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/tests/printers.hpp"
#include "zorl-internal/tests/test_support.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::tests {

using Blob = std::vector<std::uint8_t>;

inline const zorl_common::ContainerID kMap =
    zorl_common::ContainerID::new_root("m", zorl_common::ContainerType::Map);
inline const zorl_common::ContainerID kTree =
    zorl_common::ContainerID::new_root("t", zorl_common::ContainerType::Tree);
inline const zorl_common::ContainerID kMovableList =
    zorl_common::ContainerID::new_root("ml", zorl_common::ContainerType::MovableList);

// A document with auto-commit on, and handles on its root map "m", list "l", tree "t" and
// movable list "ml".
struct Doc {
  std::shared_ptr<zorl::ZorlDoc> doc;

  // Peer 0 leaves the document its own peer id.
  explicit Doc(zorl_common::PeerID peer = 0) : doc(peer != 0 ? new_doc(peer) : new_doc()) {}
  handler::MapHandler map() const { return *doc->try_get_map(kMap)->get_if<handler::MapHandler>(); }
  handler::ListHandler list() const { return *doc->get_list(kList).get_if<handler::ListHandler>(); }
  handler::TreeHandler tree() const {
    return *doc->try_get_tree(kTree)->get_if<handler::TreeHandler>();
  }
  handler::MovableListHandler movable_list() const {
    return *doc->get_movable_list(kMovableList).get_if<handler::MovableListHandler>();
  }
  void set(const std::string& key, zorl_common::ZorlValue value) {
    auto done = map().insert(key, value);
    ASSERT_TRUE(done) << done.error().message();
    doc->commit_then_renew();
  }
  Blob snapshot() const {
    auto blob = doc->export_(zorl::ExportMode{zorl::ExportMode::Snapshot{}});
    EXPECT_TRUE(blob) << blob.error().message();
    return *blob;
  }
  Blob updates(version::VersionVector from = {}) const {
    auto blob = doc->export_(zorl::ExportMode{zorl::ExportMode::Updates{std::move(from)}});
    EXPECT_TRUE(blob);
    return *blob;
  }
  std::expected<encoding::ImportStatus, zorl_common::ZorlError> import(const Blob& blob) const {
    return doc->import_(blob);
  }
  version::VersionVector vv() const { return doc->oplog().lock()->dag().vv(); }
  zorl_common::ZorlValue deep(const zorl_common::ContainerID& id) const {
    auto h = doc->get_handler(id);
    if (!h) return zorl_common::ZorlValue();
    auto v = h->get_deep_value();
    EXPECT_TRUE(v) << v.error().message();
    return v ? *v : zorl_common::ZorlValue();
  }
  // Changes filed while waiting for their dependencies.
  std::size_t pending() const {
    std::size_t n = 0;
    for (const auto& [peer, entries] : doc->oplog().lock()->pending_changes()) {
      for (const auto& [counter, waiting] : entries) n += waiting.size();
    }
    return n;
  }
  // Everything a refused import must leave as it was.
  auto fingerprint() const {
    // Reading the values registers the roots, so the arena is measured after.
    zorl_common::ZorlValue map_value = deep(kMap);
    zorl_common::ZorlValue list_value = deep(kList);
    const arena::ArenaCheckpoint sizes = doc->arena().checkpoint_for_rollback();
    return std::tuple(fmt::format("{:?}", vv()), fmt::format("{:?}", doc->oplog_frontiers()),
                      fmt::format("{:?}", doc->state_frontiers()), pending(), map_value, list_value,
                      sizes.containers_len, sizes.values_len, sizes.text_bytes_len);
  }
};

// The two documents show the same values of `roots` and have the same history.
inline void expect_same(const Doc& a, const Doc& b, const std::string& context,
                        const std::vector<zorl_common::ContainerID>& roots = {kMap, kList}) {
  for (const zorl_common::ContainerID& root : roots) {
    EXPECT_EQ(a.deep(root), b.deep(root)) << context;
  }
  EXPECT_EQ(a.doc->oplog_frontiers(), b.doc->oplog_frontiers()) << context;
  EXPECT_EQ(a.vv(), b.vv()) << context;
}

// Imports every blob of `pool` into `to` in a random order, a third of them twice, so that
// blobs arrive repeated and ahead of the changes they depend on. Every import must succeed.
inline void deliver_shuffled(const Doc& to, const std::vector<Blob>& pool, std::mt19937& rng) {
  std::vector<std::size_t> order(pool.size());
  for (std::size_t i = 0; i < pool.size(); ++i) order[i] = i;
  for (std::size_t i = 0; i < pool.size() / 3; ++i) order.push_back(rng() % pool.size());
  std::shuffle(order.begin(), order.end(), rng);
  for (std::size_t i : order) (void)ok(to.import(pool[i]));
}

}  // namespace zorl_internal::tests
