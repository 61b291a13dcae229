#pragma once

// The auto-commit edit rule shared by the handlers' edits that are not handed a transaction.

#include <expected>
#include <type_traits>
#include <utility>

#include "zorl-common/error.hpp"
#include "zorl-internal/handler/basic.hpp"
#include "zorl-internal/txn.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::handler {

// Runs `edit` in the document's open transaction, holding the transaction slot throughout, and
// starts auto-commit while the slot is empty; `AutoCommitNotStarted` when the document is
// detached without detached editing. The slot is released around the start, so no lock is held
// while a transaction opens.
template <typename F>
auto with_auto_commit(const BasicHandler& h, F&& edit)
    -> std::invoke_result_t<F, txn::Transaction&> {
  zorl::ZorlDoc& doc = *h.doc;
  for (;;) {
    {
      auto slot = doc.txn().lock();
      if (slot->has_value()) return std::forward<F>(edit)(**slot);
    }
    if (!doc.can_edit()) return std::unexpected(zorl_common::ZorlError::AutoCommitNotStarted{});
    doc.start_auto_commit();
  }
}

}  // namespace zorl_internal::handler
