// Feeds arbitrary bytes to the readers of what comes from outside the program: the update
// server's answer, "updates.json" and a release signature. Each answers or refuses; an offer
// is always newer than the running version and names a file; a record read back from its own
// text is the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/updates/record.hpp"
#include "app/updates/request.hpp"
#include "app/updates/staging.hpp"
#include "zorl-common/die.hpp"

namespace {

// A well-formed public key line ("Ed", a key id, 32 key bytes), so that signatures are read
// past the key check.
constexpr std::string_view kKeyLine = "RWQBAgMEBQYHCCAhIiMkJSYnKCkqKywtLi8wMTIzNDU2Nzg5Ojs8PT4/";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace request = quenna_app::updates::request;
  namespace record = quenna_app::updates::record;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const request::Version running = *request::parse_version("0.2.0");

  auto answer = request::read_answer(text, running);
  if (answer && *answer) {
    if (!((*answer)->version > running)) zorl_common::die("an offer is not newer");
    if ((*answer)->file_name.empty()) zorl_common::die("an offer names no file");
  }
  (void)request::parse_version(text);

  if (auto read = record::read(text)) {
    auto again = record::read(read->text());
    if (!again || again->install_id != read->install_id || again->last_check != read->last_check ||
        again->others != read->others) {
      zorl_common::die("a record does not read back as itself");
    }
  }
  using quenna_app::updates::staging::verify_signature;
  static const bool key_taken = [] {
    auto refused = verify_signature(kKeyLine, "", {});
    return refused || refused.error() != "the release key is not a minisign public key";
  }();
  if (!key_taken) zorl_common::die("the fuzzing key is refused before any signature is read");
  (void)verify_signature(kKeyLine, text, {});
  return 0;
}
