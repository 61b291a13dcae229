#pragma once

// Documents for the undo tests: auto-commit on, a fixed peer, and handles on a root text "t",
// a root map "m", a root movable list "ml" and a root tree "tree".

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zorl-internal/handler.hpp"
#include "zorl-internal/tests/test_support.hpp"
#include "zorl-internal/undo.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::undo::testing {

using handler::MapHandler;
using handler::MovableListHandler;
using handler::TextHandler;
using handler::TreeHandler;
using zorl_common::ContainerType;
using TextPos = container::richtext::text_chunk::TextPositionKind;
using Blob = std::vector<std::uint8_t>;

inline const ContainerID kText = ContainerID::new_root("t", ContainerType::Text);
inline const ContainerID kMap = ContainerID::new_root("m", ContainerType::Map);
inline const ContainerID kMovable = ContainerID::new_root("ml", ContainerType::MovableList);
inline const ContainerID kTree = ContainerID::new_root("tree", ContainerType::Tree);

using tests::ok;

struct Doc {
  std::shared_ptr<zorl::ZorlDoc> doc;

  explicit Doc(PeerID peer) : doc(tests::new_doc(peer)) {}

  TextHandler text() const { return *doc->get_text(kText).get_if<TextHandler>(); }
  MapHandler map() const { return *doc->try_get_map(kMap)->get_if<MapHandler>(); }
  MovableListHandler movable() const {
    return *doc->get_movable_list(kMovable).get_if<MovableListHandler>();
  }
  TreeHandler tree() const { return *doc->try_get_tree(kTree)->get_if<TreeHandler>(); }

  // Inserts into the text and commits.
  void type(std::size_t pos, std::string_view s) {
    ok(text().insert(pos, s, TextPos::UnicodeChars));
    doc->commit_then_renew();
  }
  void erase(std::size_t pos, std::size_t len) {
    ok(text().delete_(pos, len, TextPos::UnicodeChars));
    doc->commit_then_renew();
  }
  void set(std::string_view key, zorl_common::ZorlValue value) {
    ok(map().insert(key, value));
    doc->commit_then_renew();
  }
  std::string str() const { return ok(text().to_string()); }

  Blob updates() const {
    auto blob = doc->export_(zorl::ExportMode{zorl::ExportMode::Updates{}});
    EXPECT_TRUE(blob.has_value());
    return blob ? *blob : Blob{};
  }
  void import(const Blob& blob) const { ok(doc->import_(blob)); }
  // Brings everything `other` has into this document.
  void pull(const Doc& other) const { import(other.updates()); }
};

}  // namespace zorl_internal::undo::testing
