#include "zorl-internal/encoding/value_register.hpp"

#include <cstdint>

#include "zorl-common/internal_string.hpp"

namespace zorl_internal::encoding::value_register {

// The registers every encoder uses: peer ids and keys.
template class ValueRegister<std::uint64_t>;
template class ValueRegister<zorl_common::InternalString>;

}  // namespace zorl_internal::encoding::value_register
