// Random histories of three concurrently edited documents (doc_history_run.hpp): events of every
// import and checkout fit what the document shows, undo never fails, trimmed snapshots at
// versions of several heads load, and the documents agree once they have exchanged everything.
// More seeds run in the soak benchmark (bench/doc_history_soak_bench.cpp).

#include <gtest/gtest.h>

#include <cstdint>

#include "zorl-internal/tests/doc_history_run.hpp"

namespace zorl_internal::tests::doc_history {
namespace {

TEST(DocHistoryProperty, EventsFitAndDocumentsAgree) {
  constexpr std::uint64_t kSeeds = 300;
  constexpr std::size_t kSteps = 40;
  for (std::uint64_t seed = 0; seed < kSeeds; ++seed) {
    const auto fault = run(seed, kSteps);
    ASSERT_FALSE(fault.has_value()) << "seed " << seed << ", " << *fault;
  }
}

}  // namespace
}  // namespace zorl_internal::tests::doc_history
