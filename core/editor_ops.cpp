#include "core/editor_ops.hpp"

#include <algorithm>

#include "core/cursor.hpp"
#include "core/tree.hpp"

namespace quenna::editor_ops {

namespace {

// A candidate run: the run at an offset and the span of it holding the offset.
struct Candidate {
  Ulid run;
  const cursor::RenderSpan* span = nullptr;
};

bool holds(const cursor::RenderSpan& span, const cursor::Cursor& at) {
  return span.node == at.node && span.node_start <= at.offset && at.offset <= span.node_end;
}

std::optional<Candidate> candidate_at(const cursor::RenderMap& map, std::size_t p) {
  const std::optional<cursor::Cursor> at = map.cursor_at(p);
  if (!at) return std::nullopt;
  // The spans are in rendered order, so the one holding `p` is found by halving; the walk
  // over every span stays for a cursor the map places elsewhere.
  auto near = std::lower_bound(map.spans.begin(), map.spans.end(), p,
                               [](const cursor::RenderSpan& span, std::size_t q) {
                                 return span.end < q;
                               });
  for (; near != map.spans.end() && near->start <= p; ++near) {
    if (holds(*near, *at)) return Candidate{at->node, &*near};
  }
  for (const cursor::RenderSpan& span : map.spans) {
    if (holds(span, *at)) {
      return Candidate{at->node, &span};
    }
  }
  return Candidate{at->node, nullptr};
}

// The nearest choice point on the candidate's path, innermost first.
std::optional<InnermostAlt> enclosing_alt(const node::Node& root,
                                          const absl::flat_hash_map<Ulid, Ulid>& configuration,
                                          const Candidate& candidate) {
  if (!candidate.span) return std::nullopt;
  const cursor::RunPath& path = candidate.span->path;
  // The nodes of the path, found by going down it from the root: a search of the whole tree
  // for each id would walk a book several times on every keystroke.
  std::vector<const node::Node*> nodes;
  nodes.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    const node::Node* found = nullptr;
    if (i == 0) {
      if (root.id() == path[0]) found = &root;
    } else if (!nodes.empty() && nodes.back() != nullptr) {
      for (const node::Node& child : nodes.back()->children()) {
        if (child.id() == path[i]) {
          found = &child;
          break;
        }
      }
    }
    nodes.push_back(found);
  }
  for (std::size_t i = path.size(); i-- > 0;) {
    // A path the walk down cannot follow (ids shared by several nodes) is searched for as
    // before.
    const node::Node* found = nodes[i] != nullptr ? nodes[i] : tree::find_node(root, path[i]);
    if (!found || !found->is<node::Alt>()) continue;
    InnermostAlt alt{found->id(), {}, 1};
    const auto configured = configuration.find(found->id());
    for (const node::Node& take : found->children()) {
      if (configured != configuration.end() && take.id() == configured->second) {
        alt.shown = alt.takes.size() + 1;
      }
      alt.takes.push_back(take.id());
    }
    return alt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<InnermostAlt> find_innermost_alt_in_text(
    const node::Node& root, const absl::flat_hash_map<Ulid, Ulid>& configuration, std::size_t p,
    const std::optional<Ulid>& preferred) {
  return find_innermost_alt_in_map(root, configuration,
                                   cursor::RenderMap::build(root, configuration), p, preferred);
}

std::optional<InnermostAlt> find_innermost_alt_in_map(
    const node::Node& root, const absl::flat_hash_map<Ulid, Ulid>& configuration,
    const cursor::RenderMap& map, std::size_t p, const std::optional<Ulid>& preferred) {
  const std::optional<Candidate> a = candidate_at(map, p);
  std::optional<Candidate> b;
  if (p > 0) {
    b = candidate_at(map, p - 1);
    if (b && a && b->run == a->run) b.reset();
  }
  const std::optional<InnermostAlt> from_a =
      a ? enclosing_alt(root, configuration, *a) : std::nullopt;
  const std::optional<InnermostAlt> from_b =
      b ? enclosing_alt(root, configuration, *b) : std::nullopt;
  if (preferred) {
    if (a && a->run == *preferred) return from_a;
    if (b && b->run == *preferred) return from_b;
  }
  return from_b ? from_b : from_a;
}

fmt::appender EditorOpError::write(fmt::appender out) const {
  return std::visit(
      [&](const auto& e) -> fmt::appender {
        using Case = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<Case, InvalidPosition>) {
          return fmt::format_to(out, "Invalid position: {}", e.what);
        } else if constexpr (std::is_same_v<Case, NoText>) {
          return fmt::format_to(out, "No text at position");
        } else if constexpr (std::is_same_v<Case, CannotFork>) {
          return fmt::format_to(out, "Cannot fork: {}", e.why);
        } else if constexpr (std::is_same_v<Case, CrossesBoundary>) {
          return fmt::format_to(out,
                                "Cannot fork: the selection crosses an alternative's boundary");
        } else {
          static_assert(std::is_same_v<Case, Failed>);
          return fmt::format_to(out, "Operation failed: {}", e.what);
        }
      },
      value_);
}

}  // namespace quenna::editor_ops
