/*
 * Converts the tables of a change block between bytes and rows, then turns each decoded row into
 * an operation the engine can use. Tree positions are stored as shared prefix plus rest,
 * containers as one record per row, and ops and delete starts as compressed columns. Rows hold
 * indexes instead of peers, keys and positions; these are resolved against the block's tables,
 * where an index past the end is reported as corrupt data. When reading, the tables have to be
 * decoded first, because `decode_op` takes them together with one value and its prop. Delete ops
 * also use up a shared list of delete starts, so ops must be decoded in their stored order.
 */
#include "zorl-internal/encoding/arena.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "zorl-common/columnar.hpp"
#include "zorl-common/compact.hpp"
#include "zorl-common/leb128.hpp"
#include "zorl-internal/delta/tree.hpp"

namespace zorl_internal::encoding::arena {

namespace columnar = zorl_common::columnar;
namespace leb128 = zorl_common::leb128;
using zorl_common::ColumnarError;

namespace {

ZorlError arena_error(const char* what) {
  return ZorlError(ZorlError::DecodeError{std::string("Decode position arena failed: ") + what});
}

// Column 2: a count, then that many byte strings. The count comes from outside bytes, so room
// grows as strings arrive.
std::expected<std::vector<std::vector<std::uint8_t>>, ColumnarError> read_rests(
    columnar::ByteSpan column) {
  auto count = leb128::read_u64(column);
  if (!count) return std::unexpected(columnar::leb128_fault(count.error()));
  std::vector<std::vector<std::uint8_t>> rests;
  // The reservation is capped by the bytes left after the count: a count of a billion in front of
  // 10 bytes reserves 10 entries, and the loop then ends at the first string that cannot be read.
  rests.reserve(std::min<std::uint64_t>(*count, column.size()));
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto rest = columnar::read_byte_string(column);
    if (!rest) return std::unexpected(rest.error());
    rests.emplace_back(rest->begin(), rest->end());
  }
  return rests;
}

}  // namespace

// Stores each position as the number of leading bytes it shares with the one before it, plus the
// bytes that follow. Positions {1,2,3}, {1,2,4}, {1,2} become (0, {1,2,3}), (2, {4}), (2, {}). Row
// order is kept because ops refer to positions by index; input whose neighbours are alike gives
// the shortest rests.
PositionArena PositionArena::from_positions(
    std::span<const std::span<const std::uint8_t>> positions) {
  PositionArena arena;
  arena.positions.reserve(positions.size());
  // Starts empty, so the first row always gets prefix 0, which `try_parse_to_positions` insists
  // on. It is a view of the caller's bytes, not a copy.
  std::span<const std::uint8_t> previous;
  for (const auto& position : positions) {
    const auto mismatch = std::ranges::mismatch(previous, position);
    const auto common = static_cast<std::size_t>(mismatch.in2 - position.begin());
    arena.positions.push_back(
        {common, std::vector<std::uint8_t>(position.begin() + common, position.end())});
    previous = position;
  }
  return arena;
}

// An arena without positions is written as no bytes at all, not as an empty table, and `decode`
// reads zero bytes back as an empty arena.
std::vector<std::uint8_t> PositionArena::encode() const {
  std::vector<std::uint8_t> out;
  if (positions.empty()) return out;
  columnar::RleEncoder<std::uint64_t> prefixes;
  std::vector<std::uint8_t> rests;
  leb128::write_unsigned(rests, positions.size());
  for (const auto& delta : positions) {
    prefixes.append(delta.common_prefix_length);
    columnar::write_byte_string(rests, delta.rest);
  }
  // The column order is part of the format: `decode` takes prefixes from column 0 and rests from
  // column 1. Only the rests column carries a row count.
  const std::vector<std::uint8_t> columns[] = {prefixes.finish(), std::move(rests)};
  columnar::write_field_count(out, 1);
  columnar::write_table(out, columns);
  return out;
}

// Restores the rows without judging the prefixes; whether each one fits the position before it is
// checked in `try_parse_to_positions`, which has to run before the positions can be used.
std::expected<PositionArena, ZorlError> PositionArena::decode(std::span<const std::uint8_t> bytes) {
  PositionArena arena;
  if (bytes.empty()) return arena;
  const auto fail = [](ColumnarError error) {
    return std::unexpected(ZorlError::from(std::move(error)));
  };
  columnar::ByteSpan in = bytes;
  if (auto fields = columnar::read_field_count(in, 1); !fields) return fail(fields.error());
  auto columns = columnar::read_table(in, 2);
  if (!columns) return fail(columns.error());
  // Each rest takes at least its length byte, so the rests bound the rows; the run-length coded
  // prefix column is read no further than one row past them.
  auto rests = read_rests((*columns)[1]);
  if (!rests) return fail(rests.error());
  auto prefixes = columnar::decode_column<columnar::RleDecoder<std::uint64_t>>((*columns)[0],
                                                                               rests->size() + 1);
  if (!prefixes) return fail(prefixes.error());
  // The shorter column decides: 3 prefixes with 2 rests give 2 rows, and the surplus prefix is
  // dropped without an error.
  const std::size_t rows = std::min(prefixes->size(), rests->size());
  arena.positions.reserve(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    arena.positions.push_back({(*prefixes)[i], std::move((*rests)[i])});
  }
  return arena;
}

// Works in two passes over the rows: the first only adds up lengths and refuses bad prefixes, the
// second copies bytes and relies on those checks. The result has one self-contained position per
// row, in row order.
std::expected<std::vector<std::vector<std::uint8_t>>, ZorlError>
PositionArena::try_parse_to_positions() const {
  // Every row may repeat the whole previous position, so a few stored bytes can rebuild to
  // gigabytes: the lengths and their sum are checked before anything is built.
  std::size_t rebuilt = 0;
  std::size_t previous_len = 0;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const PositionDelta& delta = positions[i];
    // The range check below would also refuse this row, since `previous_len` is still 0; testing
    // it first gives the case its own message.
    if (i == 0 && delta.common_prefix_length != 0) {
      return std::unexpected(arena_error("first common prefix is nonzero"));
    }
    // A prefix can be at most the whole previous position: after a 3-byte position, 3 is accepted
    // and 4 refused. Without this the copy in the second pass would read past the end of the
    // previous position.
    if (delta.common_prefix_length > previous_len) {
      return std::unexpected(arena_error("common prefix out of range"));
    }
    const auto prefix = static_cast<std::size_t>(delta.common_prefix_length);
    std::size_t len = 0;
    // `rebuilt` never exceeds `kMaxPositionBytes`, because each row passes this test before it is
    // added, so the subtraction cannot wrap. Comparing with the room left also avoids overflowing
    // the running sum. A row that exactly fills the room is accepted.
    if (__builtin_add_overflow(prefix, delta.rest.size(), &len) ||
        len > kMaxPositionBytes - rebuilt) {
      return std::unexpected(arena_error("position length overflow"));
    }
    rebuilt += len;
    previous_len = len;
  }

  std::vector<std::vector<std::uint8_t>> out;
  out.reserve(positions.size());
  for (const auto& delta : positions) {
    const auto prefix = static_cast<std::size_t>(delta.common_prefix_length);
    std::vector<std::uint8_t> position;
    position.reserve(prefix + delta.rest.size());
    // `out.back()` is the previous row, already rebuilt in full. The first row has prefix 0 by the
    // first pass, so `back()` is not called on an empty vector.
    if (prefix > 0) position.assign(out.back().begin(), out.back().begin() + prefix);
    position.insert(position.end(), delta.rest.begin(), delta.rest.end());
    out.push_back(std::move(position));
  }
  return out;
}

namespace {

using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::InternalString;
using zorl_common::PeerID;

std::unexpected<ZorlError> corrupt() {
  return std::unexpected(ZorlError(ZorlError::DecodeDataCorruptionError{}));
}

std::unexpected<ZorlError> column_fault(ColumnarError error) {
  return std::unexpected(ZorlError::from(std::move(error)));
}

// Goes through `ColumnarError`, so that a fault met by the compact reader and one met by the
// column functions reach the caller by the same conversion.
std::unexpected<ZorlError> reader_fault(zorl_common::compact::CompactError error) {
  return column_fault(ColumnarError::serialize(error));
}

// The containers announced ahead are trusted only this far; the table grows as they arrive.
constexpr std::uint64_t kMaxContainerReserve = 65536;

// Reads the framing of a column section: its record of one table with at least `columns`.
std::expected<std::vector<columnar::ByteSpan>, ZorlError> open_section(columnar::ByteSpan bytes,
                                                                       std::size_t columns) {
  columnar::ByteSpan in = bytes;
  if (auto fields = columnar::read_field_count(in, 1); !fields) return column_fault(fields.error());
  auto table = columnar::read_table(in, columns);
  if (!table) return column_fault(table.error());
  // The spans own no bytes, so the buffer behind `bytes` has to stay alive while they are read.
  // Callers may index the first `columns` entries without a further size check.
  return std::move(*table);
}

// The counterpart of `open_section`: a record with one field, the table of columns. Readers find
// columns by index, so the order given here must match theirs.
std::vector<std::uint8_t> write_section(std::span<const std::vector<std::uint8_t>> columns) {
  std::vector<std::uint8_t> out;
  columnar::write_field_count(out, 1);
  columnar::write_table(out, columns);
  return out;
}

// The bounds check for indexes that come from encoded bytes. The index is compared as 64 bits
// before it is narrowed, so a huge one cannot wrap round to a valid entry. The pointer refers into
// the table and is good only as long as the table is.
template <typename T>
std::expected<const T*, ZorlError> at(std::span<const T> table, std::uint64_t index) {
  if (index >= table.size()) return corrupt();
  return &table[static_cast<std::size_t>(index)];
}

}  // namespace

// `key_idx_or_counter` has two meanings, chosen by `is_root`. With the value 3, a root row names
// `keys[3]` and ignores `peer_idx`, while any other row means counter 3 of the peer at `peer_idx`.
std::expected<ContainerID, ZorlError> EncodedContainer::as_container_id(
    std::span<const PeerID> peers, std::span<const InternalString> keys) const {
  if (is_root) {
    // A negative key index is past any table.
    if (key_idx_or_counter < 0) return corrupt();
    auto key = at(keys, static_cast<std::uint64_t>(key_idx_or_counter));
    if (!key) return std::unexpected(key.error());
    return ContainerID::new_root(**key, container_type());
  }
  auto peer = at(peers, peer_idx);
  if (!peer) return std::unexpected(peer.error());
  return ContainerID(ContainerID::Normal{**peer, key_idx_or_counter, container_type()});
}

// Adds the row and registers its root name or peer on the way, so the registers are complete only
// after the last push and must not be written out before it. A root row leaves `peer_idx` as it
// was initialised.
void ContainerArena::push(const ContainerID& id, value_register::ValueRegister<PeerID>& peers,
                          value_register::ValueRegister<InternalString>& keys) {
  EncodedContainer row;
  row.kind = id.container_type().to_u8();
  if (const auto* root = id.as_root()) {
    row.is_root = true;
    row.key_idx_or_counter = static_cast<std::int32_t>(keys.register_value(root->name));
  } else {
    const auto* normal = id.as_normal();
    row.peer_idx = peers.register_value(normal->peer);
    row.key_idx_or_counter = normal->counter;
  }
  containers.push_back(row);
}

// Writes row by row, not in columns: the row count, then for each row a field count of 4 and its
// fields in the order `decode` reads them. All four are written for roots too, although their peer
// index has no use.
std::vector<std::uint8_t> ContainerArena::encode() const {
  std::vector<std::uint8_t> out;
  leb128::write_unsigned(out, containers.size());
  for (const auto& row : containers) {
    columnar::write_field_count(out, 4);
    out.push_back(row.is_root ? 1 : 0);
    out.push_back(row.kind);
    leb128::write_unsigned(out, row.peer_idx);
    // Zigzag keeps small numbers of either sign short: 0, -1, 1, -2 are written as 0, 1, 2, 3.
    leb128::write_zigzag32(out, row.key_idx_or_counter);
  }
  return out;
}

std::expected<ContainerArena, ZorlError> ContainerArena::decode(
    std::span<const std::uint8_t> bytes) {
  using zorl_common::compact::CompactError;
  zorl_common::compact::Reader in(bytes);
  auto count = in.read_u64();
  if (!count) return reader_fault(count.error());
  ContainerArena arena;
  arena.containers.reserve(static_cast<std::size_t>(std::min(*count, kMaxContainerReserve)));
  for (std::uint64_t i = 0; i < *count; ++i) {
    // The field count is read through a plain span and the fields through a `Reader`, so the
    // cursor is handed over twice: the unread bytes go to the span, and a new `Reader` starts
    // where the span stopped. Without that restart the field count would be read again as the root
    // flag.
    columnar::ByteSpan rest = in.remaining();
    if (auto fields = columnar::read_field_count(rest, 4); !fields) {
      return column_fault(fields.error());
    }
    in = zorl_common::compact::Reader(rest);
    auto is_root = in.read_bool();
    if (!is_root) return reader_fault(is_root.error());
    auto kind = in.read_u8();
    if (!kind) return reader_fault(kind.error());
    auto peer = in.read_u64();
    if (!peer) return reader_fault(peer.error());
    auto key_or_counter = in.read_i32();
    if (!key_or_counter) return reader_fault(key_or_counter.error());
    // The row is kept as read, with the kind as a raw byte; its indexes are first checked when
    // `as_container_id` resolves them.
    arena.containers.push_back({*is_root, *kind, *peer, *key_or_counter});
  }
  return arena;
}

// Container indexes and props are stored as run-length coded differences, which suits values that
// change by even steps: props 5, 6, 7 differ by 1 each time. Kinds and lengths are run-length
// coded as they are. The four columns must keep the order `IterableEncodedOp` reads. Unlike
// `encode_delete_starts`, no ops still give a full section.
std::vector<std::uint8_t> encode_ops(std::span<const EncodedOp> ops) {
  columnar::DeltaRleEncoder<std::uint32_t> containers;
  columnar::DeltaRleEncoder<std::int32_t> props;
  columnar::RleEncoder<std::uint8_t> kinds;
  columnar::RleEncoder<std::uint32_t> lens;
  for (const auto& op : ops) {
    containers.append(op.container_index);
    props.append(op.prop);
    kinds.append(op.value_type);
    lens.append(op.len);
  }
  const std::vector<std::uint8_t> columns[] = {containers.finish(), props.finish(), kinds.finish(),
                                               lens.finish()};
  return write_section(columns);
}

// No starts give no bytes, which `decode_delete_starts` accepts as an empty list. Rows must be in
// the order of the delete ops they belong to, since nothing in a row names its op and
// `list_delete` simply takes the next one.
std::vector<std::uint8_t> encode_delete_starts(std::span<const EncodedDeleteStart> starts) {
  if (starts.empty()) return {};
  columnar::DeltaRleEncoder<std::uint64_t> peers;
  columnar::DeltaRleEncoder<std::int32_t> counters;
  columnar::DeltaRleEncoder<std::int64_t> lens;
  for (const auto& start : starts) {
    peers.append(start.peer_idx);
    counters.append(start.counter);
    lens.append(start.len);
  }
  const std::vector<std::uint8_t> columns[] = {peers.finish(), counters.finish(), lens.finish()};
  return write_section(columns);
}

// `max_rows` limits how far each column is expanded; a run of a few bytes can stand for millions
// of rows, so the size of the input is no bound.
std::expected<std::vector<EncodedDeleteStart>, ZorlError> decode_delete_starts(
    std::span<const std::uint8_t> bytes, std::size_t max_rows) {
  std::vector<EncodedDeleteStart> out;
  if (bytes.empty()) return out;
  auto columns = open_section(bytes, 3);
  if (!columns) return std::unexpected(columns.error());
  auto peers =
      columnar::decode_column<columnar::DeltaRleDecoder<std::uint64_t>>((*columns)[0], max_rows);
  if (!peers) return column_fault(peers.error());
  auto counters =
      columnar::decode_column<columnar::DeltaRleDecoder<std::int32_t>>((*columns)[1], max_rows);
  if (!counters) return column_fault(counters.error());
  auto lens =
      columnar::decode_column<columnar::DeltaRleDecoder<std::int64_t>>((*columns)[2], max_rows);
  if (!lens) return column_fault(lens.error());
  // Only rows present in all three columns count: columns of 4, 4 and 3 values give 3 rows.
  const std::size_t rows = std::min({peers->size(), counters->size(), lens->size()});
  out.reserve(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    out.push_back({(*peers)[i], (*counters)[i], (*lens)[i]});
  }
  return out;
}

// Reads only the framing and sets up the four column decoders, ignoring further columns. A
// malformed column therefore shows up in `next`, not here.
std::expected<IterableEncodedOp, ZorlError> IterableEncodedOp::open(
    std::span<const std::uint8_t> bytes) {
  auto columns = open_section(bytes, 4);
  if (!columns) return std::unexpected(columns.error());
  return IterableEncodedOp((*columns)[0], (*columns)[1], (*columns)[2], (*columns)[3]);
}

std::expected<std::optional<EncodedOp>, ZorlError> IterableEncodedOp::next() {
  // An error is final: a failure partway through a row leaves some columns one value ahead of the
  // others, and reading on would combine values of different rows. Later calls return the same
  // error.
  if (error_) return std::unexpected(*error_);
  const auto fail = [this](ColumnarError error) {
    error_ = ZorlError::from(std::move(error));
    return std::unexpected(*error_);
  };
  auto container = containers_.next();
  if (!container) return fail(container.error());
  auto prop = props_.next();
  if (!prop) return fail(prop.error());
  auto kind = kinds_.next();
  if (!kind) return fail(kind.error());
  auto len = lens_.next();
  if (!len) return fail(len.error());
  // An empty optional means the end, reached as soon as one column runs out; values left in the
  // others are ignored.
  if (!*container || !*prop || !*kind || !*len) return std::optional<EncodedOp>{};
  return std::optional<EncodedOp>{EncodedOp{**container, **prop, **kind, **len}};
}

namespace {

using op::content::FutureInnerContent;
using op::content::InnerContent;
using op::content::InnerListOp;
using op::content::MapSet;
using op::content::TreeOp;
using value::Value;
using Kind = ContainerType::Kind;
using Tag = value::ValueKind::Tag;
using Result = std::expected<InnerContent, ZorlError>;

// Builds the content in place: moving a freshly built variant into the result trips GCC's
// maybe-uninitialized analysis.
template <typename T>
Result content(T&& alternative) {
  return Result(std::in_place, std::forward<T>(alternative));
}
template <typename T>
Result list_content(T&& op) {
  return Result(std::in_place, InnerListOp{std::forward<T>(op)});
}

// Takes the first delete start and shortens the caller's span by one, which is how the next delete
// op gets the next row. With starts A and B, the first delete gets A, the second B, and a third is
// corrupt data.
std::expected<InnerContent, ZorlError> list_delete(
    std::int32_t prop, std::span<const EncodedDeleteStart>& delete_starts,
    const BlockTables& tables) {
  if (delete_starts.empty()) return corrupt();
  const EncodedDeleteStart start = delete_starts.front();
  delete_starts = delete_starts.subspan(1);
  auto peer = at(tables.peers, start.peer_idx);
  if (!peer) return std::unexpected(peer.error());
  // The position comes from the op's prop and the signed length from the delete start; the id is
  // that of the first deleted element as stored in the row.
  return list_content(InnerListOp::Delete{
      {zorl_common::ID{**peer, start.counter}, {static_cast<std::int64_t>(prop), start.len}}});
}

// Resolves the target first, then the parent, and only then the position, as a delete has none. A
// null parent leaves `op->parent` empty and goes on to the position like any other move.
std::expected<InnerContent, ZorlError> tree_op(const Value::TreeMove& move,
                                               const BlockTables& tables, zorl_common::ID op_id) {
  // The value codec carries counters as u32; past i32 they turn negative, and no node id or
  // parent has a negative counter.
  if (move.subject_cnt < 0 || (!move.is_parent_null && move.parent_cnt < 0)) return corrupt();
  auto subject = at(tables.peers, move.subject_peer_idx);
  if (!subject) return std::unexpected(subject.error());
  auto op = std::make_shared<TreeOp>();
  op->target = zorl_common::TreeID{**subject, move.subject_cnt};
  if (!move.is_parent_null) {
    auto parent = at(tables.peers, move.parent_peer_idx);
    if (!parent) return std::unexpected(parent.error());
    // The deleted-nodes root is recognised by its complete id, so its peer has to be in the
    // block's peer table like that of an ordinary parent.
    const zorl_common::TreeID parent_id{**parent, move.parent_cnt};
    // The deleted-nodes root: the op deletes its target and has no position.
    if (parent_id == zorl_internal::delta::tree::DELETED_TREE_ROOT) {
      op->kind = TreeOp::Kind::Delete;
      return content(std::shared_ptr<const TreeOp>(std::move(op)));
    }
    op->parent = parent_id;
  }
  // Looked up after the delete branch, so the position index of a delete is never examined and may
  // be out of range.
  auto position = at(tables.positions, move.position_idx);
  if (!position) return std::unexpected(position.error());
  op->position = **position;
  // A node's id is the id of the op that created it. An op with counter 7 whose target is counter
  // 7 of the same peer creates the node; with any other target it moves an existing one.
  op->kind = op->target.id() == op_id ? TreeOp::Kind::Create : TreeOp::Kind::Move;
  return content(std::shared_ptr<const TreeOp>(std::move(op)));
}

// The kind of value decides the op: a string inserts, a mark start opens a style, null closes one,
// and a delete run takes the next delete start. The string and mark contents are moved or copied
// out, so `value` must not be used afterwards.
std::expected<InnerContent, ZorlError> text_op(Value& value, std::int32_t prop,
                                               std::span<const EncodedDeleteStart>& delete_starts,
                                               const BlockTables& tables,
                                               const zorl_internal::arena::SharedArena& arena) {
  const auto pos = static_cast<std::uint32_t>(prop);
  if (auto* str = std::get_if<Value::Str>(&value.v)) {
    // The text is stored in the shared arena at once, and the op keeps a slice of it. Its length
    // is taken from the arena's unicode range, not from the number of bytes.
    auto text = arena.alloc_str_with_slice(str->text());
    return list_content(InnerListOp::InsertText{std::move(text.slice), text.unicode_start,
                                                text.unicode_end - text.unicode_start, pos});
  }
  if (auto* mark = std::get_if<value::MarkStart>(&value.v)) {
    // The end is stored as a length from the start; one that wraps past 2^32 would put the
    // mark's end before its start.
    if (std::uint64_t{pos} + mark->len > std::numeric_limits<std::uint32_t>::max()) {
      return corrupt();
    }
    return list_content(InnerListOp::StyleStart{pos, pos + mark->len, std::move(mark->key),
                                                std::move(mark->value), mark->info});
  }
  if (std::holds_alternative<Value::Null>(value.v)) {
    return list_content(InnerListOp::StyleEnd{});
  }
  if (std::holds_alternative<Value::DeleteRun>(value.v)) {
    return list_delete(prop, delete_starts, tables);
  }
  return corrupt();
}

// Serves both list kinds. Inserts and deletes are common to them; with `movable` false, a move or
// set is corrupt data.
std::expected<InnerContent, ZorlError> list_op(Value& value, std::int32_t prop, bool movable,
                                               std::span<const EncodedDeleteStart>& delete_starts,
                                               const BlockTables& tables,
                                               const zorl_internal::arena::SharedArena& arena) {
  const auto pos = static_cast<std::uint32_t>(prop);
  if (std::holds_alternative<Value::DeleteRun>(value.v)) {
    return list_delete(prop, delete_starts, tables);
  }
  if (auto* zorl = std::get_if<Value::Zorl>(&value.v)) {
    // Inserted elements arrive wrapped in a list even when there is only one: inserting 7 at index
    // 3 is the value [7] with prop 3. A bare value is refused.
    const auto* list = zorl->value.get_if<zorl_common::ZorlListValue>();
    if (list == nullptr) return corrupt();
    return list_content(InnerListOp::Insert{arena.alloc_values(list->get()), pos});
  }
  if (!movable) return corrupt();
  // The source index and the element's identity, a lamport and a peer, come from the value; the
  // prop is the destination.
  if (auto* move = std::get_if<Value::ListMove>(&value.v)) {
    auto peer = at(tables.peers, move->from_idx);
    if (!peer) return std::unexpected(peer.error());
    return content(
        InnerListOp{InnerListOp::Move{move->from, zorl_common::IdLp{move->lamport, **peer}, pos}});
  }
  // A set names its element by lamport and peer alone, so the prop is not used here.
  if (auto* set = std::get_if<Value::ListSet>(&value.v)) {
    auto peer = at(tables.peers, set->peer_idx);
    if (!peer) return std::unexpected(peer.error());
    return list_content(
        InnerListOp::Set{zorl_common::IdLp{set->lamport, **peer}, std::move(set->value)});
  }
  return corrupt();
}

// For maps the prop is an index into the block's key table. A deletion becomes a `MapSet` without
// a value, which differs from setting a key to a null value.
std::expected<InnerContent, ZorlError> map_op(Value& value, std::int32_t prop,
                                              const BlockTables& tables) {
  const bool is_set = std::holds_alternative<Value::Zorl>(value.v);
  if (!is_set && !std::holds_alternative<Value::DeleteOne>(value.v)) return corrupt();
  if (prop < 0) return corrupt();
  auto key = at(tables.keys, static_cast<std::uint64_t>(prop));
  if (!key) return std::unexpected(key.error());
  MapSet set{**key, std::nullopt};
  if (is_set) set.value = std::move(std::get<Value::Zorl>(value.v).value);
  return content(std::move(set));
}

// The kind byte and content, written against the block's own key table so that the bytes are
// those read.
std::expected<InnerContent, ZorlError> unknown_op(const Value& value, std::int32_t prop,
                                                  const BlockTables& tables) {
  value::ValueRegisters registers;
  // The order matters: value content refers to keys by index, so registering them in any other
  // order than the table's would give different bytes.
  for (const auto& key : tables.keys) registers.keys.register_value(key);
  auto bytes = std::make_shared<op::content::EncodedValue>();
  bytes->push_back(value.kind().to_u8());
  value::write_value_content(*bytes, value, registers);
  return content(FutureInnerContent{FutureInnerContent::Unknown{prop, std::move(bytes)}});
}

}  // namespace

// The container's type decides which values are acceptable; a mismatch is corrupt data, except in
// containers of unknown type, which keep whatever value they get. `value` is taken by copy because
// the helpers move parts out of it. `delete_starts` is advanced by list and text deletes, so the
// same span must be passed for all ops of a block, in order. `op_id` matters only to tree ops.
std::expected<InnerContent, ZorlError> decode_op(const ContainerID& container, Value value,
                                                 std::int32_t prop,
                                                 std::span<const EncodedDeleteStart>& delete_starts,
                                                 const BlockTables& tables, zorl_common::ID op_id,
                                                 const zorl_internal::arena::SharedArena& arena) {
  switch (container.container_type().kind()) {
    case Kind::Text:
      return text_op(value, prop, delete_starts, tables, arena);
    case Kind::List:
      return list_op(value, prop, false, delete_starts, tables, arena);
    case Kind::MovableList:
      return list_op(value, prop, true, delete_starts, tables, arena);
    case Kind::Map:
      return map_op(value, prop, tables);
    case Kind::Tree:
      if (auto* move = std::get_if<Value::TreeMove>(&value.v)) return tree_op(*move, tables, op_id);
      return corrupt();
    case Kind::Counter:
      // Integer and floating-point increments end up as the same content: I64 3 and F64 3.0 both
      // give a counter op of 3.0.
      if (auto* i = std::get_if<Value::I64>(&value.v)) {
        return content(
            FutureInnerContent{FutureInnerContent::Counter{static_cast<double>(i->value)}});
      }
      if (auto* f = std::get_if<Value::F64>(&value.v)) {
        return content(FutureInnerContent{FutureInnerContent::Counter{f->value}});
      }
      return corrupt();
    case Kind::Unknown:
      return unknown_op(value, prop, tables);
  }
  // Every case above returns, so this is reached only when `kind()` yields a value outside them.
  return corrupt();
}

}  // namespace zorl_internal::encoding::arena
