// Feeds arbitrary bytes to the DOCX reader. Input that starts like a ZIP archive is read as
// the package itself; anything else is cut at its first NUL byte into the XML of
// word/document.xml and of word/styles.xml and packed uncompressed, so that the XML walk is
// reached quickly.
// Whatever is read must be well-formed UTF-8 and no block may be all empty.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/docx/reading.hpp"
#include "core/tests/zip_fixture.hpp"
#include "zorl-common/die.hpp"
#include "zorl-common/utf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::uint8_t> package;
  if (input.starts_with("PK")) {
    package.assign(data, data + size);
  } else {
    const std::size_t nul = input.find('\0');
    std::vector<quenna::testing::Member> members = {
        {"word/document.xml", std::string(input.substr(0, nul)), true}};
    if (nul != std::string_view::npos) {
      members.push_back({"word/styles.xml", std::string(input.substr(nul + 1)), true});
    }
    package = quenna::testing::archive_of(members);
  }
  auto blocks = quenna::docx::reading::read_docx(package);
  if (!blocks) return 0;
  for (const quenna::import::Block& b : *blocks) {
    bool empty = true;
    for (const std::string& line : b.lines) {
      if (!zorl_common::utf::is_valid_utf8(line)) zorl_common::die("ill-formed UTF-8 read");
      empty = empty && line.empty();
    }
    if (b.lines.empty() || empty) zorl_common::die("an empty block");
  }
  return 0;
}
