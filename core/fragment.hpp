#pragma once

// A piece of a document cut out for copy and paste: top-level nodes in document order and
// the configuration entries of the choice points copied whole. The clipboard carries it as
// JSON: {"nodes":[…node JSON…],"configuration":{"<alternative id>":"<take id>",…}}, the
// configuration written in order of alternative id so equal fragments give equal text.

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/cursor.hpp"
#include "core/json.hpp"
#include "core/node.hpp"
#include "core/ulid.hpp"

namespace quenna::fragment {

using Configuration = absl::flat_hash_map<Ulid, Ulid>;

// Whether the node holds a marker at any depth, in any take.
bool holds_marker(const node::Node& node);

struct Fragment {
  std::vector<node::Node> nodes;
  Configuration configuration;  // only for alternatives copied whole into `nodes`

  // The part of `root` shown in [start, end) of `map` (built from `root` under
  // `configuration`). Choice points lying wholly inside are copied whole, with every take;
  // `given` is passed on to `RenderMap::variants_within`. Whole marker runs are copied as
  // markers with their ids; text becomes runs, consecutive pieces joined into one run with a
  // fresh id. None for an empty or reversed range, a range holding nothing, or a map that
  // names nodes the tree does not have.
  static std::optional<Fragment> of(const node::Node& root, const cursor::RenderMap& map,
                                    const Configuration& configuration, std::size_t start,
                                    std::size_t end, std::optional<std::span<const Ulid>> given);

  // A copy with fresh ids throughout; configuration entries whose alternative or take is not
  // among the copied nodes are dropped.
  Fragment minted() const;

  // Whether any node holds a marker (a fragment that does cannot be pasted inside a take).
  bool has_marker() const;

  // The clipboard form (compact JSON).
  std::string to_json() const;
  // Reads the clipboard form; nothing partial on failure.
  static std::expected<Fragment, json::Error> from_json(std::string_view text);
};

}  // namespace quenna::fragment
