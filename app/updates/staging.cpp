/*
 * Downloads an offered release, checks it against its checksum and signature, and puts it in place
 * of the installed program. download_and_verify() runs first and returns the path of the checked
 * file, which the caller then hands to install(). install() unpacks it into a private folder under
 * the installation, accepting only the names a release may hold, and swaps the old and new trees
 * by renaming. Engine carries what both steps share: the key, the folders, the limits and the
 * replaceable pause and rename functions. Errors come back as texts ready to show.
 */
#include "app/updates/staging.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "app/http.hpp"
#include "app/small_file.hpp"
#include "app/uuid.hpp"

namespace quenna_app::updates::staging {
namespace {

namespace fs = std::filesystem;

std::string_view trimmed(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r\n\f\v");
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(start, end - start + 1);
}

// Changes ASCII letters only, whatever the locale, which is all that a hex digest needs.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t byte : bytes) {
    // High half first: 0x4f becomes "4f".
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0f]);
  }
  return out;
}

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Decodes standard base64 of exactly `size` bytes.
std::optional<std::vector<std::uint8_t>> base64(std::string_view text, std::size_t size) {
  std::vector<std::uint8_t> out(size + 1);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given `end`, the decoder may stop early at a character it does not know and still succeed, so
  // the test that it reached the end of the text is what refuses trailing characters.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || length != size) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

// Timeouts, rate limits and server errors may pass with time. Other statuses, such as 404, end the
// download at once.
bool retried_status(long status) { return status == 408 || status == 429 || status >= 500; }

// Closes the file on each way out of a scope. A copy would close the same descriptor a second
// time, so keep it a plain local.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// One write may take only part of the bytes, so the loop continues with the rest and repeats a
// call interrupted by a signal. After a failed write errno still holds the cause, which
// extract_file() puts in its message.
bool write_all(int fd, std::span<const char> bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(wrote));
  }
  return true;
}

// A fresh private folder (0700) named from `pattern`'s stem.
std::expected<fs::path, std::string> private_folder(const fs::path& parent, std::string_view stem) {
  // mkdtemp() replaces the six X's in the buffer itself, so the string must be writable and
  // afterwards holds the real folder name. The parent folder must already exist.
  std::string pattern = (parent / fmt::format("{}-XXXXXX", stem)).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(
        fmt::format("could not make a folder in {}: {}", parent.string(), errno_text(errno)));
  }
  return fs::path(pattern);
}

// The GET of the release into `fd`, with its retries.
std::expected<void, std::string> fetch(const request::Offer& offer, const Engine& engine, int fd) {
  // Five pauses allow up to six requests, with 15.5 seconds of waiting between them in all.
  static constexpr std::array<std::chrono::milliseconds, 5> kPauses = {
      std::chrono::milliseconds(500), std::chrono::milliseconds(1000),
      std::chrono::milliseconds(2000), std::chrono::milliseconds(4000),
      std::chrono::milliseconds(8000)};
  http::Request request;
  request.url = offer.url;
  request.user_agent = fmt::format("Quenna/{}", offer.version.text());
  // The deadline bounds a stall, not the whole attempt: a large release on a slow line
  // takes longer than any fixed limit and would fail every attempt.
  request.stall = engine.deadline;
  // The size promised in the offer is also the limit on what is accepted, so download_and_verify()
  // must have checked it against its own maximum first.
  request.max_body = offer.size;
  request.follow_redirects = true;
  request.sink = [fd](std::span<const char> chunk) { return write_all(fd, chunk); };
  for (std::size_t attempt = 0;; ++attempt) {
    // Each attempt starts with an empty file, or bytes from a broken one would stay in it.
    // Truncating does not move the write position, so the seek is needed as well.
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
      return std::unexpected(fmt::format("http error: {}", errno_text(errno)));
    }
    auto answered = http::send(request);
    std::string reason;
    bool again = false;
    if (!answered) {
      reason = answered.error().text;
      again = answered.error().transient;
    } else if (answered->status < 200 || answered->status > 299) {
      reason = fmt::format("GET {} -> {}", offer.url, answered->status);
      again = retried_status(answered->status);
    } else {
      return {};
    }
    // `attempt` counts from 0; when the sixth request fails it is 5, no pause is left and the last
    // reason is returned.
    if (!again || attempt >= kPauses.size()) {
      return std::unexpected(fmt::format("http error: {}", reason));
    }
    // Without a pause function the retries follow one another directly.
    if (engine.pause) engine.pause(kPauses[attempt]);
  }
}

// ---- the archive ----

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

// The entry's name without leading "./" and trailing "/"; an error when it could leave the
// folder.
std::expected<std::string, std::string> entry_name(const char* raw) {
  if (raw == nullptr)
    return std::unexpected(std::string("the release archive holds a nameless entry"));
  std::string_view name = raw;
  while (name.starts_with("./")) name.remove_prefix(2);
  while (name.ends_with('/')) name.remove_suffix(1);
  // "./" has become empty by now, and "." is made empty too: both name the archive's root, which
  // extract() skips.
  if (name == ".") name = {};
  if (name.starts_with('/')) {
    return std::unexpected(fmt::format("the release archive holds an absolute path: {}", raw));
  }
  std::size_t start = 0;
  // Looks at each part between slashes. "share/../x" fails on "..", and "bin//quenna" on its empty
  // part, so an accepted name has one spelling and can be compared as plain text by the allow
  // lists.
  while (start <= name.size() && !name.empty()) {
    const std::size_t end = name.find('/', start);
    const std::string_view part =
        name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part == ".." || part == "." || part.empty()) {
      return std::unexpected(
          fmt::format("the release archive holds a path that leaves its folder: {}", raw));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::string(name);
}

// The slash at the end of the last prefix matters: without it "share/quenna-extra" would be
// accepted too.
bool allowed_folder(std::string_view name) {
  return name == "bin" || name == "share" || name == "share/quenna" ||
         name.starts_with("share/quenna/");
}

// The program is the only file accepted under bin, and "share/quenna" itself must not be a file.
bool allowed_file(std::string_view name) {
  return name == "bin/quenna" || name.starts_with("share/quenna/");
}

// The refusal of an archive that unpacks to more than `ceiling` bytes.
std::string too_large(std::uint64_t ceiling) {
  return fmt::format("the release archive unpacks to more than the {} bytes a release may take",
                     ceiling);
}

// Writes the entry's data to `target`, at most `room` bytes of it; `room` is left with what
// remains. The declared size was checked against `room` already, but a reader's data need
// not keep to it.
std::expected<void, std::string> extract_file(archive* a, const fs::path& target, mode_t mode,
                                              std::string_view name, std::uint64_t& room,
                                              std::uint64_t ceiling) {
  std::error_code error;
  // An archive may list a file without listing its folders first.
  fs::create_directories(target.parent_path(), error);
  if (error)
    return std::unexpected(
        fmt::format("could not make a folder for {}: {}", name, error.message()));
  Descriptor out;
  // O_EXCL makes a second entry of the same name fail with EEXIST instead of overwriting the
  // first. The file stays private to its owner until its final mode is set below.
  out.fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out.fd < 0) {
    if (errno == EEXIST)
      return std::unexpected(fmt::format("the release archive holds {} twice", name));
    return std::unexpected(fmt::format("could not write {}: {}", name, errno_text(errno)));
  }
  std::array<char, 64 * 1024> buffer{};
  while (true) {
    const la_ssize_t read = archive_read_data(a, buffer.data(), buffer.size());
    if (read == 0) break;
    if (read < 0)
      return std::unexpected(
          fmt::format("the release archive could not be read: {}", archive_error_string(a)));
    // Compared before subtracting, because `room` is unsigned and would wrap round to a huge
    // value. It also comes before the write, so the excess never reaches the disk.
    if (static_cast<std::uint64_t>(read) > room) return std::unexpected(too_large(ceiling));
    room -= static_cast<std::uint64_t>(read);
    if (!write_all(out.fd, std::span<const char>(buffer.data(), static_cast<std::size_t>(read)))) {
      return std::unexpected(fmt::format("could not write {}: {}", name, errno_text(errno)));
    }
  }
  // Setting the mode on the open file gives exactly that mode, whatever the umask. The data is
  // synced here so that it is on disk before install() renames the tree into place.
  if (::fchmod(out.fd, mode) != 0 || ::fsync(out.fd) != 0) {
    return std::unexpected(fmt::format("could not write {}: {}", name, errno_text(errno)));
  }
  return {};
}

std::expected<void, std::string> extract(const fs::path& file, const fs::path& into,
                                         std::uint64_t ceiling) {
  // One allowance for the whole archive, not one per file: with a ceiling of 100, a file of 60
  // leaves 40, and a following file of 50 is refused.
  std::uint64_t room = ceiling;
  std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
  archive* a = reader.get();
  archive_read_support_filter_gzip(a);
  archive_read_support_filter_xz(a);
  archive_read_support_format_tar(a);
  if (archive_read_open_filename(a, file.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return std::unexpected(
        fmt::format("the release archive could not be read: {}", archive_error_string(a)));
  }
  archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  while ((status = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
    // An uncompressed tar can be opened as well, but has neither of these filters and is refused
    // here. The test sits inside the loop because the format is detected when the first header is
    // read.
    const int filter = archive_filter_code(a, 0);
    if (filter != ARCHIVE_FILTER_GZIP && filter != ARCHIVE_FILTER_XZ) {
      return std::unexpected(std::string("the release archive is not a gzip or xz tar archive"));
    }
    auto name = entry_name(archive_entry_pathname(entry));
    if (!name) return std::unexpected(name.error());
    const mode_t type = archive_entry_filetype(entry);
    // A hard link can be marked as a regular file, so the type alone would not reveal it. Links
    // are refused because a later entry written through one could land outside the folder.
    if (archive_entry_hardlink(entry) != nullptr || type == AE_IFLNK) {
      return std::unexpected(fmt::format("the release archive holds a link: {}", *name));
    }
    if (type == AE_IFDIR) {
      // The root entry stands for the unpacking folder, which exists already.
      if (name->empty()) continue;
      if (!allowed_folder(*name)) {
        return std::unexpected(
            fmt::format("the release archive holds {}, which is not part of quenna", *name));
      }
      std::error_code error;
      fs::create_directories(into / *name, error);
      if (error)
        return std::unexpected(fmt::format("could not make {}: {}", *name, error.message()));
      continue;
    }
    if (type != AE_IFREG) {
      return std::unexpected(
          fmt::format("the release archive holds {}, which is neither a file nor a folder", *name));
    }
    if (!allowed_file(*name)) {
      return std::unexpected(
          fmt::format("the release archive holds {}, which is not part of quenna", *name));
    }
    // Refused on its word, before a byte of it is written.
    const la_int64_t declared = archive_entry_size(entry);
    if (declared > 0 && static_cast<std::uint64_t>(declared) > room) {
      return std::unexpected(too_large(ceiling));
    }
    // The archive's mode is reduced to two choices: 0750 becomes 0755, 0640 becomes 0644, and bits
    // such as set-user-id are dropped. The program itself is made executable whatever the archive
    // says.
    const bool executable = *name == "bin/quenna" || (archive_entry_perm(entry) & 0111) != 0;
    auto written = extract_file(a, into / *name, executable ? 0755 : 0644, *name, room, ceiling);
    if (!written) return written;
  }
  // The loop ends on any status but OK, warnings included; only the regular end of the archive
  // counts as success, so a truncated one is not installed in part.
  if (status != ARCHIVE_EOF) {
    return std::unexpected(
        fmt::format("the release archive could not be read: {}", archive_error_string(a)));
  }
  return {};
}

// One rename of the move-in, and the texts of its failure.
struct Move {
  fs::path from;
  fs::path to;
  std::string_view failure;
};

}  // namespace

// Fills in the working defaults. Pausing and renaming are stored as functions so that a caller can
// replace them, for instance to run the retries without waiting or to make a chosen move fail.
Engine engine(const fs::path& install_root, std::string_view public_key) {
  Engine made;
  made.public_key = std::string(public_key);
  made.install_root = install_root;
  std::error_code error;
  // The lookup can fail; the folder then keeps the value a new Engine starts with.
  fs::path temporary = fs::temp_directory_path(error);
  if (!error) made.temporary_folder = temporary;
  made.pause = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  made.rename = [](const char* from, const char* to) { return ::rename(from, to); };
  return made;
}

// Returns the last line that is not blank: the second of a minisign key's two lines, or the only
// line of a bare key. A blank text gives an empty string, which verify_signature() refuses as a
// key.
std::string key_line(std::string_view public_key_text) {
  std::string_view last;
  while (!public_key_text.empty()) {
    const std::size_t end = public_key_text.find('\n');
    const std::string_view line = trimmed(public_key_text.substr(0, end));
    if (!line.empty()) last = line;
    if (end == std::string_view::npos) break;
    public_key_text.remove_prefix(end + 1);
  }
  return std::string(last);
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return hex(digest);
}

std::expected<void, std::string> verify_signature(std::string_view public_key,
                                                  std::string_view signature,
                                                  std::span<const std::uint8_t> bytes) {
  // Calling this again is harmless: it returns 1 when the library is already running, and only a
  // negative result is a failure.
  if (sodium_init() < 0) return std::unexpected(std::string("the signature library did not start"));
  // The 42 bytes are two algorithm letters, an 8-byte key id and the 32-byte Ed25519 key, which
  // therefore starts at offset 10. The text must be the key line alone, since a comment line in
  // front would not decode.
  auto key = base64(trimmed(public_key), 42);
  if (!key || (*key)[0] != 'E' || (*key)[1] != 'd') {
    return std::unexpected(std::string("the release key is not a minisign public key"));
  }
  std::vector<std::string_view> lines;
  for (std::string_view rest = signature; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    // Trimming each line also accepts files with CRLF line ends.
    lines.push_back(trimmed(rest.substr(0, end)));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  constexpr std::string_view kUntrusted = "untrusted comment:";
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return std::unexpected(std::string("the signature is not a minisign signature"));
  }
  // 74 bytes are two algorithm letters, the 8-byte key id and a 64-byte signature. The fourth line
  // holds a bare 64-byte signature over the first one and the comment.
  auto signed_part = base64(lines[1], 74);
  auto global = base64(lines[3], 64);
  if (!signed_part || !global) {
    return std::unexpected(std::string("the signature is not a minisign signature"));
  }
  const std::uint8_t* pk = key->data() + 10;
  // The second letter tells what was signed: "D" means the 64-byte BLAKE2b hash of the file, "d"
  // the file's bytes themselves. The check below must use the same form or a genuine signature
  // fails.
  const bool prehashed = (*signed_part)[0] == 'E' && (*signed_part)[1] == 'D';
  const bool legacy = (*signed_part)[0] == 'E' && (*signed_part)[1] == 'd';
  if (!prehashed && !legacy) return std::unexpected(std::string("unsupported signature algorithm"));
  // A signature by another key would fail further down anyway; comparing the ids first lets the
  // message say which key was used.
  if (std::memcmp(signed_part->data() + 2, key->data() + 2, 8) != 0) {
    return std::unexpected(fmt::format("the signature's key id {} is not the release key's {}",
                                       hex(std::span(signed_part->data() + 2, 8)),
                                       hex(std::span(key->data() + 2, 8))));
  }
  const std::uint8_t* sig = signed_part->data() + 10;
  int verified = -1;
  if (prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), bytes.data(), bytes.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(sig, hash.data(), hash.size(), pk);
  } else {
    verified = crypto_sign_verify_detached(sig, bytes.data(), bytes.size(), pk);
  }
  if (verified != 0) return std::unexpected(std::string("the signature does not match the file"));
  const std::string_view comment = lines[2].substr(kTrusted.size());
  // The second signature covers the 64 bytes of the first followed by the comment without its
  // prefix. This ties the comment to this very signature, so neither can be swapped for that of
  // another release.
  std::vector<std::uint8_t> global_message(sig, sig + 64);
  global_message.insert(global_message.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), global_message.data(), global_message.size(),
                                  pk) != 0) {
    return std::unexpected(std::string("the trusted comment's signature does not match"));
  }
  return {};
}

std::expected<fs::path, std::string> download_and_verify(const request::Offer& offer,
                                                         const Engine& engine) {
  const std::string& name = offer.file_name;
  // The name comes from the server's address and becomes a file in the private folder, so it must
  // be a single path part. A zero byte would cut the name short when it is passed to open().
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return std::unexpected(
        fmt::format("http error: the release's file name \"{}\" names no file", name));
  }
  if (std::optional<std::string> refused = http::refusal(offer.url)) {
    return std::unexpected(fmt::format("http error: {}", *refused));
  }
  // Must precede the download: this number later limits both the request and the reading back of
  // the file.
  if (offer.size > kLargestRelease) {
    return std::unexpected(fmt::format(
        "http error: the release's size, {} bytes, is more than the {} bytes a release may be",
        offer.size, kLargestRelease));
  }
  auto folder = private_folder(engine.temporary_folder, "quenna-update");
  if (!folder) return std::unexpected(fmt::format("http error: {}", folder.error()));
  const fs::path target = *folder / name;
  {
    // The scope closes the file before it is read back below.
    Descriptor out;
    out.fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out.fd < 0) {
      return std::unexpected(
          fmt::format("http error: could not create {}: {}", target.string(), errno_text(errno)));
    }
    auto fetched = fetch(offer, engine, out.fd);
    if (!fetched) return std::unexpected(fetched.error());
  }

  // read_answer() requires only that the signature and the checksum are strings, so an empty one
  // gets this far and has to be refused here.
  if (trimmed(offer.signature).empty()) {
    return std::unexpected(std::string(
        "verification policy not satisfied: policy requires a minisign signature, but the "
        "release publishes none"));
  }
  if (trimmed(offer.sha256).empty()) {
    return std::unexpected(std::string(
        "verification policy not satisfied: policy requires a SHA-256 checksum, but the release "
        "publishes none"));
  }
  // Reads the file back once, and both checks below run on that one buffer, so they judge the same
  // bytes as they came from disk.
  small_file::Contents contents = small_file::read(target, static_cast<std::size_t>(offer.size));
  if (contents.kind != small_file::Contents::Kind::Text) {
    return std::unexpected(fmt::format("http error: the downloaded file could not be read back"));
  }
  const std::span<const std::uint8_t> bytes(
      reinterpret_cast<const std::uint8_t*>(contents.bytes.data()), contents.bytes.size());
  // sha256_hex() writes lower-case digits; a checksum published in upper case must still match.
  const std::string expected = lower(trimmed(offer.sha256));
  const std::string got = sha256_hex(bytes);
  if (expected != got) {
    return std::unexpected(fmt::format("checksum mismatch: expected {}, got {}", expected, got));
  }
  auto verified = verify_signature(engine.public_key, trimmed(offer.signature), bytes);
  if (!verified) {
    return std::unexpected(fmt::format("signature verification failed: {}", verified.error()));
  }
  return target;
}

// Does not check the file's origin: pass only a path that download_and_verify() returned. On
// success it gives the path of the new program.
std::expected<fs::path, std::string> install(const fs::path& file, const Engine& engine) {
  const fs::path& prefix = engine.install_root;
  const fs::path bin = prefix / "bin";
  const fs::path share = prefix / "share";
  auto failed = [](std::string reason) {
    return std::unexpected(fmt::format("install failed: {}", reason));
  };
  // Renaming works only within one file system, so the release is unpacked under the installation
  // rather than in the temporary folder. The share folder must already exist, as private_folder()
  // creates no parents.
  auto staging = private_folder(share, ".quenna-update");
  if (!staging) return failed(staging.error());
  // Removes the unpacking folder on every return. After a successful install the program and its
  // share folder have been moved out of it by then.
  struct Cleanup {
    fs::path folder;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } cleanup{*staging};

  if (auto extracted = extract(file, *staging, engine.largest_unpacked); !extracted) {
    return failed(extracted.error());
  }
  std::error_code error;
  // Looks at the entry itself without following a link. It runs before anything is moved, so an
  // archive without the program leaves the installation untouched.
  if (!fs::is_regular_file(fs::symlink_status(*staging / "bin" / "quenna", error))) {
    return failed("no quenna program found in the release archive");
  }
  // An archive may hold no shared files; an empty folder then gives the last move something to
  // rename.
  fs::create_directories(*staging / "share" / "quenna", error);
  if (error) return failed(fmt::format("could not make share/quenna: {}", error.message()));

  // A random tag keeps the set-aside names from meeting leftovers of an earlier run. They lie
  // beside the originals, so setting them aside is a rename too.
  const std::string tag = uuid::random_v4().text();
  const fs::path old_bin = bin / fmt::format(".quenna.old-{}", tag);
  const fs::path old_share = share / fmt::format(".quenna.old-{}", tag);
  // Up to four moves, old parts first: a folder cannot be renamed onto one that holds files. On a
  // first install there is nothing to set aside and only the last two remain.
  std::vector<Move> moves;
  if (fs::exists(fs::symlink_status(bin / "quenna", error))) {
    moves.push_back({bin / "quenna", old_bin, "could not move current app aside: "});
  }
  if (fs::exists(fs::symlink_status(share / "quenna", error))) {
    moves.push_back({share / "quenna", old_share, "could not move current app aside: "});
  }
  moves.push_back(
      {*staging / "bin" / "quenna", bin / "quenna", "could not move new app into place: "});
  moves.push_back(
      {*staging / "share" / "quenna", share / "quenna", "could not move new app into place: "});

  const auto rename = engine.rename ? engine.rename : [](const char* from, const char* to) {
    return ::rename(from, to);
  };
  // When the third of four moves fails, `done` is 2, so moves 1 and 0 are reversed and the failed
  // one is left alone. Going backwards frees each original name before the old part returns to it.
  for (std::size_t done = 0; done < moves.size(); ++done) {
    const Move& move = moves[done];
    if (rename(move.from.c_str(), move.to.c_str()) == 0) continue;
    // errno is read before the renames that undo the moves can change it.
    const std::string reason = fmt::format("{}{}", move.failure, errno_text(errno));
    // Put everything back as it was, newest move first.
    for (std::size_t undo = done; undo-- > 0;) {
      (void)::rename(moves[undo].to.c_str(), moves[undo].from.c_str());
    }
    return failed(reason);
  }
  // The old parts go only after every move has succeeded, since until then they are what the undo
  // restores. A failure here is ignored: the new program is already in place.
  fs::remove_all(old_bin, error);
  fs::remove_all(old_share, error);
  return bin / "quenna";
}

}  // namespace quenna_app::updates::staging
