// Feeds arbitrary bytes to the readers of change-block pieces: op values of every kind, the
// column sections, the container table and cursor bytes. Any input must give a value or an
// error; whatever decodes must survive its own writer.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zorl-common/die.hpp"
#include "zorl-internal/cursor.hpp"
#include "zorl-internal/encoding/arena.hpp"
#include "zorl-internal/encoding/value.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace value = zorl_internal::encoding::value;
  namespace arena = zorl_internal::encoding::arena;
  using zorl_internal::cursor::Cursor;
  const std::span<const std::uint8_t> bytes(data, size);

  if (auto cursor = Cursor::decode(bytes)) {
    auto back = Cursor::decode(cursor->encode());
    if (!back || !(*back == *cursor)) zorl_common::die("cursor round trip failed");
  }

  (void)arena::ContainerArena::decode(bytes);
  (void)arena::decode_delete_starts(bytes, size);
  if (auto ops = arena::IterableEncodedOp::open(bytes)) {
    for (;;) {
      auto op = ops->next();
      if (!op || !*op) break;
    }
  }

  if (size == 0) return 0;
  static const std::vector<zorl_common::InternalString> keys = {"a", "b", "c"};
  const value::ValueKind kind = value::ValueKind::from_u8(bytes[0]);
  value::ByteSpan in = bytes.subspan(1);
  if (auto decoded = value::Value::decode(kind, in, keys, {1, 2})) {
    if (in.size() > size) zorl_common::die("value reader overran its input");
    value::ValueRegisters registers;
    for (const auto& key : keys) registers.keys.register_value(key);
    std::vector<std::uint8_t> written;
    value::write_value_content(written, *decoded, registers);
    value::ByteSpan again = written;
    if (!value::Value::decode(kind, again, registers.keys.values(), {1, 2})) {
      zorl_common::die("value round trip failed");
    }
  }
  return 0;
}
