// Feeds arbitrary bytes to the Markdown reader, then writes back every block whose lines the
// writer promises to keep and reads that again: the same lines and levels must come back.
#include "core/markdown.hpp"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/node.hpp"
#include "zorl-common/die.hpp"
#include "zorl-common/utf.hpp"

namespace {

using quenna::import::Block;
using quenna::node::MarkerKind;
using quenna::node::Node;

// Lines the writer keeps: not empty, no white space at either end, and nothing an autolink
// could take apart.
bool keepable(std::string_view line) {
  if (line.empty()) return false;
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  if (space(line.front()) || space(line.back())) return false;
  std::string lower(line);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("www.") == std::string::npos && lower.find("://") == std::string::npos &&
         lower.find('@') == std::string::npos;
}

Node tree_of(const std::vector<Block>& blocks) {
  std::uint64_t next = 1;
  auto id = [&next] { return quenna::Ulid{1, next++}; };
  std::vector<Node> children;
  for (const Block& b : blocks) {
    if (b.heading) {
      children.push_back(Node::marker(id(), MarkerKind::section(*b.heading)));
    } else if (!children.empty()) {
      children.push_back(Node::marker(id(), MarkerKind::para()));
    }
    for (std::size_t i = 0; i < b.lines.size(); ++i) {
      if (i > 0) children.push_back(Node::marker(id(), MarkerKind::line_break()));
      children.push_back(Node::text(id(), b.lines[i]));
    }
  }
  return Node::seq(id(), std::move(children));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = quenna::markdown::from_markdown(text);
  if (!read) return 0;  // past a ceiling: refused before parsing, or while reading
  const std::vector<Block>& blocks = *read;

  std::vector<Block> kept;
  for (const Block& b : blocks) {
    for (const std::string& line : b.lines) {
      if (!zorl_common::utf::is_valid_utf8(line)) zorl_common::die("ill-formed UTF-8 read");
      if (line.find('\n') != std::string::npos) zorl_common::die("a line holds a newline");
    }
    if (b.heading && b.lines.size() != 1) continue;
    bool ok = true;
    for (const std::string& line : b.lines) ok = ok && keepable(line);
    if (ok && !b.lines.empty()) kept.push_back(b);
  }
  // A paragraph that follows a paragraph is written after a blank line; one that would be
  // the first block must not start with a marker, which tree_of takes care of.
  const std::string written =
      quenna::markdown::range_to_markdown(tree_of(kept), {}, 0, static_cast<std::size_t>(-1))
          .value();
  if (quenna::markdown::from_markdown(written) != kept) {
    zorl_common::die("Markdown written from blocks did not read back the same");
  }
  return 0;
}
