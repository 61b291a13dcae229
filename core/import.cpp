#include "core/import.hpp"

#include <fmt/format.h>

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

}  // namespace quenna::import
