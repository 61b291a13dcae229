#include "zorl-common/error.hpp"

namespace zorl_common::error {

using debug_format::DebugTuple;

ColumnarError ColumnarError::invalid_strategy(std::uint8_t code) {
  return {ColumnarErrorKind::InvalidStrategy, std::to_string(code)};
}

std::string ColumnarError::message() const {
  switch (kind) {
    case ColumnarErrorKind::Serialize:
      return text;
    case ColumnarErrorKind::ColumnarEncode:
      return fmt::format("`{}` during columnar encoding", text);
    case ColumnarErrorKind::ColumnarDecode:
      return fmt::format("`{}` during columnar decoding", text);
    case ColumnarErrorKind::RleEncode:
      return fmt::format("`{}` during rle encoding", text);
    case ColumnarErrorKind::RleDecode:
      return fmt::format("`{}` during rle decoding", text);
    case ColumnarErrorKind::InvalidStrategy:
      return fmt::format("invalid strategy code `{}`", text);
    case ColumnarErrorKind::Io:
      return fmt::format("io error: {}", text);
    case ColumnarErrorKind::Overflow:
      return "overflow error";
    case ColumnarErrorKind::Unknown:
      return "unknown data store error";
  }
  return "unknown data store error";
}

void fmt_display(std::string& out, const ColumnarError& v) { out += v.message(); }

void fmt_debug(std::string& out, const ColumnarError& v, bool alternate) {
  switch (v.kind) {
    case ColumnarErrorKind::Serialize:
      DebugTuple(out, "SerializeError", alternate).field(v.text).finish();
      return;
    case ColumnarErrorKind::ColumnarEncode:
      DebugTuple(out, "ColumnarEncodeError", alternate).field(v.text).finish();
      return;
    case ColumnarErrorKind::ColumnarDecode:
      DebugTuple(out, "ColumnarDecodeError", alternate).field(v.text).finish();
      return;
    case ColumnarErrorKind::RleEncode:
      DebugTuple(out, "RleEncodeError", alternate).field(v.text).finish();
      return;
    case ColumnarErrorKind::RleDecode:
      DebugTuple(out, "RleDecodeError", alternate).field(v.text).finish();
      return;
    case ColumnarErrorKind::InvalidStrategy:
      DebugTuple(out, "InvalidStrategy", alternate).field_text(v.text).finish();
      return;
    case ColumnarErrorKind::Io:
      DebugTuple(out, "IoError", alternate).field(v.text).finish();
      return;
    case ColumnarErrorKind::Overflow:
      out += "OverflowError";
      return;
    case ColumnarErrorKind::Unknown:
      out += "Unknown";
      return;
  }
}

}  // namespace zorl_common::error
