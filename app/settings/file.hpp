#pragma once

// settings.json: the user's preferences, a JSON-with-comments file written for people. It
// opens with a comment block explaining every key; the user edits it by hand, and the
// program rewrites single keys in it (`set`) without disturbing the rest of the text.
//
// The top level is an object with five recognised keys, each optional:
//   "appearance"            "system", "light" or "dark", matched exactly
//   "composer_font_family"  a font family name, not empty and not blanks only
//   "telemetry"             true or false (unset counts as true)
//   "show_welcome"          true or false (unset counts as true)
//   "show_context_bar"      true or false (unset counts as true)
// Any other key is ignored; a key given twice counts by its last occurrence. A text with
// no value (empty, blanks, comments only) or the value null leaves every key unset. A UTF-8
// byte order mark opening the text is read as if it were not there and kept by `set`.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/appearance.hpp"
#include "app/settings/jsonc.hpp"

namespace quenna_app::settings {

// The preferences read from the file. Unset stays distinct from a value equal to the
// default.
struct Settings {
  std::optional<std::string> composer_font_family;  // kept exactly as written
  std::optional<bool> telemetry;
  std::optional<bool> show_welcome;
  std::optional<bool> show_context_bar;
  std::optional<appearance::Preference> appearance;
  friend bool operator==(const Settings&, const Settings&) = default;
};

}  // namespace quenna_app::settings

namespace quenna_app::settings::file {

// The text of a new settings.json, each line ended by a line feed.
inline constexpr std::string_view kTemplate =
    "// Quenna's settings. Only the keys set here are read; anything left\n"
    "// out is the default. Quenna applies this file as soon as it is saved.\n"
    "//\n"
    "// \"appearance\": \"system\", \"light\" or \"dark\"\n"
    "// \"composer_font_family\": the name of an installed monospaced font\n"
    "// \"telemetry\": true or false, whether Quenna shares usage data\n"
    "// \"show_welcome\": true or false, whether the welcome screen shows at launch\n"
    "// \"show_context_bar\": true or false, whether the Context Bar is drawn\n"
    "{\n"
    "}\n";

// Reads the whole file text into `Settings`, or gives one sentence for the user describing
// the first fault: a syntax fault as "line {}, column {}: {}", else the first bad value in
// the order appearance, composer face, telemetry, welcome, context bar.
std::expected<Settings, std::string> parse(std::string_view text);

// The whole new file text with `key` set to `value` (a JSON literal true/false, or a quoted
// string); every other byte is kept and the result ends with a line feed. `text` is the
// current file text, empty when there is no file. A text that `parse` refuses is never
// rewritten: its sentence is the error.
std::expected<std::string, std::string> set(std::string_view text, std::string_view key,
                                            bool value);
std::expected<std::string, std::string> set(std::string_view text, std::string_view key,
                                            std::string_view value);
// Without this a string literal would choose the boolean form.
inline std::expected<std::string, std::string> set(std::string_view text, std::string_view key,
                                                   const char* value) {
  return set(text, key, std::string_view(value));
}

// Reads the boolean `key` ("show_context_bar", "telemetry", "show_welcome") of a parsed
// object: absent gives none, true or false the value, anything else the sentence
// "\"{key}\" is {value as compact JSON}; it can be true or false".
std::expected<std::optional<bool>, std::string> boolean(const jsonc::Node& object,
                                                        std::string_view key);

// The text with its first character replaced by its full lower-case mapping (which may be
// more than one character); the empty text stays empty.
std::string lowercase_first(std::string_view text);

}  // namespace quenna_app::settings::file
