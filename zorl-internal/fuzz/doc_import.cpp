// Imports damaged blobs into documents (the input is read as zorl-internal/fuzz/doc_inputs.hpp
// says). One import per input keeps an input cheap (the corpus holds each seed for both
// documents). A refused import must leave the document's version, frontiers, values, waiting
// changes and arena sizes as they were; an accepted one must give its value, or a decode error
// for damage that the import let through to be read later. The export and import round trips
// run in doc_roundtrip, on the same seeds: they cost more than the import itself.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zorl-internal/fuzz/doc_inputs.hpp"
#include "zorl-internal/zorl.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  return zorl_internal::fuzz::turn_entropic_off(argc, argv);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zorl_internal::fuzz::with_doc_input(
      data, size,
      [](zorl_internal::fuzz::ZorlDoc& doc, const std::vector<std::uint8_t>& blob, bool edited) {
        (void)zorl_internal::fuzz::import_into(doc, blob, edited);
      });
  return 0;
}
