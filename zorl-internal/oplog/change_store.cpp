/*
 * Reports undecodable or unparsable blocks as warnings and instantiates the store for the engine's
 * codec.
 */
#include "zorl-internal/oplog/change_store.hpp"

#include <fmt/format.h>

#include "zorl-common/diagnostics.hpp"

namespace zorl_internal::oplog::change_store::detail {

void warn_block(std::string_view message, std::string_view id_field, ID id,
                const ZorlError& error) {
  namespace diagnostics = zorl_common::diagnostics;
  // Returning here skips formatting the ID when diagnostics are off.
  if (!diagnostics::enabled()) return;
  const diagnostics::Field fields[] = {{id_field, fmt::format("{}", id)}, {"err", error.message()}};
  diagnostics::emit(diagnostics::Level::Warn, lamport_search::kDiagnosticsTarget, message, fields);
}

}  // namespace zorl_internal::oplog::change_store::detail

namespace zorl_internal::oplog::change_store {

// Matches the header's extern declaration, which stops implicit instantiation elsewhere; without
// it, callers would fail to link.
template class BasicChangeStore<ChangesBlockCodec>;

}  // namespace zorl_internal::oplog::change_store
