#pragma once

// A document rendered under a configuration into what every column of the page is built
// from: the flat text, where choice points' text lies, the blocks and the offset tables; and
// the split of one block's bytes into runs by ink.

#include <absl/container/flat_hash_map.h>
#include <absl/container/inlined_vector.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/blocks.hpp"
#include "core/node.hpp"
#include "core/rope.hpp"
#include "core/ulid.hpp"

namespace quenna::cursor {
struct RenderMap;
}  // namespace quenna::cursor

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

// Where the characters of a UTF-8 text start, in bytes and in UTF-16 units. Only every
// `kStride`-th character's place is kept, and the rest are counted from it: a book's page has
// a million characters, and a full table of both was 16 MiB made on every keystroke. The
// text is passed to each question; it must be the one the table was made from.
class Offsets {
 public:
  static constexpr std::size_t kStride = 64;

  // No table: nothing was rendered.
  Offsets() = default;
  explicit Offsets(std::string_view text);

  bool empty() const { return marks_.empty(); }
  std::size_t characters() const { return characters_; }

  // The byte and the UTF-16 unit where character `c` starts; the text's lengths at or past
  // its end. Zero with no table.
  std::size_t byte_of(std::string_view text, std::size_t c) const;
  std::size_t utf16_of(std::string_view text, std::size_t c) const;
  // How many characters start at or before byte `byte`, the text's end counting as one more
  // start (as `std::upper_bound` over a table of every start and the end).
  std::size_t starts_through_byte(std::string_view text, std::size_t byte) const;
  // The same in UTF-16 units.
  std::size_t starts_through_utf16(std::string_view text, std::size_t unit) const;

  friend bool operator==(const Offsets&, const Offsets&) = default;

 private:
  struct Mark {
    std::size_t byte = 0;
    std::size_t unit = 0;
    friend bool operator==(const Mark&, const Mark&) = default;
  };
  // The characters of chunk `k` (from character `k * kStride`) and where the next one begins.
  std::size_t chunk_characters(std::size_t k) const;
  const Mark& chunk_end(std::size_t k) const;

  // Character `k * kStride` for every k reaching no further than the last character.
  std::vector<Mark> marks_;
  Mark end_;
  std::size_t characters_ = 0;
};

struct Rendered {
  std::string text;
  std::vector<VariantSpan> spans;     // in text order, disjoint
  std::vector<blocks::Block> blocks;  // in text order
  // Where the text's characters start; empty when nothing could be rendered.
  Offsets offsets;
  friend bool operator==(const Rendered&, const Rendered&) = default;

  // Makes `offsets` for `text` (after setting or changing it by hand).
  void index() { offsets = Offsets(text); }
  bool indexed() const { return !offsets.empty(); }
  std::size_t characters() const { return offsets.characters(); }

  // The byte offset of character `offset`; the text's length at or past the end.
  std::size_t byte_of(std::size_t offset) const;
  // The UTF-16 offset of character `offset`; the UTF-16 length at or past the end.
  std::size_t utf16_of(std::size_t offset) const;
  // The character holding byte `byte`; the characters' count at or past the end; 0 with no
  // offsets.
  std::size_t char_of_byte(std::size_t byte) const;
  // The same for UTF-16 unit `unit`.
  std::size_t char_of_utf16(std::size_t unit) const;
  // The first character starting at or after byte `byte` (the count of those before it).
  std::size_t char_from_byte(std::size_t byte) const;
  // Whether a character starts at byte `byte`, or the text ends there.
  bool starts_character(std::size_t byte) const;
};

// The document under `configuration` (choice point id to shown take id). A document that
// cannot be rendered gives the empty Rendered, with both offset tables empty.
Rendered render_with(const quenna::node::Node& root,
                     const absl::flat_hash_map<quenna::Ulid, quenna::Ulid>& configuration);
// As above, with `map`, which must be `root` flattened under `configuration`: a caller that
// holds it saves building it again.
Rendered render_with(const quenna::node::Node& root,
                     const absl::flat_hash_map<quenna::Ulid, quenna::Ulid>& configuration,
                     const quenna::cursor::RenderMap& map);

// A rendering brought up to an edit that changed only the texts of runs: the text now, and
// the stretch the edit replaced, bytes [start, before_end) of the text before, which are
// [start, after_end) now; the rest of the text is as it was, moved by the difference.
struct Patched {
  Rendered rendered;
  std::size_t start = 0;
  std::size_t before_end = 0;
  std::size_t after_end = 0;
};

// `before`, rendered from `before_map`, brought to the document whose map is now `map` and whose
// root is `root`, when only the texts of `runs` changed in between (the map patched for them).
// None when the two maps differ in more than those runs' lengths: render again then.
std::optional<Patched> patched(const Rendered& before, const quenna::cursor::RenderMap& before_map,
                               const quenna::cursor::RenderMap& map,
                               std::span<const quenna::Ulid> runs,
                               const quenna::node::Node& root);

// The contents of the runs a document shows under a configuration, one per span of its render
// map and in the same order; `renderable` false when some choice point cannot be rendered
// (`render_with` then gives nothing).
struct ShownRuns {
  std::vector<quenna::rope::Rope> runs;
  // The choice points on the way, one per entry of the render map's `alts` and in its order.
  std::vector<const quenna::node::Alt*> alts;
  bool renderable = true;
};
ShownRuns shown_runs(const quenna::node::Node& root,
                     const absl::flat_hash_map<quenna::Ulid, quenna::Ulid>& configuration);

// `before`, rendered from `before_map` whose runs were `before_runs`, brought to the document
// under `configuration` whose map is now `map` and runs `runs`, after any edit: the text before
// and after the stretch where the two differ is copied, and only that stretch is rendered.
// Runs are told unchanged by their texts' storage, never by their characters alone; choice
// points are described afresh from `runs.alts`. None when the two cannot be matched that way:
// render again then.
std::optional<Patched> spliced(const Rendered& before, const quenna::cursor::RenderMap& before_map,
                               std::span<const quenna::rope::Rope> before_runs,
                               const quenna::cursor::RenderMap& map, const ShownRuns& runs,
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

// A block's runs: most blocks are one plain run, held without an allocation of its own.
using InkRuns = absl::InlinedVector<InkRun, 1>;

// Runs covering bytes [lo, hi) exactly, in order; an empty range gives one (0, Plain) run.
// `spans` must be disjoint and ascending, as render_with makes them.
InkRuns inks(std::size_t lo, std::size_t hi, std::span<const VariantSpan> spans,
                         std::optional<quenna::Ulid> key);

}  // namespace quenna_canvas::spans
