#include "zorl-common/bytes.hpp"

#include <cstring>
#include <memory>

#include "zorl-common/die.hpp"

namespace zorl_common {

Bytes::Bytes(std::vector<std::uint8_t> bytes) {
  if (bytes.empty()) return;
  auto owner = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  data_ = owner->data();
  size_ = owner->size();
  owner_ = std::move(owner);
}

// A copy is one allocation, the count and the bytes together, where a vector behind a shared
// pointer would be two: keys and values are copied into stores at every write.
Bytes Bytes::copy_from(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return Bytes();
  std::shared_ptr<std::uint8_t[]> owner =
      std::make_shared_for_overwrite<std::uint8_t[]>(bytes.size());
  std::memcpy(owner.get(), bytes.data(), bytes.size());
  const std::uint8_t* data = owner.get();
  return Bytes(std::move(owner), data, bytes.size());
}

Bytes Bytes::copy_from(std::string_view text) {
  return copy_from(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Bytes Bytes::slice(std::size_t begin, std::size_t end) const {
  if (begin > end || end > size_) die("Bytes::slice out of range");
  if (begin == end) return Bytes();
  return Bytes(owner_, data_ + begin, end - begin);
}

}  // namespace zorl_common
