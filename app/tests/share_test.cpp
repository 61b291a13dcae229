#include "app/share.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/ulid.hpp"

namespace quenna_app::share {
namespace {

TEST(ShareId, ReadsTheCanonicalFormAndTheHexadecimalFormOnly) {
  const std::string canonical = "qzn_01arz3ndektsv4rrffq69g5fav";
  // The UUID 01890a5d-ac96-774b-bcce-b302099a8057 as a ULID.
  const std::string of_uuid = "qzn_01h455vb4pex5vsknk084sn02q";
  struct Case {
    const char* text;
    std::optional<std::string> read;
  };
  const std::vector<Case> cases = {
      {"qzn_01arz3ndektsv4rrffq69g5fav", canonical},
      {"  QZN_01ARZ3NDEKTSV4RRFFQ69G5FAV\n", canonical},
      {"Qzn_01ArZ3NDektsv4rrffq69g5fav", canonical},
      // White space of Unicode, not only ASCII: a no-break space and an ideographic space.
      {"\u00a0qzn_01arz3ndektsv4rrffq69g5fav\u3000", canonical},
      {"qzn_7zzzzzzzzzzzzzzzzzzzzzzzzz", "qzn_7zzzzzzzzzzzzzzzzzzzzzzzzz"},
      // A letter outside the alphabet, one too few or too many, more than 128 bits.
      {"qzn_01arz3ndektsv4rrffq69g5fau", std::nullopt},
      {"qzn_01arz3ndektsv4rrffq69g5fa", std::nullopt},
      {"qzn_01arz3ndektsv4rrffq69g5fav0", std::nullopt},
      {"qzn_81arz3ndektsv4rrffq69g5fav", std::nullopt},
      // After "qzn_" nothing is read any other way: no dashes dropped, no hexadecimal.
      {"qzn_01arz3nd-ektsv4rrffq69g5fav", std::nullopt},
      {"qzn_01890a5dac96774bbcceb302099a8057", std::nullopt},
      {"qzn_01arz 3ndektsv4rrffq69g5fav", std::nullopt},
      {"qzn_", std::nullopt},
      // 128 bits in hexadecimal, with or without a UUID's dashes, in either case.
      {"01890a5d-ac96-774b-bcce-b302099a8057", of_uuid},
      {" 01890A5DAC96774BBCCEB302099A8057\t", of_uuid},
      {"0189-0a5dac96774bbcceb302099a80-57", of_uuid},
      {"00000000-0000-0000-0000-000000000000", "qzn_00000000000000000000000000"},
      {"01890a5d-ac96-774b-bcce-b302099a805", std::nullopt},
      {"01890a5d-ac96-774b-bcce-b302099a80570", std::nullopt},
      {"01890a5d-ac96-774b-bcce-b302099a805g", std::nullopt},
      {"0x890a5dac96774bbcceb302099a8057", std::nullopt},
      {"01890a5d ac96 774b bcce b302099a8057", std::nullopt},
      {"01ARZ3NDEKTSV4RRFFQ69G5FAV", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<ShareId> read = ShareId::parse(c.text);
    ASSERT_EQ(read.has_value(), c.read.has_value()) << c.text;
    if (read) {
      EXPECT_EQ(read->text(), *c.read) << c.text;
    }
  }
}

TEST(ShareId, EveryIdReadsBackAsItself) {
  for (const quenna::Ulid id : {quenna::Ulid::nil(), quenna::Ulid{~0ull, ~0ull},
                                quenna::Ulid{0x0189'0a5d'ac96'774bull, 0xbcce'b302'099a'8057ull},
                                quenna::Ulid::from_parts(1'700'000'000'000, 0xabcd, 42)}) {
    const ShareId made = ShareId::of(id);
    EXPECT_EQ(made.text().size(), 30u);
    EXPECT_EQ(
        made.text(), "qzn_" + [&] {
          std::string lower = id.to_string();
          for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          return lower;
        }());
    EXPECT_EQ(ShareId::parse(made.text()), made) << made.text();
  }
}

TEST(ShareId, FreshIdsDifferUnderAFixedClock) {
  quenna::clock::set_fixed_clock(quenna::clock::FixedClock{7, {}});
  const ShareId a = ShareId::fresh();
  const ShareId b = ShareId::fresh();
  // The fixed clock's generator, restarted from the same seed, would repeat itself.
  quenna::clock::set_fixed_clock(quenna::clock::FixedClock{7, {}});
  const ShareId c = ShareId::fresh();
  quenna::clock::clear_fixed_clock();
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  EXPECT_NE(b, c);
  EXPECT_EQ(ShareId::parse(a.text()), a);
}

}  // namespace
}  // namespace quenna_app::share
