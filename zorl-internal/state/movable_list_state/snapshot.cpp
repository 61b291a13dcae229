/*
 * Writes a movable list state as bytes and rebuilds it. The visible values come first, then a
 * table of peers and four column tables: item rows, list item ids, element ids and last set ids.
 * An item row stands for one alive item and the run of dead ones after it, and an element id or
 * last set id is stored only where it differs from its default. Rows in the id tables carry no
 * link back to their item, so reader and writer must walk the items in the same order.
 */
#include "zorl-internal/state/movable_list_state/snapshot.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "zorl-common/columnar.hpp"
#include "zorl-common/die.hpp"
#include "zorl-internal/encoding/value_register.hpp"
#include "zorl-internal/state/container_wrapper.hpp"
#include "zorl-internal/state/id_table.hpp"

namespace zorl_internal::state::movable_list_state::snapshot {
namespace {

namespace columnar = zorl_common::columnar;
namespace compact = zorl_common::compact;
using columnar::BoolRleDecoder;
using columnar::BoolRleEncoder;
using columnar::ByteSpan;
using columnar::DeltaRleDecoder;
using columnar::DeltaRleEncoder;
using zorl_common::ColumnarError;
using zorl_common::CompactIdLp;
using zorl_common::IdFull;
using zorl_common::IdLp;
using zorl_common::Lamport;
using zorl_common::PeerID;
using zorl_common::ZorlValue;

constexpr std::string_view kCtx = "Decode movable list state failed";
constexpr auto kMaxLamport = std::numeric_limits<zorl_common::Lamport>::max();

using id_table::RowReader;

}  // namespace

// Row readers of the three tables.
using IterableEncodedItemForFastSnapshot =
    RowReader<EncodedItemForFastSnapshot, DeltaRleDecoder<std::uint64_t>, BoolRleDecoder,
              BoolRleDecoder>;
using id_table::IterableEncodedIdFull;
using IterableEncodedId =
    RowReader<EncodedId, DeltaRleDecoder<std::uint64_t>, DeltaRleDecoder<std::uint32_t>>;

namespace {

// The column byte strings of the four tables.
struct Framing {
  // Columns: number of dead items that follow, pos_is_elem, value_is_elem.
  std::array<ByteSpan, 3> items;
  // Columns: peer index, counter, lamport minus counter.
  std::array<ByteSpan, 3> list_item_ids;
  // Columns, here and in last_set_ids: peer index, lamport.
  std::array<ByteSpan, 2> element_ids;
  std::array<ByteSpan, 2> last_set_ids;
};

template <std::size_t N>
std::expected<std::array<ByteSpan, N>, ColumnarError> read_group(ByteSpan& in) {
  auto table = columnar::read_table(in, N);
  if (!table) return std::unexpected(table.error());
  std::array<ByteSpan, N> out;
  for (std::size_t i = 0; i < N; ++i) out[i] = (*table)[i];
  return out;
}

// The four reads must keep the order in which EncodedFastSnapshot::encode writes the tables. The
// last two have the same shape, so swapping them would not show up as an error here.
std::expected<Framing, ColumnarError> read_framing(ByteSpan in) {
  if (auto count = columnar::read_field_count(in, 4); !count) {
    return std::unexpected(count.error());
  }
  Framing f;
  auto items = read_group<3>(in);
  if (!items) return std::unexpected(items.error());
  f.items = *items;
  auto ids = read_group<3>(in);
  if (!ids) return std::unexpected(ids.error());
  f.list_item_ids = *ids;
  auto elements = read_group<2>(in);
  if (!elements) return std::unexpected(elements.error());
  f.element_ids = *elements;
  auto sets = read_group<2>(in);
  if (!sets) return std::unexpected(sets.error());
  f.last_set_ids = *sets;
  return f;
}

ZorlError fail(std::string_view suffix) {
  return state_decode_error(fmt::format("{}: {}", kCtx, suffix));
}

ZorlError fail(std::string_view prefix, const ColumnarError& error) {
  return state_decode_error(fmt::format("{}: {}{}", kCtx, prefix, error.message()));
}

// next() has three outcomes: an error, a row, or an empty optional at the end of the table, which
// is the only successful way out.
template <typename Reader, typename Row>
std::expected<std::vector<Row>, ColumnarError> read_all(Reader reader) {
  std::vector<Row> rows;
  for (;;) {
    auto row = reader.next();
    if (!row) return std::unexpected(row.error());
    if (!*row) return rows;
    rows.push_back(**row);
  }
}

std::vector<std::uint8_t> finish_bools(BoolRleEncoder& e) { return e.finish(); }

// Messages for one use of a list item id row.
struct ItemIdMessages {
  std::string_view missing;
  std::string_view invalid;
};

}  // namespace

// Splits the rows into columns so that delta and run-length coding meets neighbours of one kind:
// counters 7, 8, 9 differ by a repeated step of 1.
void EncodedFastSnapshot::encode(compact::Buffer& out) const {
  columnar::write_field_count(out, 4);
  {
    DeltaRleEncoder<std::uint64_t> invisible;
    BoolRleEncoder pos_is_elem;
    BoolRleEncoder value_is_elem;
    for (const auto& row : items) {
      invisible.append(row.invisible_list_items);
      pos_is_elem.append(row.pos_is_elem);
      value_is_elem.append(row.value_is_elem);
    }
    const std::array columns{invisible.finish(), finish_bools(pos_is_elem),
                             finish_bools(value_is_elem)};
    columnar::write_table(out, columns);
  }
  {
    DeltaRleEncoder<std::uint64_t> peer_idx;
    DeltaRleEncoder<std::int32_t> counter;
    DeltaRleEncoder<std::int32_t> lamport_sub_counter;
    for (const auto& row : list_item_ids) {
      peer_idx.append(row.peer_idx);
      counter.append(row.counter);
      lamport_sub_counter.append(row.lamport_sub_counter);
    }
    const std::array columns{peer_idx.finish(), counter.finish(), lamport_sub_counter.finish()};
    columnar::write_table(out, columns);
  }
  for (const auto* ids : {&element_ids, &last_set_ids}) {
    DeltaRleEncoder<std::uint64_t> peer_idx;
    DeltaRleEncoder<std::uint32_t> lamport;
    for (const auto& row : *ids) {
      peer_idx.append(row.peer_idx);
      lamport.append(row.lamport);
    }
    const std::array columns{peer_idx.finish(), lamport.finish()};
    columnar::write_table(out, columns);
  }
}

// Only unpacks the tables. Whether their row counts agree with each other and with the values is
// checked in decode_snapshot_fast, not here.
std::expected<EncodedFastSnapshot, ColumnarError> EncodedFastSnapshot::decode(ByteView bytes) {
  auto framing = read_framing(bytes);
  if (!framing) return std::unexpected(framing.error());
  EncodedFastSnapshot out;
  auto items = read_all<IterableEncodedItemForFastSnapshot, EncodedItemForFastSnapshot>(
      IterableEncodedItemForFastSnapshot(framing->items));
  if (!items) return std::unexpected(items.error());
  out.items = std::move(*items);
  auto ids =
      read_all<IterableEncodedIdFull, EncodedIdFull>(IterableEncodedIdFull(framing->list_item_ids));
  if (!ids) return std::unexpected(ids.error());
  out.list_item_ids = std::move(*ids);
  auto elements = read_all<IterableEncodedId, EncodedId>(IterableEncodedId(framing->element_ids));
  if (!elements) return std::unexpected(elements.error());
  out.element_ids = std::move(*elements);
  auto sets = read_all<IterableEncodedId, EncodedId>(IterableEncodedId(framing->last_set_ids));
  if (!sets) return std::unexpected(sets.error());
  out.last_set_ids = std::move(*sets);
  return out;
}

// Walks the items in order and builds the rows and the peer table together. For dead, A, dead,
// dead, B the item rows count 1, 2 and 0 dead items (sentinel, A, B), and list_item_ids gets five
// rows in sequence order. Peer indexes are handed out during the walk, so the returned peers
// belong to exactly these rows.
std::pair<std::vector<PeerID>, EncodedFastSnapshot> to_encoded(const inner::InnerState& state) {
  encoding::value_register::ValueRegister<PeerID> peers;
  EncodedFastSnapshot out;
  // The sentinel stands for no item. It counts the dead items at the head of the list and gives
  // items.back() a target before the first alive item; the reader ignores its flags.
  out.items.push_back({0, true, true});
  const auto item_row = [&](const IdFull& id) {
    // Computed in 64 bits and narrowed only after the range check: with both numbers in
    // 0..2147483647 the difference fits an i32. Counter 5 with lamport 12 stores 7.
    const std::int64_t diff = std::int64_t{id.lamport} - id.counter;
    // The reader rebuilds the lamport as an i32 (counter + diff); writing anything past that
    // would save a blob that cannot be reopened.
    if (id.counter < 0 ||
        id.lamport > static_cast<Lamport>(std::numeric_limits<std::int32_t>::max())) {
      zorl_common::die(fmt::format(
          "movable list: a list item id with counter {} and lamport {} cannot be stored "
          "(both must be in 0..2147483647)",
          id.counter, id.lamport));
    }
    return EncodedIdFull{peers.register_value(id.peer), id.counter,
                         static_cast<std::int32_t>(diff)};
  };
  state.list().for_each([&](inner::LeafIndex, const ListItem& item) {
    if (!item.pointed_by) {
      // A dead item has no row of its own here; it is counted on the latest row, and only its id
      // is stored.
      ++out.items.back().invisible_list_items;
      out.list_item_ids.push_back(item_row(item.id));
      return;
    }
    const CompactIdLp elem_id = *item.pointed_by;
    const inner::Element* elem = state.element(elem_id);
    if (elem == nullptr) zorl_common::die("no entry found for key");
    const IdLp value_id = elem->value_id;
    if (value_id.lamport == kMaxLamport) {
      zorl_common::die("movable list: a value id with the lamport 4294967295 cannot be stored");
    }
    // True while the element sits in the slot whose id it carries. An element with lamport 4,
    // moved by an op with lamport 9, gets false, and lamport 4 goes to element_ids. The value id
    // is compared with the element id too, so a move alone leaves value_is_elem as it was.
    const bool pos_is_elem = item.id.idlp() == elem_id.to_id_lp();
    const bool value_is_elem = value_id == elem_id.to_id_lp();
    out.items.push_back({0, pos_is_elem, value_is_elem});
    out.list_item_ids.push_back(item_row(item.id));
    if (!pos_is_elem) {
      out.element_ids.push_back({peers.register_value(elem_id.peer()), elem_id.lamport()});
    }
    if (!value_is_elem) {
      out.last_set_ids.push_back({peers.register_value(value_id.peer), value_id.lamport});
    }
  });
  return {std::move(peers).unwrap_vec(), std::move(out)};
}

void encode_snapshot_fast(const inner::InnerState& state, compact::Buffer& out) {
  // This walk and the one in to_encoded meet the alive items in the same order, so value n belongs
  // to the n-th item row after the sentinel.
  const std::vector<ZorlValue> values = state.get_value_inner();
  compact::write_usize(out, values.size());
  for (const ZorlValue& value : values) value.serialize(out);

  // The peer table is complete only after the whole walk, yet it is written before the tables that
  // index it, so the rows are built in memory first.
  const auto [peers, encoded] = to_encoded(state);
  encode_peer_table(out, peers);
  encoded.encode(out);
}

// Replays the item rows through push_inner, taking ids and values from their tables as the flags
// ask for them. The state is returned only when the id tables and the value list are used up; a
// fault returns an error and drops what was built.
std::expected<inner::InnerState, ZorlError> decode_snapshot_fast(ZorlValue value, ByteView bytes) {
  ByteView cursor = bytes;
  auto peers = decode_peer_table(cursor, kCtx);
  if (!peers) return std::unexpected(std::move(peers.error()));
  inner::InnerState state;

  auto framing = read_framing(cursor);
  if (!framing) return std::unexpected(fail("invalid metadata: ", framing.error()));
  const auto* list = value.get_if<zorl_common::ZorlListValue>();
  if (list == nullptr) return std::unexpected(fail("value is not a list"));
  const zorl_common::ZorlList& values = list->get();
  std::size_t next_value = 0;

  IterableEncodedItemForFastSnapshot items(framing->items);
  IterableEncodedIdFull item_ids(framing->list_item_ids);
  IterableEncodedId element_ids(framing->element_ids);
  IterableEncodedId last_set_ids(framing->last_set_ids);

  const auto peer_at = [&](std::uint64_t index) -> std::expected<PeerID, ZorlError> {
    if (index >= peers->size()) return std::unexpected(fail("peer index out of range"));
    return (*peers)[index];
  };
  // Each id must be pushed before the next one is read: the duplicate test looks in the state, so
  // it sees only items already added.
  const auto next_item_id = [&](ItemIdMessages m) -> std::expected<IdFull, ZorlError> {
    auto row = item_ids.next();
    if (!row) return std::unexpected(fail(m.invalid, row.error()));
    if (!*row) return std::unexpected(fail(m.missing));
    auto peer = peer_at((*row)->peer_idx);
    if (!peer) return std::unexpected(std::move(peer.error()));
    auto lamport = decode_lamport_from_delta((*row)->counter, (*row)->lamport_sub_counter, kCtx);
    if (!lamport) return std::unexpected(std::move(lamport.error()));
    const IdFull id{*peer, *lamport, (*row)->counter};
    // Two items under one id would leave one of them unreachable by id.
    if (state.leaf_of(id.idlp())) return std::unexpected(fail("duplicate list item id"));
    return id;
  };
  const auto next_id = [&](IterableEncodedId& reader, std::string_view missing,
                           std::string_view invalid) -> std::expected<IdLp, ZorlError> {
    auto row = reader.next();
    if (!row) return std::unexpected(fail(invalid, row.error()));
    if (!*row) return std::unexpected(fail(missing));
    auto peer = peer_at((*row)->peer_idx);
    if (!peer) return std::unexpected(std::move(peer.error()));
    return IdLp{(*row)->lamport, *peer};
  };

  // The item tree counts in i32, so no list holds more items; checked before expanding, as a
  // run can declare billions of dead items in a few bytes.
  constexpr std::uint64_t kMaxItems = std::numeric_limits<std::int32_t>::max();
  // Alive items are paid for by their values (a byte each at least), dead items by nothing: a
  // run of them with consecutive ids packs into a few bytes of delta runs, yet each is built as
  // an item of its own. So they get the budget the change-block header gives its counters, one
  // bit of the state part each. Dead items are left where concurrent moves lost; only those of
  // consecutive ids share a run, and the engine's own lists seldom hold many of them.
  const std::uint64_t max_dead_items = 8 * static_cast<std::uint64_t>(bytes.size());
  std::uint64_t item_count = 0;
  std::uint64_t dead_count = 0;
  bool sentinel = true;
  for (;;) {
    auto row = items.next();
    if (!row) return std::unexpected(fail("invalid item: ", row.error()));
    if (!*row) break;
    const std::uint64_t row_items = sentinel ? 0 : 1;
    const std::uint64_t dead = (*row)->invisible_list_items;
    // Written as subtractions because dead can be any 64-bit number and item_count + dead could
    // wrap. The first test keeps the right side of the second from dropping below zero. With a
    // state part of 10 bytes, 80 dead items pass in total, and a row that raises the total to 81
    // is refused.
    if (row_items > kMaxItems - item_count || dead > kMaxItems - item_count - row_items ||
        dead > max_dead_items - dead_count) {
      return std::unexpected(fail("too many list items"));
    }
    item_count += row_items + dead;
    dead_count += dead;
    // The sentinel skips this block, so its dead items become the head of the list.
    if (!sentinel) {
      auto id = next_item_id({"missing list item id", "invalid list item id: "});
      if (!id) return std::unexpected(std::move(id.error()));
      IdLp elem_id = id->idlp();
      if (!(*row)->pos_is_elem) {
        auto read = next_id(element_ids, "missing element id", "invalid element id: ");
        if (!read) return std::unexpected(std::move(read.error()));
        elem_id = *read;
      }
      // Must come after elem_id is settled, as the writer compared the value id with the element
      // id. For an element with lamport 4 in a slot with lamport 9 the default is 4, not 9.
      IdLp value_id = elem_id;
      if (!(*row)->value_is_elem) {
        auto read = next_id(last_set_ids, "missing last set id", "invalid last set id: ");
        if (!read) return std::unexpected(std::move(read.error()));
        value_id = *read;
      }
      if (next_value >= values.size()) return std::unexpected(fail("missing list value"));
      // Values are used up one for each alive item; dead items have none.
      const ZorlValue& item_value = values[next_value++];
      // The compact element id cannot hold this lamport, and a value id with it could not be
      // written back; the bytes come from outside, so refuse them.
      if (elem_id.lamport == kMaxLamport) {
        return std::unexpected(fail("element id lamport out of range"));
      }
      if (value_id.lamport == kMaxLamport) {
        return std::unexpected(fail("last set id lamport out of range"));
      }
      const CompactIdLp elem(elem_id);
      // One element in two items would outlive the deletion of either.
      if (state.element(elem) != nullptr) return std::unexpected(fail("duplicate element id"));
      state.push_inner(*id, inner::PushedElement{elem, item_value, value_id});
    }
    // These follow the alive item of the same row, so their id rows come right after its own.
    // Reading them earlier would give the ids to the wrong slots.
    for (std::uint64_t k = 0; k < dead; ++k) {
      auto id =
          next_item_id({"missing invisible list item id", "invalid invisible list item id: "});
      if (!id) return std::unexpected(std::move(id.error()));
      state.push_inner(*id, std::nullopt);
    }
    sentinel = false;
  }
  // Even an empty list is written with one item row, so a table without rows is invalid.
  if (sentinel) return std::unexpected(fail("missing sentinel item"));

  // Leftover rows mean that the flags and the tables disagree. As rows carry no position, a
  // surplus could hide a shift in the ids already used, so the state is refused although its items
  // were built.
  if (auto extra = element_ids.next(); !extra) {
    return std::unexpected(fail("invalid extra element id: ", extra.error()));
  } else if (*extra) {
    return std::unexpected(fail("unused element id"));
  }
  if (auto extra = item_ids.next(); !extra) {
    return std::unexpected(fail("invalid extra list item id: ", extra.error()));
  } else if (*extra) {
    return std::unexpected(fail("unused list item id"));
  }
  if (auto extra = last_set_ids.next(); !extra) {
    return std::unexpected(fail("invalid extra last set id: ", extra.error()));
  } else if (*extra) {
    return std::unexpected(fail("unused last set id"));
  }
  if (next_value < values.size()) return std::unexpected(fail("unused list value"));
  return state;
}

}  // namespace zorl_internal::state::movable_list_state::snapshot
