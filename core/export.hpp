#pragma once

// Export of one version of a document (a node tree under a configuration of active takes)
// as Markdown, plain text or Word. A version is written exactly as the render map shows
// it: only the active take of each choice point. Nothing here touches a file; see
// core/export/files.hpp for the names of exported folders.

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "core/import.hpp"
#include "core/node.hpp"
#include "core/render.hpp"
#include "core/ulid.hpp"

namespace quenna::export_ {

// A format of exported files.
enum class Format : std::uint8_t {
  Markdown = 0,  // "md"
  Text = 1,      // "txt"
  Word = 2,      // "docx"
};

// The formats in order.
inline constexpr Format kFormats[] = {Format::Markdown, Format::Text, Format::Word};

// The file extension, without a dot: "md", "txt" or "docx".
std::string_view extension(Format format);
// The name shown in the format menu: "Markdown", "Text" or "Word (.docx)".
std::string_view label(Format format);
// The variant's name: "Markdown", "Text" or "Word".
std::string_view debug_name(Format format);

// The whole exported file of `root` under `configuration`: Markdown of the whole document
// with one "\n" after it unless empty, the text of `text::write_text`, or the DOCX package
// of `docx::writing::write_docx`. A tree that cannot be rendered under the configuration
// gives its `RenderError` and nothing else.
std::expected<std::vector<std::uint8_t>, render::RenderError> write(
    Format format, const node::Node& root, const absl::flat_hash_map<Ulid, Ulid>& configuration);

// The paragraphs of a version as blocks: text between marker runs, a run of one break
// continuing the paragraph before it as a further line. Empty paragraphs and lines left
// empty between breaks are dropped; a heading is always a block of its own, even empty; a
// paragraph whose first line is empty still starts a block (the paragraph break before the
// dropped line counts).
std::expected<std::vector<import::Block>, render::RenderError> blocks_of(
    const node::Node& root, const absl::flat_hash_map<Ulid, Ulid>& configuration);

}  // namespace quenna::export_
