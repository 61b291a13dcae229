#include "core/export.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "core/cursor.hpp"
#include "core/docx/writing.hpp"
#include "core/export/text.hpp"
#include "core/markdown.hpp"
#include "zorl-common/utf.hpp"

namespace quenna::export_ {

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Byte offsets of character offsets in well-formed UTF-8, found by walking forward from the
// last answer: the render blocks come in order, so a whole document costs one pass.
class Offsets {
 public:
  explicit Offsets(std::string_view text) : text_(text) {}

  std::size_t byte_of(std::size_t chars) {
    if (chars < chars_) chars_ = bytes_ = 0;
    while (chars_ < chars && bytes_ < text_.size()) {
      const auto lead = static_cast<unsigned char>(text_[bytes_]);
      bytes_ += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      ++chars_;
    }
    return std::min(bytes_, text_.size());
  }

 private:
  std::string_view text_;
  std::size_t chars_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace

std::string_view extension(Format format) {
  switch (format) {
    case Format::Markdown:
      return "md";
    case Format::Text:
      return "txt";
    case Format::Word:
      return "docx";
  }
  return "";
}

std::string_view label(Format format) {
  switch (format) {
    case Format::Markdown:
      return "Markdown";
    case Format::Text:
      return "Text";
    case Format::Word:
      return "Word (.docx)";
  }
  return "";
}

std::string_view debug_name(Format format) {
  switch (format) {
    case Format::Markdown:
      return "Markdown";
    case Format::Text:
      return "Text";
    case Format::Word:
      return "Word";
  }
  return "";
}

std::expected<std::vector<std::uint8_t>, render::RenderError> write(
    Format format, const node::Node& root, const absl::flat_hash_map<Ulid, Ulid>& configuration) {
  if (format == Format::Markdown) {
    auto markdown = markdown::range_to_markdown(root, configuration, 0,
                                                std::numeric_limits<std::size_t>::max());
    if (!markdown) return std::unexpected(markdown.error());
    if (!markdown->empty()) markdown->push_back('\n');
    return bytes_of(*markdown);
  }
  auto blocks = blocks_of(root, configuration);
  if (!blocks) return std::unexpected(blocks.error());
  if (format == Format::Text) return bytes_of(text::write_text(*blocks));
  return docx::writing::write_docx(*blocks);
}

std::expected<std::vector<import::Block>, render::RenderError> blocks_of(
    const node::Node& root, const absl::flat_hash_map<Ulid, Ulid>& configuration) {
  auto rendered = render::render(root, configuration);
  if (!rendered) return std::unexpected(rendered.error());
  const std::string_view text = *rendered;
  const std::size_t chars = zorl_common::utf::scalar_count(text);

  Offsets offsets(text);
  std::vector<import::Block> out;
  // The line breaks since the last block kept: the most of those of the blocks dropped
  // since and its own, so that a paragraph opening with an empty line still starts a block
  // of its own instead of joining the one before (a heading, say).
  std::size_t breaks = 0;
  for (const cursor::RenderBlock& block : cursor::RenderMap::build(root, configuration).blocks()) {
    breaks = std::max(breaks, block.breaks);
    const std::size_t end = std::min(block.end, chars);
    const std::size_t start = std::min(block.start, end);
    const std::size_t from = offsets.byte_of(start);
    std::string line(text.substr(from, offsets.byte_of(end) - from));
    if (line.empty() && !block.heading) continue;
    const bool joins = !out.empty() && !block.heading && breaks <= 1;
    breaks = 0;
    if (joins) {
      out.back().lines.push_back(std::move(line));
    } else {
      out.push_back(import::Block{{std::move(line)}, block.heading});
    }
  }
  return out;
}

}  // namespace quenna::export_
