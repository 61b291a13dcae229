// The example documents the scripted run opens: each need of the run is checked by name, so a
// change to an example that breaks a line of the run says which.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/examples.hpp"
#include "app/outline/rows.hpp"
#include "core/file.hpp"

namespace quenna_app::examples {
namespace {

using outline::rows::Row;
using outline::rows::RowKind;
using quenna::node::Node;
using quenna::node::Text;

// The shown take is a zero-based index and takes is the number of takes, so the last take is takes
// - 1.
struct Fork {
  quenna::Ulid id;
  std::size_t take = 0;
  std::size_t takes = 0;
};

// A run of the page's text with the forks whose shown takes hold it, outermost first.
struct Piece {
  // Byte offsets into Page::text, with end exclusive. The newline between paragraphs belongs to no
  // piece.
  std::size_t start = 0;
  std::size_t end = 0;
  std::vector<Fork> forks;
};

// What a reader sees with the current choices: text in hidden takes is absent, and the pieces lie
// in the order of the text.
struct Page {
  std::string text;  // paragraphs joined by '\n'
  std::vector<Piece> pieces;
  bool heading = false;
};

// Walks the tree depth first and appends to the page. The forks vector is a stack of the forks
// around the current node, and each text node stores a copy of it.
void walk(const Node& node, const quenna::document::Document& doc, std::vector<Fork>& forks,
          Page& page) {
  if (const auto* text = node.get_if<Text>()) {
    const std::string s = text->content.to_string();
    // The piece is recorded before its text is appended, because the size of the page text so far
    // is its start.
    page.pieces.push_back({page.text.size(), page.text.size() + s.size(), forks});
    page.text += s;
  } else if (const auto* marker = node.get_if<quenna::node::Marker>()) {
    if (!marker->kind.is_para()) page.heading = true;
    page.text += '\n';
  } else if (node.kind() == Node::Kind::Alt) {
    const auto takes = node.children();
    if (takes.empty()) return;
    // The first take is shown when the configuration has no entry for this fork or names an id
    // that none of its takes has.
    std::size_t shown = 0;
    if (const auto it = doc.configuration.find(node.id()); it != doc.configuration.end()) {
      for (std::size_t i = 0; i < takes.size(); ++i)
        shown = takes[i].id() == it->second ? i : shown;
    }
    // Pushed for the shown take and popped after it, so text that follows the fork does not count
    // as inside it.
    forks.push_back({node.id(), shown, takes.size()});
    walk(takes[shown], doc, forks, page);
    forks.pop_back();
  } else {
    for (const Node& child : node.children()) walk(child, doc, forks, page);
  }
}

// Returns null for a newline and for an offset at or past the end. In "ab\ncd" the offsets 0 and 1
// find the first piece, 2 finds none and 3 finds the second.
const Piece* piece_at(const Page& page, std::size_t at) {
  for (const Piece& p : page.pieces) {
    if (p.start <= at && at < p.end) return &p;
  }
  return nullptr;
}

std::size_t count(std::string_view text, std::string_view phrase) {
  std::size_t n = 0;
  // Moves on by one byte after a hit, so overlapping hits count: "aa" occurs twice in "aaa".
  for (std::size_t at = text.find(phrase); at != std::string_view::npos;
       at = text.find(phrase, at + 1)) {
    ++n;
  }
  return n;
}

// Looks below the node and leaves out the node itself, so a fork with plain takes gives false.
bool holds_a_fork(const Node& node) {
  for (const Node& child : node.children()) {
    if (child.kind() == Node::Kind::Alt || holds_a_fork(child)) return true;
  }
  return false;
}

// Searches the whole tree including takes that are not shown, and returns null when no node has
// the id. The pointer is into the document passed in.
const Node* find(const Node& node, const quenna::Ulid& id) {
  if (node.id() == id) return &node;
  for (const Node& child : node.children()) {
    if (const Node* found = find(child, id)) return found;
  }
  return nullptr;
}

// A file that cannot be parsed is reported, and an empty one is returned so that the caller can go
// on.
quenna::file::QuennaFile read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto file = quenna::file::read(text);
  EXPECT_TRUE(file.has_value()) << path;
  return file ? std::move(*file) : quenna::file::QuennaFile{};
}

// The needs of the run the orchard fails, by name.
std::vector<std::string> failed_needs(const quenna::document::Document& doc) {
  // Each need is checked even after an earlier one has failed, so one run names everything that is
  // missing. Later steps must therefore cope with a and b being empty.
  std::vector<std::string> failed;
  const auto need = [&](bool held, std::string name) {
    if (!held) failed.push_back(std::move(name));
  };
  Page page;
  std::vector<Fork> stack;
  walk(doc.root, doc, stack, page);
  const std::string& text = page.text;

  // (a) "give or take" in a take of A that is not the last, A in the shown take of B.
  std::optional<Fork> a, b;
  const std::size_t give = text.find("give or take");
  if (const Piece* p = give == std::string::npos ? nullptr : piece_at(page, give);
      p != nullptr && p->forks.size() >= 2) {
    // The forks run from the outermost in, so the last is A, which directly holds the phrase, and
    // the one before it is B around it.
    a = p->forks.back();
    b = p->forks[p->forks.size() - 2];
  }
  // A shown take at index 1 of 3 passes, as 2 < 3, so there is still a take after it; index 2 does
  // not.
  need(a && a->take + 1 < a->takes, "give or take lies in a shown take of A, not its last");
  need(b && b->takes >= 2, "A sits in the shown take of a fork B of two or more takes");
  const std::size_t each = text.find("Each one ended");
  const Piece* each_piece = each == std::string::npos ? nullptr : piece_at(page, each);
  // The innermost fork around this phrase must be B itself, which puts it in B's shown take but
  // outside A.
  need(count(text, "Each one ended") == 1 && b && each_piece != nullptr &&
           !each_piece->forks.empty() && each_piece->forks.back().id == b->id,
       "Each one ended once, in B's shown take outside A");

  // (b) the phrases the run forks and selects, once each in plain prose.
  for (const std::string_view phrase : {"the burn pile", "still there"}) {
    const std::size_t at = text.find(phrase);
    const Piece* p = at == std::string::npos ? nullptr : piece_at(page, at);
    // The phrase has to end within the piece it starts in, so it does not cross into a fork or
    // another text node.
    need(count(text, phrase) == 1 && p != nullptr && p->forks.empty() &&
             at + phrase.size() <= p->end,
         std::string(phrase) + " once, in plain prose");
  }

  // (c) the first fork with prose either side in its paragraph is whole and un-nested.
  std::optional<bool> first_cut;
  for (std::size_t i = 0; i < page.pieces.size() && !first_cut; ++i) {
    const Piece& p = page.pieces[i];
    if (p.forks.empty()) continue;
    std::size_t j = i;
    // Extends j over the following pieces with the same outermost fork, so a fork made of several
    // pieces is treated as one stretch from p.start to the end of piece j.
    while (j + 1 < page.pieces.size() && !page.pieces[j + 1].forks.empty() &&
           page.pieces[j + 1].forks.front().id == p.forks.front().id) {
      ++j;
    }
    const std::size_t start = p.start, end = page.pieces[j].end;
    // A newline or the edge of the text on either side means the fork opens or closes its
    // paragraph; such a fork is passed over and the search goes on.
    if (start > 0 && text[start - 1] != '\n' && end < text.size() && text[end] != '\n') {
      bool flat = true;
      // One fork around each piece means that nothing is nested within the stretch. The first
      // candidate settles the answer, even when it is false.
      for (std::size_t k = i; k <= j; ++k) flat = flat && page.pieces[k].forks.size() == 1;
      first_cut = flat;
    }
    // Skips the pieces already grouped, so the same fork is not looked at again from its middle.
    i = j;
  }
  need(first_cut.value_or(false),
       "the first fork with prose either side in its paragraph is whole and un-nested");

  // (d) the forks the comparison, cycling and audition walk.
  std::vector<Fork> forks;
  // Gathers each fork once, in the order of the text. Forks whose shown take holds no text node do
  // not appear here.
  for (const Piece& p : page.pieces) {
    for (const Fork& f : p.forks) {
      if (std::ranges::none_of(forks, [&](const Fork& g) { return g.id == f.id; }))
        forks.push_back(f);
    }
  }
  need(std::ranges::any_of(forks, [](const Fork& f) { return f.takes == 2; }),
       "a fork of exactly two takes");
  std::optional<Fork> c;
  for (const Fork& f : forks) {
    // Overwritten at each match, so c ends as the last fork that is neither A nor B.
    if ((!a || f.id != a->id) && (!b || f.id != b->id)) c = f;
  }
  bool c_fits = c && c->takes == 3;
  if (c_fits) {
    const Node* node = find(doc.root, c->id);
    const auto* alt = node == nullptr ? nullptr : node->get_if<quenna::node::Alt>();
    bool hidden_unlabelled = false;
    for (std::size_t t = 0; alt != nullptr && t < alt->children.size(); ++t) {
      // Looks for a take without a label among those not shown. The node is needed for this, since
      // Fork keeps only numbers.
      hidden_unlabelled = hidden_unlabelled || (t != c->take && !alt->label(t));
    }
    c_fits = hidden_unlabelled;
  }
  need(c_fits, "the last fork but A and B has three takes, one unlabelled and not shown");
  const std::vector<Row> rows = outline::rows::rows(doc);
  bool first_wide_is_flat = false;
  for (const Row& row : rows) {
    if (row.kind.tag != RowKind::Tag::Choice || row.children <= 2) continue;
    const Node* node = find(doc.root, row.kind.choice);
    first_wide_is_flat = node != nullptr && !holds_a_fork(*node);
    // The first choice row with more than two children decides, and later ones are not considered.
    break;
  }
  need(first_wide_is_flat, "the first fork of more than two takes holds no fork");

  // (e) the blocks the caret walks over.
  std::vector<std::pair<std::size_t, std::size_t>> blocks;
  for (std::size_t start = 0;;) {
    // At the last block find gives npos, which min turns into the length of the text. "ab\ncd"
    // splits into (0, 2) and (3, 5), and a newline at the very end leaves an empty last block.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    blocks.emplace_back(start, end);
    if (end == text.size()) break;
    start = end + 1;
  }
  // False for a newline or the end of the text as well, so an empty block does not count as plain
  // prose.
  const auto plain = [&](std::size_t at) {
    const Piece* p = piece_at(page, at);
    return p != nullptr && p->forks.empty();
  };
  std::set<std::string> labels;
  std::size_t paragraphs = 0;
  for (const Row& row : rows) {
    if (row.kind.tag != RowKind::Tag::Paragraph) continue;
    ++paragraphs;
    labels.insert(row.name + row.words);
  }
  need(blocks.size() >= 4 && !page.heading, "four or more blocks and no heading");
  // The set drops duplicates, so the two numbers agree only when no two paragraph rows share a
  // label.
  need(labels.size() == paragraphs, "distinct block labels");
  // The count is checked first, because the loop reads blocks 0 to 3 by index.
  bool open_plain = blocks.size() >= 4;
  for (std::size_t i = 0; open_plain && i < 4; ++i) open_plain = plain(blocks[i].first);
  need(open_plain, "blocks 0 to 3 open in plain prose");
  // The block must not be empty, or second - 1 would point before it, and at offset 0 would wrap
  // round.
  need(!blocks.empty() && blocks[0].second > blocks[0].first && plain(blocks[0].second - 1),
       "block 0 ends in plain prose");
  bool middle = false;
  if (blocks.size() >= 2) {
    // The middle in characters, found as a byte.
    std::vector<std::size_t> starts;
    for (std::size_t i = blocks[1].first; i < blocks[1].second; ++i) {
      // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped. In "aéb" the
      // characters start at bytes 0, 1 and 3, so the middle one is at byte 1.
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    }
    middle = !starts.empty() && plain(starts[starts.size() / 2]);
  }
  need(middle, "block 1's middle character is in plain prose");
  need(give != std::string::npos && blocks.size() >= 2 && give > blocks[1].second,
       "A lies beyond block 1");

  // (f) the outline rows the tour clicks and walks.
  bool fork_under_paragraph = false, take_out_of_use = false, deep_take = false;
  for (const Row& row : rows) {
    if (row.kind.tag == RowKind::Tag::Choice && row.parent) {
      for (const Row& up : rows) {
        // A row names its parent by key, so the rows are searched for it. The paragraph must be
        // the direct parent; one further up does not count.
        fork_under_paragraph = fork_under_paragraph ||
                               (up.key == *row.parent && up.kind.tag == RowKind::Tag::Paragraph);
      }
    }
    if (row.kind.tag == RowKind::Tag::Take) {
      take_out_of_use = take_out_of_use || !row.kind.in_use;
      deep_take = deep_take || (row.kind.in_use && row.depth >= 4);
    }
  }
  need(fork_under_paragraph, "a paragraph row with a fork under it");
  need(take_out_of_use, "a take row not in use");
  need(deep_take, "a take in use at outline depth 4 or more");
  return failed;
}

TEST(Examples, TheOrchardHoldsWhatTheRunNeeds) {
  const quenna::file::QuennaFile file = read(orchard());
  const std::vector<std::string> failed = failed_needs(file.document);
  std::ostringstream named;
  // Puts each failed need on a line of its own in the failure message.
  for (const std::string& f : failed) named << "\n  " << f;
  EXPECT_TRUE(failed.empty()) << "the orchard fails:" << named.str();
}

TEST(Examples, AnOrchardWithoutItsNestedForkNamesWhatItLacks) {
  // A document of plain prose fails the needs that ask for forks, and names them.
  quenna::document::Document bare{
      Node::seq(quenna::Ulid{}, {Node::text(quenna::Ulid{}, "the burn pile, still there")}),
      {},
      {}};
  const std::vector<std::string> failed = failed_needs(bare);
  // These names must match the texts in failed_needs letter for letter. They are a sample of the
  // needs that fail here and not the full list.
  for (const std::string_view name :
       {"give or take lies in a shown take of A, not its last", "a fork of exactly two takes",
        "four or more blocks and no heading", "a take in use at outline depth 4 or more"}) {
    EXPECT_NE(std::ranges::find(failed, name), failed.end()) << name;
  }
  // The phrase occurs once, inside a single piece with no fork, so this need holds. It shows that
  // the check does not fail everything for a plain document.
  EXPECT_EQ(std::ranges::find(failed, "the burn pile once, in plain prose"), failed.end());
}

TEST(Examples, FirstFrostHasNoHistoryYet) {
  const quenna::file::QuennaFile first = read(directory() / "first-frost.quenna.json");
  EXPECT_FALSE(first.history.has_value());
  // An empty file, which read() returns after a failure, has no history either, so the document
  // must also have content.
  EXPECT_FALSE(first.document.root.children().empty());
}

}  // namespace
}  // namespace quenna_app::examples
