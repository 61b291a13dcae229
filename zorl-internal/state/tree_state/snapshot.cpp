/*
 * Writes a tree state to a columnar block and rebuilds it from one. encode numbers the nodes by
 * row, alive ones first, and stores peers, parents and positions as indexes into the peer table,
 * the rows and a list of distinct positions. decode reads the columns back, resolves those indexes
 * with range checks, and refuses duplicate ids, unordered siblings and parent cycles before it
 * pushes any row into the new state. Both sides depend on the same field order and on row order,
 * so a change to one needs the matching change in the other.
 */
#include "zorl-internal/state/tree_state/snapshot.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "zorl-common/columnar.hpp"
#include "zorl-common/die.hpp"
#include "zorl-common/leb128.hpp"
#include "zorl-internal/encoding/arena.hpp"
#include "zorl-internal/encoding/value_register.hpp"
#include "zorl-internal/state/container_wrapper.hpp"

namespace zorl_internal::state::tree_state::snapshot {

namespace columnar = zorl_common::columnar;
namespace leb128 = zorl_common::leb128;
using encoding::arena::PositionArena;
using zorl_common::ColumnarError;
using zorl_common::die;

namespace {

// Starts the messages made here and is also handed to the shared peer table and lamport decoders,
// so that their errors can carry the same context.
constexpr std::string_view kContext = "Decode tree state failed";

std::unexpected<ZorlError> fail(std::string_view what) {
  return std::unexpected(ZorlError(ZorlError::DecodeError{fmt::format("{}: {}", kContext, what)}));
}

// Turns a fault in the column layer into this decoder's error type, with its own message kept at
// the end.
std::unexpected<ZorlError> invalid_metadata(const ColumnarError& error) {
  return fail(fmt::format("invalid metadata: {}", error.message()));
}

}  // namespace

// Rows are written in the order given, and decode refuses siblings whose keys do not rise. The
// caller must therefore pass the children of one parent in key order, and include each node that
// is a parent of another row.
std::vector<std::uint8_t> encode(const TreeState& state, std::span<const TreeNode> alive,
                                 std::span<const TreeNode> deleted) {
  // Pointers into the caller's spans, which must stay valid until the positions have been encoded.
  std::vector<const TreeNode*> rows;
  rows.reserve(alive.size() + deleted.size());
  for (const auto& node : alive) rows.push_back(&node);
  for (const auto& node : deleted) rows.push_back(&node);

  encoding::value_register::ValueRegister<PeerID> peers;
  // Filled for all rows before any parent is written, so a parent may stand in a later row than
  // its child.
  zorl_common::FxHashMap<TreeID, std::uint64_t> row_of;
  columnar::DeltaRleEncoder<std::uint64_t> node_peer;
  columnar::DeltaRleEncoder<std::int32_t> node_counter;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The reader refuses a negative counter; writing one would save a tree that cannot be
    // reopened.
    if (rows[i]->id.counter < 0) {
      die(fmt::format(
          "tree: a node id with peer {} and counter {} cannot be stored (its counter must be in "
          "0..2147483647)",
          rows[i]->id.peer, rows[i]->id.counter));
    }
    node_peer.append(peers.register_value(rows[i]->id.peer));
    node_counter.append(rows[i]->id.counter);
    row_of[rows[i]->id] = i;
  }
  // The distinct positions in order, and each row's rank among them: the rows are sorted by
  // position once, through their indexes, rather than copying every position and searching
  // the sorted copy row by row.
  std::vector<std::uint32_t> by_position(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) by_position[i] = static_cast<std::uint32_t>(i);
  // Equal positions may come out in either order; they get the same rank, so the result does not
  // depend on it.
  std::ranges::sort(by_position, [&](std::uint32_t a, std::uint32_t b) {
    return rows[a]->fractional_index < rows[b]->fractional_index;
  });
  // Views of the positions' own bytes, one for each distinct position. For rows with positions B,
  // A, B the sorted order starts at row 1, this list becomes A, B and the ranks are 1, 0, 1.
  std::vector<std::span<const std::uint8_t>> position_bytes;
  std::vector<std::uint64_t> rank(rows.size());
  const FractionalIndex* previous = nullptr;
  for (const std::uint32_t i : by_position) {
    const FractionalIndex& position = rows[i]->fractional_index;
    if (previous == nullptr || !(*previous == position)) {
      position_bytes.push_back(position.as_bytes());
      previous = &position;
    }
    // The first row always adds a position, so the size is at least 1 and the subtraction cannot
    // wrap.
    rank[i] = position_bytes.size() - 1;
  }

  columnar::DeltaRleEncoder<std::uint64_t> parent_code;
  columnar::DeltaRleEncoder<std::uint64_t> move_peer;
  columnar::DeltaRleEncoder<std::int32_t> move_counter;
  columnar::DeltaRleEncoder<std::int32_t> move_lamport_delta;
  std::vector<std::uint8_t> position_index;
  // Unlike the run-length columns, this one is a plain count followed by one varint rank per row.
  // The reader relies on that count to limit the others.
  leb128::write_unsigned(position_index, rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TreeNode* row = rows[i];
    // Parent and last move come from the state, while the id and position come from the row passed
    // in, so each row must be a node the state holds.
    auto node = state.trees().find(row->id);
    if (node == state.trees().end()) die("encoded tree row is not in the tree");
    const TreeParentId& parent = node->second.parent;
    if (parent.is_root()) {
      // Parent codes: 0 is Root, 1 is Deleted, and a node is its row plus 2, so a parent in row 3
      // is written as 5.
      parent_code.append(0);
    } else if (parent.is_deleted()) {
      parent_code.append(1);
    } else if (const TreeID* p = parent.as_node()) {
      auto at = row_of.find(*p);
      if (at == row_of.end()) die("encoded tree row's parent is not among the rows");
      parent_code.append(at->second + 2);
    } else {
      die("internal error: entered unreachable code");
    }
    const IdFull op = node->second.last_move_op;
    // The reader rebuilds the lamport as an i32 (counter + delta); writing anything past that
    // would save a tree that cannot be reopened.
    if (op.counter < 0 ||
        op.lamport > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
      die(
          fmt::format("tree: a move op id with counter {} and lamport {} cannot be stored "
                      "(both must be in 0..2147483647)",
                      op.counter, op.lamport));
    }
    move_peer.append(peers.register_value(op.peer));
    move_counter.append(op.counter);
    // The subtraction is unsigned and may wrap, and the cast restores the sign: lamport 5 with
    // counter 9 gives 4294967292, stored as -4. With both values in 0..2147483647 the difference
    // fits an i32.
    move_lamport_delta.append(
        static_cast<std::int32_t>(op.lamport - static_cast<std::uint32_t>(op.counter)));
    leb128::write_unsigned(position_index, rank[i]);
  }

  const std::vector<std::uint8_t> arena = PositionArena::from_positions(position_bytes).encode();

  std::vector<std::uint8_t> out;
  // The peer table comes first in the output but can only be written now, because both loops
  // register peers: the first those of the node ids, the second those of the moves.
  encode_peer_table(out, peers.values());
  // The order within each table is the format: read_block picks the columns by number, with the
  // position ranks as the fifth of the node table.
  const std::vector<std::uint8_t> id_columns[] = {node_peer.finish(), node_counter.finish()};
  const std::vector<std::uint8_t> node_columns[] = {parent_code.finish(), move_peer.finish(),
                                                    move_counter.finish(),
                                                    move_lamport_delta.finish(), position_index};
  // The four fields are the id table, the node table, the position arena and an empty byte string,
  // which the reader must find but does not use.
  columnar::write_field_count(out, 4);
  columnar::write_table(out, id_columns);
  columnar::write_table(out, node_columns);
  columnar::write_byte_string(out, arena);
  columnar::write_byte_string(out, {});
  return out;
}

namespace {

// The rows of the block, column by column.
struct Columns {
  std::vector<std::uint64_t> node_peer;
  std::vector<std::int32_t> node_counter;
  std::vector<std::uint64_t> parent_code;
  std::vector<std::uint64_t> move_peer;
  std::vector<std::int32_t> move_counter;
  std::vector<std::int32_t> move_lamport_delta;
  std::vector<std::uint64_t> position_index;
  // A view into the input bytes, not a copy, so the input must outlive this struct.
  columnar::ByteSpan positions;
};

// Decodes one column up to cap values, and leaves out untouched when decoding fails.
template <typename Decoder>
std::expected<void, ColumnarError> read_column(columnar::ByteSpan bytes, std::size_t cap,
                                               std::vector<typename Decoder::value_type>& out) {
  auto values = columnar::decode_column<Decoder>(bytes, cap);
  if (!values) return std::unexpected(values.error());
  out = std::move(*values);
  return {};
}

std::expected<std::vector<std::uint64_t>, ColumnarError> read_u64_sequence(
    columnar::ByteSpan bytes) {
  auto count = leb128::read_u64(bytes);
  if (!count) return std::unexpected(columnar::leb128_fault(count.error()));
  std::vector<std::uint64_t> out;
  // Each value takes at least a byte, so the count cannot honestly exceed what is left.
  out.reserve(std::min<std::uint64_t>(*count, bytes.size()));
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto v = leb128::read_u64(bytes);
    if (!v) return std::unexpected(columnar::leb128_fault(v.error()));
    out.push_back(*v);
  }
  return out;
}

// Reads the fields in the order encode writes them and stops at the first fault. Column lengths
// are not compared here; decode does that.
std::expected<Columns, ColumnarError> read_block(columnar::ByteSpan in) {
  Columns c;
  if (auto fields = columnar::read_field_count(in, 4); !fields) {
    return std::unexpected(fields.error());
  }
  auto ids = columnar::read_table(in, 2);
  if (!ids) return std::unexpected(ids.error());
  auto nodes = columnar::read_table(in, 5);
  if (!nodes) return std::unexpected(nodes.error());
  auto positions = columnar::read_byte_string(in);
  if (!positions) return std::unexpected(positions.error());
  if (auto reserved = columnar::read_byte_string(in); !reserved) {
    return std::unexpected(reserved.error());
  }
  c.positions = *positions;

  // The rank column spends a byte per row, so its length is honest; every other column is
  // run-length coded and read no further than one row past it, enough to see a node id table
  // longer than the node table.
  auto ranks = read_u64_sequence((*nodes)[4]);
  if (!ranks) {
    columnar::report_column_error(ranks.error());
    return std::unexpected(ranks.error());
  }
  c.position_index = std::move(*ranks);
  // With 3 ranks, each other column is read to at most 4 values. An id table of a million rows
  // then yields 4 against 3, which decode reports as a length mismatch without expanding the rest.
  const std::size_t cap = c.position_index.size() + 1;

  using U64 = columnar::DeltaRleDecoder<std::uint64_t>;
  using I32 = columnar::DeltaRleDecoder<std::int32_t>;
  std::expected<void, ColumnarError> ok;
  if (!(ok = read_column<U64>((*ids)[0], cap, c.node_peer))) return std::unexpected(ok.error());
  if (!(ok = read_column<I32>((*ids)[1], cap, c.node_counter))) return std::unexpected(ok.error());
  if (!(ok = read_column<U64>((*nodes)[0], cap, c.parent_code))) return std::unexpected(ok.error());
  if (!(ok = read_column<U64>((*nodes)[1], cap, c.move_peer))) return std::unexpected(ok.error());
  if (!(ok = read_column<I32>((*nodes)[2], cap, c.move_counter)))
    return std::unexpected(ok.error());
  if (!(ok = read_column<I32>((*nodes)[3], cap, c.move_lamport_delta))) {
    return std::unexpected(ok.error());
  }
  return c;
}

// Refuses parent links that loop: every chain must end at Root or Deleted. `parent_row[i]` is
// the row of row i's parent, or none for Root and Deleted.
bool has_parent_cycle(const std::vector<std::optional<std::size_t>>& parent_row) {
  // kOnPath marks rows of the walk in progress, kDone rows known to end at Root or Deleted. Each
  // row leaves kUnseen once, so the whole check takes time linear in the rows.
  enum : std::uint8_t { kUnseen, kOnPath, kDone };
  std::vector<std::uint8_t> mark(parent_row.size(), kUnseen);
  std::vector<std::size_t> path;
  for (std::size_t start = 0; start < parent_row.size(); ++start) {
    std::optional<std::size_t> at = start;
    while (at && mark[*at] == kUnseen) {
      mark[*at] = kOnPath;
      path.push_back(*at);
      at = parent_row[*at];
    }
    // Meeting a row of the current path closes a loop: with parents {1, 0} the walk goes 0, 1 and
    // back to 0. Meeting a kDone row is fine, as its chain has already been followed to the end.
    if (at && mark[*at] == kOnPath) return true;
    for (std::size_t row : path) mark[row] = kDone;
    path.clear();
  }
  return false;
}

}  // namespace

std::expected<TreeState, ZorlError> decode(ContainerIdx idx, ByteView bytes, PeerID peer) {
  ByteView cursor = bytes;
  // Advances the cursor past the peer table, so the block must be read after it.
  auto peers = decode_peer_table(cursor, kContext);
  if (!peers) return std::unexpected(std::move(peers.error()));
  TreeState state(idx, peer);

  auto block = read_block(cursor);
  if (!block) return invalid_metadata(block.error());
  auto arena = PositionArena::decode(block->positions);
  if (!arena) return std::unexpected(std::move(arena.error()));
  auto positions = arena->try_parse_to_positions();
  if (!positions) return std::unexpected(std::move(positions.error()));

  // A table counts as long as its shortest column, so the loops below can index each of its
  // columns without a further check.
  const std::size_t id_rows = std::min(block->node_peer.size(), block->node_counter.size());
  const std::size_t node_rows =
      std::min({block->parent_code.size(), block->move_peer.size(), block->move_counter.size(),
                block->move_lamport_delta.size(), block->position_index.size()});
  if (id_rows != node_rows) return fail("node id/node length mismatch");

  std::vector<TreeID> ids;
  ids.reserve(id_rows);
  zorl_common::FxHashSet<TreeID> seen;
  // All ids are resolved before any parent, because a parent code may point at a later row.
  for (std::size_t i = 0; i < id_rows; ++i) {
    if (block->node_peer[i] >= peers->size()) return fail("peer index out of range");
    if (block->node_counter[i] < 0) return fail("negative counter");
    const TreeID id{(*peers)[block->node_peer[i]], block->node_counter[i]};
    // Two rows with one id would make parent links ambiguous, as they name a node by its id.
    if (!seen.insert(id).second) return fail("duplicate node id");
    ids.push_back(id);
  }

  std::vector<FractionalIndex> keys;
  keys.reserve(positions->size());
  for (auto& position : *positions)
    keys.push_back(FractionalIndex::from_bytes(std::move(position)));

  struct Row {
    TreeParentId parent;
    FractionalIndex position;
    IdFull op;
  };
  std::vector<Row> rows;
  rows.reserve(node_rows);
  std::vector<std::optional<std::size_t>> parent_row(node_rows);
  // The key of the latest row seen under each parent, enough to check sibling order in one pass
  // even when children of different parents are interleaved.
  zorl_common::FxHashMap<TreeParentId, NodePosition> last_child;
  for (std::size_t i = 0; i < node_rows; ++i) {
    const std::uint64_t code = block->parent_code[i];
    TreeParentId parent = TreeParentId::root();
    if (code == 1) {
      parent = TreeParentId::deleted();
    } else if (code >= 2) {
      // Undoes the offset of the writer: code 5 means row 3, which must exist.
      if (code - 2 >= ids.size()) return fail("parent index out of range");
      const TreeID p = ids[code - 2];
      // A parent row that carries the id of the deleted root means Deleted itself. Its parent_row
      // stays none, so the cycle check treats it as the end of a chain.
      if (p == DELETED_TREE_ROOT) {
        parent = TreeParentId::deleted();
      } else {
        parent = TreeParentId::node(p);
        parent_row[i] = code - 2;
      }
    }
    if (block->move_peer[i] >= peers->size()) return fail("peer index out of range");
    // Counter 9 with delta -4 gives lamport 5; a pair the decoder refuses ends the whole decode.
    auto lamport =
        decode_lamport_from_delta(block->move_counter[i], block->move_lamport_delta[i], kContext);
    if (!lamport) return std::unexpected(std::move(lamport.error()));
    if (block->position_index[i] >= keys.size()) return fail("fractional index out of range");
    const IdFull op{(*peers)[block->move_peer[i]], *lamport, block->move_counter[i]};
    const FractionalIndex& position = keys[block->position_index[i]];

    NodePosition key{position, op.idlp()};
    // The key is passed as a copy because it is still needed below when the parent already has an
    // entry.
    auto [last, first] = last_child.try_emplace(parent, key);
    if (!first) {
      // The order must be strict, so an equal key is refused as well: two siblings may share a
      // position only if the lamport or peer of their moves differs.
      if (!(last->second < key)) return fail("children out of order");
      last->second = std::move(key);
    }
    // The position is copied, since several rows can refer to the same key. The parent is moved
    // last, after its use in last_child.
    rows.push_back({std::move(parent), position, op});
  }
  // Range checks alone do not rule out loops: row 0 with code 2 would be its own parent. This must
  // pass before the links enter the state, where walks up the parents need an end.
  if (has_parent_cycle(parent_row)) return fail("parent cycle");

  // Pushed in row order, so the children of each parent arrive in the rising key order checked
  // above.
  for (std::size_t i = 0; i < node_rows; ++i) {
    DecodedTreeBuilder::push(state, ids[i], std::move(rows[i].parent), std::move(rows[i].position),
                             rows[i].op);
  }
  return state;
}

}  // namespace zorl_internal::state::tree_state::snapshot
