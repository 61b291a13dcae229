/*
 * Tests reading ZIP members from memory, using archives built on the spot and then left whole, cut
 * short or altered byte by byte. Opening and reading are separate steps with separate failures: an
 * archive may open and still hold a member that cannot be read. A lookup has three outcomes,
 * namely an error, a successful "absent", or the bytes.
 */
#include "core/zip.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tests/zip_fixture.hpp"

namespace quenna::zip {
namespace {

using testing::archive_of;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

using Member = std::expected<std::optional<std::vector<std::uint8_t>>, ReadError>;
Member found(std::string_view s) { return std::optional(bytes_of(s)); }
// Success around an empty optional: a missing name is not an error, and it also differs from a
// member that is present with zero bytes.
const Member kAbsent = std::optional<std::vector<std::uint8_t>>();

TEST(ZipArchive, ReadsMembersByExactName) {
  const auto bytes = archive_of({{"a.txt", "alpha"}, {"dir/b.txt", std::string(100000, 'b')}});
  auto archive = Archive::open(bytes);
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->member("a.txt"), found("alpha"));
  EXPECT_EQ(archive->member("dir/b.txt"), found(std::string(100000, 'b')));
  EXPECT_EQ(archive->member("A.TXT"), kAbsent);
  EXPECT_EQ(archive->member("b.txt"), kAbsent);
}

TEST(ZipArchive, Errors) {
  for (std::string_view junk : {"", "PK", "PK\x03\x04 not really", "plain text"}) {
    EXPECT_EQ(Archive::open(bytes_of(junk)).error(), ReadError::NotAnArchive) << junk;
  }
  const auto good = archive_of({{"m", "content to damage", true}});
  // The member is stored, not deflated, so its text appears literally in the archive and can be
  // found. Only content changes, hence opening succeeds and the checksum mismatch shows up on
  // reading.
  auto damaged = testing::flip(good, "content to damage");
  auto archive = Archive::open(damaged);
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->member("m"), std::unexpected(ReadError::Unreadable));

  // The limit holds however the member declares its size.
  const auto big = archive_of({{"m", std::string(200000, 'z')}});
  auto opened = Archive::open(big);
  ASSERT_TRUE(opened);
  // The limit is inclusive: 200000 bytes fail under 199999 and pass under 200000.
  EXPECT_EQ(opened->member("m", 199999), std::unexpected(ReadError::TooLarge));
  EXPECT_EQ(opened->member("m", 200000)->value().size(), 200000u);
  EXPECT_EQ(message(ReadError::NotAnArchive), "not a ZIP archive");
}

TEST(ZipArchive, DamagedArchivesNeverCrash) {
  const auto good = archive_of({{"a", "first member"}, {"b", std::string(3000, 'x')}});
  // Runs from the empty prefix up to and including the whole archive.
  for (std::size_t len = 0; len <= good.size(); ++len) {
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(len));
    if (auto archive = Archive::open(cut)) (void)archive->member("a"), (void)archive->member("b");
  }
  for (std::size_t i = 0; i < good.size(); ++i) {
    auto bad = good;
    // XOR with a nonzero constant changes the byte whatever it held, so every round tests real
    // damage at exactly one offset.
    bad[i] ^= 0x5A;
    if (auto archive = Archive::open(bad)) {
      auto a = archive->member("a");
      // The first test is for an error, the second for absence, since damage to a stored name can
      // make "a" vanish without any error.
      if (a && *a) {
        EXPECT_LE((*a)->size(), kMaxMemberSize);
      }
      (void)archive->member("b");
    }
  }
}

}  // namespace
}  // namespace quenna::zip
