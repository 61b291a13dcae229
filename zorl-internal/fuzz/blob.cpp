// Feeds arbitrary bytes to the document blob reader and the change decoder. With an even first
// byte the rest is sealed as an updates or snapshot body (the second byte picks) so that it gets
// past the checksum; with an odd one the rest (from the third byte, the second is unread) is
// taken as a whole blob. Any input must give a value or an error, and an import that succeeds
// must leave a history that exports again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "zorl-common/bytes.hpp"
#include "zorl-common/die.hpp"
#include "zorl-internal/encoding.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace encoding = zorl_internal::encoding;
  if (size < 2) return 0;
  const std::span<const std::uint8_t> rest(data + 2, size - 2);
  std::vector<std::uint8_t> blob;
  if (data[0] % 2 == 0) {
    const auto mode = data[1] % 2 == 0 ? encoding::BlobMode::Updates : encoding::BlobMode::Snapshot;
    blob = *encoding::encode_with_capacity(mode, encoding::kHeaderSize, [&](auto& out) {
      out.insert(out.end(), rest.begin(), rest.end());
      return std::expected<void, zorl_common::ZorlEncodeError>();
    });
  } else {
    blob.assign(rest.begin(), rest.end());
  }
  auto parsed = encoding::parse_header_and_body(zorl_common::Bytes(std::move(blob)));
  if (!parsed) return 0;

  zorl_internal::arena::SharedArena arena;
  zorl_internal::oplog::OpLog oplog(arena, std::make_shared<std::atomic<std::int64_t>>(1000));
  auto status = encoding::decode_oplog(oplog, *parsed);
  if (!status) return 0;
  const auto again = encoding::export_updates(oplog, {});
  if (!encoding::parse_header_and_body(zorl_common::Bytes(again))) {
    zorl_common::die("an exported history does not read back");
  }
  return 0;
}
