#pragma once

// A document rendered under a configuration into what every column of the page is built
// from: the flat text, where choice points' text lies, the blocks and the offset tables; and
// the split of one block's bytes into runs by ink.

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "canvas/blocks.hpp"
#include "core/node.hpp"
#include "core/ulid.hpp"

namespace quenna_canvas::spans {

// One stretch of the rendered text that belongs to a choice point. Bytes, half-open.
struct VariantSpan {
  quenna::Ulid alt;
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t active = 0;            // index in `takes` of the shown take
  std::optional<std::string> label;  // the choice point's name, else the shown take's label
  std::vector<quenna::Ulid> takes;   // the choice point's takes in order
  friend bool operator==(const VariantSpan&, const VariantSpan&) = default;
};

struct Rendered {
  std::string text;
  std::vector<VariantSpan> spans;     // in text order, disjoint
  std::vector<blocks::Block> blocks;  // in text order
  // Byte offset of each character, then the byte length: characters + 1 entries.
  std::vector<std::size_t> char_starts;
  // UTF-16 units before each character, then the UTF-16 length: characters + 1 entries.
  std::vector<std::size_t> utf16_starts;
  friend bool operator==(const Rendered&, const Rendered&) = default;

  // The byte offset of character `offset`; the text's length at or past the end.
  std::size_t byte_of(std::size_t offset) const;
  // The UTF-16 offset of character `offset`; the UTF-16 length at or past the end.
  std::size_t utf16_of(std::size_t offset) const;
};

// The document under `configuration` (choice point id to shown take id). A document that
// cannot be rendered gives the empty Rendered, with both offset tables empty.
Rendered render_with(const quenna::node::Node& root,
                     const absl::flat_hash_map<quenna::Ulid, quenna::Ulid>& configuration);

enum class Ink : std::uint8_t {
  Plain = 0,   // prose outside every variant span
  Varied = 1,  // inside a variant span
  Ghost = 2,   // inside a variant span of the keyed choice point
};

struct InkRun {
  std::size_t len = 0;  // bytes
  Ink ink = Ink::Plain;
  friend bool operator==(const InkRun&, const InkRun&) = default;
};

// Runs covering bytes [lo, hi) exactly, in order; an empty range gives one (0, Plain) run.
// `spans` must be disjoint and ascending, as render_with makes them.
std::vector<InkRun> inks(std::size_t lo, std::size_t hi, std::span<const VariantSpan> spans,
                         std::optional<quenna::Ulid> key);

}  // namespace quenna_canvas::spans
