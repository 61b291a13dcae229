#include "app/outline/rows.hpp"

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "zorl-common/utf.hpp"

namespace quenna_app::outline::rows {
namespace {

using quenna::Ulid;
using quenna::node::Alt;
using quenna::node::HeadingLevel;
using quenna::node::Marker;
using quenna::node::Node;
using quenna::node::Seq;
using quenna::node::Text;

constexpr std::size_t kLongest = 60;

// `Node::id` where the compiler can inline it: it is read for nearly every node walked.
const Ulid& id_of(const Node& node) {
  return std::visit([](const auto& value) -> const Ulid& { return value.id; }, node.variant());
}

// The take a choice point shows: its configured take when that is one of its takes, else its
// first; null when it has no takes.
const Node* shown_take(const Alt& alt, const Configuration& configuration, std::size_t* index) {
  *index = 0;
  if (alt.children.empty()) return nullptr;
  if (auto entry = configuration.find(alt.id); entry != configuration.end()) {
    for (std::size_t i = 0; i < alt.children.size(); ++i) {
      if (id_of(alt.children[i]) == entry->second) {
        *index = i;
        break;
      }
    }
  }
  return &alt.children[*index];
}

// Builds an opening text. `taken_` counts the characters appended before white space is
// collapsed, which decides when to stop; the collapsed text is kept only until it is known to
// be too long, since the cut needs no more than that.
class Opening {
 public:
  // Builds into `out`, emptied first; its room is kept.
  Opening(const Configuration& configuration, std::string& out)
      : configuration_(configuration), out_(out) {
    out_.clear();
    out_.reserve(kLongest + 8);
  }

  std::size_t taken() const { return taken_; }

  // Appends the plain text of `node`, unless the text is already too long. Trees are capped in
  // depth where they are read, which bounds this recursion.
  void add(const Node& node) {
    if (taken_ > kLongest) return;
    if (const auto* text = node.get_if<Text>()) {
      taken_ += text->content.char_count();
      text->content.for_each_chunk([this](std::string_view chunk) { collapse(chunk); });
    } else if (const auto* marker = node.get_if<Marker>()) {
      taken_ += 1;
      collapse(marker->kind.is_break() ? "\n" : " ");
    } else if (const auto* seq = node.get_if<Seq>()) {
      for (const Node& child : seq->children) add(child);
    } else if (const auto* alt = node.get_if<Alt>()) {
      std::size_t index = 0;
      if (const Node* take = shown_take(*alt, configuration_, &index)) add(*take);
    }
  }

  void finish() && {
    if (chars_ <= kLongest) return;
    out_.resize(ascii_ ? kLongest - 1
                       : zorl_common::utf::byte_offset_of_scalar(out_, kLongest - 1));
    out_ += "\u2026";
  }

 private:
  // Appends well-formed UTF-8 with each white space run made one space between words.
  void collapse(std::string_view piece) {
    std::size_t pos = 0;
    while (pos < piece.size() && chars_ <= kLongest) {
      const auto byte = static_cast<unsigned char>(piece[pos]);
      if (byte < 0x80) {
        if (zorl_common::utf::is_white_space(byte)) {
          space_ = !out_.empty();
          ++pos;
          continue;
        }
        // Most text is ASCII: copy a run of it at once, no further than the cut needs.
        std::size_t end = pos + 1;
        const std::size_t limit = std::min(piece.size(), pos + (kLongest + 1 - chars_));
        // Eight bytes at a time while all of them are printable ASCII (0x21 to 0x7F): no
        // byte has its top bit set, and none underflows when 0x21 is taken from each.
        while (end + 8 <= limit) {
          std::uint64_t eight;
          std::memcpy(&eight, piece.data() + end, sizeof eight);
          if (((eight | (eight - 0x2121212121212121ULL)) & 0x8080808080808080ULL) != 0) break;
          end += 8;
        }
        while (end < limit && static_cast<unsigned char>(piece[end]) < 0x80 &&
               !zorl_common::utf::is_white_space(static_cast<unsigned char>(piece[end]))) {
          ++end;
        }
        word(piece.substr(pos, end - pos), end - pos);
        pos = end;
        continue;
      }
      std::size_t len = 1;
      const char32_t c = zorl_common::utf::decode_at(piece, pos, &len);
      if (zorl_common::utf::is_white_space(c)) {
        space_ = !out_.empty();
      } else {
        word(piece.substr(pos, len), 1);
        ascii_ = false;
      }
      pos += len;
    }
  }

  // Appends `chars` characters of a word, after one space when white space came before.
  void word(std::string_view bytes, std::size_t chars) {
    if (space_) {
      out_ += ' ';
      ++chars_;
      space_ = false;
    }
    out_.append(bytes);
    chars_ += chars;
  }

  const Configuration& configuration_;
  std::size_t taken_ = 0;
  std::string& out_;
  std::size_t chars_ = 0;  // characters in `out_`
  bool space_ = false;     // white space seen since the last word character
  bool ascii_ = true;      // `out_` holds one byte per character
};

// Writes `prefix` and the id's 26-character text form to `out`. Written in place rather than
// through `Ulid::to_string`, which costs an allocation per row; the tests hold the two equal.
void key(std::string& out, std::string_view prefix, const Ulid& id) {
  static constexpr std::string_view kCrockford = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  // The length is returned as worked out here, not as handed to the writer: growing a string
  // that had room before, this standard library hands over its whole new capacity.
  const std::size_t length = prefix.size() + 26;
  out.resize_and_overwrite(length, [&](char* data, std::size_t) {
    prefix.copy(data, prefix.size());
    // Five bits a character from the low end: twelve from `lo`, one across both halves, and
    // thirteen from `hi` (the first holding its top three bits). Fixed shifts, so the
    // characters are worked out independently of each other.
    char* digits = data + prefix.size();
    for (std::size_t i = 0; i < 12; ++i) digits[25 - i] = kCrockford[(id.lo >> (5 * i)) & 31];
    digits[13] = kCrockford[((id.lo >> 60) | (id.hi << 4)) & 31];
    for (std::size_t i = 0; i < 13; ++i) digits[12 - i] = kCrockford[(id.hi >> (1 + 5 * i)) & 31];
    return length;
  });
}

// The nodes' opening text written to `out` (see `opening`).
void opening_into(std::string& out, std::span<const Node* const> nodes,
                  const Configuration& configuration) {
  Opening text(configuration, out);
  for (const Node* node : nodes) {
    text.add(*node);
    if (text.taken() > kLongest) break;
  }
  std::move(text).finish();
}

// A run of flattened nodes between markers.
struct Block {
  std::optional<Ulid> marker;
  std::vector<const Node*> nodes;
  std::optional<HeadingLevel> level;
};

// Cuts the flattened nodes, given one at a time, into blocks, handing each finished block
// with nodes to `done`.
template <typename Done>
class Cutter {
 public:
  explicit Cutter(Done done) : done_(std::move(done)) {}

  void take(const Node& node) {
    const auto* marker = node.get_if<Marker>();
    if (marker == nullptr) {
      open_.nodes.push_back(&node);
      after_marker_ = false;
      return;
    }
    if (!after_marker_) {
      finish();
      open_.marker = marker->id;
      open_.level.reset();
      if (marker->kind.is_section()) open_.level = marker->kind.level;
    } else if (marker->kind.is_section()) {
      // A run of markers opens one block: the first marker names it, and the smallest
      // section level makes it the heading it is.
      open_.level = open_.level ? std::min(*open_.level, marker->kind.level) : marker->kind.level;
    }
    after_marker_ = true;
  }

  void finish() {
    if (!open_.nodes.empty()) done_(std::as_const(open_));
    open_.nodes.clear();
  }

 private:
  Done done_;
  Block open_;
  bool after_marker_ = false;
};

// Calls `f` for each node of the flattened document, in order, while it answers true (or
// answers nothing); false when `f` stopped it.
template <typename F>
bool each_flat(const Node& node, F& f) {
  if (const auto* seq = node.get_if<Seq>()) {
    const std::vector<Node>& children = seq->children;
    for (std::size_t i = 0; i < children.size(); ++i) {
      // Nodes a little ahead are asked for now, so that reaching them costs no wait.
      if (i + 2 < children.size()) {
        if (const auto* ahead = children[i + 2].get_if<Seq>()) {
          __builtin_prefetch(ahead->children.data());
        }
      }
      if (!each_flat(children[i], f)) return false;
    }
    return true;
  }
  if constexpr (std::is_same_v<decltype(f(node)), bool>) {
    return f(node);
  } else {
    f(node);
    return true;
  }
}

class Build {
 public:
  // Rows already in `reuse` are written over in place, their strings and vectors keeping their
  // room, so that reading a document again allocates little.
  Build(const Configuration& configuration, std::vector<Row> reuse)
      : configuration_(configuration), rows_(std::move(reuse)) {}

  std::vector<Row> take_rows() && {
    rows_.resize(used_);
    return std::move(rows_);
  }
  std::size_t size() const { return used_; }
  void reserve(std::size_t n) { rows_.reserve(n); }
  // Appends a top-level row with `key` alone: the parent of rows read apart from their
  // heading's own row.
  std::size_t stand_in(const std::string& parent_key) {
    const std::size_t index = append(std::nullopt);
    rows_[index].key.assign(parent_key);
    return index;
  }

  // Adds the row of a block, then the rows of the choice points in it. `parent_row` is the
  // heading the block sits under, if any.
  void block(const Block& block, std::optional<std::size_t> parent_row, std::size_t depth) {
    const std::size_t index = append(parent_row);
    Row& row = rows_[index];
    const Ulid first = id_of(*block.nodes.front());
    row.marker = block.marker;
    row.kind = block.level ? RowKind::heading(*block.level) : RowKind::paragraph();
    row.node = first;
    key(row.key, "block-", first);
    opening_into(row.name, block.nodes, configuration_);
    row.depth = depth;
    row.ids.reserve(block.nodes.size() + 1);
    if (block.marker) row.ids.push_back(*block.marker);

    const std::size_t alts = alts_.size();
    for (const Node* node : block.nodes) own(*node, row.ids);
    variants(alts, index, depth + 1);
  }

 private:
  // Adds to `ids` what `node` stands for in its row: its own id and those of its parts, except
  // what a choice point holds, which has rows of its own; the choice points go to `alts_`.
  void own(const Node& node, std::vector<Ulid>& ids) {
    if (node.is<Alt>()) {
      alts_.push_back(node.get_if<Alt>());
      return;
    }
    ids.push_back(id_of(node));
    if (const auto* seq = node.get_if<Seq>()) {
      for (const Node& child : seq->children) own(child, ids);
    }
  }

  // Adds the rows of the choice points in `alts_` from `from` on, under row `parent_row`, and
  // drops them from `alts_`. Indices rather than iterators: nested ones are added meanwhile.
  void variants(std::size_t from, std::size_t parent_row, std::size_t depth) {
    const std::size_t to = alts_.size();
    for (std::size_t i = from; i < to; ++i) variant(*alts_[i], parent_row, depth);
    alts_.resize(from);
  }

  // Adds the row of a choice point, then its takes' rows and the choice points inside them.
  void variant(const Alt& alt, std::size_t parent_row, std::size_t depth) {
    const std::size_t takes = alt.children.size();
    const std::size_t choice_row = append(parent_row);
    std::size_t shown = 0;
    {
      Row& row = rows_[choice_row];
      row.kind = RowKind::choice_point(alt.id);
      row.node = alt.id;
      row.ids.assign(1, alt.id);
      key(row.key, "variant-", alt.id);
      // The shown take's words: after the name when there is one, else in its place.
      std::string& shown_words = alt.name ? row.words : row.name;
      if (const Node* take = shown_take(alt, configuration_, &shown)) words_of(shown_words, *take);
      if (alt.name) {
        row.name.assign(*alt.name);
        row.named = true;
      }
      row.depth = depth;
    }

    for (std::size_t i = 0; i < takes; ++i) {
      const Node& take = alt.children[i];
      const std::size_t index = append(choice_row);
      Row& row = rows_[index];
      row.kind = RowKind::take(i == shown, alt.id);
      row.node = id_of(take);
      key(row.key, "alternative-", id_of(take));
      const auto label = alt.label(i);
      std::string& take_words = label ? row.words : row.name;
      if (i == shown) {
        // The choice point's row holds the same words: read them once.
        const Row& choice = rows_[choice_row];
        take_words.assign(alt.name ? choice.words : choice.name);
      } else {
        words_of(take_words, take);
      }
      if (label) {
        row.name.assign(*label);
        row.named = true;
      }
      row.depth = depth + 1;
      // A take that is itself a choice point owns no ids, so its own id comes first.
      row.ids.reserve(take.is<Seq>() ? 4 : 2);
      row.ids.push_back(id_of(take));
      const std::size_t alts = alts_.size();
      own(take, row.ids);
      variants(alts, index, depth + 2);
    }
    // Appending take rows added to this row's count; it must be the number of takes.
    rows_[choice_row].children = takes;
  }

  // Appends an empty row under `parent_row`, counting it there and copying its key. A row
  // left from an earlier build is emptied field by field, keeping its strings' room.
  std::size_t append(std::optional<std::size_t> parent_row) {
    if (used_ == rows_.size()) {
      rows_.emplace_back();
    } else {
      Row& row = rows_[used_];
      row.marker.reset();
      row.kind = RowKind{};
      row.node = Ulid{};
      row.ids.clear();
      row.key.clear();
      row.name.clear();
      row.words.clear();
      row.depth = 0;
      row.children = 0;
      row.named = false;
    }
    const std::size_t index = used_++;
    Row& row = rows_[index];
    if (parent_row) {
      Row& parent = rows_[*parent_row];
      parent.children += 1;
      if (row.parent) {
        row.parent->assign(parent.key);
      } else {
        row.parent = parent.key;
      }
    } else {
      row.parent.reset();
    }
    return index;
  }

  void words_of(std::string& out, const Node& node) const {
    const Node* one[] = {&node};
    opening_into(out, one, configuration_);
  }

  const Configuration& configuration_;
  std::vector<Row> rows_;
  std::size_t used_ = 0;  // rows of this build; those after it are left from the reused ones
  // Choice points waiting for their rows, outermost first.
  std::vector<const Alt*> alts_;
};

// At most this many changed nodes are read apart; more are read whole.
constexpr std::size_t kMostUnlike = 64;

// Whether `a` and `b` read the same: kinds, ids, marker kinds, names and labels equal, and
// texts sharing their storage (a copy of an unchanged run does). Texts equal by characters
// alone count as unlike, which only costs reading them again.
bool same_nodes(const Node& a, const Node& b) {
  if (a.kind() != b.kind() || id_of(a) != id_of(b)) return false;
  if (const auto* text = a.get_if<Text>()) {
    return text->content.shares_storage_with(b.get_if<Text>()->content);
  }
  if (const auto* marker = a.get_if<Marker>()) return marker->kind == b.get_if<Marker>()->kind;
  const std::span<const Node> ours = a.children();
  const std::span<const Node> theirs = b.children();
  if (ours.size() != theirs.size()) return false;
  if (const auto* alt = a.get_if<Alt>()) {
    const Alt* other = b.get_if<Alt>();
    if (alt->name != other->name || alt->labels != other->labels) return false;
  }
  for (std::size_t i = 0; i < ours.size(); ++i) {
    if (!same_nodes(ours[i], theirs[i])) return false;
  }
  return true;
}

// Copies of choice points kept by an earlier reading, by id.
using KeptAlts = absl::flat_hash_map<Ulid, std::shared_ptr<const Node>>;

// A flattened node as a reading keeps it. A choice point that reads as its copy in `kept`
// shares that copy rather than being copied again.
Reading::Seen seen_of(const Node& node, const KeptAlts* kept = nullptr) {
  Reading::Seen seen;
  seen.id = id_of(node);
  seen.kind = node.kind();
  if (const auto* text = node.get_if<Text>()) {
    seen.text = text->content;
  } else if (const auto* marker = node.get_if<Marker>()) {
    seen.marker = marker->kind;
  } else if (node.is<Alt>()) {
    if (kept) {
      auto found = kept->find(seen.id);
      if (found != kept->end() && same_nodes(*found->second, node)) {
        seen.alt = found->second;
        return seen;
      }
    }
    seen.alt = std::make_shared<const Node>(node.clone());
  }
  return seen;
}

// Whether the flattened node `node` reads as `seen`, of the same kind.
bool same_as_seen(const Reading::Seen& seen, const Node& node) {
  if (seen.id != id_of(node)) return false;
  if (const auto* text = node.get_if<Text>()) return seen.text.shares_storage_with(text->content);
  if (const auto* marker = node.get_if<Marker>()) return seen.marker == marker->kind;
  return seen.alt && same_nodes(*seen.alt, node);
}

// Every row of `document` over `reuse`; with `reading`, also what `read_changed` needs.
std::vector<Row> read_all(const quenna::document::Document& document, std::vector<Row> reuse,
                          Reading* reading) {
  struct Open {
    HeadingLevel level;
    std::size_t row;
  };
  Build build(document.configuration, std::move(reuse));
  // About one row per child of the root, more where choice points add rows for their takes.
  // Room for half as many again spares moving every row when the vector would grow.
  const std::size_t children = document.root.children().size();
  build.reserve(children + children / 2);
  KeptAlts kept;
  if (reading) {
    reading->valid = false;
    for (Reading::Seen& seen : reading->seen) {
      if (seen.alt) kept.emplace(seen.id, std::move(seen.alt));
    }
    reading->seen.clear();
    reading->seen.reserve(children);
    reading->blocks.clear();
  }
  std::vector<Open> headings;
  // Where the block being cut starts among the flattened nodes (its markers first), and the
  // end of its last node so far.
  std::size_t block_start = 0;
  std::size_t nodes_end = 0;
  // Each block becomes rows as soon as it is cut, while its nodes are still in the cache.
  auto block_rows = [&](const Block& block) {
    if (block.level) {
      while (!headings.empty() && headings.back().level >= *block.level) headings.pop_back();
    }
    std::optional<std::size_t> parent_row;
    if (!headings.empty()) parent_row = headings.back().row;
    const std::size_t depth = headings.size();
    const std::size_t index = build.size();
    build.block(block, parent_row, depth);
    if (block.level) headings.push_back(Open{*block.level, index});
    if (reading) {
      reading->blocks.push_back(
          Reading::Span{block_start, nodes_end - block_start, index, build.size() - index});
    }
  };
  Cutter cutter(block_rows);
  std::size_t at = 0;
  bool after_marker = false;
  auto take = [&](const Node& node) {
    // The cutter first finishes the block before, whose bounds are still the ones noted.
    cutter.take(node);
    if (reading) {
      const bool marker = node.is<Marker>();
      if (at == 0 || (marker && !after_marker)) block_start = at;
      if (!marker) nodes_end = at + 1;
      after_marker = marker;
      reading->seen.push_back(seen_of(node, &kept));
    }
    ++at;
  };
  each_flat(document.root, take);
  cutter.finish();
  if (reading) {
    reading->configuration = document.configuration;
    reading->valid = true;
  }
  return std::move(build).take_rows();
}

}  // namespace

std::vector<const Node*> flatten(const Node& root) {
  std::vector<const Node*> out;
  auto add = [&out](const Node& node) { out.push_back(&node); };
  each_flat(root, add);
  return out;
}

void collect_alts(const Node& node, std::vector<const Node*>& out) {
  if (node.is<Alt>()) {
    out.push_back(&node);
  } else if (const auto* seq = node.get_if<Seq>()) {
    for (const Node& child : seq->children) collect_alts(child, out);
  }
}

std::string opening(std::span<const Node* const> nodes, const Configuration& configuration) {
  std::string out;
  opening_into(out, nodes, configuration);
  return out;
}

std::vector<Row> rows(const quenna::document::Document& document) { return rows(document, {}); }

std::vector<Row> rows(const quenna::document::Document& document, std::vector<Row> reuse) {
  return read_all(document, std::move(reuse), nullptr);
}

std::vector<Row> read_whole(const quenna::document::Document& document, std::vector<Row> reuse,
                            Reading& reading) {
  return read_all(document, std::move(reuse), &reading);
}

namespace {

// Reads blocks `blocks` of `reading` (increasing) again over `rows`, `nodes[b]` holding the
// flattened nodes of block `blocks[b]` in the document now; see `read_changed`.
std::optional<Changed> read_blocks_again(const Configuration& configuration,
                                         std::span<const std::size_t> blocks,
                                         std::span<const std::span<const Node* const>> nodes,
                                         std::vector<Row>& rows, Reading& reading) {
  // Each block's rows read again apart, under a stand-in for its heading's row; they must keep
  // their keys and kinds, so that no other row changes.
  std::vector<std::vector<Row>> fresh;
  fresh.reserve(blocks.size());
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const Reading::Span& span = reading.blocks[blocks[b]];
    const Row& first = rows[span.first_row];
    Build build(configuration, {});
    std::optional<std::size_t> parent;
    if (first.parent) parent = build.stand_in(*first.parent);
    std::size_t made = 0;
    auto block_rows = [&](const Block& block) {
      ++made;
      build.block(block, parent, first.depth);
    };
    Cutter cutter(block_rows);
    for (const Node* node : nodes[b]) cutter.take(*node);
    cutter.finish();
    std::vector<Row> read = std::move(build).take_rows();
    if (parent) read.erase(read.begin());
    if (made != 1 || read.size() != span.rows) return std::nullopt;
    for (std::size_t i = 0; i < read.size(); ++i) {
      const Row& was = rows[span.first_row + i];
      if (read[i].key != was.key || read[i].kind != was.kind) return std::nullopt;
      // A take restructured in one change keeps its keys but not its nesting. The block's
      // own row counts the blocks after it as children, which this reading does not see.
      if (read[i].parent != was.parent || read[i].depth != was.depth) return std::nullopt;
      if (i > 0 && read[i].children != was.children) return std::nullopt;
    }
    fresh.push_back(std::move(read));
  }

  // Only now is anything written: keys, kinds, parents, depths and child counts are equal.
  Changed changed;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const Reading::Span& span = reading.blocks[blocks[b]];
    for (std::size_t i = 0; i < span.rows; ++i) {
      Row& row = rows[span.first_row + i];
      Row& read = fresh[b][i];
      changed.ids = changed.ids || row.ids != read.ids;
      row.marker = read.marker;
      row.node = read.node;
      row.ids.swap(read.ids);
      row.name.swap(read.name);
      row.words.swap(read.words);
      row.named = read.named;
      changed.written.push_back(span.first_row + i);
    }
    for (std::size_t at = 0; at < span.seen; ++at) {
      reading.seen[span.first_seen + at] = seen_of(*nodes[b][at]);
    }
  }
  return changed;
}

// One sequence on the way down from the root to a flattened node, and the child taken there.
struct Level {
  std::span<const Node> children;
  std::size_t at = 0;
};

const Node& node_at(const std::vector<Level>& down) { return down.back().children[down.back().at]; }

// The way down to the flattened node that holds the node `path` (ids, the root's first) ends
// at: that node itself, or the outermost choice point on the way. None when the tree has no
// such path or the path ends at a sequence.
std::optional<std::vector<Level>> way_to(const Node& root, std::span<const Ulid> path) {
  if (path.empty() || id_of(root) != path.front() || !root.is<Seq>()) return std::nullopt;
  std::vector<Level> down;
  const Node* at = &root;
  for (std::size_t i = 1; i < path.size(); ++i) {
    const std::vector<Node>& children = at->get_if<Seq>()->children;
    const auto found =
        std::ranges::find_if(children, [&](const Node& child) { return id_of(child) == path[i]; });
    if (found == children.end()) return std::nullopt;
    down.push_back(Level{children, static_cast<std::size_t>(found - children.begin())});
    at = &*found;
    if (!at->is<Seq>()) return down;
  }
  return std::nullopt;
}

// Moves `down` to the next flattened node (`forward`) or the one before; false past either
// end of the document.
bool step_flat(std::vector<Level>& down, bool forward) {
  while (!down.empty()) {
    Level& level = down.back();
    if (forward ? level.at + 1 >= level.children.size() : level.at == 0) {
      down.pop_back();
      continue;
    }
    level.at = forward ? level.at + 1 : level.at - 1;
    // Into the sequences there, down to a node that is none; an empty one is stepped over
    // from the level that holds it.
    const Node* node = &node_at(down);
    while (const auto* seq = node->get_if<Seq>()) {
      if (seq->children.empty()) break;
      down.push_back(Level{seq->children, forward ? 0 : seq->children.size() - 1});
      node = &node_at(down);
    }
    if (!node->is<Seq>()) return true;
  }
  return false;
}

}  // namespace

std::optional<Changed> read_changed(const quenna::document::Document& document,
                                    std::vector<Row>& rows, Reading& reading) {
  if (!reading.valid || reading.configuration != document.configuration) return std::nullopt;
  // The flattened nodes, and those unlike the ones read last time. A node of another kind or
  // a node more or less cuts the document differently: that is read whole.
  std::vector<const Node*> flat;
  flat.reserve(reading.seen.size());
  std::vector<std::size_t> unlike;
  bool comparable = true;
  // The walk stops at the first node that makes the document read whole.
  auto compare = [&](const Node& node) {
    const std::size_t at = flat.size();
    flat.push_back(&node);
    if (at >= reading.seen.size() || reading.seen[at].kind != node.kind()) {
      comparable = false;
    } else if (!same_as_seen(reading.seen[at], node)) {
      unlike.push_back(at);
      comparable = unlike.size() <= kMostUnlike;
    }
    return comparable;
  };
  each_flat(document.root, compare);
  if (!comparable || flat.size() != reading.seen.size()) return std::nullopt;

  // The blocks holding those nodes; a node after the last block is read whole.
  std::vector<std::size_t> blocks;
  std::vector<std::span<const Node* const>> nodes;
  for (const std::size_t at : unlike) {
    auto after = std::ranges::upper_bound(reading.blocks, at, {}, &Reading::Span::first_seen);
    if (after == reading.blocks.begin()) return std::nullopt;
    const std::size_t block = static_cast<std::size_t>(after - reading.blocks.begin()) - 1;
    const Reading::Span& span = reading.blocks[block];
    if (at >= span.first_seen + span.seen) return std::nullopt;
    if (blocks.empty() || blocks.back() != block) {
      blocks.push_back(block);
      nodes.emplace_back(flat.data() + span.first_seen, span.seen);
    }
  }
  return read_blocks_again(document.configuration, blocks, nodes, rows, reading);
}

std::optional<Changed> read_runs(const quenna::document::Document& document,
                                 std::span<const std::span<const Ulid>> paths,
                                 const absl::flat_hash_map<Ulid, std::size_t>& node_rows,
                                 std::vector<Row>& rows, Reading& reading) {
  if (!reading.valid || reading.configuration != document.configuration) return std::nullopt;
  if (paths.size() > kMostUnlike) return std::nullopt;
  // Each run's block, and its flattened nodes found by walking the tree from the run's own
  // flattened node back to the block's first and on to its last. Every node walked must be
  // the one read there before, else the tree is not as it was and all of it is compared.
  std::vector<std::pair<std::size_t, std::vector<const Node*>>> found;
  for (const std::span<const Ulid> path : paths) {
    std::optional<std::vector<Level>> down = way_to(document.root, path);
    if (!down) return std::nullopt;
    const Node& flat = node_at(*down);
    const auto row = node_rows.find(id_of(flat));
    if (row == node_rows.end()) return std::nullopt;
    auto after =
        std::ranges::upper_bound(reading.blocks, row->second, {}, &Reading::Span::first_row);
    if (after == reading.blocks.begin()) return std::nullopt;
    const std::size_t block = static_cast<std::size_t>(after - reading.blocks.begin()) - 1;
    const Reading::Span& span = reading.blocks[block];
    if (row->second >= span.first_row + span.rows) return std::nullopt;
    if (std::ranges::any_of(found, [&](const auto& each) { return each.first == block; })) {
      continue;
    }
    const auto first = reading.seen.begin() + static_cast<std::ptrdiff_t>(span.first_seen);
    const auto place =
        std::find_if(first, first + static_cast<std::ptrdiff_t>(span.seen),
                     [&](const Reading::Seen& seen) { return seen.id == id_of(flat); });
    if (place == first + static_cast<std::ptrdiff_t>(span.seen)) return std::nullopt;
    const std::size_t at = static_cast<std::size_t>(place - first);
    std::vector<const Node*> nodes(span.seen);
    nodes[at] = &flat;
    std::vector<Level> back = *down;
    for (std::size_t i = at; i-- > 0;) {
      if (!step_flat(back, false)) return std::nullopt;
      nodes[i] = &node_at(back);
    }
    for (std::size_t i = at + 1; i < span.seen; ++i) {
      if (!step_flat(*down, true)) return std::nullopt;
      nodes[i] = &node_at(*down);
    }
    for (std::size_t i = 0; i < span.seen; ++i) {
      const Reading::Seen& seen = reading.seen[span.first_seen + i];
      if (seen.id != id_of(*nodes[i]) || seen.kind != nodes[i]->kind()) return std::nullopt;
    }
    found.emplace_back(block, std::move(nodes));
  }
  std::ranges::sort(found, {}, &std::pair<std::size_t, std::vector<const Node*>>::first);
  std::vector<std::size_t> blocks;
  std::vector<std::span<const Node* const>> nodes;
  for (const auto& [block, flat] : found) {
    blocks.push_back(block);
    nodes.emplace_back(flat);
  }
  return read_blocks_again(document.configuration, blocks, nodes, rows, reading);
}

namespace {

// Whether `node` is, or holds inside its takes, a choice point in `alts`.
bool holds_any(const Node& node, const absl::flat_hash_set<Ulid>& alts) {
  if (node.is<Alt>() && alts.contains(id_of(node))) return true;
  for (const Node& child : node.children()) {
    if (holds_any(child, alts)) return true;
  }
  return false;
}

// The choice points whose entry differs between two configurations.
absl::flat_hash_set<Ulid> reconfigured(const Configuration& was, const Configuration& is) {
  absl::flat_hash_set<Ulid> out;
  for (const auto& [alt, take] : was) {
    auto found = is.find(alt);
    if (found == is.end() || found->second != take) out.insert(alt);
  }
  for (const auto& [alt, take] : is) {
    if (!was.contains(alt)) out.insert(alt);
  }
  return out;
}

// A heading open at some place of the reading: its row's key, level and position.
struct OpenHeading {
  std::string key;
  HeadingLevel level;
  std::size_t row = 0;
};

// Whether the same headings are open, with the same levels.
bool same_open(std::span<const OpenHeading> a, std::span<const OpenHeading> b) {
  return std::ranges::equal(a, b, [](const OpenHeading& x, const OpenHeading& y) {
    return x.key == y.key && x.level == y.level;
  });
}

// The headings open after block `block` of `reading` (none: before the first), outermost
// first, found through the rows' parents, looking back no further than the outermost.
std::vector<OpenHeading> open_after(const std::vector<Row>& rows, const Reading& reading,
                                    std::optional<std::size_t> block) {
  std::vector<OpenHeading> open;
  if (!block) return open;
  std::size_t at = *block;
  const Row* row = &rows[reading.blocks[at].first_row];
  std::optional<std::string> wanted = row->parent;
  if (row->kind.tag == RowKind::Tag::Heading) {
    open.push_back({row->key, row->kind.level, reading.blocks[at].first_row});
  }
  while (wanted) {
    // A heading's row is the first row of its block, before the blocks under it.
    while (at > 0 && rows[reading.blocks[at].first_row].key != *wanted) --at;
    row = &rows[reading.blocks[at].first_row];
    if (row->key != *wanted) return {};  // never so in a reading's own rows
    open.push_back({row->key, row->kind.level, reading.blocks[at].first_row});
    wanted = row->parent;
  }
  std::ranges::reverse(open);
  return open;
}

}  // namespace

std::optional<Spliced> read_spliced(const quenna::document::Document& document,
                                    std::vector<Row>& rows, Reading& reading) {
  if (!reading.valid) return std::nullopt;
  const Configuration& configuration = document.configuration;
  const absl::flat_hash_set<Ulid> shown_anew =
      reading.configuration == configuration ? absl::flat_hash_set<Ulid>{}
                                             : reconfigured(reading.configuration, configuration);
  std::vector<const Node*> flat;
  flat.reserve(reading.seen.size() + 8);
  auto add = [&flat](const Node& node) { flat.push_back(&node); };
  each_flat(document.root, add);

  // The run that differs: nodes before `p` and the last `s` nodes read as before.
  const std::size_t n = flat.size();
  const std::size_t m = reading.seen.size();
  auto same = [&](std::size_t now, std::size_t was) {
    const Node& node = *flat[now];
    const Reading::Seen& seen = reading.seen[was];
    if (seen.kind != node.kind() || !same_as_seen(seen, node)) return false;
    return shown_anew.empty() || !node.is<Alt>() || !holds_any(node, shown_anew);
  };
  const std::size_t limit = std::min(n, m);
  std::size_t p = 0;
  while (p < limit && same(p, p)) ++p;
  std::size_t s = 0;
  while (s < limit - p && same(n - 1 - s, m - 1 - s)) ++s;

  // The blocks read again, [from, to): a block before the run is kept when the node after it
  // still opens another block; one after it, when the node before it still ends a block.
  const std::vector<Reading::Span>& blocks = reading.blocks;
  auto is_marker = [&](std::size_t at) { return flat[at]->is<Marker>(); };
  const auto kept_before = [&](const Reading::Span& span) {
    const std::size_t end = span.first_seen + span.seen;
    return end < p || (end == p && (p == n || is_marker(p)));
  };
  const auto kept_after = [&](const Reading::Span& span) {
    return span.first_seen > m - s ||
           (span.first_seen == m - s && (n - s == 0 || !is_marker(n - s - 1)));
  };
  const std::size_t from =
      static_cast<std::size_t>(std::ranges::partition_point(blocks, kept_before) - blocks.begin());
  std::size_t to = from;
  while (to < blocks.size() && !kept_after(blocks[to])) ++to;
  // Their nodes, markers opening them first; after the last block, the markers ending the
  // document too.
  const std::size_t lo = from < blocks.size() ? blocks[from].first_seen
                         : blocks.empty()     ? 0
                                              : blocks.back().first_seen + blocks.back().seen;
  const std::size_t hi = to < blocks.size() ? blocks[to].first_seen : m;
  const std::size_t hi_now = hi + n - m;
  const std::size_t row_lo = from < blocks.size() ? blocks[from].first_row : rows.size();
  const std::size_t row_hi = to < blocks.size() ? blocks[to].first_row : rows.size();

  // The blocks read under stand-ins for the headings open before them.
  const std::vector<OpenHeading> open_before =
      open_after(rows, reading, from > 0 ? std::optional(from - 1) : std::nullopt);
  struct Open {
    HeadingLevel level;
    std::size_t row;
  };
  std::vector<Open> headings;
  Build build(configuration, {});
  for (const OpenHeading& heading : open_before) {
    headings.push_back(Open{heading.level, build.stand_in(heading.key)});
  }
  const std::size_t stand_ins = headings.size();
  std::vector<Reading::Span> spans;
  std::size_t block_start = lo;
  std::size_t nodes_end = lo;
  auto block_rows = [&](const Block& block) {
    if (block.level) {
      while (!headings.empty() && headings.back().level >= *block.level) headings.pop_back();
    }
    std::optional<std::size_t> parent_row;
    if (!headings.empty()) parent_row = headings.back().row;
    const std::size_t index = build.size();
    build.block(block, parent_row, headings.size());
    if (block.level) headings.push_back(Open{*block.level, index});
    spans.push_back(Reading::Span{block_start - lo, nodes_end - block_start, index - stand_ins,
                                  build.size() - index});
  };
  {
    Cutter cutter(block_rows);
    bool after_marker = false;
    for (std::size_t at = lo; at < hi_now; ++at) {
      cutter.take(*flat[at]);
      const bool marker = is_marker(at);
      if (marker && !after_marker) block_start = at;
      if (!marker) nodes_end = at + 1;
      after_marker = marker;
    }
    cutter.finish();
  }
  std::vector<Row> read = std::move(build).take_rows();

  // The rows after keep their parents and depths only when the same headings are open after
  // the blocks read as were open after those they replace.
  std::vector<OpenHeading> open_now;
  for (const Open& heading : headings) {
    open_now.push_back({read[heading.row].key, heading.level, heading.row});
  }
  const std::vector<OpenHeading> open_then =
      to > from ? open_after(rows, reading, to - 1) : open_before;
  if (!same_open(open_now, open_then)) return std::nullopt;

  // Only now is anything written. A heading open before or after the rows read counts the
  // rows under it outside them, unchanged, and those inside them, read anew.
  Spliced spliced;
  spliced.first = row_lo;
  spliced.removed = row_hi - row_lo;
  spliced.added = read.size() - stand_ins;
  if (!open_before.empty()) spliced.parent = open_before.back().key;
  const std::span<const Row> old_rows(rows.data() + row_lo, spliced.removed);
  auto inside = [&old_rows](const std::string& key) {
    return static_cast<std::size_t>(std::ranges::count_if(
        old_rows, [&key](const Row& row) { return row.parent && *row.parent == key; }));
  };
  for (const Row& row : old_rows) spliced.headings |= row.kind.tag == RowKind::Tag::Heading;
  for (std::size_t i = stand_ins; i < read.size(); ++i) {
    spliced.headings |= read[i].kind.tag == RowKind::Tag::Heading;
  }
  for (std::size_t i = 0; i < stand_ins; ++i) {
    Row& before = rows[open_before[i].row];
    const std::size_t count = before.children - inside(before.key) + read[i].children;
    if (count == before.children) continue;
    before.children = count;
    spliced.recounted.push_back(open_before[i].row);
  }
  for (std::size_t i = 0; i < open_now.size(); ++i) {
    if (open_now[i].row < stand_ins) continue;
    const Row& was = rows[open_then[i].row];
    read[open_now[i].row].children += was.children - inside(was.key);
  }

  read.erase(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(stand_ins));
  splice(rows, row_lo, spliced.removed, std::move(read));
  std::vector<Reading::Seen> seen;
  seen.reserve(hi_now - lo);
  for (std::size_t at = lo; at < hi_now; ++at) seen.push_back(seen_of(*flat[at]));
  splice(reading.seen, lo, hi - lo, std::move(seen));
  for (Reading::Span& span : spans) {
    span.first_seen += lo;
    span.first_row += row_lo;
  }
  const std::size_t spans_added = spans.size();
  splice(reading.blocks, from, to - from, std::move(spans));
  for (std::size_t b = from + spans_added; b < reading.blocks.size(); ++b) {
    reading.blocks[b].first_seen = reading.blocks[b].first_seen + n - m;
    reading.blocks[b].first_row = reading.blocks[b].first_row + spliced.added - spliced.removed;
  }
  reading.configuration = configuration;
  return spliced;
}

std::string Row::spoken() const {
  const std::string_view shown = name.empty() ? std::string_view("empty") : name;
  const std::string base = words.empty() ? std::string(shown) : fmt::format("{}: {}", shown, words);
  switch (kind.tag) {
    case RowKind::Tag::Heading:
      return fmt::format("Heading {}: {}", kind.level, base);
    case RowKind::Tag::Paragraph:
      return fmt::format("Paragraph: {}", base);
    case RowKind::Tag::Choice:
      return fmt::format("{} takes: {}", children, base);
    case RowKind::Tag::Take:
      return kind.in_use ? fmt::format("Take in use: {}", base) : fmt::format("Take: {}", base);
  }
  return base;
}

}  // namespace quenna_app::outline::rows
