#pragma once

// Helpers most engine tests share: checking a result that must have succeeded, and a new
// document ready for local edits.

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <utility>

#include "zorl-common/error.hpp"
#include "zorl-common/id.hpp"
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

// A document with auto-commit on, for tests that look into its open transaction. Fixtures
// derive from it and add handles on the containers they edit.
struct EditingDoc {
  std::shared_ptr<zorl::ZorlDoc> doc = new_doc();

  // The counter the next op of the open transaction gets.
  zorl_common::Counter next_counter() const { return (*doc->txn().lock())->next_counter(); }
};

}  // namespace zorl_internal::tests
