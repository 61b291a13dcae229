#pragma once

// The common ground of interchange: the `Block` every reader produces and every exporter
// consumes, the `ImportError` readers and the importer fail with, the form of a reader, the
// ceilings every reader keeps, and the line handling shared by readers and paste
// (`newlines`, `paragraphs_of`).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "core/document.hpp"
#include "core/node.hpp"

namespace quenna::import {

// One paragraph of imported or exported text. Consecutive lines were separated in the
// source by a line break, not a paragraph break.
struct Block {
  std::vector<std::string> lines;             // UTF-8, in order; may be empty
  std::optional<node::HeadingLevel> heading;  // present for a heading of that level

  friend bool operator==(const Block&, const Block&) = default;
};

// Why a file could not be imported. Every variant names the file; a reader leaves the name
// of `Rejected` empty and the importer fills it in.
struct ImportError {
  // The file could not be read; `error` is the operating system's error.
  struct Read {
    std::string name;
    std::error_code error;
    friend bool operator==(const Read&, const Read&) = default;
  };
  // No reader handles the file's extension.
  struct NoReader {
    std::string name;
    friend bool operator==(const NoReader&, const NoReader&) = default;
  };
  // A reader refused the contents, for `reason`.
  struct Rejected {
    std::string name;
    std::string reason;
    friend bool operator==(const Rejected&, const Rejected&) = default;
  };

  std::variant<Read, NoReader, Rejected> value;

  static ImportError read(std::string name, std::error_code error) {
    return ImportError{Read{std::move(name), error}};
  }
  static ImportError no_reader(std::string name) { return ImportError{NoReader{std::move(name)}}; }
  static ImportError rejected(std::string name, std::string reason) {
    return ImportError{Rejected{std::move(name), std::move(reason)}};
  }

  // The file name the error carries.
  const std::string& name() const;
  // The sentence shown to users: "could not read {name}: {error}" (the system's own
  // description of the error), "no reader for {name}" or "could not import {name}: {reason}".
  std::string message() const;

  friend bool operator==(const ImportError&, const ImportError&) = default;
};

// The most bytes an imported file may have: 256 MiB, the member limit of a saved document,
// past which its text could not be saved anyway. The importer refuses a larger file before
// reading it, and every reader a larger input before looking at it.
inline constexpr std::size_t kMaxFileSize = std::size_t{256} << 20;

// The most paragraphs and line breaks, counted together, a reader produces: a block of n
// lines counts n. A book of 5,000,000 characters has about 50,000 paragraphs and a verse
// collection of 100,000 lines counts 100,000, while each piece costs the document several
// nodes; a small file that expands to millions of them (a compressed package of breaks)
// would exhaust memory. Readers count as they produce and refuse once past it.
inline constexpr std::size_t kMaxPieces = 500'000;

// The most paragraph styles a reader keeps from a style sheet; later ones are not looked at,
// so their paragraphs read as plain paragraphs. Real documents have a few hundred; a file
// of millions of tiny entries would otherwise fill a map far larger than itself.
inline constexpr std::size_t kMaxStyles = 10'000;

// The reasons readers refuse an input past a ceiling: "too large (over 256 MiB)" and "too
// many paragraphs and line breaks (over 500,000)".
ImportError too_large();
ImportError too_many_pieces();

// `n` in decimal with a comma between groups of three digits, as a reason shows a count.
std::string grouped(std::size_t n);

// A reader: the whole file's bytes in, its blocks or the reason it refuses them out.
using Reader = std::expected<std::vector<Block>, ImportError> (*)(std::span<const std::uint8_t>);

// The reader for `path`'s extension, or none. The extension is what follows the last "." of
// the path's last component, lower-cased by ASCII rules: "txt" and "text" are plain text,
// "md" and "markdown" Markdown, "docx" Word and "rtf" Rich Text. A last component that is
// "..", a root, a name whose only "." leads, and an extension that is not UTF-8 have none.
std::optional<Reader> reader_for(const std::filesystem::path& path);

// Reads the file at `path` with the reader for its extension and builds a document of it.
// `NoReader` comes before the file is touched; `Read` carries the system's error (a folder
// is one); a file larger than its reader takes (`kMaxFileSize`, for Markdown
// `markdown::kMaxMarkdownSize`) is refused for it before any of it is read; a reader's
// `Rejected` gets the display name (the last component, else the whole path, as
// UTF-8 with ill-formed bytes replaced).
std::expected<document::Document, ImportError> read(const std::filesystem::path& path);

// The whole of the regular file at `path`. A folder gives the system's "is a directory"
// error, any other kind of file (a pipe, a device) "invalid argument", and a file of more
// than `limit` bytes "file too large", told by its size before anything is read or kept (and
// again should it grow while read); nothing blocks.
std::expected<std::vector<std::uint8_t>, std::error_code> read_whole_file(
    const char* path, std::size_t limit = std::numeric_limits<std::size_t>::max());

// A fresh document of `blocks`: a heading block starts with a section marker (the first one
// too), any other block but the first with a paragraph marker; lines are text runs with a
// break marker between them; a block without lines, and no blocks at all, give one empty
// run. Ids are the present time and random bits whatever clock the thread holds, so no two
// imports share an id; the configuration and comments are empty.
document::Document document_of(std::span<const Block> blocks);

// The plain-text reader: strict UTF-8 (a byte-order mark stays as U+FEFF), line endings
// normalised, one block per paragraph, its lines split at every "\n". Never a heading.
// Refuses more than `kMaxFileSize` bytes and more than `kMaxPieces` lines.
std::expected<std::vector<Block>, ImportError> read_text(std::span<const std::uint8_t> bytes);

// The Markdown reader: strict UTF-8, then the blocks of `markdown::from_markdown` (which
// refuses a text too large for the parser).
std::expected<std::vector<Block>, ImportError> read_markdown(std::span<const std::uint8_t> bytes);

// `text` with every "\r\n" and then every remaining lone "\r" turned into "\n".
std::string newlines(std::string_view text);

// The paragraphs of `text` (already normalised by `newlines`): it is cut at every run of two
// or more "\n", which belongs to no paragraph; a single "\n" stays inside its paragraph. The
// text after the last cut is always a paragraph, even when empty, so the list is never
// empty. The slices borrow from `text`.
std::vector<std::string_view> paragraphs_of(std::string_view text);

// The heading level a paragraph style's name stands for in a word processor's file: after
// trimming white space and lower-casing ASCII letters, "heading" followed by a decimal
// number from 1 to 6 (white space around it and a leading "+" allowed; the number must fit
// in a byte). Anything else, "title" included, gives nothing.
std::optional<node::HeadingLevel> heading_of_style(std::string_view name);

}  // namespace quenna::import
