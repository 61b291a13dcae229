#include "app/outline/rows.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <string_view>
#include <utility>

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

// The take a choice point shows: its configured take when that is one of its takes, else its
// first; null when it has no takes.
const Node* shown_take(const Alt& alt, const Configuration& configuration, std::size_t* index) {
  *index = 0;
  if (alt.children.empty()) return nullptr;
  if (auto entry = configuration.find(alt.id); entry != configuration.end()) {
    for (std::size_t i = 0; i < alt.children.size(); ++i) {
      if (alt.children[i].id() == entry->second) {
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
  explicit Opening(const Configuration& configuration) : configuration_(configuration) {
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

  std::string finish() && {
    if (chars_ <= kLongest) return std::move(out_);
    out_.resize(ascii_ ? kLongest - 1
                       : zorl_common::utf::byte_offset_of_scalar(out_, kLongest - 1));
    out_ += "\u2026";
    return std::move(out_);
  }

 private:
  // Appends well-formed UTF-8 with each white space run made one space between words.
  void collapse(std::string_view piece) {
    std::size_t pos = 0;
    while (pos < piece.size() && chars_ <= kLongest) {
      const auto byte = static_cast<unsigned char>(piece[pos]);
      if (byte < 0x80) {
        if (ascii_space(byte)) {
          space_ = !out_.empty();
          ++pos;
          continue;
        }
        // Most text is ASCII: copy a run of it at once, no further than the cut needs.
        std::size_t end = pos + 1;
        const std::size_t limit = std::min(piece.size(), pos + (kLongest + 1 - chars_));
        while (end < limit && static_cast<unsigned char>(piece[end]) < 0x80 &&
               !ascii_space(static_cast<unsigned char>(piece[end]))) {
          ++end;
        }
        word(piece.substr(pos, end - pos), end - pos);
        pos = end;
        continue;
      }
      std::size_t len = 1;
      const char32_t c = zorl_common::utf::decode_at(piece, pos, &len);
      if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
        space_ = !out_.empty();
      } else {
        word(piece.substr(pos, len), 1);
        ascii_ = false;
      }
      pos += len;
    }
  }

  static bool ascii_space(unsigned char byte) {
    return byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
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
  std::string out_;
  std::size_t chars_ = 0;  // characters in `out_`
  bool space_ = false;     // white space seen since the last word character
  bool ascii_ = true;      // `out_` holds one byte per character
};

// `prefix` and the id's 26-character text form. Written in place rather than through
// `Ulid::to_string`, which costs a second allocation per row; the tests hold the two equal.
std::string key(std::string_view prefix, const Ulid& id) {
  static constexpr std::string_view kCrockford = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  std::string out(prefix.size() + 26, '0');
  prefix.copy(out.data(), prefix.size());
  std::uint64_t h = id.hi;
  std::uint64_t l = id.lo;
  for (std::size_t i = out.size(); i-- > prefix.size();) {
    out[i] = kCrockford[l & 31];
    l = (l >> 5) | (h << 59);
    h >>= 5;
  }
  return out;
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

// Calls `f` for each node of the flattened document, in order.
template <typename F>
void each_flat(const Node& node, F& f) {
  if (const auto* seq = node.get_if<Seq>()) {
    for (const Node& child : seq->children) each_flat(child, f);
  } else {
    f(node);
  }
}

class Build {
 public:
  explicit Build(const Configuration& configuration) : configuration_(configuration) {}

  std::vector<Row> take_rows() && { return std::move(rows_); }
  std::vector<Row>& rows() { return rows_; }

  // Adds the ids `node` stands for in its row: its own and those of its parts, except what a
  // choice point holds, which has rows of its own.
  void own(const Node& node, std::size_t row) {
    if (node.is<Alt>()) return;
    rows_[row].ids.push_back(node.id());
    if (const auto* seq = node.get_if<Seq>()) {
      for (const Node& child : seq->children) own(child, row);
    }
  }

  // Adds the row of a choice point, then its takes' rows and the choice points inside them.
  void variant(const Alt& alt, const std::string& parent_key, std::size_t depth,
               std::size_t parent_row) {
    std::size_t shown = 0;
    std::string shown_words;
    if (const Node* take = shown_take(alt, configuration_, &shown)) shown_words = words_of(*take);

    Row row;
    row.kind = RowKind::choice_point(alt.id);
    row.node = alt.id;
    row.ids = {alt.id};
    row.key = key("variant-", alt.id);
    // The shown take's row needs the same words again; keep them rather than read them twice.
    if (alt.name) {
      row.name = *alt.name;
      row.words = shown_words;
      row.named = true;
    } else {
      row.name = shown_words;
    }
    row.parent = parent_key;
    row.depth = depth;
    row.children = alt.children.size();
    const std::size_t choice_row = append(std::move(row), parent_row);
    const std::string choice_key = rows_[choice_row].key;
    // Appending take rows adds to this row's count; it must stay the number of takes.
    const std::size_t takes = alt.children.size();

    for (std::size_t i = 0; i < takes; ++i) {
      const Node& take = alt.children[i];
      Row take_row;
      take_row.kind = RowKind::take(i == shown, alt.id);
      take_row.node = take.id();
      take_row.key = key("alternative-", take.id());
      std::string take_words = i == shown ? std::move(shown_words) : words_of(take);
      if (auto label = alt.label(i)) {
        take_row.name = std::string(*label);
        take_row.words = std::move(take_words);
        take_row.named = true;
      } else {
        take_row.name = std::move(take_words);
      }
      take_row.parent = choice_key;
      take_row.depth = depth + 1;
      // A take that is itself a choice point owns no ids, so its own id comes first.
      take_row.ids.reserve(take.is<Seq>() ? 4 : 2);
      take_row.ids.push_back(take.id());
      const std::size_t index = append(std::move(take_row), choice_row);
      own(take, index);

      std::vector<const Node*> inner;
      collect_alts(take, inner);
      const std::string take_key = rows_[index].key;
      for (const Node* nested : inner) variant(*nested->get_if<Alt>(), take_key, depth + 2, index);
    }
    rows_[choice_row].children = takes;
  }

  // Appends `row` and counts it as a child of `parent_row`.
  std::size_t append(Row row, std::optional<std::size_t> parent_row) {
    rows_.push_back(std::move(row));
    if (parent_row) rows_[*parent_row].children += 1;
    return rows_.size() - 1;
  }

 private:
  std::string words_of(const Node& node) const {
    const Node* one[] = {&node};
    return opening(one, configuration_);
  }

  const Configuration& configuration_;
  std::vector<Row> rows_;
};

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
  Opening text(configuration);
  for (const Node* node : nodes) {
    text.add(*node);
    if (text.taken() > kLongest) break;
  }
  return std::move(text).finish();
}

std::vector<Row> rows(const quenna::document::Document& document) {
  struct Open {
    HeadingLevel level;
    std::string key;
    std::size_t row;
  };
  Build build(document.configuration);
  // About one row per child of the root in most documents; saves moving rows as they grow.
  build.rows().reserve(document.root.children().size());
  std::vector<Open> headings;
  std::vector<const Node*> alts;
  // Each block becomes rows as soon as it is cut, while its nodes are still in the cache.
  auto block_rows = [&](const Block& block) {
    if (block.level) {
      while (!headings.empty() && headings.back().level >= *block.level) headings.pop_back();
    }
    const Ulid first = block.nodes.front()->id();
    Row row;
    row.marker = block.marker;
    row.kind = block.level ? RowKind::heading(*block.level) : RowKind::paragraph();
    row.node = first;
    row.key = key("block-", first);
    row.name = opening(block.nodes, document.configuration);
    if (!headings.empty()) row.parent = headings.back().key;
    row.depth = headings.size();
    row.ids.reserve(block.nodes.size() + 1);
    if (block.marker) row.ids.push_back(*block.marker);

    std::optional<std::size_t> parent_row;
    if (!headings.empty()) parent_row = headings.back().row;
    const std::size_t index = build.append(std::move(row), parent_row);
    for (const Node* node : block.nodes) build.own(*node, index);

    alts.clear();
    for (const Node* node : block.nodes) collect_alts(*node, alts);
    // A copy: adding rows moves the row that holds the key.
    const std::string block_key = build.rows()[index].key;
    const std::size_t depth = headings.size();
    if (block.level) headings.push_back(Open{*block.level, block_key, index});
    for (const Node* alt : alts) build.variant(*alt->get_if<Alt>(), block_key, depth + 1, index);
  };
  Cutter cutter(block_rows);
  auto take = [&cutter](const Node& node) { cutter.take(node); };
  each_flat(document.root, take);
  cutter.finish();
  return std::move(build).take_rows();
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
