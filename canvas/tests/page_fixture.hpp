#pragma once

// Hand-built pages for the layout tests: a Rendered made of blocks and spans, and a shaper that
// counts what it is asked to shape.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "canvas/shaping.hpp"
#include "canvas/spans.hpp"
#include "core/ulid.hpp"
#include "ui/text.hpp"

namespace quenna_canvas::page_fixture {

inline quenna::Ulid block_id(std::uint64_t n) { return quenna::Ulid{9, n}; }
inline quenna::Ulid alt_id(std::uint64_t n) { return quenna::Ulid{8, n}; }

struct BlockText {
  std::string text;
  std::uint64_t key = 0;  // block_id(key); 0 takes the block's index + 1
  std::uint8_t heading = 0;
};

// Blocks joined by line feeds, as the renderer separates paragraphs. `spans` are
// (choice point, start, end) in bytes of the joined text.
struct SpanAt {
  std::uint64_t alt = 0;
  std::size_t start = 0;
  std::size_t end = 0;
};

inline std::shared_ptr<const spans::Rendered> rendered_of(const std::vector<BlockText>& page_blocks,
                                                          const std::vector<SpanAt>& spans = {}) {
  auto r = std::make_shared<spans::Rendered>();
  for (std::size_t i = 0; i < page_blocks.size(); ++i) {
    if (i > 0) r->text.push_back('\n');
    blocks::Block b;
    b.key = block_id(page_blocks[i].key != 0 ? page_blocks[i].key : i + 1);
    b.start = r->text.size();
    r->text += page_blocks[i].text;
    b.end = r->text.size();
    b.heading = page_blocks[i].heading != 0;
    b.level = page_blocks[i].heading;
    b.space_before = b.heading ? 40.0f : 0.0f;
    r->blocks.push_back(b);
  }
  for (const SpanAt& s : spans) {
    spans::VariantSpan v;
    v.alt = alt_id(s.alt);
    v.start = s.start;
    v.end = s.end;
    r->spans.push_back(v);
  }
  r->index();
  return r;
}

// `count` paragraphs of `length` bytes each, every one different.
inline std::vector<BlockText> paragraphs(std::size_t count, std::size_t length = 200) {
  std::vector<BlockText> out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string text = "Paragraph " + std::to_string(i) + " ";
    while (text.size() < length) text += "words go on ";
    text.resize(length);
    out.push_back({std::move(text)});
  }
  return out;
}

// Shapes on the process's text system and remembers each text it was asked to shape; or fails
// every call when `fail`.
class CountingShaper final : public shaping::Shaper {
 public:
  std::vector<std::string> texts;
  bool fail = false;

  std::size_t calls() const { return texts.size(); }
  std::expected<std::vector<ui::SharedLine>, ui::TextError> shape_text(
      std::string_view text, float font_size, std::span<const ui::TextRun> runs,
      const ui::ShapeOptions& options) override {
    texts.emplace_back(text);
    if (fail) return std::unexpected(ui::TextError::FontUnreadable);
    return ui::shared_text_system()->shape_text(text, font_size, runs, options);
  }
};

}  // namespace quenna_canvas::page_fixture
