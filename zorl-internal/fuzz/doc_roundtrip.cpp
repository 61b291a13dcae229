// Imports damaged blobs into documents as doc_import does (the input is read as
// zorl-internal/fuzz/doc_inputs.hpp says, on the same seeds), and sends every accepted import
// round trip: the document must export its snapshot and its state alone, and a fresh document
// must take each. Refused imports are doc_import's to check.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zorl-common/die.hpp"
#include "zorl-internal/fuzz/doc_inputs.hpp"
#include "zorl-internal/zorl.hpp"

namespace {

using zorl_internal::fuzz::ExportMode;
using zorl_internal::fuzz::ZorlDoc;

// `damaged` answers whether a fresh document refuses the same blob; it is asked only when the
// document cannot export its state.
void round_trip(ZorlDoc& doc, const std::vector<std::uint8_t>& blob,
                const std::function<bool()>& damaged) {
  if (!doc.import_(blob)) return;
  auto again = doc.export_(ExportMode{ExportMode::Snapshot{}});
  if (!again) zorl_common::die("an imported document did not export");
  if (!ZorlDoc::new_doc()->import_(*again)) {
    zorl_common::die("a document's own snapshot was refused");
  }
  // The stored state of a snapshot is read when first needed, so a damaged one that the import
  // let through is reported (as a decode error) by the export that reads all of it. A document
  // that typed concurrently merges an update's positions into its own instead of replaying them
  // from the start, so it can take damaged changes that a fresh document refuses; the export,
  // which replays them, then refuses them too.
  auto state = doc.export_(ExportMode{ExportMode::StateOnly{}});
  if (!state && (state.error().message().find("Decode error") != std::string::npos || damaged())) {
    return;
  }
  if (!state) {
    zorl_common::die(fmt::format("an imported document did not export its state: {}",
                                 state.error().message()));
  }
  if (auto taken = ZorlDoc::new_doc()->import_(*state); !taken) {
    zorl_common::die(
        fmt::format("a document's own state was refused: {}", taken.error().message()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  return zorl_internal::fuzz::turn_entropic_off(argc, argv);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zorl_internal::fuzz::with_doc_input(
      data, size, [](ZorlDoc& doc, const std::vector<std::uint8_t>& blob, bool edited) {
        round_trip(doc, blob, [&] { return edited && !ZorlDoc::new_doc()->import_(blob); });
      });
  return 0;
}
