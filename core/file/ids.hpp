#pragma once

// File ids: the document file names its nodes, takes and comments with strings of its own
// choosing ("root", "t1", or ULID texts), while in memory everything is a ULID. `IdMap`
// keeps both directions, so a document read from a file is written back with the ids it had,
// and the four conversions here carry nodes and configurations between the two forms.
//
// Node ids are always minted, even when the file id is itself a ULID text; comment ids on
// ranges that are valid ULID texts are taken as those ULIDs (with no map entry). A node the
// map does not know is written with its ULID's 26-character text.

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "core/comment.hpp"
#include "core/file/wire.hpp"
#include "core/node.hpp"
#include "core/ulid.hpp"

namespace quenna::file::ids {

// Choice-point ULID -> ULID of its active take, as a document holds it.
using UlidConfiguration = absl::flat_hash_map<Ulid, Ulid>;

// The two-way map between file ids and ULIDs. Empty for a document never read from a file.
class IdMap {
 public:
  // The ULID standing for a file id: the one given before, else a fresh one from
  // `clock::ulid` entered in both directions.
  Ulid mint(std::string_view file_id);
  // Lets `new_id` be written with the file id of `old_id`, replacing any `new_id` had; does
  // nothing when `old_id` has none. The file-id-to-ULID direction is left as it was.
  void share(const Ulid& new_id, const Ulid& old_id);
  // The file id to write for a ULID: the one recorded, else the ULID's canonical text.
  std::string original(const Ulid& id) const;

  // The two directions as they stand.
  const absl::flat_hash_map<std::string, Ulid>& forward() const { return forward_; }
  const absl::flat_hash_map<Ulid, std::string>& back() const { return back_; }

  friend bool operator==(const IdMap&, const IdMap&) = default;

 private:
  absl::flat_hash_map<std::string, Ulid> forward_;  // filled by mint
  absl::flat_hash_map<Ulid, std::string> back_;     // filled by mint and share
};

// Writes the file form of a node and its subtree straight from the tree, in the writer's layout
// (no copy of the document's texts and ids is made on the way). A text run carries the ranges
// `comments` holds for it, by start, then end, then the comment's file id (which for ULID texts
// is the ULID order), except that of runs sharing one id only the first written does (the
// reader gathers them by id). An alternative's labels are written as many as it has takes (cut,
// or padded with nulls), or not at all when none of those is present.
void write_node_json(json::Writer& writer, const node::Node& node, const IdMap& ids,
                     const comment::Comments& comments);
// The node and its subtree from the file form; node ids are minted, and the ranges of text runs
// are recorded in `comments` (ids that are ULID texts used as they are, others minted), except
// that a run whose ULID already has ranges there adds only those not yet listed. Labels are
// kept as read. A node whose file id an earlier node of the tree has gets a fresh ULID, not
// entered in `ids` (so it is written with that ULID's text; its ranges stay with the file id's
// ULID); `renumbered` counts them.
node::Node read_node(const wire::WireNode& node, IdMap& ids, comment::Comments& comments);
node::Node read_node(const wire::WireNode& node, IdMap& ids, comment::Comments& comments,
                     std::size_t& renumbered);

// The configuration form: file ids of both sides, ordered by key; of entries whose choice
// points share one file id, the one of the greater choice-point ULID counts.
wire::Configuration write_configuration(const UlidConfiguration& configuration, const IdMap& ids);
// Mints both sides of every entry, in key order.
UlidConfiguration read_configuration(const wire::Configuration& configuration, IdMap& ids);

}  // namespace quenna::file::ids
