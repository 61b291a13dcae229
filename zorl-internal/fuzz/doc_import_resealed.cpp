// Imports blobs whose checksums are all computed again after libFuzzer changed them: every table
// block's, each table's meta and the header's (zorl-internal/tests/support/snapshot_reseal.hpp),
// so that damage reaches the table, change-block and state decoders instead of stopping at a
// checksum, as a crafted file would. The input is read as zorl-internal/fuzz/doc_inputs.hpp says
// (its seeds are doc_import's). The import is checked as doc_import checks it; an accepted one
// then moves the state to the empty version and back, as opening a document at a checkpoint
// does, and exports its snapshot, as saving does. Each may refuse with an error; none may stop
// the program.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zorl-internal/fuzz/doc_inputs.hpp"
#include "zorl-internal/tests/support/snapshot_reseal.hpp"
#include "zorl-internal/version/frontiers.hpp"
#include "zorl-internal/zorl.hpp"

namespace {

using zorl_internal::fuzz::ExportMode;
using zorl_internal::fuzz::ZorlDoc;

void import_resealed(ZorlDoc& doc, std::vector<std::uint8_t> blob, bool edited) {
  zorl_internal::testing::reseal_blob(std::span(blob));
  if (!zorl_internal::fuzz::import_into(doc, blob, edited)) return;
  if (doc.checkout(zorl_internal::version::Frontiers())) doc.checkout_to_latest();
  (void)doc.export_(ExportMode{ExportMode::Snapshot{}});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  return zorl_internal::fuzz::turn_entropic_off(argc, argv);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zorl_internal::fuzz::with_doc_input(
      data, size, [](ZorlDoc& doc, const std::vector<std::uint8_t>& blob, bool edited) {
        import_resealed(doc, blob, edited);
      });
  return 0;
}
