#include "core/import.hpp"

#include <fmt/format.h>

#include <string>

#include "core/words.hpp"
#include "zorl-common/utf.hpp"

namespace quenna::import {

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

std::string newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r') {
      out.push_back(c);
      continue;
    }
    out.push_back('\n');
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
    if (run_end - i >= 2) {
      out.push_back(text.substr(start, i - start));
      start = run_end;
    }
    i = run_end;
  }
  out.push_back(text.substr(start));
  return out;
}

namespace {

// The scalar starting at byte `pos` and its length, or nothing when the bytes there are
// not well-formed UTF-8.
std::optional<std::pair<char32_t, std::size_t>> scalar_at(std::string_view s, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(s[pos]);
  const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (pos + len > s.size() || !zorl_common::utf::is_valid_utf8(s.substr(pos, len))) {
    return std::nullopt;
  }
  std::size_t read = 0;
  const char32_t c = zorl_common::utf::decode_at(s, pos, &read);
  return std::pair{c, read};
}

bool white(char32_t c) { return words::classify(c) == words::CharClass::Space; }

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const auto c = scalar_at(text, start);
    if (!c || !white(c->first)) break;
    start += c->second;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Step back to the lead byte of the last scalar (at most four bytes back).
    std::size_t lead = end - 1;
    while (lead > start && end - lead < 4 &&
           (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) {
      --lead;
    }
    const auto c = scalar_at(text, lead);
    if (!c || lead + c->second != end || !white(c->first)) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

std::optional<node::HeadingLevel> heading_of_style(std::string_view name) {
  std::string lower(trim_white_space(name));
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  constexpr std::string_view kHeading = "heading";
  if (!lower.starts_with(kHeading)) return std::nullopt;
  std::string_view rest = trim_white_space(std::string_view(lower).substr(kHeading.size()));
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return std::nullopt;
  }
  if (value < 1 || value > 6) return std::nullopt;
  return node::HeadingLevel(static_cast<std::uint8_t>(value));
}

}  // namespace quenna::import
