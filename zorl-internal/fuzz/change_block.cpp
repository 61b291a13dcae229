// Feeds arbitrary bytes to the change block readers: the range reader, the header path of
// `ChangesBlock::from_bytes`, the text-insert reader and the full parse. Any input must give a
// value or an error; a block that parses must be written again, and what is written must read
// back and write to the same bytes; its text inserts must be the parsed changes' text inserts.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zorl-common/bytes.hpp"
#include "zorl-common/die.hpp"
#include "zorl-internal/arena.hpp"
#include "zorl-internal/oplog/change_store/block_encode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace block_encode = zorl_internal::oplog::change_store::block_encode;
  const zorl_common::Bytes bytes = zorl_common::Bytes::copy_from(std::span(data, size));
  (void)block_encode::decode_block_range(bytes.span());
  auto block = block_encode::ChangesBlock::from_bytes(bytes);
  if (!block) return 0;

  zorl_internal::arena::SharedArena arena;
  const block_encode::ChangesBlockBytes encoded(bytes);
  auto inserts = encoded.text_inserts();
  auto changes = encoded.parse(arena);
  if (!changes) return 0;
  if (!inserts) zorl_common::die("a block that parses has unreadable text inserts");
  if (*inserts) {
    // Parsing joins inserts that go on from each other within a change, so both sides are
    // compared as runs joined the same way.
    struct Run {
      zorl_common::Counter start = 0;
      zorl_common::Counter end = 0;
      zorl_common::ContainerID container;
      std::string text;
    };
    const auto add = [](std::vector<Run>& runs, zorl_common::Counter counter, std::uint32_t len,
                        const zorl_common::ContainerID& container, std::string_view text) {
      if (!runs.empty() && runs.back().end == counter && runs.back().container == container) {
        runs.back().end += static_cast<zorl_common::Counter>(len);
        runs.back().text += text;
      } else {
        runs.push_back({counter, static_cast<zorl_common::Counter>(counter + len), container,
                        std::string(text)});
      }
    };
    using zorl_internal::container::list::list_op::InnerListOp;
    std::vector<Run> parsed;
    for (const auto& change : *changes) {
      for (const auto& op : change.ops) {
        const auto* list = std::get_if<InnerListOp>(&op.content.v);
        const auto* text = list ? std::get_if<InnerListOp::InsertText>(&list->v) : nullptr;
        if (text == nullptr) continue;
        add(parsed, op.counter, text->unicode_len, *arena.get_container_id(op.container),
            text->slice.as_str());
      }
    }
    std::vector<Run> read;
    const auto& cids = *(*inserts)->header->cids.get();
    for (const auto& insert : (*inserts)->inserts) {
      add(read, insert.counter, insert.len, cids[insert.container_index], insert.text);
    }
    if (parsed.size() != read.size()) zorl_common::die("text inserts were read otherwise");
    for (std::size_t i = 0; i < parsed.size(); ++i) {
      if (parsed[i].start != read[i].start || parsed[i].end != read[i].end ||
          parsed[i].container != read[i].container || parsed[i].text != read[i].text) {
        zorl_common::die("a text insert was read otherwise than parsed");
      }
    }
  }
  const std::vector<std::uint8_t> written = block_encode::encode_block(*changes, arena);
  zorl_internal::arena::SharedArena again;
  auto reread = block_encode::ChangesBlockBytes(zorl_common::Bytes(written)).parse(again);
  if (!reread) zorl_common::die("a written block does not read back");
  if (block_encode::encode_block(*reread, again) != written) {
    zorl_common::die("a written block does not write back to its bytes");
  }
  return 0;
}
