#pragma once

// Builds ZIP archives in memory for tests, with libzip directly so that a test can choose a
// member's method and then damage the bytes.

#include <zip.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quenna::testing {

struct Member {
  std::string name;
  std::string content;
  bool stored = false;  // kept uncompressed, so its bytes can be found and flipped
};

inline std::vector<std::uint8_t> archive_of(const std::vector<Member>& members) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open_from_source");
  for (const Member& m : members) {
    zip_source_t* source = zip_source_buffer(archive, m.content.data(), m.content.size(), 0);
    const zip_int64_t index = zip_file_add(archive, m.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("zip_file_add");
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                             m.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close");
  zip_source_open(buffer);
  zip_stat_t stat;
  zip_source_stat(buffer, &stat);
  std::vector<std::uint8_t> out(stat.size);
  zip_source_read(buffer, out.data(), out.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  return out;
}

// Flips the first byte of the first occurrence of `needle` in `bytes` (a stored member's
// content), so that its CRC-32 no longer matches.
inline std::vector<std::uint8_t> flip(std::vector<std::uint8_t> bytes, const std::string& needle) {
  const std::string haystack(bytes.begin(), bytes.end());
  const std::size_t at = haystack.find(needle);
  if (at == std::string::npos) throw std::runtime_error("needle not found");
  bytes[at] ^= 0x01;
  return bytes;
}

}  // namespace quenna::testing
