#include "zorl-internal/encoding/texts_by_reference.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-common/fx_hash.hpp"
#include "zorl-common/utf.hpp"
#include "zorl-internal/state/container_wrapper.hpp"
#include "zorl-internal/state/richtext_state/snapshot.hpp"

namespace zorl_internal::encoding::texts_by_reference {

namespace {

namespace snapshot = state::richtext_state::snapshot;
using container::list::list_op::InnerListOp;
using state::container_wrapper::ContainerWrapper;
using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::Counter;
using zorl_common::PeerID;

ZorlError not_in_history() {
  return ZorlError::DecodeError{
      "Decode richtext state failed: text span names characters the history does not hold"};
}

// The text inserts of the change log, by peer, read once per peer on first demand.
class LogTexts {
 public:
  explicit LogTexts(const oplog::OpLog& oplog) : oplog_(oplog) {}

  // The number standing for `id` in the runs.
  std::uint32_t container_number(const ContainerID& id);
  // Appends the characters text inserts of container `number` gave (peer, counter) .. + len - 1.
  std::expected<void, ZorlError> append(std::uint32_t number, PeerID peer, std::int32_t counter,
                                        std::int32_t len, std::string& out);

 private:
  // One text insert: the counters [start, end), its container and its characters.
  // Kept small: a scattered text looks its runs up in no order, one cache miss each.
  struct Run {
    Counter start = 0;
    Counter end = 0;
    std::uint32_t container = 0;  // into `containers_`
    std::uint32_t size = 0;       // bytes of `data`
    const char* data = nullptr;
    // A scalar offset into the text and its byte offset, from the last lookup: spans in document
    // order mostly read a long insert front to back.
    std::uint32_t seen_scalar = 0;
    std::uint32_t seen_byte = 0;

    Run(Counter start, Counter end, std::uint32_t container, std::string_view text)
        : start(start),
          end(end),
          container(container),
          size(static_cast<std::uint32_t>(text.size())),
          data(text.data()) {}
    std::string_view text() const { return {data, size}; }
  };
  // A peer's runs in counter order with their starts beside them (searched without touching the
  // runs), and where the last lookup ended: a span mostly goes on where the one before stopped.
  struct Runs {
    std::vector<Run> runs;
    std::vector<Counter> starts;
    std::size_t next = 0;
  };

  std::expected<Runs*, ZorlError> runs_of(PeerID peer);
  // The byte offset of `run`'s scalar `scalar`.
  std::size_t byte_of(Run& run, std::size_t scalar);
  void add_parsed(const std::vector<change::Change>& changes, std::vector<Run>& runs);

  const oplog::OpLog& oplog_;
  zorl_common::FxHashMap<PeerID, Runs> runs_;
  zorl_common::FxHashMap<ContainerID, std::uint32_t> containers_;
  // By container number, the bytes of the runs read so far: what a text can hold at most.
  std::vector<std::size_t> container_bytes_;
  // What the runs' characters live in: block bytes and parsed changes.
  std::vector<Bytes> held_bytes_;
  std::vector<std::shared_ptr<const std::vector<change::Change>>> held_changes_;
  // For a run read out of order, the byte offset of every `kMarkEvery`th scalar of it.
  zorl_common::FxHashMap<const Run*, std::vector<std::uint32_t>> marks_;
};

// Scalars between two remembered byte offsets of a run read backwards.
constexpr std::size_t kMarkEvery = 64;

std::size_t LogTexts::byte_of(Run& run, std::size_t scalar) {
  if (run.size == static_cast<std::uint32_t>(run.end - run.start)) return scalar;  // ASCII
  if (scalar < run.seen_scalar || scalar - run.seen_scalar > kMarkEvery) {
    // A writer names an insert's characters mostly in order; bytes that jump back and forth
    // through a long insert start from a nearby mark, not from where the last lookup ended.
    std::vector<std::uint32_t>& marks = marks_[&run];
    if (marks.empty()) {
      const auto scalars = static_cast<std::size_t>(run.end - run.start);
      marks.reserve(scalars / kMarkEvery + 1);
      std::size_t byte = 0;
      for (std::size_t at = 0; at <= scalars; at += kMarkEvery) {
        marks.push_back(static_cast<std::uint32_t>(byte));
        byte += zorl_common::utf::byte_offset_of_scalar(run.text().substr(byte), kMarkEvery);
      }
    }
    const std::size_t mark = std::min(scalar / kMarkEvery, marks.size() - 1);
    run.seen_scalar = static_cast<std::uint32_t>(mark * kMarkEvery);
    run.seen_byte = marks[mark];
  }
  run.seen_byte += static_cast<std::uint32_t>(zorl_common::utf::byte_offset_of_scalar(
      run.text().substr(run.seen_byte), scalar - run.seen_scalar));
  run.seen_scalar = static_cast<std::uint32_t>(scalar);
  return run.seen_byte;
}

std::uint32_t LogTexts::container_number(const ContainerID& id) {
  const auto [it, added] =
      containers_.try_emplace(id, static_cast<std::uint32_t>(containers_.size()));
  if (added) container_bytes_.push_back(0);
  return it->second;
}

void LogTexts::add_parsed(const std::vector<change::Change>& changes, std::vector<Run>& runs) {
  const arena::SharedArena& arena = oplog_.arena();
  for (const change::Change& change : changes) {
    for (const op::Op& op : change.ops) {
      const auto* list = std::get_if<InnerListOp>(&op.content.v);
      if (list == nullptr) continue;
      const auto* insert = std::get_if<InnerListOp::InsertText>(&list->v);
      if (insert == nullptr || insert->unicode_len == 0) continue;
      auto id = arena.get_container_id(op.container);
      if (!id) continue;
      runs.emplace_back(op.counter, static_cast<Counter>(op.counter + insert->unicode_len),
                        container_number(*id), insert->slice.as_str());
    }
  }
}

// Blocks are read from their bytes without building changes; a block already parsed gives its
// changes, and one holding the oldest kind of text insert is parsed.
std::expected<LogTexts::Runs*, ZorlError> LogTexts::runs_of(PeerID peer) {
  auto [it, added] = runs_.try_emplace(peer);
  if (!added) return &it->second;
  std::vector<Run>& runs = it->second.runs;
  const Counter end = oplog_.dag().vv().get(peer).value_or(0);
  std::optional<ZorlError> fault;
  std::vector<zorl_common::IdSpan> to_parse;
  oplog_.change_store().visit_blocks(
      zorl_common::IdSpan(peer, 0, end), [&](const oplog::OpLog::ChangeStore::ChangesBlock& block) {
        if (fault) return;
        if (const auto* changes = block.content.changes()) {
          add_parsed(**changes, runs);
          held_changes_.push_back(*changes);
          return;
        }
        const auto* bytes = block.content.bytes();
        if (bytes == nullptr) return;
        auto read = bytes->text_inserts();
        if (!read) {
          fault = std::move(read.error());
          return;
        }
        if (!*read) {
          to_parse.emplace_back(peer, block.counter_range.start, block.counter_range.end);
          return;
        }
        const std::vector<ContainerID>& cids = *(*read)->header->cids.get();
        std::vector<std::uint32_t> numbers;
        numbers.reserve(cids.size());
        for (const ContainerID& id : cids) numbers.push_back(container_number(id));
        for (const auto& insert : (*read)->inserts) {
          runs.emplace_back(insert.counter, static_cast<Counter>(insert.counter + insert.len),
                            numbers[insert.container_index], insert.text);
        }
        held_bytes_.push_back(bytes->bytes);
      });
  if (fault) return std::unexpected(std::move(*fault));
  for (const zorl_common::IdSpan& span : to_parse) {
    std::vector<change::Change> changes;
    for (const auto& in_block : oplog_.change_store().iter_changes(span)) {
      changes.push_back(in_block.change());
    }
    auto shared = std::make_shared<const std::vector<change::Change>>(std::move(changes));
    add_parsed(*shared, runs);
    held_changes_.push_back(std::move(shared));
  }
  if (!to_parse.empty()) {
    std::sort(runs.begin(), runs.end(),
              [](const Run& a, const Run& b) { return a.start < b.start; });
  }
  it->second.starts.reserve(runs.size());
  for (const Run& run : runs) {
    it->second.starts.push_back(run.start);
    container_bytes_[run.container] += run.size;
  }
  return &it->second;
}

std::expected<void, ZorlError> LogTexts::append(std::uint32_t number, PeerID peer,
                                                std::int32_t counter, std::int32_t len,
                                                std::string& out) {
  auto found = runs_of(peer);
  if (!found) return std::unexpected(std::move(found.error()));
  std::vector<Run>& runs = (*found)->runs;
  std::size_t i = (*found)->next;
  std::int64_t at = counter;
  const std::int64_t stop = std::int64_t{counter} + len;
  if (i >= runs.size() || at < runs[i].start || at >= runs[i].end) {
    const std::vector<Counter>& starts = (*found)->starts;
    const auto it = std::upper_bound(starts.begin(), starts.end(), at);
    if (it == starts.begin()) return std::unexpected(not_in_history());
    i = static_cast<std::size_t>(it - starts.begin()) - 1;
  }
  while (at < stop) {
    if (i >= runs.size() || at < runs[i].start || at >= runs[i].end ||
        runs[i].container != number) {
      return std::unexpected(not_in_history());
    }
    Run& run = runs[i];
    const std::int64_t to = std::min<std::int64_t>(stop, run.end);
    const std::size_t from_byte = byte_of(run, static_cast<std::size_t>(at - run.start));
    const std::size_t to_byte = byte_of(run, static_cast<std::size_t>(to - run.start));
    out.append(run.data + from_byte, to_byte - from_byte);
    at = to;
    if (at == run.end) ++i;
  }
  (*found)->next = i;
  // Without a character named twice, a text holds at most what was inserted into it.
  if (out.size() > container_bytes_[number]) {
    return std::unexpected(
        ZorlError::DecodeError{"Decode richtext state failed: text span names characters twice"});
  }
  return {};
}

}  // namespace

namespace {

bool has_characters(std::span<const std::uint8_t> parts) {
  // The value part opens with the text's byte length.
  return parts.empty() || parts[0] != 0;
}

// `blob`'s header, then `parts`.
Bytes with_parts(const Bytes& blob, std::size_t header_len, std::span<const std::uint8_t> parts) {
  std::vector<std::uint8_t> out;
  out.reserve(header_len + parts.size());
  out.insert(out.end(), blob.span().begin(), blob.span().begin() + header_len);
  out.insert(out.end(), parts.begin(), parts.end());
  return Bytes(std::move(out));
}

// The parts of `blob` (a text's, held by reference) written out again from `texts`.
std::expected<std::vector<std::uint8_t>, ZorlError> resolve(LogTexts& texts, const Bytes& key,
                                                            std::span<const std::uint8_t> parts) {
  auto id = ContainerID::try_from_bytes(key.span());
  if (!id) return std::unexpected(std::move(id.error()));
  if (id->container_type() != ContainerType::Text) {
    return std::unexpected(
        state::state_decode_error("container state of another kind than its id"));
  }
  const std::uint32_t number = texts.container_number(*id);
  return snapshot::resolve_text_by_reference(
      parts, [&](PeerID peer, std::int32_t counter, std::int32_t len, std::string& out) {
        return texts.append(number, peer, counter, len, out);
      });
}

}  // namespace

namespace {

// `blob` (a text's, whose header is `header_len` bytes) with its text held by reference, or none.
std::optional<Bytes> text_blob_by_reference(const Bytes& blob, std::size_t header_len) {
  auto parts = snapshot::text_by_reference(blob.span().subspan(header_len));
  if (!parts) return std::nullopt;
  return with_parts(blob, header_len, *parts);
}

// Whether the text `parts` of the blob under `key` read back from the history as they are.
bool follows_history(LogTexts& texts, const Bytes& key, std::span<const std::uint8_t> parts) {
  auto by_reference = snapshot::text_by_reference(parts, true);
  if (!by_reference) return false;
  auto resolved = resolve(texts, key, *by_reference);
  return resolved && std::equal(resolved->begin(), resolved->end(), parts.begin(), parts.end());
}

}  // namespace

std::optional<Bytes> blob_by_reference(const Bytes& blob) {
  auto header = ContainerWrapper::decode_header(blob.span());
  if (!header || header->kind != ContainerType::Text) return std::nullopt;
  return text_blob_by_reference(blob, header->len);
}

SectionByReference section_by_reference(const utils::KvWrapper& kv, const oplog::OpLog& oplog,
                                        bool check, std::pair<Bytes, Bytes> frontiers) {
  SectionByReference out;
  std::optional<LogTexts> texts;
  const std::array<std::pair<Bytes, Bytes>, 1> overlay{std::move(frontiers)};
  out.table =
      kv.export_overlaid(overlay, [&](const Bytes& key, const Bytes& blob) -> std::optional<Bytes> {
        // A blob's first byte is its kind: the others pass without a header decoded.
        if (blob.empty() || ContainerType::from_u8(blob[0]) != ContainerType::Text) {
          return std::nullopt;
        }
        auto header = ContainerWrapper::decode_header(blob.span());
        if (!header || header->kind != ContainerType::Text) return std::nullopt;
        auto by_reference = text_blob_by_reference(blob, header->len);
        // Every text is checked, those written whole too, so that one check is the last.
        const auto parts = blob.span().subspan(header->len);
        if (check && has_characters(parts)) {
          if (!texts) texts.emplace(oplog);
          if (!follows_history(*texts, key, parts)) {
            out.all = false;
            by_reference.reset();
          }
        }
        if (by_reference) out.by_reference = true;
        return by_reference;
      });
  return out;
}

std::expected<bool, ZorlError> resolve_texts(const oplog::OpLog& oplog,
                                             const utils::KvWrapper& kv) {
  LogTexts texts(oplog);
  bool all = true;
  for (const auto& [key, blob] : kv.scan_all_entries()) {
    auto header = ContainerWrapper::decode_header(blob.span());
    if (!header || header->kind != ContainerType::Text) continue;
    const std::span<const std::uint8_t> parts = blob.span().subspan(header->len);
    if (!snapshot::holds_text_by_reference(parts)) {
      if (has_characters(parts)) all = false;
      continue;
    }
    auto resolved = resolve(texts, key, parts);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    kv.insert(key.span(), with_parts(blob, header->len, *resolved));
  }
  return all;
}

}  // namespace zorl_internal::encoding::texts_by_reference
