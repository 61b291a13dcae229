#pragma once

// ZIP archives held in memory. Reading opens an archive over borrowed bytes and hands out
// whole members; a member is inflated in bounded steps and its CRC-32 checked, and nothing is
// reserved from the sizes the archive declares, so a hostile archive costs no more memory
// than the limit a caller gives.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

struct zip;

namespace quenna::zip {

// The most bytes a member may inflate to unless the caller says otherwise: 256 MiB.
inline constexpr std::size_t kMaxMemberSize = std::size_t{256} << 20;

enum class ReadError : std::uint8_t {
  NotAnArchive,  // the bytes are not a ZIP archive
  Unreadable,    // a member could not be located, inflated or checked
  TooLarge,      // a member inflates past the limit
};

// The fixed sentence for `error`.
std::string_view message(ReadError error);

// An archive opened over bytes the caller keeps alive and unchanged for the archive's
// lifetime. Move-only.
class Archive {
 public:
  // Opens `bytes` as an archive; NotAnArchive when its directory cannot be read.
  static std::expected<Archive, ReadError> open(std::span<const std::uint8_t> bytes);

  Archive(Archive&& other) noexcept;
  Archive& operator=(Archive&& other) noexcept;
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  ~Archive();

  // The whole content of the member named exactly `name` (bytes compared, case kept), or
  // nothing when the archive has no such member. Unreadable on any other lookup error, an
  // inflate error or a CRC mismatch; TooLarge when it inflates past `limit` bytes.
  std::expected<std::optional<std::vector<std::uint8_t>>, ReadError> member(
      std::string_view name, std::size_t limit = kMaxMemberSize);

 private:
  explicit Archive(struct ::zip* archive) : archive_(archive) {}

  struct ::zip* archive_ = nullptr;  // owned; discarded, never written back
};

}  // namespace quenna::zip
