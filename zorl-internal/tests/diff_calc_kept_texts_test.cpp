// An import keeps its text trackers for the next import (`KeptTexts`), which then replays only
// the new ops into them. Over random histories of three writers who type into two texts, mark,
// delete, import each other's changes in runs and now and then look at an older version, every
// import must send the same event and leave the same texts as the same import into a copy of
// the writer that has kept nothing (opened from the writer's snapshot just before).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "zorl-common/container_id.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/tests/doc_event_model.hpp"
#include "zorl-internal/tests/test_support.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::tests {
namespace {

using handler::TextHandler;
using zorl::ExportMode;
using zorl::ZorlDoc;
using zorl_common::ContainerID;
using zorl_common::ContainerType;
using Blob = std::vector<std::uint8_t>;

constexpr auto kChars = handler::TextPositionKind::UnicodeChars;

const std::vector<ContainerID>& texts() {
  static const std::vector<ContainerID> ids = {ContainerID::new_root("t", ContainerType::Text),
                                               ContainerID::new_root("u", ContainerType::Text)};
  return ids;
}

TextHandler text_of(ZorlDoc& doc, const ContainerID& id) {
  return *doc.get_text(id).get_if<TextHandler>();
}

// One random edit of one text: typing, a deletion of up to four characters, or a bold mark.
void random_edit(ZorlDoc& doc, const ContainerID& id, std::mt19937& rng) {
  const TextHandler text = text_of(doc, id);
  const std::size_t len = text.len_unicode().value_or(0);
  const unsigned kind = rng() % 10;
  if (len > 0 && kind < 3) {
    const std::size_t pos = rng() % len;
    ok(text.delete_(pos, std::min<std::size_t>(1 + rng() % 4, len - pos), kChars));
  } else if (len > 1 && kind == 3) {
    const std::size_t start = rng() % (len - 1);
    ok(text.mark(start, start + 1 + rng() % (len - start - 1), "bold",
                 zorl_common::ZorlValue(rng() % 2 == 0)));
  } else {
    const std::string s(1 + rng() % 3, static_cast<char>('a' + rng() % 26));
    ok(text.insert(rng() % (len + 1), s, kChars));
  }
}

// The events a document sends, one description each.
struct Heard {
  std::vector<std::string> events;
  zorl::Subscription subscription;
  explicit Heard(ZorlDoc& doc)
      : subscription(
            doc.subscribe_root(std::make_shared<const std::function<void(const event::DiffEvent&)>>(
                [this](const event::DiffEvent& e) {
                  events.push_back(doc_model::describe(e.doc_diff));
                }))) {}
};

std::string texts_of(ZorlDoc& doc) {
  std::string out;
  for (const ContainerID& id : texts()) {
    out += text_of(doc, id).to_string().value_or("?");
    out += "|";
  }
  return out;
}

// Imports `blob` into the writer and into a copy of it opened from its snapshot: both must
// hear the same event and show the same texts.
void import_both(ZorlDoc& writer, const Blob& blob, const std::string& context) {
  auto snapshot = writer.export_(ExportMode{ExportMode::Snapshot{}});
  ASSERT_TRUE(snapshot);
  auto copy = ZorlDoc::new_doc();
  (void)ok(copy->import_(*snapshot));
  Heard heard_writer(writer);
  Heard heard_copy(*copy);
  (void)ok(writer.import_(blob));
  (void)ok(copy->import_(blob));
  EXPECT_EQ(heard_writer.events, heard_copy.events) << context;
  EXPECT_EQ(texts_of(writer), texts_of(*copy)) << context;
}

TEST(DiffCalcKeptTexts, ImportsAfterKeptTrackersMatchImportsIntoAFreshCopy) {
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::vector<std::shared_ptr<ZorlDoc>> writers;
    for (zorl_common::PeerID p = 1; p <= 3; ++p) writers.push_back(new_doc(p));
    // Every committed change as its own blob, with its writer; and per writer the blobs heard.
    std::vector<Blob> blobs;
    std::vector<std::size_t> author;
    std::vector<std::vector<bool>> heard(3);

    for (int step = 0; step < 120 && !::testing::Test::HasFailure(); ++step) {
      const std::size_t w = rng() % 3;
      ZorlDoc& writer = *writers[w];
      const unsigned action = rng() % 10;
      if (action < 5) {
        // A few changes, each one commit; the second text now and then, the first mostly.
        for (unsigned n = 1 + rng() % 3; n > 0; --n) {
          const auto before = writer.oplog_vv();
          random_edit(writer, texts()[rng() % 4 == 0 ? 1 : 0], rng);
          writer.commit_then_renew();
          auto blob = writer.export_(ExportMode{ExportMode::Updates{before}});
          ASSERT_TRUE(blob);
          blobs.push_back(std::move(*blob));
          author.push_back(w);
          for (auto& h : heard) h.push_back(false);
          heard[w].back() = true;
        }
      } else if (action < 9) {
        // A run of imports: the other writers' blobs this writer has not heard, oldest first,
        // up to a random count (a blob always after the ones it depends on: each writer's
        // blobs build on everything it heard before).
        std::size_t budget = 1 + rng() % 8;
        for (std::size_t i = 0; i < blobs.size() && budget > 0; ++i) {
          if (heard[w][i]) continue;
          // Blobs of one author stay in order, and a blob is imported only after every blob
          // its author had heard when making it: importing in index order keeps both.
          import_both(writer, blobs[i],
                      "step " + std::to_string(step) + ", blob " + std::to_string(i) + " by " +
                          std::to_string(author[i]) + " into " + std::to_string(w));
          heard[w][i] = true;
          --budget;
        }
      } else {
        // A look at the empty version, an import heard meanwhile (no event: the document is
        // detached), and back to the latest version.
        ok(writer.checkout(version::Frontiers()));
        for (std::size_t i = 0; i < blobs.size(); ++i) {
          if (heard[w][i]) continue;
          (void)ok(writer.import_(blobs[i]));
          heard[w][i] = true;
          break;
        }
        writer.checkout_to_latest();
      }
    }
  }
}

}  // namespace
}  // namespace zorl_internal::tests
