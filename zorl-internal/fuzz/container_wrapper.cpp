// Feeds arbitrary bytes to the container state blob readers: the header, the value part reads,
// the state decoding and the shared state-part decoders. Every input must give a value or an
// error; a failed decode must leave the wrapper lazy and its blob unchanged.
#include "zorl-internal/state/container_wrapper.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

#include "zorl-common/die.hpp"

namespace {

using zorl_common::ContainerType;
using zorl_internal::state::container_wrapper::ByteView;
using zorl_internal::state::container_wrapper::ContainerWrapper;

// The lazy reads come first because decode_state, when it succeeds, ends the lazy form they are
// meant to exercise. Input whose header is refused stops here.
void read_blob(std::span<const std::uint8_t> bytes) {
  auto wrapper = ContainerWrapper::try_new_from_bytes(zorl_common::Bytes::copy_from(bytes));
  if (!wrapper) return;
  const ContainerType kind = wrapper->kind();
  // The index takes its type from the blob's own header, so the two agree; slot 1 is arbitrary.
  const auto idx = zorl_internal::container::idx::ContainerIdx::from_type_and_slot(kind, 1);
  (void)wrapper->is_state_empty();
  (void)wrapper->try_get_value_ephemeral(idx, 7);
  // The last branch takes every kind other than Map and Text, so the list reads also meet blobs
  // that are not lists.
  if (kind == ContainerType::Map) {
    (void)wrapper->map_get(idx, "k");
    (void)wrapper->map_len(idx);
  } else if (kind == ContainerType::Text) {
    (void)wrapper->text_utf8_len(idx);
    (void)wrapper->text_unicode_len(idx);
    (void)wrapper->text_utf16_len(idx);
  } else {
    (void)wrapper->list_get(idx, 7, 0);
    (void)wrapper->list_len(idx, 7);
  }
  if (auto value = wrapper->current_value_if_known()) {
    (void)ContainerWrapper::is_deleted_root_value_cleared(kind, *value);
  }
  if (wrapper->decode_state(idx, {}, 7)) {
    if (wrapper->is_lazy()) zorl_common::die("decoded wrapper stayed lazy");
    auto again = ContainerWrapper::try_new_from_bytes(wrapper->encode());
    if (!again) zorl_common::die("re-encoded blob has a bad header");
  } else {
    if (!wrapper->is_lazy()) zorl_common::die("failed decode changed the wrapper");
    auto stored = wrapper->encode();
    // Compares with the raw input, so a change made by the earlier lazy reads would also be
    // caught.
    if (!std::ranges::equal(stored.span(), bytes)) zorl_common::die("failed decode lost bytes");
  }
}

void read_state_parts(std::span<const std::uint8_t> bytes) {
  ByteView cursor = bytes;
  if (auto peers = zorl_internal::state::decode_peer_table(cursor, "fuzz")) {
    // Each peer accounts for 8 bytes: with 20 bytes in and 2 peers, at most 4 may remain, as 5 +
    // 16 exceeds 20.
    if (cursor.size() + peers->size() * 8 > bytes.size()) zorl_common::die("peer table overran");
  }
  cursor = bytes;
  while (!cursor.empty()) {
    const std::size_t before = cursor.size();
    auto value = zorl_internal::state::read_state_leb_u64(cursor);
    // A failed read must consume something too, or this loop would never end.
    if (cursor.size() >= before) zorl_common::die("integer reader did not advance");
    // One integer supplies both arguments, low half first: 0x00000002FFFFFFFF gives -1 and 2. The
    // size tested is the whole input's, not what remains.
    if (value && bytes.size() >= 8) {
      (void)zorl_internal::state::decode_lamport_from_delta(
          static_cast<std::int32_t>(*value), static_cast<std::int32_t>(*value >> 32), "fuzz");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  read_blob(bytes);
  read_state_parts(bytes);
  return 0;
}
