#include "zorl-common/error.hpp"

#include <gtest/gtest.h>

namespace zorl_common::error {
namespace {

TEST(ColumnarError, DisplayAndDebugOfEveryKind) {
  struct Case {
    ColumnarError error;
    std::string display, debug;
  };
  const Case cases[] = {
      {ColumnarError::serialize("end of input"), "end of input",
       R"(SerializeError("end of input"))"},
      {ColumnarError::columnar_encode("x"), "`x` during columnar encoding",
       R"(ColumnarEncodeError("x"))"},
      {ColumnarError::columnar_decode("x"), "`x` during columnar decoding",
       R"(ColumnarDecodeError("x"))"},
      {ColumnarError::rle_encode("delta overflow 64 bits"),
       "`delta overflow 64 bits` during rle encoding",
       R"(RleEncodeError("delta overflow 64 bits"))"},
      {ColumnarError::rle_decode("Invalid count"), "`Invalid count` during rle decoding",
       R"(RleDecodeError("Invalid count"))"},
      {ColumnarError::invalid_strategy(7), "invalid strategy code `7`", "InvalidStrategy(7)"},
      {ColumnarError::io("broken pipe"), "io error: broken pipe", R"(IoError("broken pipe"))"},
      {ColumnarError::overflow(), "overflow error", "OverflowError"},
      {ColumnarError::unknown(), "unknown data store error", "Unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.display);
    EXPECT_EQ(fmt::format("{}", c.error), c.display);
    EXPECT_EQ(fmt::format("{:?}", c.error), c.debug);
  }
}

}  // namespace
}  // namespace zorl_common::error
