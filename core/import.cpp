/*
 * Turns a file's bytes into a document. `read` finds the table row for the extension, loads the
 * file under that row's size ceiling, hands the bytes to the row's reader and builds nodes from
 * the blocks that come back. A reader is given bytes and no path, so its refusals leave the name
 * empty and `read` fills it in on the way out. The plain-text reader normalises line endings
 * before it counts or cuts, because both steps look for "\n" alone. No state passes from one call
 * to the next; the reader table is constant.
 */
#include "core/import.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "core/clock.hpp"
#include "core/docx/reading.hpp"
#include "core/markdown.hpp"
#include "core/rtf.hpp"
#include "zorl-common/utf.hpp"

namespace quenna::import {

// Each alternative has a `name`, so one generic lambda serves them all. The written-out return
// type matters: without it the lambda would return a copy and the reference would dangle. The
// result borrows from this error.
const std::string& ImportError::name() const {
  return std::visit([](const auto& v) -> const std::string& { return v.name; }, value);
}

std::string ImportError::message() const {
  if (const auto* read = std::get_if<Read>(&value)) {
    return fmt::format("could not read {}: {}", read->name, read->error.message());
  }
  if (const auto* rejected = std::get_if<Rejected>(&value)) {
    return fmt::format("could not import {}: {}", rejected->name, rejected->reason);
  }
  return fmt::format("no reader for {}", name());
}

// A comma goes before a digit when the digits from there to the end are a multiple of three.
// 500000 has six digits, so the comma falls at i = 3 and gives "500,000"; `i > 0` keeps 100 from
// becoming ",100".
std::string grouped(std::size_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

ImportError too_large() {
  // Shifting right by 20 turns bytes into MiB, so the number in the reason follows the constant.
  return ImportError::rejected("", fmt::format("too large (over {} MiB)", kMaxFileSize >> 20));
}

ImportError too_many_pieces() {
  return ImportError::rejected(
      "", fmt::format("too many paragraphs and line breaks (over {})", grouped(kMaxPieces)));
}

namespace {

constexpr std::string_view kNotUtf8 = "not UTF-8";

// The last component of `path` when it is an ordinary name: empty and "." components are
// passed over, and a path that ends in ".." or is a root has none.
std::optional<std::string_view> file_name(std::string_view path) {
  std::optional<std::string_view> last;
  std::size_t i = 0;
  // The bound lets `i` reach the size, so a path ending in "/" yields one last empty component,
  // which is passed over: "a/b/" gives "b".
  while (i <= path.size()) {
    std::size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view component = path.substr(i, slash - i);
    if (!component.empty() && component != ".") last = component;
    i = slash + 1;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

// What follows the last "." of `name`; none without a ".", or when the only "." leads.
std::optional<std::string_view> extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // ".txt" has no extension, while "a." has an empty one, which then matches no row of the table.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// Ties a reader to its ceiling and to the refusal for passing it, so a file turned away by size
// alone gets the same reason the reader would give.
struct Row {
  std::string_view extension;
  Reader reader;
  std::size_t max_size;        // the most bytes the reader takes
  ImportError (*too_large)();  // its reason for a larger file
};

// Built once, on the first call, and kept until the program ends, so the row pointers `row_for`
// returns stay valid. Extensions must be written in lower case here, since the one looked up has
// been lowered.
const std::array<Row, 6>& reader_table() {
  static const std::array<Row, 6> kTable = {{
      {"txt", read_text, kMaxFileSize, too_large},
      {"text", read_text, kMaxFileSize, too_large},
      {"md", read_markdown, markdown::kMaxMarkdownSize, markdown::too_large},
      {"markdown", read_markdown, markdown::kMaxMarkdownSize, markdown::too_large},
      {"docx", docx::reading::read_docx, kMaxFileSize, too_large},
      {"rtf", rtf::read_rtf, kMaxFileSize, too_large},
  }};
  return kTable;
}

// The row for `path`'s extension; see `reader_for`.
const Row* row_for(const std::filesystem::path& path) {
  const auto name = file_name(path.native());
  if (!name) return nullptr;
  const auto extension = extension_of(*name);
  if (!extension || !zorl_common::utf::is_valid_utf8(*extension)) return nullptr;
  std::string lower(*extension);
  // The bytes of multi-byte UTF-8 characters lie outside A to Z and pass unchanged, and the locale
  // plays no part.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const Row& row : reader_table()) {
    if (row.extension == lower) return &row;
  }
  return nullptr;
}

// The view borrows the bytes, which must outlive it.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::optional<Reader> reader_for(const std::filesystem::path& path) {
  const Row* row = row_for(path);
  if (!row) return std::nullopt;
  return row->reader;
}

std::expected<std::vector<std::uint8_t>, std::error_code> read_whole_file(const char* path,
                                                                          std::size_t limit) {
  // Opened without blocking so that a pipe with no writer cannot hang the caller; only a
  // regular file is read, since a device may never end. A folder fails as the system says.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // A folder can be opened for reading without an error, so it has to be told apart here by its
    // mode.
    const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return std::unexpected(std::error_code(error, std::generic_category()));
  }
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    ::close(fd);
    return std::unexpected(std::make_error_code(std::errc::file_too_large));
  }
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, 64 * 1024> chunk;
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      // A signal interrupted the call before it gave any bytes, so nothing is lost by asking
      // again.
      if (errno == EINTR) continue;
      // `errno` is saved before the descriptor is closed, since closing may overwrite it.
      const std::error_code error(errno, std::generic_category());
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    // Written as a subtraction so that it cannot overflow even with the largest limit; it cannot
    // wrap either, as this check keeps `out` within the limit. With a limit of 100 and 90 bytes
    // held, a read of 20 is refused because 20 > 10.
    if (static_cast<std::size_t>(n) > limit - out.size()) {
      ::close(fd);
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    }
    out.insert(out.end(), chunk.begin(), chunk.begin() + n);
  }
  ::close(fd);
  return out;
}

std::expected<document::Document, ImportError> read(const std::filesystem::path& path) {
  const std::string& native = path.native();
  // Made before the row is looked up, because the `NoReader` error already needs it.
  const std::string name = zorl_common::utf::sanitize_utf8(file_name(native).value_or(native));
  const Row* row = row_for(path);
  if (!row) return std::unexpected(ImportError::no_reader(name));
  // Puts the display name into a `Rejected` error and passes the other kinds through unchanged.
  auto named = [&](ImportError error) {
    if (auto* rejected = std::get_if<ImportError::Rejected>(&error.value)) rejected->name = name;
    return std::unexpected(std::move(error));
  };
  // The size is told before anything is read, so a huge file costs no memory.
  const auto bytes = read_whole_file(native.c_str(), row->max_size);
  // Must stand before the general test below, which would report the size as a system error
  // instead of giving the reader's own reason with its ceiling.
  if (!bytes && bytes.error() == std::errc::file_too_large) return named(row->too_large());
  if (!bytes) return std::unexpected(ImportError::read(name, bytes.error()));
  auto blocks = row->reader(*bytes);
  if (!blocks) return named(std::move(blocks.error()));
  return document_of(*blocks);
}

document::Document document_of(std::span<const Block> blocks) {
  // Imported ids must never repeat, so they come from the real time and random bits even
  // while a fixed clock is set.
  auto id = [] { return clock::random_ulid(); };
  std::vector<node::Node> children;
  // Blocks with lines "a", "b" and then a heading "c" become text a, line break, text b, section
  // marker, text c.
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Block& block = blocks[i];
    if (block.heading) {
      children.push_back(node::Node::marker(id(), node::MarkerKind::section(*block.heading)));
    } else if (i > 0) {
      children.push_back(node::Node::marker(id(), node::MarkerKind::para()));
    }
    // The empty run keeps a text node between this block's marker and the next one.
    if (block.lines.empty()) {
      children.push_back(node::Node::text(id(), std::string_view()));
      continue;
    }
    for (std::size_t j = 0; j < block.lines.size(); ++j) {
      if (j > 0) children.push_back(node::Node::marker(id(), node::MarkerKind::line_break()));
      children.push_back(node::Node::text(id(), std::string_view(block.lines[j])));
    }
  }
  if (children.empty()) children.push_back(node::Node::text(id(), std::string_view()));
  return document::Document{node::Node::seq(id(), std::move(children)), {}, {}};
}

std::expected<std::vector<Block>, ImportError> read_text(std::span<const std::uint8_t> bytes) {
  // Checked here as well as in `read`, since a caller can hand over bytes that did not come
  // through `read_whole_file`.
  if (bytes.size() > kMaxFileSize) return std::unexpected(too_large());
  const std::string_view raw = as_text(bytes);
  if (!zorl_common::utf::is_valid_utf8(raw)) {
    return std::unexpected(ImportError::rejected("", std::string(kNotUtf8)));
  }
  // The paragraphs below are slices of this string; the blocks copy their lines out of it, so
  // nothing borrowed is returned.
  const std::string text = newlines(raw);
  // Every run of "\n" ends a line: a lone one a line of the paragraph, a longer one the
  // paragraph. So the runs tell the count exactly, before any block is made.
  std::size_t pieces = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // True at the last "\n" of a run, so a run counts once whatever its length.
    if (text[i] == '\n' && (i + 1 == text.size() || text[i + 1] != '\n')) ++pieces;
  }
  if (pieces > kMaxPieces) return std::unexpected(too_many_pieces());
  std::vector<Block> blocks;
  for (std::string_view paragraph : paragraphs_of(text)) {
    Block block;
    std::size_t start = 0;
    for (;;) {
      const std::size_t nl = paragraph.find('\n', start);
      block.lines.emplace_back(
          paragraph.substr(start, nl == std::string_view::npos ? nl : nl - start));
      // No further break: the piece just added was the paragraph's last line. "a\n" gives "a" and
      // an empty line.
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
    blocks.push_back(std::move(block));
  }
  return blocks;
}

std::expected<std::vector<Block>, ImportError> read_markdown(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > markdown::kMaxMarkdownSize) return std::unexpected(markdown::too_large());
  const std::string_view text = as_text(bytes);
  if (!zorl_common::utf::is_valid_utf8(text)) {
    return std::unexpected(ImportError::rejected("", std::string(kNotUtf8)));
  }
  // The text goes on with its line endings as they are; `newlines` is not applied here.
  return markdown::from_markdown(text);
}

std::string newlines(std::string_view text) {
  std::string out;
  // The result is at most as long as the input, since a "\r\n" shrinks to one byte and everything
  // else keeps its length.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r') {
      out.push_back(c);
      continue;
    }
    out.push_back('\n');
    // Steps over the "\n" of a pair so it is not written twice: "a\r\n\rb" gives "a\n\nb".
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

std::vector<std::string_view> paragraphs_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\n') {
      ++i;
      continue;
    }
    std::size_t run_end = i;
    while (run_end < text.size() && text[run_end] == '\n') ++run_end;
    // A run of one moves neither `start` nor the output, so it stays inside the paragraph:
    // "a\nb\n\n\nc" gives "a\nb" and "c".
    if (run_end - i >= 2) {
      out.push_back(text.substr(start, i - start));
      start = run_end;
    }
    i = run_end;
  }
  // After a cut at the very end `start` equals the size, and the slice is empty.
  out.push_back(text.substr(start));
  return out;
}

std::optional<node::HeadingLevel> heading_of_style(std::string_view name) {
  std::string lower(zorl_common::utf::trim_white_space(name));
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  constexpr std::string_view kHeading = "heading";
  if (!lower.starts_with(kHeading)) return std::nullopt;
  std::string_view rest =
      zorl_common::utf::trim_white_space(std::string_view(lower).substr(kHeading.size()));
  // One sign is dropped, so "Heading +3" gives 3, while "heading ++3" fails on the second sign
  // below.
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Tested after each digit, so a long number cannot overflow `value`; leading zeros do no harm,
    // and "heading 003" gives 3.
    if (value > 255) return std::nullopt;
  }
  if (value < 1 || value > 6) return std::nullopt;
  return node::HeadingLevel(static_cast<std::uint8_t>(value));
}

}  // namespace quenna::import
