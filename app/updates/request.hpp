#pragma once

// One update check: a GET of "<server>/api/updates/quenna" with the query version, target,
// channel, install_id and os_version, and the reading of the answer. 204 means nothing
// newer; 200 carries a JSON object describing a release:
//   "version"    string, required: a semantic version
//   "notes"      string or null, optional
//   "url"        string, required: absolute URL of the release file (its last path
//                segment names the file)
//   "sha256"     string, required: the file's SHA-256 digest in hex
//   "signature"  string, required: the file's minisign signature, as a signature file's text
//   "size"       unsigned integer, required: the file's size in bytes
//   "required"   boolean, required
// Other keys are ignored; a known key given twice, or anything but white space after the
// object, makes the answer unreadable. Bodies over 10 MiB are refused.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/uuid.hpp"

namespace quenna_app::updates::request {

// A semantic version (major.minor.patch, then "-" pre-release and "+" build identifiers).
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  std::string text() const;
  // Semantic Versioning 2.0.0 precedence, then build metadata: none lowest, identifiers
  // left to right, all-digit ones below others and by value, shorter lists lower.
  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) = default;
};

// Reads a version text; the error says why it is not one.
std::expected<Version, std::string> parse_version(std::string_view text);

// application/x-www-form-urlencoded: ASCII letters, digits and "*-._" as they are, space
// as "+", every other byte as "%XX" (upper-case hex).
std::string form_encode(std::string_view text);

struct Question {
  std::string server;
  Version version;
  std::string target;
  std::string channel;
  std::optional<std::string> os_version;
  uuid::Uuid install_id;
};

// A release newer than the running program.
struct Offer {
  // The last segment of the url's path, still percent-encoded.
  std::string file_name;
  Version version;
  std::string url;
  std::string sha256;
  std::string signature;
  std::uint64_t size = 0;
  bool required = false;
  std::optional<std::string> notes;
};

struct CheckError {
  enum class Kind : std::uint8_t { Unreachable = 0, Answered = 1, Unreadable = 2 };
  Kind kind = Kind::Unreachable;
  // The client's error text (Unreachable) or the reason (Unreadable).
  std::string detail;
  // The status (Answered).
  std::uint16_t status = 0;

  std::string message() const;
};

// The full request URL of `question`; an error text when the server base does not make an
// absolute URL.
std::expected<std::string, std::string> url_of(const Question& question);

// Reads a 200 answer's body against the running `version`: an offer, none when the release
// is not newer, or `Unreadable`.
std::expected<std::optional<Offer>, CheckError> read_answer(std::string_view body,
                                                            const Version& version);

// Asks the server. Blocks: call on the background executor.
std::expected<std::optional<Offer>, CheckError> ask(const Question& question);

}  // namespace quenna_app::updates::request
