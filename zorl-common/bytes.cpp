#include "zorl-common/bytes.hpp"

#include "zorl-common/die.hpp"

namespace zorl_common {

Bytes::Bytes(std::vector<std::uint8_t> bytes) {
  if (bytes.empty()) return;
  auto owner = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  data_ = owner->data();
  size_ = owner->size();
  owner_ = std::move(owner);
}

Bytes Bytes::copy_from(std::span<const std::uint8_t> bytes) {
  return Bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

Bytes Bytes::copy_from(std::string_view text) {
  return Bytes(std::vector<std::uint8_t>(text.begin(), text.end()));
}

Bytes Bytes::slice(std::size_t begin, std::size_t end) const {
  if (begin > end || end > size_) die("Bytes::slice out of range");
  if (begin == end) return Bytes();
  return Bytes(owner_, data_ + begin, end - begin);
}

}  // namespace zorl_common
