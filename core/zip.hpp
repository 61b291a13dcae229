#pragma once

// ZIP archives held in memory. Reading opens an archive over borrowed bytes and hands out
// whole members; a member is inflated in bounded steps and its CRC-32 checked, and nothing is
// reserved from the sizes the archive declares, so a hostile archive costs no more memory
// than the limit a caller gives. Writing builds a new archive in a growing buffer.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct zip;
struct zip_source;

namespace quenna::zip {

// The most bytes a member may inflate to unless the caller says otherwise: 256 MiB.
inline constexpr std::size_t kMaxMemberSize = std::size_t{256} << 20;

enum class ReadError : std::uint8_t {
  NotAnArchive,  // the bytes are not a ZIP archive
  Unreadable,    // a member could not be located, inflated or checked
  TooLarge,      // a member inflates past the limit
  Unwritable,    // the ZIP library failed to build an archive in memory
};

// The fixed sentence for `error`.
std::string_view message(ReadError error);
// The sentence for `error` in reading member `member`, naming it: "{member} could not be read",
// "{member} is too large".
std::string message(ReadError error, std::string_view member);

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
  // What reading a member gave, whether or not it succeeded.
  struct Attempt {
    bool found = false;  // the archive has a member named so
    // The bytes inflated before any failure: all of them when only the CRC-32 failed, none
    // when the member is TooLarge.
    std::vector<std::uint8_t> bytes;
    std::size_t inflated = 0;  // bytes inflated, those past the limit included
    std::optional<ReadError> error;
  };
  // As `member`, keeping what was inflated when the read fails, so that a damaged member can
  // be set aside rather than lost. A member also is TooLarge once it inflates past the size
  // the archive declares for it, when `within_declared` is set.
  Attempt attempt(std::string_view name, std::size_t limit = kMaxMemberSize,
                  bool within_declared = false);
  // The size the archive's directory declares for the member, inflated; none when there is no
  // such member or its size is not given. Declared, not checked.
  std::optional<std::uint64_t> declared_size(std::string_view name) const;
  // The names of the members, in the archive's order; a member whose name cannot be had is
  // left out.
  std::vector<std::string> names() const;

 private:
  explicit Archive(struct ::zip* archive) : archive_(archive) {}

  struct ::zip* archive_ = nullptr;  // owned; discarded, never written back
};

// An archive built in memory: members are added in order, each compressed with Deflate at
// the given level and carrying the given MS-DOS time and date (fixed values make the bytes
// reproducible); `finish` writes the central directory and gives the bytes. No step can
// fail for want of space or a file, so `add` and `finish` stop the program should the ZIP
// library fail; `try_add` and `try_finish` answer `Unwritable` instead, for callers that must
// never stop.
class Writer {
 public:
  Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();

  // Adds member `name` holding `content`.
  void add(std::string_view name, std::string content, std::uint32_t level, std::uint16_t dos_time,
           std::uint16_t dos_date);
  // The finished archive. The writer takes no members after this.
  std::vector<std::uint8_t> finish();

  // As `add`, stored without compression when `level` is none. After a failure the writer
  // takes nothing more and every later call fails too.
  std::expected<void, ReadError> try_add(std::string_view name, std::string content,
                                         std::optional<std::uint32_t> level, std::uint16_t dos_time,
                                         std::uint16_t dos_date);
  std::expected<std::vector<std::uint8_t>, ReadError> try_finish();

 private:
  ::zip_source* buffer_ = nullptr;    // the growing archive; kept past the close
  struct ::zip* archive_ = nullptr;   // owned until `finish` closes it
  std::deque<std::string> contents_;  // the members' bytes, read when the archive closes
  bool failed_ = false;               // a step failed; the archive is unusable
};

}  // namespace quenna::zip
