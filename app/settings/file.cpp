/*
 * Reads settings text into `Settings` and makes edited settings text. `parse` and both forms of
 * `set` go through `read`, which builds the syntax tree and checks the recognised keys, so an edit
 * starts only from text that would also load. `parse` keeps the settings and drops the tree, while
 * `set` uses the tree together with the original text to place the new literal. The first fault
 * ends the work and travels up unchanged as a sentence for the user.
 */
#include "app/settings/file.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>

#include "core/json.hpp"
#include "zorl-common/utf.hpp"

namespace quenna_app::settings::file {
namespace {

constexpr std::string_view kNotAnObject = "the settings are not an object between { and }";

std::string syntax_sentence(const jsonc::Error& error) {
  return fmt::format("line {}, column {}: {}", error.line, error.column,
                     lowercase_first(jsonc::message(error.kind)));
}

std::expected<void, std::string> read_appearance(const jsonc::Node& object, Settings& out) {
  const jsonc::Member* member = jsonc::find_last(object, "appearance");
  if (member == nullptr) return {};
  const jsonc::Node& value = member->value;
  // The kind is tested before `text` is compared, so a number or a list gets the general sentence,
  // while a wrong string is quoted back to the user.
  if (value.kind != jsonc::Kind::String) {
    return std::unexpected(
        fmt::format("\"{}\" can be \"system\", \"light\" or \"dark\"", "appearance"));
  }
  if (value.text == "system") {
    out.appearance = appearance::Preference::System;
  } else if (value.text == "light") {
    out.appearance = appearance::Preference::Light;
  } else if (value.text == "dark") {
    out.appearance = appearance::Preference::Dark;
  } else {
    // Matching is exact, so "Dark" ends here and is told as: "appearance" is "Dark"; it can be
    // "system", "light" or "dark".
    return std::unexpected(fmt::format(
        "\"{}\" is \"{}\"; it can be \"system\", \"light\" or \"dark\"", "appearance", value.text));
  }
  return {};
}

std::expected<void, std::string> read_face(const jsonc::Node& object, Settings& out) {
  const jsonc::Member* member = jsonc::find_last(object, "composer_font_family");
  if (member == nullptr) return {};
  const jsonc::Node& value = member->value;
  // Trimming serves the test only. A name such as " Mono " passes and is stored with its blanks,
  // while "  " is refused.
  if (value.kind != jsonc::Kind::String || zorl_common::utf::trim_white_space(value.text).empty()) {
    return std::unexpected(
        fmt::format("\"{}\" is the name of a font, in quotes", "composer_font_family"));
  }
  out.composer_font_family = value.text;
  return {};
}

// All or nothing: a fault in a later key discards the fields already read, so a caller never gets
// half the settings. The order of the calls, then of the table rows, decides which fault is told
// first.
std::expected<Settings, std::string> read_object(const jsonc::Node& object) {
  Settings settings;
  if (auto read = read_appearance(object, settings); !read) return std::unexpected(read.error());
  if (auto read = read_face(object, settings); !read) return std::unexpected(read.error());
  // Each row pairs a key with the field it fills. A new boolean setting needs a row here and a
  // larger array size.
  const std::array<std::pair<std::string_view, std::optional<bool> Settings::*>, 3> switches = {{
      {"telemetry", &Settings::telemetry},
      {"show_welcome", &Settings::show_welcome},
      {"show_context_bar", &Settings::show_context_bar},
  }};
  for (const auto& [key, field] : switches) {
    auto value = boolean(object, key);
    if (!value) return std::unexpected(value.error());
    settings.*field = *value;
  }
  return settings;
}

// The parse shared by `parse` and `set`: the tree and the settings it holds.
struct Parsed {
  // Empty when the text holds no value at all; `settings` then has every key unset.
  std::optional<jsonc::Node> root;
  Settings settings;
};

std::expected<Parsed, std::string> read(std::string_view text) {
  auto tree = jsonc::parse(text);
  if (!tree) return std::unexpected(syntax_sentence(tree.error()));
  Parsed parsed{std::move(*tree), {}};
  // This has to come before the object check, which would otherwise refuse null. Both cases
  // succeed with nothing set.
  if (!parsed.root || parsed.root->kind == jsonc::Kind::Null) return parsed;
  if (parsed.root->kind != jsonc::Kind::Object) return std::unexpected(std::string(kNotAnObject));
  auto settings = read_object(*parsed.root);
  if (!settings) return std::unexpected(settings.error());
  parsed.settings = std::move(*settings);
  return parsed;
}

std::expected<std::string, std::string> set_literal(std::string_view text, std::string_view key,
                                                    std::string_view literal) {
  // The whole text is checked, not just the key being changed: with "telemetry": 1 in the file,
  // setting "appearance" is refused too.
  auto parsed = read(text);
  if (!parsed) return std::unexpected(parsed.error());
  std::string out = jsonc::set_property(text, parsed->root, key, literal);
  // The emptiness test guards `back()`, which is undefined on an empty string. A text already
  // ending in a line feed gets no second one.
  if (out.empty() || out.back() != '\n') out += '\n';
  return out;
}

}  // namespace

std::expected<Settings, std::string> parse(std::string_view text) {
  auto parsed = read(text);
  if (!parsed) return std::unexpected(parsed.error());
  return std::move(parsed->settings);
}

std::expected<std::string, std::string> set(std::string_view text, std::string_view key,
                                            bool value) {
  return set_literal(text, key, value ? "true" : "false");
}

std::expected<std::string, std::string> set(std::string_view text, std::string_view key,
                                            std::string_view value) {
  // `set_literal` takes its literal as finished JSON, so the quoting has to happen here.
  std::string literal;
  quenna::json::append_string(literal, value);
  return set_literal(text, key, literal);
}

std::expected<std::optional<bool>, std::string> boolean(const jsonc::Node& object,
                                                        std::string_view key) {
  const jsonc::Member* member = jsonc::find_last(object, key);
  // An absent key is a success holding an empty optional, which callers must keep apart from the
  // error case.
  if (member == nullptr) return std::optional<bool>();
  if (member->value.kind == jsonc::Kind::Boolean) return std::optional<bool>(member->value.boolean);
  return std::unexpected(
      fmt::format("\"{}\" is {}; it can be true or false", key, jsonc::compact(member->value)));
}

std::string lowercase_first(std::string_view text) {
  if (text.empty()) return std::string();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t end = 0;
  UChar32 c;
  // Moves `end` past the first character, however many bytes it takes, and makes `c` negative when
  // those bytes are not valid UTF-8; the text is then returned unchanged.
  U8_NEXT(bytes, end, length, c);
  if (c < 0) return std::string(text);
  // Two units hold any one character, as those above U+FFFF take a surrogate pair. The append
  // below does no bounds check and relies on this size.
  std::array<UChar, 2> source{};
  std::int32_t source_length = 0;
  U16_APPEND_UNSAFE(source.data(), source_length, c);
  // Full mappings are at most three characters.
  std::array<UChar, 8> lower{};
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t lower_length =
      u_strToLower(lower.data(), lower.size(), source.data(), source_length, "", &status);
  if (U_FAILURE(status)) return std::string(text);
  std::array<char, 32> utf8{};
  std::int32_t utf8_length = 0;
  u_strToUTF8(utf8.data(), utf8.size(), &utf8_length, lower.data(), lower_length, &status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out(utf8.data(), static_cast<std::size_t>(utf8_length));
  // `end` counts bytes of the original, not of the lowered character. For "Éa" it is 2, so "é" is
  // followed by "a".
  out += text.substr(static_cast<std::size_t>(end));
  return out;
}

}  // namespace quenna_app::settings::file
