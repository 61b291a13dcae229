// Feeds arbitrary bytes, as the stored state of a text container, to dead text style redaction.
// Every input must give an answer or an error; a rewritten blob must be redacted already, so a
// second pass changes nothing.
#include <cstddef>
#include <cstdint>
#include <span>

#include "zorl-common/die.hpp"
#include "zorl-internal/encoding/shallow_snapshot.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace shallow = zorl_internal::encoding::shallow_snapshot;
  const auto key =
      zorl_common::ContainerID::new_root("t", zorl_common::ContainerType::Text).to_bytes();
  const auto store = zorl_internal::utils::KvWrapper::new_mem();
  store.insert(key, zorl_common::Bytes::copy_from(std::span(data, size)));
  auto first = shallow::redact_dead_text_styles(store, nullptr);
  if (!first || !*first) return 0;
  auto second = shallow::redact_dead_text_styles(store, nullptr);
  if (!second) zorl_common::die("a redacted blob no longer reads");
  if (*second) zorl_common::die("a second redaction changed the blob");
  return 0;
}
