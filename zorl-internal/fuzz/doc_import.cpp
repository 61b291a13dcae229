// Imports damaged blobs into documents (the input is read as zorl-internal/fuzz/doc_inputs.hpp
// says). One import per input keeps an input cheap (the corpus holds each seed for both
// documents). A refused import must leave the document's version, frontiers, values, waiting
// changes and arena sizes as they were; an accepted one must give its value, or a decode error
// for damage that the import let through to be read later. The export and import round trips
// run in doc_roundtrip, on the same seeds: they cost more than the import itself.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "zorl-common/die.hpp"
#include "zorl-common/error.hpp"
#include "zorl-internal/fuzz/doc_inputs.hpp"
#include "zorl-internal/zorl.hpp"

namespace {

using zorl_internal::fuzz::ExportMode;
using zorl_internal::fuzz::ZorlDoc;

bool decode_failure(const zorl_common::ZorlError& error) {
  using zorl_common::ZorlError;
  return error.is<ZorlError::DecodeError>() || error.is<ZorlError::DecodeDataCorruptionError>() ||
         error.is<ZorlError::DecodeChecksumMismatchError>() ||
         error.is<ZorlError::DecodeVersionVectorError>();
}

// Reads the deep value of every stored root. The stored state of a snapshot is decoded when
// first read, so this is where damage the import let through reaches the decoders.
void read_value(ZorlDoc& doc) {
  auto state = doc.state().lock();
  auto roots = state->existing_retention_roots();
  if (!roots) return;
  for (const auto root : *roots) {
    auto value = state->get_container_deep_value(root);
    if (!value && !decode_failure(value.error())) {
      zorl_common::die(fmt::format("an imported document's value was unreadable: {}",
                                   value.error().message()));
    }
  }
}

using Fingerprint = decltype(zorl_internal::fuzz::fingerprint(std::declval<ZorlDoc&>()));

// What each document looks like before the import. Both are built the same way for every input
// (the edited one has a fixed peer and fixed edits), so each is measured once, on a document of
// its own: measuring reads every root, which would register them in the document the blob goes
// into and cost about as much as a small import.
const Fingerprint& fingerprint_before(bool edited) {
  static const Fingerprint fresh = zorl_internal::fuzz::fingerprint(*ZorlDoc::new_doc());
  static const Fingerprint of_edited =
      zorl_internal::fuzz::fingerprint(*zorl_internal::fuzz::edited_doc().doc);
  return edited ? of_edited : fresh;
}

void import_into(ZorlDoc& doc, const std::vector<std::uint8_t>& blob, bool edited) {
  const Fingerprint& before = fingerprint_before(edited);
  auto status = doc.import_(blob);
  if (!status) {
    if (zorl_internal::fuzz::fingerprint(doc) != before) {
      zorl_common::die("a refused import changed the document");
    }
    return;
  }
  read_value(doc);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  return zorl_internal::fuzz::turn_entropic_off(argc, argv);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zorl_internal::fuzz::with_doc_input(
      data, size, [](ZorlDoc& doc, const std::vector<std::uint8_t>& blob, bool edited) {
        import_into(doc, blob, edited);
      });
  return 0;
}
