/*
 * Converts a block of consecutive changes to and from its compact bytes, and keeps a block in
 * encoded form, parsed form or both. On the way out, encode_block passes each op through OpWriter,
 * which fills rows, payload bytes and shared index tables, and then lays these out as the sections
 * of an EncodedBlock. On the way in, EncodedBlock::decode splits the bytes into section views, the
 * header with its key and container tables is decoded on demand into cached cells, and parse walks
 * the rows while consuming the payload sections from their fronts. Rows carry no offsets into
 * those sections, so writer and readers must visit them in the same order. ChangesBlock sits on
 * top and moves its content between the forms as callers ask for bytes or changes.
 */
#include "zorl-internal/oplog/change_store/block_encode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "zorl-common/compact.hpp"
#include "zorl-common/diagnostics.hpp"
#include "zorl-common/die.hpp"
#include "zorl-common/leb128.hpp"
#include "zorl-common/utf.hpp"
#include "zorl-internal/encoding/arena.hpp"
#include "zorl-internal/encoding/value.hpp"
#include "zorl-internal/encoding/value_register.hpp"
#include "zorl-internal/oplog/change_store/text_ops.hpp"

namespace zorl_internal::oplog::change_store::block_encode {

namespace compact = zorl_common::compact;
namespace leb128 = zorl_common::leb128;
using zorl_common::ContainerID;
using zorl_common::InternalString;

namespace {

// Used where data can be read but contradicts itself, such as an index past its table or a length
// that does not add up. It carries no text, unlike the two helpers below.
std::unexpected<ZorlError> corrupt() {
  return std::unexpected(ZorlError(ZorlError::DecodeDataCorruptionError{}));
}

std::unexpected<ZorlError> envelope_error(compact::CompactError error) {
  return std::unexpected(ZorlError(ZorlError::DecodeError{std::string("Decode block error ") +
                                                          std::string(compact::message(error))}));
}

// Builds messages such as "Failed to read lamport length: the lamport range overflows", so the
// caller learns which of the leading numbers was at fault.
std::unexpected<ZorlError> range_error(std::string_view what, std::string_view fault) {
  return std::unexpected(ZorlError(ZorlError::DecodeError{
      std::string("Failed to read ") + std::string(what) + ": " + std::string(fault)}));
}

}  // namespace

// The result owns nothing: its sections are views, so the bytes behind them must outlive the
// EncodedBlock. Only the framing is checked here; the contents of each section are left to the
// decoders that use it.
std::expected<EncodedBlock, ZorlError> EncodedBlock::decode(ByteSpan bytes) {
  compact::Reader in(bytes);
  EncodedBlock block;
  // The order of this table is the order on the wire and must match encode(). The first four
  // entries are also what decode_block_range reads straight from the front of the bytes, so moving
  // one means changing all three places.
  std::uint32_t* const numbers[] = {&block.counter_start, &block.counter_len, &block.lamport_start,
                                    &block.lamport_len, &block.n_changes};
  for (std::uint32_t* number : numbers) {
    auto value = in.read_u32();
    if (!value) return envelope_error(value.error());
    *number = *value;
  }
  // Sections follow each other with nothing but a length in front, so they are told apart by
  // position alone. These eight are required, and a missing one fails the decode.
  ByteSpan* const sections[] = {
      &block.header, &block.change_meta,      &block.cids,  &block.keys, &block.positions,
      &block.ops,    &block.delete_id_starts, &block.values};
  for (ByteSpan* section : sections) {
    auto value = in.read_bytes();
    if (!value) return envelope_error(value.error());
    *section = *value;
  }
  // Blocks without inserted text end here, and older writers' blocks may carry anything after
  // their last field: bytes that do not read as a byte string are no texts (a text row then finds
  // no text).
  if (auto texts = in.read_bytes()) {
    block.texts = *texts;
    // Read only after `texts` was read, since it stands behind it. If it does not read as a byte
    // string it stays empty, and the error shows up later only if a row needs it.
    if (auto text_ops = in.read_bytes()) block.text_ops = *text_ops;
  }
  return block;
}

std::vector<std::uint8_t> EncodedBlock::encode() const {
  std::vector<std::uint8_t> out;
  // Five counts and up to ten sections, each behind a length of at most ten bytes.
  std::size_t size = 5 * 5;
  for (ByteSpan section : {header, change_meta, cids, keys, positions, ops, delete_id_starts,
                           values, texts, text_ops}) {
    size += 10 + section.size();
  }
  // The bound above is generous, so the appends below fit without reallocating. For example, ten
  // empty sections reserve 25 + 100 = 125 bytes.
  out.reserve(size);
  for (std::uint32_t number : {counter_start, counter_len, lamport_start, lamport_len, n_changes}) {
    compact::write_u32(out, number);
  }
  for (ByteSpan section :
       {header, change_meta, cids, keys, positions, ops, delete_id_starts, values}) {
    compact::write_bytes(out, section);
  }
  // An empty `texts` is still written when `text_ops` has content. Without that placeholder the
  // decoder would take the text ops for the texts, for instance in a block whose text edits are
  // all deletions. When both are empty, neither is written and the block ends after `values`.
  if (!texts.empty() || !text_ops.empty()) compact::write_bytes(out, texts);
  if (!text_ops.empty()) compact::write_bytes(out, text_ops);
  return out;
}

std::expected<ChangesBlockHeader, ZorlError> decode_header(ByteSpan bytes) {
  auto block = EncodedBlock::decode(bytes);
  if (!block) return std::unexpected(block.error());
  return decode_header_from_doc(*block);
}

// The header section does not repeat the five leading numbers, so they are handed over through
// counts() and the two have to come from the same block.
std::expected<ChangesBlockHeader, ZorlError> decode_header_from_doc(const EncodedBlock& block) {
  return block_meta_encode::decode_changes_header(block.header, block.counts());
}

// The section has no entry count: strings follow one another until the input ends, and a key's
// index is its place in that order. An empty section gives an empty table, while a string cut
// short makes the whole section corrupt.
std::expected<std::vector<InternalString>, ZorlError> decode_keys(ByteSpan keys) {
  std::vector<InternalString> out;
  compact::Reader in(keys);
  while (!in.empty()) {
    auto key = in.read_str();
    if (!key) return corrupt();
    out.emplace_back(*key);
  }
  return out;
}

// Fills the key and container tables of `header` and returns that same header. A null `header`
// means a new one is decoded from `bytes`. A header that is passed in must belong to the same
// bytes, because its peers are combined with the keys and container rows read here.
std::expected<std::shared_ptr<const ChangesBlockHeader>, ZorlError> decode_cids(
    ByteSpan bytes, std::shared_ptr<const ChangesBlockHeader> header) {
  auto block = EncodedBlock::decode(bytes);
  if (!block) return std::unexpected(block.error());
  if (!header) {
    auto decoded = decode_header_from_doc(*block);
    if (!decoded) return std::unexpected(decoded.error());
    header = std::make_shared<const ChangesBlockHeader>(std::move(*decoded));
  }
  // The tables are built at most once per header. Here `keys` is filled before `cids`, so a header
  // that leaves this function has both, and parse relies on that when it dereferences the two
  // cells.
  if (header->cids.get() != nullptr) return header;
  // Has to come before the container table, whose rows are resolved against the peer list and
  // these keys.
  auto keys = header->keys.get_or_try_init([&] { return decode_keys(block->keys); });
  if (!keys) return std::unexpected(keys.error());
  auto cids =
      header->cids.get_or_try_init([&]() -> std::expected<std::vector<ContainerID>, ZorlError> {
        auto arena = encoding::arena::ContainerArena::decode(block->cids);
        if (!arena) return std::unexpected(arena.error());
        std::vector<ContainerID> ids;
        ids.reserve(arena->containers.size());
        for (const auto& row : arena->containers) {
          auto id = row.as_container_id(header->peers, **keys);
          if (!id) return std::unexpected(id.error());
          // Ids are pushed in row order, because an op row names its container by index into this
          // list.
          ids.push_back(std::move(*id));
        }
        return ids;
      });
  if (!cids) return std::unexpected(cids.error());
  return header;
}

// Reads just the first four numbers, which gives the block's counter and lamport ranges without
// splitting the sections or decoding the header. Both ranges are half open, with the end being
// start plus length.
std::expected<BlockRange, ZorlError> decode_block_range(ByteSpan bytes) {
  const char* const names[] = {"counter start", "counter length", "lamport start",
                               "lamport length"};
  // The numbers are read as 32 bits but kept in 64, so the sums below cannot wrap before they are
  // compared. With a counter start of 2147483640, a length of 7 ends at 2147483647 and passes,
  // while a length of 8 ends at 2147483648 and is refused.
  std::uint64_t numbers[4] = {};
  ByteSpan in = bytes;
  for (int i = 0; i < 4; ++i) {
    auto value = leb128::read_u32(in);
    if (!value) return range_error(names[i], leb128::message(value.error()));
    numbers[i] = *value;
  }
  const std::uint64_t counter_end = numbers[0] + numbers[1];
  const std::uint64_t lamport_end = numbers[2] + numbers[3];
  // Counters are i32: a block whose counters leave that range could not have been written.
  if (counter_end > static_cast<std::uint64_t>(std::numeric_limits<zorl_common::Counter>::max())) {
    return range_error(names[1], "the counter range overflows");
  }
  // The check must precede the cast in the return, which would otherwise silently cut the end down
  // and could place it before the start.
  if (lamport_end > std::numeric_limits<zorl_common::Lamport>::max()) {
    return range_error(names[3], "the lamport range overflows");
  }
  return BlockRange{static_cast<zorl_common::Counter>(numbers[0]),
                    static_cast<zorl_common::Counter>(counter_end),
                    static_cast<zorl_common::Lamport>(numbers[2]),
                    static_cast<zorl_common::Lamport>(lamport_end)};
}

// Decodes the header on first use and hands out a shared pointer to the cached one afterwards. As
// the result shares ownership, it stays valid even if this object is later moved or destroyed, as
// happens in from_bytes.
std::expected<std::shared_ptr<const ChangesBlockHeader>, ZorlError>
ChangesBlockBytes::ensure_header() const {
  auto cell = header.get_or_try_init(
      [&]() -> std::expected<std::shared_ptr<const ChangesBlockHeader>, ZorlError> {
        auto decoded = decode_header(bytes.span());
        if (!decoded) return std::unexpected(decoded.error());
        return std::make_shared<const ChangesBlockHeader>(std::move(*decoded));
      });
  if (!cell) return std::unexpected(cell.error());
  return **cell;
}

namespace {

using change::Change;
using encoding::arena::EncodedDeleteStart;
using encoding::arena::EncodedOp;
using encoding::value::Value;
using encoding::value::ValueKind;
using op::content::FutureInnerContent;
using op::content::InnerContent;
using op::content::InnerListOp;
using op::content::MapSet;
using op::content::TreeOp;
using zorl_common::ContainerType;
using zorl_common::Counter;
using zorl_common::PeerID;
using Kind = ContainerType::Kind;
using Tag = ValueKind::Tag;

constexpr std::string_view kTarget = "zorl_internal::oplog::change_store::block_encode";
// This peer and counter together form the id used as the parent of a deleted tree node.
constexpr PeerID kDeletedRootPeer = std::numeric_limits<PeerID>::max();
// Besides completing that id, it is the largest Counter and serves the readers below as the upper
// limit for ids and deletion lengths.
constexpr Counter kDeletedRootCounter = std::numeric_limits<Counter>::max();

// A counter increment goes as I64 when that loses nothing a reader would see: an integral
// magnitude small enough to be exact in either form.
Value counter_value(double x) {
  // 3.0 becomes I64 3 and -4.0 becomes I64 -4, while 2.5 and 134217728.0 stay F64. From 1 upwards
  // neighbouring doubles are at least 2^-52 apart, so the fraction test admits whole numbers only;
  // below 1 it also turns a smaller fraction into 0. NaN and infinity fail the first comparison
  // and stay F64, so they never reach the integer cast.
  Value value;
  const double magnitude = std::fabs(x);
  const double whole = std::trunc(magnitude);
  if (whole <= 134217727.0 && magnitude - whole < 0x1p-52) {
    value.v = Value::I64{static_cast<std::int64_t>(std::trunc(x))};
  } else {
    value.v = Value::F64{x};
  }
  return value;
}

// Collects the rows, payloads and tables of a block's ops.
class OpWriter {
 public:
  // Keeps a reference, so the arena must outlive the writer.
  explicit OpWriter(const arena::SharedArena& arena) : arena_(arena) {}

  // Peers, keys and positions are replaced by their index in these registers. An index is written
  // into rows and payloads as soon as it is given out, so entries must not be reordered or removed
  // afterwards, and the tables are to be encoded only after the last registration.
  encoding::value::ValueRegisters registers;
  encoding::value_register::ValueRegister<ContainerID> containers;
  std::vector<EncodedOp> rows;
  // Holds one entry per deletion in a list or movable list, in row order. Text deletions do not
  // use it, since `text_ops` describes them whole.
  std::vector<EncodedDeleteStart> delete_starts;
  std::vector<std::uint8_t> values;
  // Inserted text laid end to end with no separators. A reader cuts it up again using the lengths
  // in the text rows.
  std::vector<std::uint8_t> texts;
  text_ops::TextOpsWriter text_ops;

  // Must be called in op order. It sets the container index and the atom length first, then lets
  // the write_content overload for the content type fill in the rest, and appends the row last,
  // once its fields are final.
  void write(const op::Op& op) {
    op_counter_ = op.counter;
    std::optional<ContainerID> id = arena_.get_container_id(op.container);
    if (!id) zorl_common::die("the arena does not know an op's container");
    EncodedOp row;
    // Containers are numbered by first use: ops on A, B, A give rows with indexes 0, 1, 0, and the
    // container table is later written in that order.
    row.container_index = static_cast<std::uint32_t>(containers.register_value(*id));
    row.len = static_cast<std::uint32_t>(op.atom_len());
    const Kind kind = id->container_type().kind();
    // The overload is picked by content type and the container kind is passed along, so each
    // overload can stop when the two do not belong together instead of writing a row that would be
    // read back as something else.
    std::visit([&](const auto& content) { write_content(content, kind, row); }, op.content.v);
    rows.push_back(row);
  }

 private:
  std::uint64_t peer(PeerID p) { return registers.peers.register_value(p); }

  // `prop` holds whatever small number suits the op: a position for lists, a key index for maps, 0
  // where there is nothing to say. Writing the value can add peers and keys to the registers.
  void put(EncodedOp& row, std::int32_t prop, const Value& value) {
    row.prop = prop;
    row.value_type = value.kind().to_u8();
    encoding::value::write_value_content(values, value, registers);
  }

  // A mismatch is a broken invariant in memory and not bad input, so it ends the program rather
  // than returning an error.
  [[noreturn]] static void misfit() { zorl_common::die("an op does not fit its container"); }

  // Text rows keep every op column one run while typing; what varies, their length included,
  // goes to `text_ops`.
  void text_row(EncodedOp& row, const text_ops::TextRow& text) {
    row.prop = 0;
    row.value_type = kTextOpsRowKind;
    row.len = 0;
    text_ops.push(row.container_index, op_counter_, text);
  }

  void write_content(const InnerListOp& list, Kind kind, EncodedOp& row) {
    const bool is_list = kind == Kind::List || kind == Kind::MovableList;
    Value value;
    std::visit(
        [&](const auto& op) {
          using T = std::decay_t<decltype(op)>;
          if constexpr (std::is_same_v<T, InnerListOp::Insert>) {
            if (!is_list) misfit();
            // The inserted values travel as a single list value, while the row's length still
            // holds the op's atom length.
            value.v = Value::Zorl{
                zorl_common::ZorlValue(zorl_common::ZorlListValue(arena_.get_values(op.slice)))};
            put(row, static_cast<std::int32_t>(op.pos), value);
          } else if constexpr (std::is_same_v<T, InnerListOp::InsertText>) {
            if (kind != Kind::Text) misfit();
            // The text goes to the block's text section, where runs typed one after another
            // stand together and compress as plain text does.
            text_row(row, {row.len, false, op.pos});
            const auto bytes = op.slice.span();
            texts.insert(texts.end(), bytes.begin(), bytes.end());
          } else if constexpr (std::is_same_v<T, InnerListOp::Delete>) {
            if (!is_list && kind != Kind::Text) misfit();
            const auto& span = op.span;
            if (kind == Kind::Text) {
              // The sign of the deletion is split off into the last flag, as the length column
              // holds no sign. A `signed_len` of -3 is stored as length 3 with the flag set, and
              // text_ops_row_op turns it back into -3.
              text_row(row, {row.len, true, span.span.pos, peer(span.id_start.peer),
                             span.id_start.counter, span.span.signed_len < 0});
              return;
            }
            // The row itself only says that a run is deleted. Its target and signed length go to
            // the side list, and the reader takes one entry per such row, so an entry must be
            // pushed exactly when a DeleteRun is written.
            delete_starts.push_back(
                {peer(span.id_start.peer), span.id_start.counter, span.span.signed_len});
            value.v = Value::DeleteRun{};
            put(row, static_cast<std::int32_t>(span.span.pos), value);
          } else if constexpr (std::is_same_v<T, InnerListOp::Move>) {
            if (kind != Kind::MovableList) misfit();
            // The target position goes to `prop` and the source position into the payload. The
            // moved element is named by peer index and lamport.
            value.v = Value::ListMove{op.from, peer(op.elem_id.peer), op.elem_id.lamport};
            put(row, static_cast<std::int32_t>(op.to), value);
          } else if constexpr (std::is_same_v<T, InnerListOp::Set>) {
            if (kind != Kind::MovableList) misfit();
            value.v = Value::ListSet{peer(op.elem_id.peer), op.elem_id.lamport, op.value};
            put(row, 0, value);
          } else if constexpr (std::is_same_v<T, InnerListOp::StyleStart>) {
            if (kind != Kind::Text) misfit();
            // The start is in `prop` and the payload stores the distance to the end: a style over
            // [4, 9) is written as 4 and 5.
            value.v = encoding::value::MarkStart{op.end - op.start, op.key, op.value, op.info};
            put(row, static_cast<std::int32_t>(op.start), value);
          } else {
            if (kind != Kind::Text) misfit();
            // The one remaining alternative has nothing to store, so its place among the rows is
            // all that is kept of it.
            value.v = Value::Null{};
            put(row, 0, value);
          }
        },
        list.v);
  }

  void write_content(const MapSet& set, Kind kind, EncodedOp& row) {
    if (kind != Kind::Map) misfit();
    // The key is registered before the keys inside the value.
    const auto key = static_cast<std::int32_t>(registers.keys.register_value(set.key));
    Value value;
    if (set.value) {
      value.v = Value::Zorl{*set.value};
    } else {
      // An absent value means that the key is deleted. It gets its own kind, which keeps it
      // distinct from a key set to a null value.
      value.v = Value::DeleteOne{};
    }
    put(row, key, value);
  }

  void write_content(const std::shared_ptr<const TreeOp>& tree, Kind kind, EncodedOp& row) {
    if (kind != Kind::Tree) misfit();
    Value::TreeMove move;
    move.subject_peer_idx = peer(tree->target.peer);
    move.subject_cnt = tree->target.counter;
    // Deleting a node is written as a move under the deleted root, so the payload has the same
    // shape for every tree op. Position 0 is only a filler there, as encode_block collects no
    // position for deletions.
    if (tree->kind == TreeOp::Kind::Delete) {
      move.position_idx = 0;
      move.is_parent_null = false;
      move.parent_peer_idx = peer(kDeletedRootPeer);
      move.parent_cnt = kDeletedRootCounter;
    } else {
      // Positions are looked up and not added. encode_block registers the sorted set before the
      // first op is written, and an addition here would receive an index that the encoded position
      // table does not have.
      const auto position = registers.positions.index_of(tree->position.to_vector());
      if (!position) zorl_common::die("a tree position was not registered");
      move.position_idx = *position;
      // A node without a parent sets this flag and leaves the parent fields at their defaults, so
      // no parent peer is registered for it.
      move.is_parent_null = !tree->parent.has_value();
      if (tree->parent) {
        move.parent_peer_idx = peer(tree->parent->peer);
        move.parent_cnt = tree->parent->counter;
      }
    }
    Value value;
    value.v = move;
    put(row, 0, value);
  }

  void write_content(const FutureInnerContent& future, Kind kind, EncodedOp& row) {
    if (const auto* counter = std::get_if<FutureInnerContent::Counter>(&future.v)) {
      if (kind != Kind::Counter) misfit();
      put(row, 0, counter_value(counter->value));
      return;
    }
    const auto& unknown = std::get<FutureInnerContent::Unknown>(future.v);
    // The stored bytes must hold at least the kind byte, since front() and the range starting at
    // begin() + 1 below are invalid on an empty vector.
    if (kind != Kind::Unknown || !unknown.value || unknown.value->empty()) misfit();
    // Kept as read: the kind byte, then the content.
    row.prop = unknown.prop;
    row.value_type = unknown.value->front();
    values.insert(values.end(), unknown.value->begin() + 1, unknown.value->end());
  }

  const arena::SharedArena& arena_;
  // The counter of the op being written.
  Counter op_counter_ = 0;
};

void emit_sizes(const EncodedBlock& block) {
  // Leaves before any message is formatted, so blocks written with diagnostics off pay only for
  // this test.
  if (!zorl_common::diagnostics::enabled()) return;
  using zorl_common::diagnostics::Level;
  zorl_common::diagnostics::emit(Level::Info, kTarget, "Diagnosing EncodedBlock:");
  const std::pair<const char*, std::size_t> sizes[] = {
      {"  header {} bytes", block.header.size()},
      {"  change_meta {} bytes", block.change_meta.size()},
      {"  cids: {} bytes", block.cids.size()},
      {"  keys: {} bytes", block.keys.size()},
      {"  positions: {} bytes", block.positions.size()},
      {"  ops: {} bytes", block.ops.size()},
      {"  delete_id_starts: {} bytes", block.delete_id_starts.size()},
      {"  values: {} bytes", block.values.size()},
      {"  texts: {} bytes", block.texts.size()},
      {"  text_ops: {} bytes", block.text_ops.size()},
  };
  for (const auto& [format, size] : sizes) {
    // The format string comes from the table at run time, and fmt accepts such a string only when
    // it is wrapped in fmt::runtime.
    zorl_common::diagnostics::emit(Level::Info, kTarget, fmt::format(fmt::runtime(format), size));
  }
}

}  // namespace

// Turns a non-empty run of changes into block bytes. The changes must be in counter order and
// follow each other without gaps, since only the first and last of them determine the block's
// ranges. The stages below share the writer's registers, so their order is part of the format:
// positions, ops, containers, then the change metadata.
std::vector<std::uint8_t> encode_block(std::span<const Change> changes,
                                       const arena::SharedArena& arena) {
  if (changes.empty()) zorl_common::die("Empty block");
  OpWriter writer(arena);
  const PeerID self_peer = changes.front().id.peer;
  // Registering the block's own peer before anything else gives it index 0.
  writer.registers.peers.register_value(self_peer);

  std::vector<std::vector<std::uint8_t>> positions;
  for (const Change& change : changes) {
    for (const op::Op& op : change.ops) {
      const auto* tree = std::get_if<std::shared_ptr<const TreeOp>>(&op.content.v);
      // Deletions are left out because they are written with the filler index and never look up a
      // position.
      if (tree != nullptr && (*tree)->kind != TreeOp::Kind::Delete) {
        positions.push_back((*tree)->position.to_vector());
      }
    }
  }
  // Sorting and removing duplicates gives each position one index that is the same in the register
  // and in the encoded table. Positions met as B, A, B become A, B with indexes 0 and 1.
  std::ranges::sort(positions);
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  for (const auto& position : positions) writer.registers.positions.register_value(position);

  for (const Change& change : changes) {
    for (const op::Op& op : change.ops) writer.write(op);
  }

  // Pushing a container can register further peers and keys, so this loop has to run before the
  // keys are encoded below and before the metadata step, which is given the peers.
  encoding::arena::ContainerArena container_table;
  for (const ContainerID& id : writer.containers.values()) {
    container_table.push(id, writer.registers.peers, writer.registers.keys);
  }
  const std::vector<std::uint8_t> cids = container_table.encode();
  std::vector<std::uint8_t> keys;
  for (const InternalString& key : writer.registers.keys.values()) {
    compact::write_str(keys, key.as_str());
  }
  // These are views into `positions`, which therefore must not change until the table is encoded.
  std::vector<std::span<const std::uint8_t>> position_views(positions.begin(), positions.end());
  const std::vector<std::uint8_t> position_bytes =
      encoding::arena::PositionArena::from_positions(position_views).encode();
  const std::vector<std::uint8_t> ops = encoding::arena::encode_ops(writer.rows);
  const std::vector<std::uint8_t> delete_starts =
      encoding::arena::encode_delete_starts(writer.delete_starts);

  std::vector<block_meta_encode::ChangeSummary> summaries;
  summaries.reserve(changes.size());
  for (const Change& change : changes) {
    summaries.push_back({change.id.counter, static_cast<std::uint32_t>(change.atom_len()),
                         change.lamport, change.deps, change.timestamp, change.commit_msg});
  }
  // Comes after the ops and containers because it takes the peer register they have been filling.
  // Were it to run earlier, a peer first seen in an op or container could be missing from the
  // encoded peers.
  const block_meta_encode::EncodedChangesMeta meta =
      block_meta_encode::encode_changes_meta(summaries, writer.registers.peers);

  const Change& first = changes.front();
  const Change& last = changes.back();
  // The sections assigned below are views of local vectors and of the writer's buffers. Those have
  // to stay alive and unchanged until encode() has copied them, which is why each result above is
  // held in a named variable.
  EncodedBlock block;
  block.counter_start = static_cast<std::uint32_t>(first.id.counter);
  // Measured from the start of the first change to the end of the last: changes covering [100,
  // 104) and [104, 108) give 8.
  block.counter_len = static_cast<std::uint32_t>(last.ctr_end() - first.id.counter);
  block.lamport_start = first.lamport;
  // Lamports may jump between changes, so the length is taken from the two ends and not summed
  // over the changes. A first lamport of 10 and a last change at 20 with 5 atoms give 20 + 5 - 10
  // = 15. The sum is formed in 64 bits so that it cannot wrap.
  block.lamport_len = static_cast<std::uint32_t>(static_cast<std::uint64_t>(last.lamport) +
                                                 last.atom_len() - first.lamport);
  block.n_changes = static_cast<std::uint32_t>(changes.size());
  block.header = meta.header;
  block.change_meta = meta.change_meta;
  block.cids = cids;
  block.keys = keys;
  block.positions = position_bytes;
  block.ops = ops;
  block.delete_id_starts = delete_starts;
  block.values = writer.values;
  block.texts = writer.texts;
  // With no text edits the section must be truly empty, because encode() decides from its size
  // whether to write it.
  const std::vector<std::uint8_t> text_op_bytes =
      writer.text_ops.empty() ? std::vector<std::uint8_t>{} : writer.text_ops.finish();
  block.text_ops = text_op_bytes;
  emit_sizes(block);
  return block.encode();
}

namespace {

// Refuses contents holding ids the engine cannot represent, and contents whose length is not
// the length their row claims.
bool content_is_holdable(const InnerContent& content, std::uint32_t len) {
  // The reader advances its counter by the row's length, so contents of another length would shift
  // the ids of the ops that follow.
  if (content.atom_len() != len) return false;
  const auto* list = std::get_if<InnerListOp>(&content.v);
  if (list == nullptr) return true;
  if (const auto* del = std::get_if<InnerListOp::Delete>(&list->v)) {
    const std::int64_t signed_len = del->span.span.signed_len;
    // Subtracting in unsigned arithmetic gives the magnitude even for the smallest 64-bit value,
    // whose plain negation would overflow.
    const std::uint64_t magnitude = signed_len < 0 ? 0 - static_cast<std::uint64_t>(signed_len)
                                                   : static_cast<std::uint64_t>(signed_len);
    const std::int64_t counter = del->span.id_start.counter;
    // The magnitude is limited first, so the addition cannot wrap. Starting at counter 2147483640,
    // a length of 7 in either direction reaches 2147483647 and passes, while 8 is refused.
    return counter >= 0 && magnitude <= static_cast<std::uint64_t>(kDeletedRootCounter) &&
           static_cast<std::uint64_t>(counter) + magnitude <=
               static_cast<std::uint64_t>(kDeletedRootCounter);
  }
  // The largest lamport is not accepted as part of an element id.
  constexpr auto kNoLamport = std::numeric_limits<zorl_common::Lamport>::max();
  if (const auto* move = std::get_if<InnerListOp::Move>(&list->v)) {
    return move->elem_id.lamport != kNoLamport;
  }
  if (const auto* set = std::get_if<InnerListOp::Set>(&list->v)) {
    return set->elem_id.lamport != kNoLamport;
  }
  return true;
}

// The atom length of a row: a text row's `len` holds it doubled, plus 1 for a deletion.
std::uint32_t row_atom_len(const EncodedOp& row, bool in_text) {
  // A length of 6 is an insertion of 3 atoms and 7 is a deletion of 3. Rows of kind 19 yield 0
  // here, and the callers replace that with the length from `text_ops`.
  return in_text && row.value_type == kTextRowKind ? row.len >> 1 : row.len;
}

// The next `atom_len` scalars of `texts` (valid UTF-8) as an insert at `pos`, taken from its
// front.
std::expected<InnerContent, ZorlError> text_insert(std::uint32_t atom_len, std::uint32_t pos,
                                                   std::string_view& texts,
                                                   const arena::SharedArena& arena) {
  // Lengths count Unicode scalars while the section is bytes. With "héllo" at the front and a
  // length of 2, the run is "hé", which takes 3 bytes.
  const std::size_t bytes = zorl_common::utf::byte_offset_of_scalar(texts, atom_len);
  const std::string_view run = texts.substr(0, bytes);
  // Catches a row that claims more text than is left, in which case the run holds fewer scalars
  // than asked for.
  if (zorl_common::utf::scalar_count(run) != atom_len) return corrupt();
  // `texts` is the caller's cursor. Moving it past the run is what lets the next insertion find
  // its own text, so insertions must be handled in row order.
  texts.remove_prefix(bytes);
  auto text = arena.alloc_str_with_slice(run);
  return InnerContent{InnerListOp{InnerListOp::InsertText{
      std::move(text.slice), text.unicode_start, text.unicode_end - text.unicode_start, pos}}};
}

// The content of a kind 19 row as `text_ops` describes it.
std::expected<InnerContent, ZorlError> text_ops_row_op(const text_ops::TextRow* text,
                                                       std::string_view& texts,
                                                       std::span<const PeerID> peers,
                                                       const arena::SharedArena& arena) {
  if (!text->is_deletion) {
    return text_insert(text->len, static_cast<std::uint32_t>(text->pos), texts, arena);
  }
  // The index comes from the input and has to be checked before it is used on the peer list.
  if (text->peer_idx >= peers.size()) return corrupt();
  const std::int64_t signed_len =
      text->backward ? -std::int64_t{text->len} : std::int64_t{text->len};
  return InnerContent{InnerListOp{InnerListOp::Delete{
      {zorl_common::ID{peers[text->peer_idx], text->start}, {text->pos, signed_len}}}}};
}

// The content of a kind 18 row (a run of text or a near deletion of `atom_len` atoms); none for
// a row of another kind. `texts` (valid UTF-8) loses the run's text from its front.
std::expected<std::optional<InnerContent>, ZorlError> text_row_op(
    const EncodedOp& row, std::uint32_t atom_len, zorl_common::ID op_id, std::string_view& texts,
    std::span<const EncodedDeleteStart>& delete_starts, std::span<const PeerID> peers,
    const arena::SharedArena& arena) {
  // No content is not an error here: it tells parse to decode the row as an ordinary value, as for
  // style marks. OpWriter does not write text edits as kind 18, but both readers accept them.
  if (row.value_type != kTextRowKind) return std::nullopt;
  const auto pos = static_cast<std::uint32_t>(row.prop);
  if ((row.len & 1) == 0) {
    auto insert = text_insert(atom_len, pos, texts, arena);
    if (!insert) return std::unexpected(insert.error());
    return std::move(*insert);
  }
  // A deletion takes the next unused entry from the list that list deletions also draw on, so the
  // entries must be consumed in row order across both kinds.
  if (delete_starts.empty()) return corrupt();
  const EncodedDeleteStart start = delete_starts.front();
  delete_starts = delete_starts.subspan(1);
  if (start.peer_idx >= peers.size()) return corrupt();
  // In these rows the entry's counter is a distance back from the op itself and not an absolute
  // counter. An op at counter 50 with a distance of 8 deletes starting from element 42. The
  // subtraction is done in 64 bits and range-checked before it is narrowed.
  const std::int64_t element = std::int64_t{op_id.counter} - start.counter;
  if (element < 0 || element > kDeletedRootCounter) return corrupt();
  // The entry gives only the direction, and the length is in the row. Direction -1 with 3 atoms
  // gives a signed length of -3.
  if (start.len != 1 && start.len != -1) return corrupt();
  return InnerContent{InnerListOp{
      InnerListOp::Delete{{zorl_common::ID{peers[start.peer_idx], static_cast<Counter>(element)},
                           {static_cast<std::int64_t>(row.prop), start.len * atom_len}}}}};
}

}  // namespace

std::expected<std::vector<Change>, ZorlError> ChangesBlockBytes::parse(
    const arena::SharedArena& arena) const {
  // Rebuilds the changes from the bytes and registers their containers and text in `arena`. The
  // change skeletons come from the header and metadata, and the rows are then handed out to them
  // by counter. Errors are returned and not fatal, since the bytes may come from anywhere.
  auto header_ptr = ensure_header();
  if (!header_ptr) return std::unexpected(header_ptr.error());
  auto block = EncodedBlock::decode(bytes.span());
  if (!block) return std::unexpected(block.error());
  const ChangesBlockHeader& header = **header_ptr;
  const std::size_t n = header.n_changes;

  auto meta = block_meta_encode::decode_changes_meta(block->change_meta, n);
  if (!meta) return std::unexpected(meta.error());
  // Passing the cached header along means its key and container cells get filled, so later calls
  // on the same header skip that work. The references below stay valid while `header_ptr` is held.
  auto tables = decode_cids(bytes.span(), *header_ptr);
  if (!tables) return std::unexpected(tables.error());
  const std::vector<InternalString>& keys = *header.keys.get();
  const std::vector<ContainerID>& cids = *header.cids.get();

  std::vector<std::vector<std::uint8_t>> positions;
  // A block without tree positions has an empty section here, which is read as no positions and
  // never given to the arena decoder.
  if (!block->positions.empty()) {
    auto position_arena = encoding::arena::PositionArena::decode(block->positions);
    if (!position_arena) return std::unexpected(position_arena.error());
    auto rebuilt = position_arena->try_parse_to_positions();
    if (!rebuilt) return std::unexpected(rebuilt.error());
    positions = std::move(*rebuilt);
  }
  auto rows = encoding::arena::IterableEncodedOp::open(block->ops);
  if (!rows) return std::unexpected(rows.error());
  // Every delete row spends at least one counter of the block, so the header's counter span
  // bounds the delete starts a sound block can hold.
  const auto counter_span = static_cast<std::size_t>(header.counters[n] - header.counters[0]);
  auto delete_starts = encoding::arena::decode_delete_starts(block->delete_id_starts, counter_span);
  if (!delete_starts) return std::unexpected(delete_starts.error());
  // Shrinks from the front as deletion rows take their entries.
  std::span<const EncodedDeleteStart> unused_starts = *delete_starts;

  std::vector<Change> changes(n);
  for (std::size_t i = 0; i < n; ++i) {
    // `counters` holds one more entry than there are changes. Change i covers [counters[i],
    // counters[i + 1]), and the last entry is the end of the block.
    changes[i].id = zorl_common::ID{header.peer, header.counters[i]};
    changes[i].lamport = header.lamports[i];
    changes[i].deps = header.deps_groups[i];
    changes[i].timestamp = meta->timestamps[i];
    changes[i].commit_msg = meta->messages[i];
  }

  const encoding::arena::BlockTables block_tables{header.peers, keys, positions};
  ByteSpan values = block->values;
  std::string_view texts(reinterpret_cast<const char*>(block->texts.data()), block->texts.size());
  // Checked once for the whole section, because text_insert cuts it by scalars and relies on valid
  // UTF-8.
  if (!zorl_common::utf::is_valid_utf8(texts)) return corrupt();
  // Opened at the first row that needs it, so a block without such rows is not asked for a valid
  // `text_ops` section.
  std::optional<text_ops::TextOpsReader> text_ops;
  std::int64_t counter = header.counters[0];
  // Index of the change that the next row belongs to. With counters {0, 5, 5, 8}, reaching counter
  // 5 moves it from 0 past the empty change 1 to change 2.
  std::size_t current = 0;
  for (;;) {
    auto row = rows->next();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    // Changes without ops hold no rows.
    while (current < n && counter == header.counters[current + 1]) ++current;
    if ((*row)->container_index >= cids.size()) return corrupt();
    const ContainerID& container = cids[(*row)->container_index];
    const bool in_text = container.container_type().kind() == Kind::Text;
    std::optional<text_ops::TextRow> text_op;
    if (in_text && (*row)->value_type == kTextOpsRowKind) {
      // Such a row's length is in `text_ops`; the row itself holds 0.
      if ((*row)->len != 0) return corrupt();
      if (!text_ops) {
        auto opened = text_ops::TextOpsReader::open(block->text_ops);
        if (!opened) return std::unexpected(opened.error());
        text_ops.emplace(std::move(*opened));
      }
      // Must be called once per kind 19 row and in row order, with the same container index and
      // counter that the writer passed to push.
      auto next = text_ops->next((*row)->container_index, static_cast<Counter>(counter));
      if (!next) return std::unexpected(next.error());
      text_op = *next;
    }
    const std::uint32_t atom_len = text_op ? text_op->len : row_atom_len(**row, in_text);
    // `current == n` is tested first because the last comparison would then read past the end of
    // `counters`. A length of 0 is refused, as it would add an op without moving the counter, and
    // so is an op that reaches into the next change.
    if (current == n || atom_len == 0 || counter + atom_len > header.counters[current + 1]) {
      return corrupt();
    }
    const zorl_common::ID op_id{header.peer, static_cast<Counter>(counter)};
    std::optional<InnerContent> content;
    if (text_op) {
      auto text_row = text_ops_row_op(&*text_op, texts, header.peers, arena);
      if (!text_row) return std::unexpected(text_row.error());
      content = std::move(*text_row);
    } else if (in_text) {
      auto text_row =
          text_row_op(**row, atom_len, op_id, texts, unused_starts, header.peers, arena);
      if (!text_row) return std::unexpected(text_row.error());
      content = std::move(*text_row);
    }
    // Reached by rows of other containers and by text rows that are neither kind 18 nor kind 19.
    // Their payload is taken from `values`, where payloads lie in row order.
    if (!content) {
      auto value = Value::decode(ValueKind::from_u8((*row)->value_type), values, keys, op_id);
      if (!value) return std::unexpected(value.error());
      auto decoded = encoding::arena::decode_op(container, std::move(*value), (*row)->prop,
                                                unused_starts, block_tables, op_id, arena);
      if (!decoded) return std::unexpected(decoded.error());
      content = std::move(*decoded);
    }
    // The last gate before the op is stored, applied in the same way to all three ways of building
    // the content.
    if (!content_is_holdable(*content, atom_len)) return corrupt();
    changes[current].ops.push(op::Op{static_cast<Counter>(counter),
                                     arena.register_container(container), std::move(*content)});
    counter += atom_len;
  }
  // The rows must fill the block's counter range exactly and use up the text. Leftover text would
  // mean that the lengths and the section disagree.
  if (counter != header.counters[n] || !texts.empty()) return corrupt();
  if (text_ops) {
    if (auto all_read = text_ops->finish(); !all_read) return std::unexpected(all_read.error());
  }

  // Children are linked to their parents in a separate pass after every check above has passed, so
  // a corrupt block returns before any parent link is set.
  for (const Change& change : changes) {
    for (const op::Op& op : change.ops) {
      op::content::visit_created_children(op.content, arena, [&](const ContainerID& child) {
        arena.set_parent(arena.register_container(child), op.container);
      });
    }
  }
  return changes;
}

// Lists the text insertions of the block without building changes or touching an arena. Each entry
// has its counter, length, container index and a view of its text; the views point into this
// block's bytes and are valid only as long as those are. The returned header supplies the
// container ids that the indexes refer to.
std::expected<std::optional<BlockTextInserts>, ZorlError> ChangesBlockBytes::text_inserts() const {
  auto header_ptr = ensure_header();
  if (!header_ptr) return std::unexpected(header_ptr.error());
  auto block = EncodedBlock::decode(bytes.span());
  if (!block) return std::unexpected(block.error());
  auto tables = decode_cids(bytes.span(), *header_ptr);
  if (!tables) return std::unexpected(tables.error());
  const ChangesBlockHeader& header = **tables;
  const std::vector<ContainerID>& cids = *header.cids.get();
  auto rows = encoding::arena::IterableEncodedOp::open(block->ops);
  if (!rows) return std::unexpected(rows.error());
  std::string_view texts(reinterpret_cast<const char*>(block->texts.data()), block->texts.size());
  if (!zorl_common::utf::is_valid_utf8(texts)) return corrupt();

  // Typing is mostly ASCII, whose scalars are its bytes.
  const bool ascii = zorl_common::utf::scalar_count(texts) == texts.size();
  BlockTextInserts out{*tables, {}};
  std::optional<text_ops::TextOpsReader> text_ops;
  std::int64_t counter = header.counters[0];
  // Only the end of the whole block matters here, since the result does not say which change an
  // insertion belongs to.
  const std::int64_t counter_end = header.counters[header.n_changes];
  for (;;) {
    auto row = rows->next();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    const EncodedOp& op = **row;
    if (op.container_index >= cids.size()) return corrupt();
    const bool in_text = cids[op.container_index].container_type().kind() == Kind::Text;
    std::uint32_t atom_len = row_atom_len(op, in_text);
    bool inserts = false;
    // The three tests mirror how parse tells text rows apart. Deletions and marks insert nothing
    // but still have to advance the counter, or later insertions would get wrong ids.
    if (in_text && op.value_type == kTextOpsRowKind) {
      if (op.len != 0) return corrupt();
      if (!text_ops) {
        auto opened = text_ops::TextOpsReader::open(block->text_ops);
        if (!opened) return std::unexpected(opened.error());
        text_ops.emplace(std::move(*opened));
      }
      // Where a row edits does not change what it inserts.
      auto next = text_ops->next_shape();
      if (!next) return std::unexpected(next.error());
      atom_len = next->len;
      inserts = !next->is_deletion;
    } else if (in_text && op.value_type == kTextRowKind) {
      inserts = (op.len & 1) == 0;
    } else if (in_text && ValueKind::from_u8(op.value_type).tag() == Tag::Str) {
      // This text lies in the `values` section, which is not read here, so the whole call gives no
      // answer instead of an incomplete list. That is distinct from an error and from an empty
      // list.
      return std::nullopt;
    }
    if (atom_len == 0 || counter + atom_len > counter_end) return corrupt();
    if (inserts) {
      std::size_t run_bytes = atom_len;
      // In an all-ASCII section the byte length equals the scalar length, so a run is cut by a
      // plain bounds check. Otherwise the bytes must be scanned to find where the run ends.
      if (ascii) {
        if (run_bytes > texts.size()) return corrupt();
      } else {
        // With "né" left (3 bytes), a length of 1 ends at byte 1 and needs no recount. A length of
        // 5 runs to the end, where the recount finds 2 scalars and the block is refused.
        run_bytes = zorl_common::utf::byte_offset_of_scalar(texts, atom_len);
        // Only a run reaching the end can be short of scalars.
        if (run_bytes == texts.size() && zorl_common::utf::scalar_count(texts) != atom_len) {
          return corrupt();
        }
      }
      const std::string_view run = texts.substr(0, run_bytes);
      texts.remove_prefix(run_bytes);
      out.inserts.push_back({static_cast<Counter>(counter), atom_len, op.container_index, run});
    }
    counter += atom_len;
  }
  // The same closing condition as in parse: the counters are filled exactly and no text is left
  // over.
  if (counter != counter_end || !texts.empty()) return corrupt();
  return out;
}

// Null means that only the bytes are held. The pointer leads into the variant, so it dangles once
// `content` is reassigned by to_bytes or ensure_changes.
const ChangesBlockContent::Changes* ChangesBlockContent::changes() const {
  if (const auto* parsed = std::get_if<Parsed>(&v)) return &parsed->changes;
  if (const auto* both = std::get_if<ParsedAndEncoded>(&v)) return &both->changes;
  return nullptr;
}

// The counterpart of changes(): null means that the changes have not been encoded yet, and the
// pointer has the same short life.
const ChangesBlockBytes* ChangesBlockContent::bytes() const {
  if (const auto* encoded = std::get_if<Encoded>(&v)) return &encoded->bytes;
  if (const auto* both = std::get_if<ParsedAndEncoded>(&v)) return &both->bytes;
  return nullptr;
}

// Decodes the header alone, so the ranges are known at once, while the ops stay encoded until
// ensure_changes. A block accepted here can therefore still fail to parse.
std::expected<ChangesBlock, ZorlError> ChangesBlock::from_bytes(zorl_common::Bytes bytes) {
  ChangesBlockBytes encoded(std::move(bytes));
  auto header = encoded.ensure_header();
  if (!header) return std::unexpected(header.error());
  const ChangesBlockHeader& h = **header;
  const auto fail = [](const char* what) {
    return std::unexpected(ZorlError(ZorlError::DecodeError{std::string(what)}));
  };
  // Two counters are the least that describe one change, its start and its end. These two tests
  // make the indexing, front() and back() below valid.
  if (h.counters.size() < 2) return fail("Decode block error: missing counters");
  if (h.lamports.empty()) return fail("Decode block error: missing lamports");
  const std::size_t n = h.counters.size() - 1;
  // The header gives a lamport for the start of each change but none for the end, so the end comes
  // from the last change's length. Counters {0, 4, 10} with lamports {7, 20} give a length of 6
  // and the lamport range [7, 26).
  const auto last_len = static_cast<std::uint64_t>(h.counters[n] - h.counters[n - 1]);
  const std::uint64_t lamport_end = std::uint64_t{h.lamports.back()} + last_len;
  if (lamport_end > std::numeric_limits<zorl_common::Lamport>::max()) {
    return fail("Decode block error: lamport overflow");
  }
  ChangesBlock block;
  block.peer = h.peer;
  block.counter_range = {h.counters.front(), h.counters.back()};
  block.lamport_range = {h.lamports.front(), static_cast<zorl_common::Lamport>(lamport_end)};
  block.estimated_size = encoded.bytes.size();
  block.flushed = true;
  // Comes last because the size above is read from `encoded` before it is moved away. `h` stays
  // valid, as `header` shares ownership of it.
  block.content.v = ChangesBlockContent::Encoded{std::move(encoded)};
  return block;
}

// Returns the bytes and leaves the block in the encoded form whatever it held before. Parsed
// changes are dropped from the block, so a caller who needs them again must call ensure_changes or
// keep its own shared pointer.
ChangesBlockBytes ChangesBlock::to_bytes(const arena::SharedArena& arena) {
  if (auto* encoded = std::get_if<ChangesBlockContent::Encoded>(&content.v)) {
    return encoded->bytes;
  }
  if (auto* both = std::get_if<ChangesBlockContent::ParsedAndEncoded>(&content.v)) {
    // Copied out first, because assigning `content.v` destroys the alternative that `both` points
    // into.
    ChangesBlockBytes bytes = both->bytes;
    content.v = ChangesBlockContent::Encoded{bytes};
    return bytes;
  }
  const auto& parsed = std::get<ChangesBlockContent::Parsed>(content.v);
  ChangesBlockBytes bytes(zorl_common::Bytes(encode_block(*parsed.changes, arena)));
  // Reading the header back checks the fresh bytes and also fills the header cell before they are
  // stored. A failure would mean that encoder and decoder disagree, so the program stops instead
  // of keeping an unreadable block.
  if (!bytes.ensure_header()) zorl_common::die("a block just written cannot be read back");
  content.v = ChangesBlockContent::Encoded{bytes};
  return bytes;
}

// Parses only when nothing but bytes is held, so repeated calls are cheap. If parsing fails, the
// content stays encoded and unchanged.
std::expected<void, ZorlError> ChangesBlock::ensure_changes(const arena::SharedArena& arena) {
  const auto* encoded = std::get_if<ChangesBlockContent::Encoded>(&content.v);
  if (encoded == nullptr) return {};
  auto changes = encoded->bytes.parse(arena);
  if (!changes) return std::unexpected(changes.error());
  // Another copy that has to be made before the assignment below destroys what `encoded` points
  // to.
  ChangesBlockBytes bytes = encoded->bytes;
  content.v = ChangesBlockContent::ParsedAndEncoded{
      std::make_shared<const std::vector<Change>>(std::move(*changes)), std::move(bytes)};
  return {};
}

namespace {

// Callers must have run ensure_changes on a block that came from bytes. Searching without it is a
// programming error and ends the program.
const std::vector<Change>& parsed_changes(const ChangesBlockContent& content) {
  const auto* changes = content.changes();
  if (changes == nullptr) zorl_common::die("the block's changes are not parsed");
  return **changes;
}

// Halving search over changes ordered by `start`, each covering [start, start + atom length).
template <typename Key, typename Start>
ChangeSearch search(const std::vector<Change>& changes, Key key, Start start) {
  // Anything before `low` ends at or before the key, and anything from `high` on starts after it.
  // For changes covering [0, 5) and [5, 8), key 6 gives {true, 1} and key 9 gives {false, 2}. An
  // empty list gives {false, 0}.
  std::size_t low = 0;
  std::size_t high = changes.size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    // Widened to 64 bits so that adding the length cannot overflow near the top of the counter or
    // lamport range.
    const std::int64_t begin = start(changes[mid]);
    const std::int64_t end = begin + static_cast<std::int64_t>(changes[mid].atom_len());
    if (static_cast<std::int64_t>(key) < begin) {
      high = mid;
    } else if (static_cast<std::int64_t>(key) >= end) {
      low = mid + 1;
    } else {
      return {true, mid};
    }
  }
  // On a miss, the index is that of the first change starting after the key, or the size of the
  // list if there is none. The lamport lookup below depends on this.
  return {false, low};
}

}  // namespace

ChangeSearch ChangesBlock::get_change_index_by_counter(Counter counter) const {
  return search(parsed_changes(content), counter,
                [](const Change& c) { return static_cast<std::int64_t>(c.id.counter); });
}

std::optional<std::size_t> ChangesBlock::get_change_index_by_lamport_lte(
    zorl_common::Lamport lamport) const {
  const ChangeSearch found = search(parsed_changes(content), lamport,
                                    [](const Change& c) { return std::int64_t{c.lamport}; });
  // A lamport may fall into a gap between changes, and then the change before the gap is wanted.
  // With lamports [0, 5) and [10, 13), looking up 7 misses with index 1 and returns 0. A miss at
  // index 0 means that nothing starts at or before the lamport.
  if (found.found) return found.index;
  if (found.index == 0) return std::nullopt;
  return found.index - 1;
}

}  // namespace zorl_internal::oplog::change_store::block_encode
