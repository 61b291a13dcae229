/*
 * Wraps libzip to read and write archives in memory, turning the library's failures into ReadError
 * values. Reading resolves a name to an index, then drains that entry in chunks of up to 64 KiB
 * under a byte limit. Writing queues sources that point into contents_; zip_close reads them and
 * fills buffer_, from which the finished bytes are copied out. A handle still open at destruction
 * is discarded, so nothing is written by accident.
 */
#include "core/zip.hpp"

#include <fmt/format.h>
#include <zip.h>

#include <array>
#include <string>
#include <utility>

#include "zorl-common/die.hpp"

namespace quenna::zip {

namespace {

constexpr std::string_view kWriteFailed = "writing into memory does not fail";

}  // namespace

std::string_view message(ReadError error) {
  switch (error) {
    case ReadError::NotAnArchive:
      return "not a ZIP archive";
    case ReadError::Unreadable:
      return "the member could not be read";
    case ReadError::TooLarge:
      return "the member is too large";
    case ReadError::Unwritable:
      return "the archive could not be written";
  }
  // Reached when error holds a value outside the enumeration, since each enumerator returns above.
  return "the member could not be read";
}

std::string message(ReadError error, std::string_view member) {
  switch (error) {
    case ReadError::Unreadable:
      return fmt::format("{} could not be read (its data is damaged)", member);
    case ReadError::TooLarge:
      // The shift turns bytes into MiB: 268435456 >> 20 prints as 256.
      return fmt::format("{} is too large (over {} MiB)", member, kMaxMemberSize >> 20);
    case ReadError::NotAnArchive:
    case ReadError::Unwritable:
      break;
  }
  return fmt::format("{}: {}", member, message(error));
}

std::expected<Archive, ReadError> Archive::open(std::span<const std::uint8_t> bytes) {
  // libzip opens no bytes at all as an empty archive; an empty file is none.
  if (bytes.empty()) return std::unexpected(ReadError::NotAnArchive);
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the bytes. It reads from them for as long as the archive is
  // open, so they must outlive it.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    return std::unexpected(ReadError::NotAnArchive);
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (archive == nullptr) {
    // A failed open leaves the source with us.
    zip_source_free(source);
    return std::unexpected(ReadError::NotAnArchive);
  }
  return Archive(archive);
}

// The source is left null, which its destructor tests, so the handle is discarded once.
Archive::Archive(Archive&& other) noexcept : archive_(std::exchange(other.archive_, nullptr)) {}

Archive& Archive::operator=(Archive&& other) noexcept {
  if (this != &other) {
    // The archive held so far is let go first; without the self-test a self-move would discard the
    // handle it is about to keep.
    if (archive_ != nullptr) zip_discard(archive_);
    archive_ = std::exchange(other.archive_, nullptr);
  }
  return *this;
}

Archive::~Archive() {
  if (archive_ != nullptr) zip_discard(archive_);
}

std::expected<std::optional<std::vector<std::uint8_t>>, ReadError> Archive::member(
    std::string_view name, std::size_t limit) {
  Attempt read = attempt(name, limit);
  if (read.error) return std::unexpected(*read.error);
  // A missing member is an empty optional, while a member of zero length is a vector with no
  // elements.
  if (!read.found) return std::optional<std::vector<std::uint8_t>>();
  return std::optional<std::vector<std::uint8_t>>(std::move(read.bytes));
}

Archive::Attempt Archive::attempt(std::string_view name, std::size_t limit, bool within_declared) {
  Attempt out;
  // libzip wants a terminated string, which a string_view need not be. The raw flag compares the
  // name with the stored bytes, without converting their encoding.
  const std::string c_name(name);
  const zip_int64_t index = zip_name_locate(archive_, c_name.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) {
    // A name that is simply absent leaves both found and error unset; another lookup failure sets
    // error while found stays false.
    if (zip_error_code_zip(zip_get_error(archive_)) != ZIP_ER_NOENT) {
      out.error = ReadError::Unreadable;
    }
    return out;
  }
  out.found = true;
  if (within_declared) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    // The declared size can lower the limit but not raise it: with a limit of 1000, a declared 100
    // gives 100 and a declared 5000 leaves 1000.
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &stat) == 0 &&
        (stat.valid & ZIP_STAT_SIZE) != 0 && stat.size < limit) {
      limit = static_cast<std::size_t>(stat.size);
    }
  }
  zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
  if (file == nullptr) {
    out.error = ReadError::Unreadable;
    return out;
  }

  // Grown as bytes arrive: the declared size is not trusted for a reservation.
  std::array<std::uint8_t, 64 * 1024> chunk;
  for (;;) {
    const zip_int64_t n = zip_fread(file, chunk.data(), chunk.size());
    if (n < 0) {
      out.error = ReadError::Unreadable;  // inflate errors and CRC mismatches land here
      break;
    }
    if (n == 0) break;
    out.inflated += static_cast<std::size_t>(n);
    // Kept bytes stay within the limit, so the subtraction cannot wrap. With a limit of 100000, a
    // first chunk of 65536 leaves 34464; a second of 40000 is TooLarge, with inflated at 105536.
    // Filling the limit exactly is allowed.
    if (static_cast<std::size_t>(n) > limit - out.bytes.size()) {
      out.error = ReadError::TooLarge;
      out.bytes = {};
      break;
    }
    out.bytes.insert(out.bytes.end(), chunk.begin(), chunk.begin() + n);
  }
  // The file is closed on failure too, but a close error does not replace one already recorded, so
  // TooLarge stays TooLarge.
  const int closed = zip_fclose(file);
  if (!out.error && closed != 0) out.error = ReadError::Unreadable;
  return out;
}

std::optional<std::uint64_t> Archive::declared_size(std::string_view name) const {
  const std::string c_name(name);
  const zip_int64_t index = zip_name_locate(archive_, c_name.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) return std::nullopt;
  zip_stat_t stat;
  zip_stat_init(&stat);
  // A successful stat may still lack the size, so its valid bit is tested before the field is
  // used.
  if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
      (stat.valid & ZIP_STAT_SIZE) == 0) {
    return std::nullopt;
  }
  return stat.size;
}

std::vector<std::string> Archive::names() const {
  std::vector<std::string> out;
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    // Names come back as stored, so they can be passed to member, which looks them up with the
    // same raw flag.
    const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (name != nullptr) out.emplace_back(name);
  }
  return out;
}

Writer::Writer() {
  zip_error_t error;
  zip_error_init(&error);
  buffer_ = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer_ != nullptr) {
    // Kept past the archive's close, which would otherwise free it with the bytes in it.
    zip_source_keep(buffer_);
    archive_ = zip_open_from_source(buffer_, ZIP_TRUNCATE, &error);
  }
  zip_error_fini(&error);
  // Either step failing leaves archive_ null. The constructor does not report it; the first
  // try_add or try_finish does.
  failed_ = archive_ == nullptr;
}

Writer::~Writer() {
  // Discarding drops the archive's own reference to the buffer; the one taken by zip_source_keep
  // is released after it.
  if (archive_ != nullptr) zip_discard(archive_);
  if (buffer_ != nullptr) zip_source_free(buffer_);
}

void Writer::add(std::string_view name, std::string content, std::uint32_t level,
                 std::uint16_t dos_time, std::uint16_t dos_date) {
  // A plain number engages the optional level, so members added here use Deflate even at level 0.
  if (!try_add(name, std::move(content), level, dos_time, dos_date)) zorl_common::die(kWriteFailed);
}

std::vector<std::uint8_t> Writer::finish() {
  auto bytes = try_finish();
  if (!bytes) zorl_common::die(kWriteFailed);
  return std::move(*bytes);
}

std::expected<void, ReadError> Writer::try_add(std::string_view name, std::string content,
                                               std::optional<std::uint32_t> level,
                                               std::uint16_t dos_time, std::uint16_t dos_date) {
  if (failed_ || archive_ == nullptr) return std::unexpected(ReadError::Unwritable);
  // The source points at this string's bytes until the archive closes. A deque does not move its
  // elements when it grows at the end; a vector could, leaving earlier sources pointing at freed
  // memory.
  const std::string& held = contents_.emplace_back(std::move(content));
  zip_source_t* source = zip_source_buffer(archive_, held.data(), held.size(), 0);
  if (source == nullptr) {
    failed_ = true;
    return std::unexpected(ReadError::Unwritable);
  }
  const std::string c_name(name);
  // On success the archive takes over the source; on failure it is still ours to free. A name
  // already present is refused, as no overwrite flag is passed, and that also ends the writer.
  const zip_int64_t index = zip_file_add(archive_, c_name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    failed_ = true;
    return std::unexpected(ReadError::Unwritable);
  }
  const auto at = static_cast<zip_uint64_t>(index);
  const int set = level ? zip_set_file_compression(archive_, at, ZIP_CM_DEFLATE, *level)
                        : zip_set_file_compression(archive_, at, ZIP_CM_STORE, 0);
  // The source now belongs to the archive, so this failure frees nothing here and leaves the rest
  // to the destructor.
  if (set != 0 || zip_file_set_dostime(archive_, at, dos_time, dos_date, 0) != 0) {
    failed_ = true;
    return std::unexpected(ReadError::Unwritable);
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, ReadError> Writer::try_finish() {
  if (failed_ || archive_ == nullptr) return std::unexpected(ReadError::Unwritable);
  failed_ = true;  // the writer takes nothing after this, whatever happens
  // A failed close leaves the archive allocated, so the pointer is kept for the destructor to
  // discard. After a successful close it is gone and must be nulled.
  if (zip_close(archive_) != 0) return std::unexpected(ReadError::Unwritable);
  archive_ = nullptr;
  // The close has read the members' bytes, so the strings can go now but not sooner.
  contents_.clear();
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_source_stat(buffer_, &stat) != 0 || zip_source_open(buffer_) != 0) {
    return std::unexpected(ReadError::Unwritable);
  }
  std::vector<std::uint8_t> out(stat.size);
  const zip_int64_t read = zip_source_read(buffer_, out.data(), out.size());
  zip_source_close(buffer_);
  // A short read counts as failure, so a truncated archive is not returned.
  if (read < 0 || static_cast<std::uint64_t>(read) != stat.size) {
    return std::unexpected(ReadError::Unwritable);
  }
  return out;
}

}  // namespace quenna::zip
