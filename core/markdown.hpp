#pragma once

// Conversion between the document model and Markdown. Writing takes a range of a document's
// rendered text (its active takes, in the offsets of the render map) and writes each block
// as a paragraph or an ATX heading, escaping what Markdown would otherwise read as markup.
// Reading parses CommonMark with the GitHub extensions (tables, strikethrough, autolinks,
// task lists, footnotes) and keeps only text: paragraphs, headings, code blocks, list items,
// table rows, footnote bodies and HTML stripped of its tags each become a block.

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/import.hpp"
#include "core/node.hpp"
#include "core/render.hpp"
#include "core/ulid.hpp"

struct cmark_node;

namespace quenna::markdown {

// The rendered characters [start, end) of `root` under `configuration`, as Markdown. Blocks
// are joined by a blank line, or by a backslash line break where the document has a break
// marker (and no paragraph break since the last block written). The whole document is the
// range 0 to the largest offset. Fails only when the tree cannot be rendered under the
// configuration. What is written reads back through `from_markdown` as the blocks of
// `export_::blocks_of`, each line as it was: a blank at either end of a line is written as a
// character reference, and a URL that the autolink extension would take with an escape in
// it, or with the line break after it, is written in angle brackets (or, where that cannot
// hold it, with its ':' or the '.' of "www." escaped).
std::expected<std::string, render::RenderError> range_to_markdown(
    const node::Node& root, const absl::flat_hash_map<Ulid, Ulid>& configuration, std::size_t start,
    std::size_t end);

// The most bytes of Markdown handed to the parser: 32 MiB.
inline constexpr std::size_t kMaxMarkdownSize = std::size_t{32} << 20;
// The most marks of Markdown handed to the parser: ASCII punctuation, line ends and the
// letter w, each of which can open a node of its syntax tree (the autolink extension tries a
// link at every w). The tree takes up to about 500 bytes per mark, and the parser aborts the
// process when memory runs out, so this keeps it to about half a gigabyte and a few seconds;
// a book of 5,000,000 characters has some 300,000.
inline constexpr std::size_t kMaxMarkdownMarks = 1'000'000;
// The most cells of a table row (bars on one line, less the closing one) in Markdown handed
// to the parser, whose table rows cost time quadratic in their cells: a row of 10,000 takes a
// quarter of a second, and as many rows as the marks allow then take about two seconds.
inline constexpr std::size_t kMaxTableCells = 1'000;

// The reason for a text past those: "too large to read as Markdown (over 32 MiB, or over
// 1,000,000 lines and marks)".
import::ImportError too_large();

// The blocks of Markdown `text` (UTF-8; ill-formed bytes read as U+FFFD). Line endings are
// normalised and a leading front matter block ("---" or "+++" fenced) is dropped. Fails,
// with an empty file name, for a text the parser is never handed: more than
// `kMaxMarkdownSize` bytes or `kMaxMarkdownMarks` marks ("too large to read as Markdown
// (...)"), or a line of more than `kMaxTableCells` + 1 bars ("too large to read as Markdown (a
// table row of over 1,000 cells)"); and for one that gives more than `import::kMaxPieces`
// paragraphs and line breaks.
std::expected<std::vector<import::Block>, import::ImportError> from_markdown(std::string_view text);

// The blocks of `text` read as plain text: one per paragraph of `import::paragraphs_of`, its
// lines split at every "\n" (an empty last line kept), none a heading. `from_markdown` falls
// back to this when the parser yields no tree.
std::vector<import::Block> plain_blocks(std::string_view text);

// Whether `line` reads as a thematic break: ignoring spaces and tabs, at least three
// characters, all '*', all '-' or all '_'.
bool is_thematic_break(std::string_view line);

// The state of one walk over a parsed Markdown tree.
struct Reading {
  std::vector<import::Block> blocks;  // finished blocks: the result
  std::vector<std::string> lines;     // finished lines of the block being read
  std::string line;                   // the line being read
  bool in_paragraph = false;          // inside a paragraph, heading or table cell
  std::size_t pieces = 0;             // lines finished so far, kept or not

  // Walks the syntax tree below and including `node` (iteratively: Markdown nesting has no
  // bound), adding what it holds to the blocks. Stops once `over`.
  void read(cmark_node* node);
  // Whether more than `import::kMaxPieces` lines were finished.
  bool over() const { return pieces > import::kMaxPieces; }
  // Appends inline text to the line, each "\n" read as a space.
  void push(std::string_view text);
  // Appends text keeping its line breaks: each "\n" finishes a line.
  void raw(std::string_view text);
  // Closes the block being read, a heading when `heading` is present. A block that is no
  // heading and whose lines are all empty is dropped.
  void block(std::optional<node::HeadingLevel> heading);
};

}  // namespace quenna::markdown
