/*
 * Hands out the settings compiled into this binary and decides which server to contact. The
 * environment is read on each call to server() and outranks the built-in address.
 */
#include "app/updates/build.hpp"

#include <cstdlib>

#include "app/menus.hpp"
#include "zorl-common/utf.hpp"
// Written by the build from its settings; only this file reads it, so changing them rebuilds
// nothing else.
#include "app/release.inc"

// The menus declare the version too; a release that bumps only one of the two stops compiling
// here.
static_assert(quenna_app::updates::build::kVersion == quenna_app::menus::kAppVersion);

namespace quenna_app::updates::build {

std::string_view target() { return QUENNA_TARGET; }
std::string_view release_server() { return QUENNA_RELEASE_SERVER; }
std::string_view release_key() { return QUENNA_RELEASE_KEY; }

}  // namespace quenna_app::updates::build

namespace quenna_app::updates {
namespace {

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

}  // namespace

std::optional<std::string> server_from(std::optional<std::string_view> variable,
                                       std::string_view built) {
  // A variable that is set but blank or badly encoded counts as unset: "  " falls through to the
  // built address instead of leaving the program without a server.
  if (variable && zorl_common::utf::is_valid_utf8(*variable) && !is_blank(*variable))
    return std::string(*variable);
  if (!is_blank(built)) return std::string(built);
  return std::nullopt;
}

std::optional<std::string> server() {
  const char* variable = std::getenv("QUENNA_UPDATE_SERVER");
  return server_from(variable != nullptr ? std::optional<std::string_view>(variable) : std::nullopt,
                     build::release_server());
}

}  // namespace quenna_app::updates
