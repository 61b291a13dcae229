/*
 * Ends the program through zorl_common::die in the three calls that would change a container of
 * unknown kind, so a caller gets neither a value nor an error back from them.
 */
#include "zorl-internal/state/unknown_state.hpp"

#include "zorl-common/die.hpp"

namespace zorl_internal::state::unknown_state {
namespace {
using zorl_common::kUnreachable;
}

std::expected<ApplyLocalOpReturn, ZorlError> UnknownState::apply_local_op(const op::RawOp&,
                                                                          const op::Op&) {
  zorl_common::die(kUnreachable);
}

std::expected<void, ZorlError> UnknownState::apply_diff(event::InternalDiff, const ApplyContext&) {
  zorl_common::die(kUnreachable);
}

event::Diff UnknownState::apply_diff_and_convert(event::InternalDiff, const ApplyContext&) {
  zorl_common::die(kUnreachable);
}

}  // namespace zorl_internal::state::unknown_state
