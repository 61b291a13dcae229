#pragma once

// Fetching, verifying and installing an offered release.
//
// Download: a new private folder (0700) under the temporary folder for each download; the
// file is created there exclusively, never through a link, under the offer's file name ("."
// and ".." refused). GET follows redirects to https only; reading stops once the body passes
// the published size. A status of 408, 429 or 500 and above, or a transient transport
// failure, is tried again, up to six attempts, after pauses of 0.5, 1, 2, 4 and 8 seconds.
// Then the policy (a signature and a digest are published), the SHA-256 digest, then the
// minisign signature.
//
// Minisign texts: the public key line is base64 of 42 bytes ("Ed", the 8-byte key id, the
// 32-byte Ed25519 key). A signature file is four lines: "untrusted comment: …", base64 of 74
// bytes ("Ed" signing the file, or "ED" signing its BLAKE2b-512 hash; the key id; the 64-byte
// signature), "trusted comment: " and its text, then base64 of the 64-byte signature of the
// file's signature followed by the trusted comment's text.
//
// Install: the release is a gzip or xz tar archive holding only "bin/quenna" (a regular
// file) and "share/quenna/" (folders and regular files). Links, absolute names, "..", and
// other entries are refused, and so is an archive that unpacks to more than the engine's
// ceiling (1 GiB, as a release may be), by its entries' declared sizes or by what they hold.
// It is extracted into a private folder beside "<prefix>/share/quenna"; the present
// "bin/quenna" and "share/quenna" are moved aside, the new ones renamed in, and any failure
// puts the old ones back.
//
// Every operation blocks: call them on the background executor.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "app/updates/request.hpp"

namespace quenna_app::updates::staging {

// The largest release size an offer may name (1 GiB); a larger one is refused unfetched.
inline constexpr std::uint64_t kLargestRelease = std::uint64_t{1} << 30;

// The updater's configuration for one step.
struct Engine {
  // The base64 line of the release-signing public key.
  std::string public_key;
  // The prefix the program is installed in.
  std::filesystem::path install_root;
  // Where download folders are made.
  std::filesystem::path temporary_folder = "/tmp";
  // How long one download attempt may go without a byte arriving (or connecting take).
  std::chrono::milliseconds deadline{std::chrono::seconds(60)};
  // Waits between attempts; sleeps by default.
  std::function<void(std::chrono::milliseconds)> pause;
  // rename(2), replaced by tests to make a move fail.
  std::function<int(const char* from, const char* to)> rename;
  // The most bytes the files of a release archive may unpack to, all together.
  std::uint64_t largest_unpacked = kLargestRelease;
};

// The configuration of the settings' install root and key line.
Engine engine(const std::filesystem::path& install_root, std::string_view public_key);

// The key line of a minisign public key's text: its last line not blank, trimmed.
std::string key_line(std::string_view public_key_text);

// Verifies `bytes` against a minisign signature text with the public key line; the error
// says why it fails.
std::expected<void, std::string> verify_signature(std::string_view public_key,
                                                  std::string_view signature,
                                                  std::span<const std::uint8_t> bytes);

// The lower-case hex SHA-256 digest of `bytes`.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// Downloads and verifies the release; answers the verified file. An offer whose size is above
// `kLargestRelease` is refused before anything is fetched.
std::expected<std::filesystem::path, std::string> download_and_verify(const request::Offer& offer,
                                                                      const Engine& engine);

// Installs the verified file into the engine's install root; answers the installed program.
std::expected<std::filesystem::path, std::string> install(const std::filesystem::path& file,
                                                          const Engine& engine);

}  // namespace quenna_app::updates::staging
