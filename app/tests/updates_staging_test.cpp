/*
 * Follows a release from its download address to an installed program: signature checking,
 * download with retries and limits, then unpacking and swapping it into a prefix. `Signer` makes
 * real keys and signatures with libsodium, `DownloadTest` adds a temporary folder and an `Engine`
 * that trusts that key, and `InstallTest` adds a prefix and archives to put there. `offer` hashes
 * and signs `body` at the moment it is called, and the servers send the same `body`, so a test
 * that changes it must do so before calling `offer`. The install tests skip the download and hand
 * their archives straight to `install`.
 */
#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "app/tests/support/http_server.hpp"
#include "app/updates/staging.hpp"

namespace quenna_app::updates::staging {
namespace {

namespace fs = std::filesystem;
using tests::HttpReply;
using tests::HttpRequest;
using tests::TestHttpServer;

// The span only points into `text`, so the characters have to outlive it.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string base64(std::span<const std::uint8_t> bytes) {
  // The encoded length includes a terminating NUL, which the resize below cuts off again. For
  // example, 42 bytes need 57 characters here and leave 56.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// A release-signing key pair in minisign's forms.
struct Signer {
  // Ed25519 keys in libsodium's layout, where the 64-byte secret key already contains the public
  // one.
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};
  // Names the key inside both the key text and the signatures. It is random, so two signers differ
  // in it as well as in their keys.
  std::array<std::uint8_t, 8> id{};

  // `sodium_init` returns 1 when the library is already set up, so the check accepts any result
  // from 0 up and a test may make several signers.
  Signer() {
    EXPECT_EQ(sodium_init() >= 0, true);
    crypto_sign_keypair(public_key.data(), secret_key.data());
    randombytes_buf(id.data(), id.size());
  }

  // Gives the two-line form of a public key file. The second line is the base64 of 2 + 8 + 32 = 42
  // bytes: algorithm, key id and key. `key_line` turns this text into the key that
  // `verify_signature` takes.
  std::string key_text() const {
    std::vector<std::uint8_t> line = {'E', 'd'};
    line.insert(line.end(), id.begin(), id.end());
    line.insert(line.end(), public_key.begin(), public_key.end());
    return "untrusted comment: minisign public key\n" + base64(line) + "\n";
  }

  // The signature text of `bytes`: `algorithm` "Ed" signs them, "ED" their BLAKE2b-512 hash.
  std::string sign(std::string_view bytes, std::string_view algorithm = "ED",
                   std::string_view trusted = "timestamp:1767225600\tfile:quenna.tar.gz",
                   std::optional<std::array<std::uint8_t, 8>> claimed_id = std::nullopt) const {
    std::array<std::uint8_t, 64> signature{};
    // Any name other than "ED" signs the bytes themselves, so the "Ex" case carries a sound
    // signature and only its algorithm name is wrong.
    if (algorithm == "ED") {
      std::array<std::uint8_t, 64> hash{};
      // Without a key and with 64 bytes of output, this is plain BLAKE2b-512.
      crypto_generichash(hash.data(), hash.size(), bytes_of(bytes).data(), bytes.size(), nullptr,
                         0);
      crypto_sign_detached(signature.data(), nullptr, hash.data(), hash.size(), secret_key.data());
    } else {
      crypto_sign_detached(signature.data(), nullptr, bytes_of(bytes).data(), bytes.size(),
                           secret_key.data());
    }
    // Made of 2 + 8 + 64 = 74 bytes, which are 100 base64 characters: algorithm, key id,
    // signature.
    std::vector<std::uint8_t> signed_part(algorithm.begin(), algorithm.end());
    // The id is covered by neither signature, so a false one can be claimed here while both still
    // hold. `value_or` returns a copy, which the reference keeps alive to the end of the function.
    const auto& named = claimed_id.value_or(id);
    signed_part.insert(signed_part.end(), named.begin(), named.end());
    signed_part.insert(signed_part.end(), signature.begin(), signature.end());
    // The second signature covers the first one's 64 bytes followed by the trusted comment,
    // without its label. That binds the comment to this signature, so changing either one breaks
    // it.
    std::vector<std::uint8_t> global_message(signature.begin(), signature.end());
    global_message.insert(global_message.end(), trusted.begin(), trusted.end());
    std::array<std::uint8_t, 64> global{};
    crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(),
                         secret_key.data());
    return fmt::format(
        "untrusted comment: signature from minisign secret key\n{}\n"
        "trusted comment: {}\n{}\n",
        base64(signed_part), trusted, base64(global));
  }
};

TEST(UpdateSignature, MinisignSignaturesAreCheckedWholly) {
  const Signer signer;
  const std::string key = key_line(signer.key_text());
  const std::string file = "the release's bytes";
  // Both forms are accepted: the signature over the hash and the one over the bytes.
  EXPECT_TRUE(verify_signature(key, signer.sign(file, "ED"), bytes_of(file)).has_value());
  EXPECT_TRUE(verify_signature(key, signer.sign(file, "Ed"), bytes_of(file)).has_value());

  std::string changed_file = file;
  // Flips one bit of the first space and keeps the length, so only the content differs.
  changed_file[3] ^= 1;
  // Swaps five characters for five others inside the trusted comment. The file's own signature
  // still holds, and only the second signature can notice.
  std::string changed_comment = signer.sign(file);
  changed_comment.replace(changed_comment.find("file:"), 5, "name:");
  std::array<std::uint8_t, 8> other_id = signer.id;
  other_id[0] ^= 1;
  struct Case {
    std::string name;
    std::string key;
    std::string signature;
    std::string bytes;
    std::string reason;
  };
  // Has its own id as well as its own key, so its case already stops at the key id.
  const Signer stranger;
  // Each case spoils one input and leaves the others good, so the reason names the check that
  // caught it. The cut at 90 characters keeps the first line of 54 and only 36 of the 100
  // characters of the signature line. "RWQ=" is valid base64 but holds at most 3 bytes where a key
  // needs 42.
  const std::vector<Case> cases = {
      {"a changed byte", key, signer.sign(file), changed_file,
       "the signature does not match the file"},
      {"another key id", key, signer.sign(file, "ED", "t", other_id), file,
       "the signature's key id"},
      {"a changed trusted comment", key, changed_comment, file,
       "the trusted comment's signature does not match"},
      {"another key", key_line(stranger.key_text()), signer.sign(file), file,
       "the signature's key id"},
      {"an unknown algorithm", key, signer.sign(file, "Ex"), file,
       "unsupported signature algorithm"},
      {"a blank signature", key, "", file, "the signature is not a minisign signature"},
      {"a cut signature", key, signer.sign(file).substr(0, 90), file,
       "the signature is not a minisign signature"},
      {"a bad key", "RWQ=", signer.sign(file), file,
       "the release key is not a minisign public key"},
  };
  for (const Case& c : cases) {
    auto verified = verify_signature(c.key, c.signature, bytes_of(c.bytes));
    ASSERT_FALSE(verified.has_value()) << c.name;
    EXPECT_TRUE(verified.error().starts_with(c.reason)) << c.name << ": " << verified.error();
  }
}

// Gives each test its own temporary folder, a fresh key and an engine that trusts it. Pauses
// between tries are recorded in `pauses` and not slept, so retry tests run at once and can check
// the waiting times.
class DownloadTest : public ::testing::Test {
 protected:
  DownloadTest() {
    // `mkdtemp` writes the chosen name over the X's, so the pattern has to be a string that can be
    // changed.
    std::string pattern = (fs::temp_directory_path() / "updates-download-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no temporary folder";
    dir = pattern;
    made = engine(dir / "prefix", key_line(signer.key_text()));
    made.temporary_folder = dir;
    made.pause = [this](std::chrono::milliseconds pause) { pauses.push_back(pause); };
  }
  ~DownloadTest() override { fs::remove_all(dir); }

  // Builds an offer that passes every check for the present `body`: digest, signature and size are
  // all worked out from it here. Tests spoil single fields of the result.
  request::Offer offer(const TestHttpServer& server) const {
    request::Offer offered;
    offered.file_name = "quenna-0.3.0.tar.gz";
    offered.version = *request::parse_version("0.3.0");
    offered.url = server.base() + "/r/quenna-0.3.0.tar.gz";
    offered.sha256 = sha256_hex(bytes_of(body));
    offered.signature = signer.sign(body);
    offered.size = body.size();
    return offered;
  }

  // Binary mode keeps the bytes as they are. A file that can't be opened reads as an empty string,
  // so a missing file shows up as a content mismatch.
  static std::string read(const fs::path& at) {
    std::ifstream in(at, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  Signer signer;
  fs::path dir;
  Engine made;
  std::vector<std::chrono::milliseconds> pauses;
  // Handlers read this when a request arrives, not when the server is made.
  std::string body = "release bytes";
};

TEST_F(DownloadTest, AVerifiedFileLandsInAPrivateFolder) {
  TestHttpServer server([&](const HttpRequest&) { return HttpReply{200, body}; });
  request::Offer offered = offer(server);
  // Digests are compared without regard to case or surrounding white space.
  for (char& c : offered.sha256) c = static_cast<char>(std::toupper(c));
  offered.sha256 = " " + offered.sha256 + "\n";
  auto file = download_and_verify(offered, made);
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(read(*file), body);
  EXPECT_EQ(file->filename(), "quenna-0.3.0.tar.gz");
  // The file lies in a folder of its own directly under the engine's temporary folder, and only
  // its owner can enter that folder.
  EXPECT_EQ(file->parent_path().parent_path(), dir);
  EXPECT_EQ(fs::status(file->parent_path()).permissions(), fs::perms::owner_all);
  // Every download has a folder of its own.
  auto again = download_and_verify(offered, made);
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(again->parent_path(), file->parent_path());
  // A download that works the first time never waits.
  EXPECT_TRUE(pauses.empty());
}

TEST_F(DownloadTest, ServerTroubleIsRetriedAndRefusalsAreNot) {
  // The first `failures` requests get `status` and the ones after them get the body. Resetting
  // `answered` to 0 starts the count anew for each part of the test.
  int answered = 0;
  int failures = 0;
  int status = 503;
  TestHttpServer server([&](const HttpRequest&) {
    ++answered;
    if (answered <= failures) return HttpReply{status, "busy"};
    return HttpReply{200, body};
  });
  // Two 503 answers and then a good one make three requests, with pauses of 500 and 1000 ms
  // between them.
  failures = 2;
  ASSERT_TRUE(download_and_verify(offer(server), made).has_value());
  EXPECT_EQ(answered, 3);
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500),
                                                            std::chrono::milliseconds(1000)}));

  answered = 0;
  pauses.clear();
  // More failures than there are tries, so the download gives up: six requests with five pauses
  // between them. Doubling from 500 ms gives 500, 1000, 2000, 4000 and 8000, and the last is
  // checked below.
  failures = 100;
  auto failed = download_and_verify(offer(server), made);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "http error: GET " + offer(server).url + " -> 503");
  EXPECT_EQ(answered, 6);
  EXPECT_EQ(pauses.size(), 5u);
  EXPECT_EQ(pauses.back(), std::chrono::milliseconds(8000));

  answered = 0;
  pauses.clear();
  // `failures` is still 100, so every request gets the 404. The first one ends the download
  // without a pause.
  status = 404;
  failed = download_and_verify(offer(server), made);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "http error: GET " + offer(server).url + " -> 404");
  EXPECT_EQ(answered, 1);
  EXPECT_TRUE(pauses.empty());
}

TEST_F(DownloadTest, EachCheckFailsWithItsOwnText) {
  TestHttpServer server([&](const HttpRequest&) { return HttpReply{200, body}; });
  const request::Offer good = offer(server);
  struct Case {
    std::string name;
    std::function<void(request::Offer&)> change;
    std::string error;  // its start
  };
  // Each change breaks one thing in a good offer. The wrong digest is sent as AB and reported as
  // ab, since digests are compared in lower case. The wrong signature comes from the right key
  // over other bytes, so it passes the key id check and fails on the file. The body has 13 bytes,
  // so a size of 12 is one too few. The ceiling is 2^30 bytes, and one more is refused.
  const std::vector<Case> cases = {
      {"blank signature", [](request::Offer& o) { o.signature = " \n"; },
       "verification policy not satisfied: policy requires a minisign signature, but the release "
       "publishes none"},
      {"blank digest", [](request::Offer& o) { o.sha256 = ""; },
       "verification policy not satisfied: policy requires a SHA-256 checksum, but the release "
       "publishes none"},
      {"wrong digest", [](request::Offer& o) { o.sha256 = "AB"; },
       "checksum mismatch: expected ab, got " + sha256_hex(bytes_of(body))},
      {"wrong signature", [this](request::Offer& o) { o.signature = signer.sign("other"); },
       "signature verification failed: the signature does not match the file"},
      {"body past the size", [](request::Offer& o) { o.size -= 1; }, "http error: "},
      {"plain http elsewhere", [](request::Offer& o) { o.url = "http://192.0.2.1/r/q.tar.gz"; },
       "http error: refused to send to 192.0.2.1 over plain http"},
      {"a dot name", [](request::Offer& o) { o.file_name = ".."; }, "http error: "},
      {"size past the ceiling", [](request::Offer& o) { o.size = kLargestRelease + 1; },
       "http error: the release's size, 1073741825 bytes, is more than the 1073741824 bytes a "
       "release may be"},
  };
  for (const Case& c : cases) {
    // A fresh copy for every case, so changes don't add up.
    request::Offer changed = good;
    c.change(changed);
    auto failed = download_and_verify(changed, made);
    ASSERT_FALSE(failed.has_value()) << c.name;
    EXPECT_TRUE(failed.error().starts_with(c.error)) << c.name << ": " << failed.error();
  }
  // Neither the refused address, the dot name nor the oversized release was ever asked for.
  EXPECT_EQ(server.requests().size(), 5u);
}

TEST_F(DownloadTest, ADownloadSlowerThanTheDeadlineSucceedsWhileBytesKeepComing) {
  // The body below has 30 bytes. At 70 ms for each of them the reply would take 2.1 s, well past
  // this deadline of 1 s, so the deadline must not limit the whole transfer.
  made.deadline = std::chrono::seconds(1);
  body = "release bytes, arriving slowly";
  TestHttpServer server([&](const HttpRequest&) {
    HttpReply reply{200, body};
    reply.trickle = std::chrono::milliseconds(70);
    return reply;
  });
  auto file = download_and_verify(offer(server), made);
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(read(*file), body);
  // A single request shows that the slow download was not cut off and started again.
  EXPECT_EQ(server.requests().size(), 1u);
}

// Sets an environment variable for its lifetime, putting back what was there.
class ScopedVariable {
 public:
  // Copies the old value before `setenv`, which may make the pointer from `getenv` invalid. The
  // name is kept only as a pointer, so it should be a literal or something else that outlives the
  // object.
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* was = std::getenv(name)) was_ = was;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    // A variable that was set but empty is put back as empty, while one that was not set is
    // removed again.
    if (was_) {
      ::setenv(name_, was_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would put the old value back a second time, at the end of its own life.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> was_;
};

// The proxy would answer with the right bytes for a valid offer, so going through it would make
// the download succeed. Failure together with an untouched proxy shows that the variable was not
// followed.
TEST_F(DownloadTest, PlainHttpNeverGoesThroughAProxy) {
  TestHttpServer proxy([&](const HttpRequest&) { return HttpReply{200, body}; });
  // Declared after the proxy and therefore destroyed first, so the variable never names a server
  // that is gone.
  const ScopedVariable variable("http_proxy", proxy.base());
  request::Offer offered = offer(proxy);
  // A loopback address nothing listens on: reached only through the proxy.
  offered.url = "http://127.0.0.2:9/r/quenna-0.3.0.tar.gz";
  EXPECT_FALSE(download_and_verify(offered, made).has_value());
  EXPECT_TRUE(proxy.requests().empty());
}

// ---- install ----

struct Entry {
  std::string name;
  // A hard link keeps the regular file type and is told apart by a non-empty `link`. A symbolic
  // link has AE_IFLNK.
  mode_t type = AE_IFREG;
  std::string content;
  std::string link;  // symbolic or hard link target
};

// Writes the entries in the order given and with their names as they stand, including names that
// climb or are absolute, so that a test can make archives an ordinary tool would avoid. Returns
// the path for passing on to `install`.
std::string tarball_at(const fs::path& at, const std::vector<Entry>& entries, bool xz = false) {
  archive* a = archive_write_new();
  // Filter and format have to be chosen before the archive is opened.
  xz ? archive_write_add_filter_xz(a) : archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  EXPECT_EQ(archive_write_open_filename(a, at.c_str()), ARCHIVE_OK);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    // Files are stored as 0644, the program included, so an executable program after an install
    // got that bit from `install`.
    archive_entry_set_perm(entry, e.type == AE_IFDIR ? 0755 : 0644);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
    if (!e.link.empty() && e.type == AE_IFREG) archive_entry_set_hardlink(entry, e.link.c_str());
    // The size is part of the header and so must be known before the data. Folders and links get 0
    // and no data.
    archive_entry_set_size(entry, e.type == AE_IFREG && e.link.empty() ? e.content.size() : 0);
    archive_write_header(a, entry);
    if (e.type == AE_IFREG && e.link.empty())
      archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return at.string();
}

// Adds a prefix and a small release to the download fixture. The base constructor runs first, so
// `dir` and `made` are ready when this one uses them.
class InstallTest : public DownloadTest {
 protected:
  InstallTest() {
    prefix = dir / "prefix";
    made.install_root = prefix;
  }
  // A prefix as an install leaves it, by hand.
  void old_install() {
    // Can be called again over an existing install: it rewrites both files but removes nothing, so
    // a `new.txt` left by a release has to be deleted separately.
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share" / "quenna");
    std::ofstream(prefix / "bin" / "quenna") << "old program";
    std::ofstream(prefix / "share" / "quenna" / "old.txt") << "old data";
  }
  void expect_old_install() {
    // Checks that a refused or failed install changed nothing. The counts below include hidden
    // names, so a forgotten staging or backup entry in either folder would be found.
    EXPECT_EQ(read(prefix / "bin" / "quenna"), "old program");
    EXPECT_EQ(read(prefix / "share" / "quenna" / "old.txt"), "old data");
    EXPECT_FALSE(fs::exists(prefix / "share" / "quenna" / "new.txt"));
    // Nothing is left over beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(prefix / "bin"), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(prefix / "share"), fs::directory_iterator()), 1);
  }
  // The smallest archive that `install` accepts in these tests. Its two files hold 19 and 8 bytes,
  // numbers the ceiling test relies on.
  const std::vector<Entry> release = {
      {"./", AE_IFDIR, "", ""},
      {"bin/", AE_IFDIR, "", ""},
      {"bin/quenna", AE_IFREG, "#!/bin/sh\necho new\n", ""},
      {"share/quenna/", AE_IFDIR, "", ""},
      {"share/quenna/new.txt", AE_IFREG, "new data", ""},
  };
  fs::path prefix;
};

TEST_F(InstallTest, AReleaseReplacesACmakeInstall) {
  // Installs the real build tree, so the program must have been built before this test runs. Both
  // macros have to be defined by the build.
  const std::string command = fmt::format("\"{}\" --install \"{}\" --prefix \"{}\" > /dev/null",
                                          CMAKE_COMMAND, QUENNA_BINARY_DIR, prefix.string());
  ASSERT_EQ(std::system(command.c_str()), 0);
  ASSERT_TRUE(fs::is_regular_file(prefix / "bin" / "quenna"));
  // The first round replaces the CMake install, and the second replaces the release that the first
  // one put there.
  for (bool xz : {false, true}) {
    const std::string file = tarball_at(dir / (xz ? "r.tar.xz" : "r.tar.gz"), release, xz);
    auto installed = install(file, made);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(*installed, prefix / "bin" / "quenna");
    EXPECT_EQ(read(prefix / "bin" / "quenna"), "#!/bin/sh\necho new\n");
    // The archive holds the program as 0644, so `install` has to make it executable.
    EXPECT_EQ(fs::status(prefix / "bin" / "quenna").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    EXPECT_EQ(read(prefix / "share" / "quenna" / "new.txt"), "new data");
    EXPECT_EQ(std::distance(fs::directory_iterator(prefix / "bin"), fs::directory_iterator()), 1);
    // CMake may have put other things in this folder, so the entries are not counted. Only names
    // with a leading dot would be leftovers.
    for (const auto& entry : fs::directory_iterator(prefix / "share")) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    }
  }
}

TEST_F(InstallTest, ArchivesThatCouldReachOutsideAreRefused) {
  old_install();
  // Appends to a complete, good release, so only the added entry can be the reason for the
  // refusal.
  auto with = [&](std::vector<Entry> extra) {
    std::vector<Entry> entries = release;
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
  };
  struct Case {
    std::string name;
    std::vector<Entry> entries;
    std::string error;
  };
  // The climb goes up three folders from two deep and ends one above the root. Unpacked at the
  // prefix, it would land at `escape` in the test's folder, which the loop looks for. The last two
  // cases leave out the good release, one having no program and the other a folder under the
  // program's name.
  const std::vector<Case> cases = {
      {"a symbolic link", with({{"share/quenna/l", AE_IFLNK, "", "/etc/passwd"}}),
       "install failed: the release archive holds a link: share/quenna/l"},
      {"a hard link", with({{"share/quenna/h", AE_IFREG, "", "bin/quenna"}}),
       "install failed: the release archive holds a link: share/quenna/h"},
      {"a climb", with({{"share/quenna/../../../escape", AE_IFREG, "x", ""}}),
       "install failed: the release archive holds a path that leaves its folder"},
      {"an absolute name", with({{"/tmp/escape", AE_IFREG, "x", ""}}),
       "install failed: the release archive holds an absolute path"},
      {"a stranger", with({{"lib/evil.so", AE_IFREG, "x", ""}}),
       "install failed: the release archive holds lib/evil.so, which is not part of quenna"},
      {"no program",
       {{"share/quenna/new.txt", AE_IFREG, "new", ""}},
       "install failed: no quenna program found in the release archive"},
      {"the program as a folder",
       {{"bin/quenna/", AE_IFDIR, "", ""}},
       "install failed: the release archive holds bin/quenna, which is not part of quenna"},
  };
  for (const Case& c : cases) {
    const std::string file = tarball_at(dir / "bad.tar.gz", c.entries);
    auto installed = install(file, made);
    ASSERT_FALSE(installed.has_value()) << c.name;
    EXPECT_TRUE(installed.error().starts_with(c.error)) << c.name << ": " << installed.error();
    // The old install is made just once, before the loop, so each case also proves that the ones
    // before it left it whole.
    expect_old_install();
    EXPECT_FALSE(fs::exists(dir / "escape"));
  }
  // Not a tar archive at all.
  std::ofstream(dir / "plain.tar.gz") << "plain text";
  auto installed = install(dir / "plain.tar.gz", made);
  ASSERT_FALSE(installed.has_value());
  EXPECT_TRUE(installed.error().starts_with("install failed: ")) << installed.error();
  expect_old_install();
}

// A gzip tar archive of one regular file `name` whose header declares `declared` bytes, followed
// by only `held` bytes of it, written by hand so that nothing pads it out to its word.
std::string declaring_at(const fs::path& at, std::string_view name, std::uint64_t declared,
                         std::size_t held) {
  // A tar header is one block of 512 bytes with fields at fixed offsets. Starting from zeros
  // leaves unused fields empty and ends the text fields with a NUL.
  std::string header(512, '\0');
  // Overwrites as many bytes as the text has, so the header keeps its length as long as each text
  // fits its field.
  const auto field = [&](std::size_t offset, std::string_view text) {
    header.replace(offset, text.size(), text);
  };
  field(0, name);
  field(100, "0000644");
  field(108, "0000000");
  field(116, "0000000");
  // The size is written as 11 octal digits, which reach just under 8 GiB. For example, 2 GiB
  // becomes 20000000000.
  field(124, fmt::format("{:011o}", declared));
  field(136, "00000000000");
  field(156, "0");
  // The literal is split so that the digits after the NUL are not read as part of its octal
  // escape. The length of 8 is given because the NUL would otherwise end the text.
  field(257, std::string_view("ustar\0"
                              "00",
                              8));
  // The checksum is defined as the sum of all header bytes with its own field counted as blanks,
  // so the blanks go in first and the digits replace them after the sum.
  field(148, "        ");
  unsigned sum = 0;
  // Bytes count as unsigned, so a name with bytes above 127 doesn't lower the sum.
  for (char c : header) sum += static_cast<unsigned char>(c);
  field(148, fmt::format("{:06o}", sum) + std::string(1, '\0') + " ");
  const std::string tar = header + std::string(held, 'x');
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  // The raw format writes the bytes as they are, here only compressed by gzip. A tar writer would
  // add a header of its own and fill the data up to the declared size.
  archive_write_set_format_raw(a);
  EXPECT_EQ(archive_write_open_filename(a, at.c_str()), ARCHIVE_OK);
  archive_entry* entry = archive_entry_new();
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_write_header(a, entry);
  archive_write_data(a, tar.data(), tar.size());
  archive_entry_free(entry);
  archive_write_close(a);
  archive_write_free(a);
  return at.string();
}

TEST_F(InstallTest, AnArchiveThatUnpacksPastTheCeilingIsRefusedAndTheInstallStays) {
  old_install();
  const std::string file = tarball_at(dir / "r.tar.gz", release);
  // The release's files hold 19 + 8 bytes: refused one byte short, taken at exactly that.
  made.largest_unpacked = 26;
  auto refused = install(file, made);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "install failed: the release archive unpacks to more than the 26 bytes a release may "
            "take");
  expect_old_install();
  made.largest_unpacked = 27;
  auto installed = install(file, made);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(read(prefix / "share" / "quenna" / "new.txt"), "new data");

  // At the stated ceiling, an entry that claims 2 GiB is refused on its word, before its bytes
  // are written (the archive holds only a few of them).
  old_install();
  // The install just above put this file in, and `expect_old_install` requires it to be gone.
  fs::remove(prefix / "share" / "quenna" / "new.txt");
  // A second engine is made only to read the default ceiling, which is 2^30 = 1073741824 bytes.
  made.largest_unpacked = engine(prefix, "").largest_unpacked;
  EXPECT_EQ(made.largest_unpacked, std::uint64_t{1} << 30);
  // The archive carries 4096 bytes of the file, far below the ceiling, so only the declared size
  // can cause this refusal.
  const std::string huge =
      declaring_at(dir / "huge.tar.gz", "share/quenna/huge", std::uint64_t{2} << 30, 4096);
  auto too_large = install(huge, made);
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error(),
            "install failed: the release archive unpacks to more than the 1073741824 bytes a "
            "release may take");
  expect_old_install();
}

TEST_F(InstallTest, AFailedMoveInPutsTheOldInstallBack) {
  old_install();
  const std::string file = tarball_at(dir / "r.tar.gz", release);
  // The moves are: old program aside, old data aside, new program in, new data in.
  for (int failing = 1; failing <= 4; ++failing) {
    int calls = 0;
    made.rename = [&](const char* from, const char* to) {
      // Only the call with this number fails, and later ones really rename, which lets the old
      // install be moved back. With `failing` at 3, calls 1 and 2 move the old parts aside, call 3
      // fails, and the calls after it undo the first two.
      if (++calls == failing) {
        // Imitates a rename between two file systems: -1 with `errno` set, as the real function
        // reports it.
        errno = EXDEV;
        return -1;
      }
      return ::rename(from, to);
    };
    auto installed = install(file, made);
    ASSERT_FALSE(installed.has_value()) << failing;
    EXPECT_TRUE(installed.error().starts_with(
        failing <= 2 ? "install failed: could not move current app aside: "
                     : "install failed: could not move new app into place: "))
        << installed.error();
    expect_old_install();
  }
}

}  // namespace
}  // namespace quenna_app::updates::staging
