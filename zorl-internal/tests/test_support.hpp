#pragma once

// Helpers most engine tests share: checking a result that must have succeeded, and a new
// document ready for local edits.

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-common/error.hpp"
#include "zorl-common/id.hpp"
#include "zorl-common/value.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/handler/text.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::tests {

// The value; a failure is reported with its message, then thrown, so the test stops there
// instead of reading a value that is not there.
template <typename T>
T ok(std::expected<T, zorl_common::ZorlError> result) {
  EXPECT_TRUE(result.has_value()) << result.error().message();
  return std::move(result).value();
}
inline void ok(std::expected<void, zorl_common::ZorlError> result) {
  EXPECT_TRUE(result.has_value()) << result.error().message();
}

// A new document with auto-commit on, under a peer id of its own choosing.
inline std::shared_ptr<zorl::ZorlDoc> new_doc() {
  auto doc = zorl::ZorlDoc::new_doc();
  doc->start_auto_commit();
  return doc;
}

// A new document with auto-commit on whose edits are written by `peer`.
inline std::shared_ptr<zorl::ZorlDoc> new_doc(zorl_common::PeerID peer) {
  auto doc = zorl::ZorlDoc::new_doc();
  EXPECT_TRUE(doc->set_peer_id(peer).has_value());
  doc->start_auto_commit();
  return doc;
}

// The largest 64-bit value: the peer of detached containers, and a length past any end.
inline constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

inline zorl_common::ZorlValue list_of(std::vector<zorl_common::ZorlValue> items) {
  return zorl_common::ZorlValue(zorl_common::ZorlList(std::move(items)));
}

inline const zorl_common::ContainerID kText =
    zorl_common::ContainerID::new_root("t", zorl_common::ContainerType::Text);
inline const zorl_common::ContainerID kList =
    zorl_common::ContainerID::new_root("l", zorl_common::ContainerType::List);

// The handler of the root text `kText`.
inline handler::TextHandler text(zorl::ZorlDoc& doc) {
  return *doc.get_text(kText).get_if<handler::TextHandler>();
}

// Types `what` into the root text at `pos`, counted in Unicode characters.
inline void type(zorl::ZorlDoc& doc, std::size_t pos, std::string_view what) {
  auto typed = text(doc).insert(pos, what, handler::TextPositionKind::UnicodeChars);
  ASSERT_TRUE(typed.has_value()) << typed.error().message();
}

// A subscriber to all of `doc` that ignores what it hears. A transaction keeps its event hints
// only while someone listens.
inline zorl::Subscription listen_idly(zorl::ZorlDoc& doc) {
  return doc.subscribe_root(std::make_shared<const std::function<void(const event::DiffEvent&)>>(
      [](const event::DiffEvent&) {}));
}

// A document with auto-commit on, for tests that look into its open transaction. Fixtures
// derive from it and add handles on the containers they edit.
struct EditingDoc {
  std::shared_ptr<zorl::ZorlDoc> doc = new_doc();

  // The counter the next op of the open transaction gets.
  zorl_common::Counter next_counter() const { return (*doc->txn().lock())->next_counter(); }
};

}  // namespace zorl_internal::tests
