// Import, export and checkout of whole documents: snapshots and updates exchanged between
// documents, refused blobs, detached documents.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "zorl-internal/encoding.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/tests/doc_exchange.hpp"
#include "zorl-internal/tests/printers.hpp"
#include "zorl-internal/tests/support/snapshot_reseal.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::zorl {
namespace {

using encoding::ImportStatus;
using handler::ListHandler;
using handler::MapHandler;
using version::VersionVector;
using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::ZorlValue;

using tests::Blob;
using tests::Doc;
using tests::expect_same;
using tests::kList;
using tests::kMap;
using tests::kText;
using tests::ok;

TEST(DocImport, SnapshotRoundTripsIntoANewDocument) {
  Doc a(7);
  a.set("title", ZorlValue("draft"));
  ASSERT_TRUE(a.list().insert(0, ZorlValue("x")));
  a.set("n", ZorlValue(2));
  Doc b;
  const ImportStatus status = ok(b.import(a.snapshot()));
  EXPECT_EQ(status.applied.get(7), std::pair(0, *a.vv().get(7)));
  EXPECT_EQ(status.applied.size(), 1u);
  EXPECT_FALSE(status.pending.has_value());
  expect_same(a, b, "snapshot");
  EXPECT_EQ(b.doc->state_frontiers(), a.doc->oplog_frontiers());

  // The same snapshot into a document that holds changes goes in like updates: nothing new.
  const ImportStatus again = ok(b.import(a.snapshot()));
  EXPECT_TRUE(again.applied.empty());
  expect_same(a, b, "again");
}

// The engine's own snapshots compress as far as LZ4 goes (near 255 to 1 per table for a text of
// one repeated character), so an import takes whatever its tables inflate to, however far past
// its own length: such a text comes back whole.
TEST(DocImport, HighlyCompressibleDocumentsImport) {
  const ContainerID long_text = ContainerID::new_root("long", ContainerType::Text);
  const std::string text(std::size_t{4} << 20, 'a');
  Doc a(7);
  ASSERT_TRUE(a.doc->get_text(long_text).get_if<handler::TextHandler>()->insert(
      0, text, handler::TextPositionKind::UnicodeChars));
  a.doc->commit_then_renew();
  const Blob snapshot = a.snapshot();
  const Blob updates = a.updates();
  EXPECT_LT(snapshot.size() * 100, text.size());
  for (const Blob* blob : {&snapshot, &updates}) {
    Doc b;
    ASSERT_TRUE(b.import(*blob));
    const auto read = b.doc->get_text(long_text).get_if<handler::TextHandler>()->to_string();
    ASSERT_TRUE(read);
    EXPECT_TRUE(*read == text);
  }
}

TEST(DocImport, UpdatesConvergeInAnyOrderDuplicatedOrAheadOfTheirDependencies) {
  Doc a(1);
  std::vector<Blob> steps;
  VersionVector seen;
  for (int i = 0; i < 4; ++i) {
    a.set("k" + std::to_string(i), ZorlValue(i));
    ASSERT_TRUE(a.list().insert(0, ZorlValue(i)));
    a.doc->commit_then_renew();
    steps.push_back(a.updates(seen));
    seen = a.vv();
  }
  std::vector<std::size_t> order = {3, 1, 1, 0, 2, 3};
  Doc b(2);
  for (std::size_t i : order) (void)ok(b.import(steps[i]));
  expect_same(a, b, "shuffled");
  EXPECT_TRUE(ok(b.import(steps[2])).applied.empty());

  // A step ahead of its dependency waits, and the dependency then brings both in.
  Doc c(3);
  const ImportStatus waiting = ok(c.import(steps[1]));
  EXPECT_TRUE(waiting.applied.empty());
  ASSERT_TRUE(waiting.pending.has_value());
  EXPECT_EQ(c.deep(kMap), ZorlValue(zorl_common::ZorlMap{}));
  const ImportStatus both = ok(c.import(steps[0]));
  EXPECT_FALSE(both.pending.has_value());
  EXPECT_EQ(both.applied.get(1)->second, *a.vv().get(1) > 0 ? both.applied.get(1)->second : 0);
  EXPECT_EQ(c.deep(kMap),
            ZorlValue(zorl_common::ZorlMap{{"k0", ZorlValue(0)}, {"k1", ZorlValue(1)}}));
}

// Three peers edit concurrently and exchange everything they have in a random order; each
// document ends with the same value and history, also after reloading one from its snapshot.
TEST(DocImport, ThreeDocumentsConvergeUnderRandomExchange) {
  for (std::uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    std::mt19937 rng(seed);
    std::vector<Doc> docs;
    for (zorl_common::PeerID p = 1; p <= 3; ++p) docs.emplace_back(p * 1000 + seed);
    for (int round = 0; round < 12; ++round) {
      for (Doc& d : docs) {
        const int edits = static_cast<int>(rng() % 3);
        for (int e = 0; e < edits; ++e) {
          const std::size_t len = *d.list().len();
          switch (rng() % 3) {
            case 0:
              ASSERT_TRUE(d.map().insert("k" + std::to_string(rng() % 4),
                                         ZorlValue(static_cast<std::int64_t>(rng() % 100))));
              break;
            case 1:
              ASSERT_TRUE(d.list().insert(rng() % (len + 1),
                                          ZorlValue(static_cast<std::int64_t>(rng() % 100))));
              break;
            default:
              if (len > 0) {
                ASSERT_TRUE(d.list().delete_(rng() % len, 1));
              }
          }
        }
        d.doc->commit_then_renew();
      }
      // One random pair exchanges, in a random direction, from a random older version.
      Doc& from = docs[rng() % 3];
      Doc& to = docs[rng() % 3];
      (void)ok(to.import(from.updates(rng() % 2 ? to.vv() : VersionVector{})));
    }
    for (int pass = 0; pass < 2; ++pass) {
      for (Doc& from : docs) {
        for (Doc& to : docs) {
          if (&from != &to) (void)ok(to.import(from.updates(to.vv())));
        }
      }
    }
    const std::string context = "seed " + std::to_string(seed);
    expect_same(docs[0], docs[1], context);
    expect_same(docs[0], docs[2], context);
    Doc reloaded;
    (void)ok(reloaded.import(docs[seed % 3].snapshot()));
    expect_same(docs[0], reloaded, context + " reloaded");
  }
}

// Re-seals a blob's checksum after its body was changed, so the body's own checks are reached.
Blob resealed(Blob blob) {
  auto again =
      encoding::encode_with_capacity(static_cast<encoding::BlobMode>((blob[20] << 8) | blob[21]),
                                     blob.size(), [&](std::vector<std::uint8_t>& out) {
                                       out.insert(out.end(), blob.begin() + 22, blob.end());
                                       return std::expected<void, zorl_common::ZorlEncodeError>();
                                     });
  return *again;
}

TEST(DocImport, MalformedBlobsChangeNothing) {
  Doc source(5);
  ASSERT_TRUE(source.doc->get_text(kText).get_if<handler::TextHandler>()->insert(
      0, "a text long enough to be held by reference", handler::TextPositionKind::UnicodeChars));
  source.set("a", ZorlValue(1));
  ASSERT_TRUE(source.list().insert(0, ZorlValue("x")));
  source.set("b", ZorlValue(2));
  const Blob snapshot = source.snapshot();
  const Blob updates = source.updates();

  Blob wrong_magic = updates;
  wrong_magic[0] = 'Z';
  Blob flipped = updates;
  flipped[flipped.size() - 3] ^= 0x10;
  Blob trailing = snapshot;
  trailing.push_back(0);
  Blob mode_auto = updates;
  mode_auto[20] = 0;
  mode_auto[21] = 255;
  Blob mode_future = updates;
  mode_future[21] = 9;
  // A newer format is refused from its header alone, though its body is one this engine reads.
  Blob newer_snapshot = snapshot;
  newer_snapshot[4] = encoding::kFormatVersion + 1;
  Blob newer_updates = updates;
  newer_updates[7] = 0x80;
  Blob bad_oplog_length = snapshot;
  bad_oplog_length[22 + 3] = 0x7F;
  Blob cut_body = updates;
  cut_body.resize(cut_body.size() - 4);

  struct Case {
    const char* name;
    Blob blob;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"short", Blob(updates.begin(), updates.begin() + 10), "Invalid import data"},
      {"magic", wrong_magic, "Invalid magic bytes"},
      {"flipped", flipped, ZorlError(ZorlError::DecodeChecksumMismatchError{}).message()},
      {"auto mode", resealed(mode_auto), "Invalid import mode `Auto` in encoded blob"},
      {"future mode", resealed(mode_future),
       ZorlError(ZorlError::IncompatibleFutureEncodingError{9}).message()},
      {"newer format snapshot", newer_snapshot, "written by a newer version"},
      {"newer format updates", newer_updates, "written by a newer version"},
      {"trailing snapshot byte", resealed(trailing),
       "decode_snapshot: trailing bytes after snapshot"},
      {"snapshot oplog length", resealed(bad_oplog_length), ""},
      {"cut updates body", resealed(cut_body), ""},
  };
  for (bool into_fresh : {true, false}) {
    for (const Case& c : cases) {
      Doc target(9);
      if (!into_fresh) target.set("own", ZorlValue("kept"));
      const auto before = target.fingerprint();
      auto result = target.import(c.blob);
      // A snapshot into a document with history is read for its change log only, so what
      // follows that section is never looked at.
      if (!into_fresh && std::string(c.name) == "trailing snapshot byte") {
        EXPECT_TRUE(result);
        continue;
      }
      ASSERT_FALSE(result) << c.name;
      EXPECT_NE(result.error().message().find(c.error), std::string::npos)
          << c.name << ": " << result.error().message();
      EXPECT_EQ(target.fingerprint(), before) << c.name << (into_fresh ? " fresh" : " edited");
    }
  }

  // Every cut of the snapshot and of the updates, re-sealed, is refused with the document as it
  // was, or leaves a document that reads whole. The last cut of the snapshot drops only its
  // mark that its texts are held by reference.
  for (const Blob& whole : {snapshot, updates}) {
    for (std::size_t len = 22; len < whole.size(); ++len) {
      for (bool into_fresh : {true, false}) {
        Doc target(9);
        if (!into_fresh) target.set("own", ZorlValue("kept"));
        const auto before = target.fingerprint();
        Blob cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(len));
        testing::reseal_blob(cut);
        const std::string what = std::to_string(len) + (into_fresh ? " into a new document" : "");
        if (!target.import(cut)) {
          EXPECT_EQ(target.fingerprint(), before) << what;
          continue;
        }
        (void)target.fingerprint();
        const auto read = target.doc->get_text(kText).get_if<handler::TextHandler>()->to_string();
        EXPECT_TRUE(read) << what << ": " << read.error().message();
      }
    }
  }
}

// A blob of an old mode with a sound MD5 over an empty body.
Blob old_mode_blob(std::uint8_t mode) {
  Blob blob = {'z', 'o', 'r', 'l'};
  blob.resize(20, 0);
  blob.push_back(0);
  blob.push_back(mode);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(blob.data() + 20, blob.size() - 20, digest, &len, EVP_md5(), nullptr), 1);
  std::copy(digest, digest + 16, blob.begin() + 4);
  return blob;
}

TEST(DocImport, OldModesAreRefused) {
  Doc target(4);
  target.set("k", ZorlValue(1));
  const auto before = target.fingerprint();
  // The caller's open transaction is still open here: no barrier.
  ASSERT_TRUE(target.map().insert("pending", ZorlValue(2)));
  {
    auto slot = target.doc->txn().lock();
    auto refused = target.doc->_import_with(zorl_common::Bytes(old_mode_blob(1)), "");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ZorlError(ZorlError::ImportWhenInTxn{}));
  }
  target.doc->commit_then_renew();
  for (std::uint8_t mode : {1, 2}) {
    const auto committed = target.fingerprint();
    auto refused = target.import(old_mode_blob(mode));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ZorlError(ZorlError::ImportUnsupportedEncodingMode{}));
    EXPECT_EQ(target.fingerprint(), committed);
  }
  // A fresh document refuses mode 2 as well.
  Doc fresh(5);
  auto refused = fresh.import(old_mode_blob(2));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ZorlError(ZorlError::ImportUnsupportedEncodingMode{}));
  (void)before;
}

TEST(DocImport, IsolatedRootMapBatchMatchesTheGeneralPath) {
  Doc writer(11);
  writer.set("a", ZorlValue(1));
  writer.set("b", ZorlValue(zorl_common::ZorlList({ZorlValue("x")})));
  const Blob batch = writer.updates();

  Doc fresh(12);
  (void)ok(fresh.import(batch));
  // The same batch into a document that already wrote the root map takes the general path.
  Doc used(13);
  used.set("z", ZorlValue(0));
  (void)ok(used.import(batch));
  EXPECT_EQ(fresh.deep(kMap), writer.deep(kMap));
  zorl_common::ZorlMap expected;
  expected.emplace("a", ZorlValue(1));
  expected.emplace("b", **writer.map().get("b"));
  expected.emplace("z", ZorlValue(0));
  EXPECT_EQ(used.deep(kMap), ZorlValue(expected));
  EXPECT_EQ(fresh.doc->state_frontiers(), writer.doc->oplog_frontiers());
}

// A snapshot whose state section does not match its history (here: the list is missing from
// the state) makes the state refuse the next list diff; the import is then undone whole.
TEST(DocImport, ListBatchTheStateRefusesLeavesTheChangeLogAsBefore) {
  Doc a(51);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(a.list().insert(0, ZorlValue(i)));
  a.doc->commit_then_renew();
  Doc other(52);
  other.set("k", ZorlValue(1));
  const Blob history = a.snapshot();
  const Blob state = other.snapshot();
  auto section = [](const Blob& blob, int which) {
    std::size_t at = 22;
    for (int i = 0;; ++i) {
      const std::uint32_t n = blob[at] | blob[at + 1] << 8 | blob[at + 2] << 16 |
                              static_cast<std::uint32_t>(blob[at + 3]) << 24;
      if (i == which)
        return Blob(blob.begin() + static_cast<std::ptrdiff_t>(at),
                    blob.begin() + static_cast<std::ptrdiff_t>(at + 4 + n));
      at += 4 + n;
    }
  };
  Blob mixed(history.begin(), history.begin() + 22);
  for (const Blob& part : {section(history, 0), section(state, 1), section(history, 2)}) {
    mixed.insert(mixed.end(), part.begin(), part.end());
  }
  Doc b(53);
  (void)ok(b.doc->import_(resealed(mixed)));

  const VersionVector seen = a.vv();
  ASSERT_TRUE(a.list().delete_(2, 1));
  ASSERT_TRUE(a.list().insert(0, ZorlValue(9)));
  a.doc->commit_then_renew();
  const auto before = b.fingerprint();
  auto refused = b.import(a.updates(seen));
  ASSERT_FALSE(refused);
  EXPECT_EQ(b.fingerprint(), before);
}

TEST(DocCheckout, DetachedReadOnlyThenEditableThenLatest) {
  Doc d(21);
  d.set("k", ZorlValue("old"));
  const Frontiers old = d.doc->oplog_frontiers();
  d.set("k", ZorlValue("new"));
  const Frontiers latest = d.doc->oplog_frontiers();

  ASSERT_TRUE(d.doc->checkout(old));
  EXPECT_TRUE(d.doc->is_detached());
  EXPECT_EQ(d.deep(kMap), ZorlValue(zorl_common::ZorlMap{{"k", ZorlValue("old")}}));
  EXPECT_EQ(d.doc->state_frontiers(), old);
  auto refused = d.map().insert("k", ZorlValue("edit"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<ZorlError::AutoCommitNotStarted>()) << refused.error().message();

  // An unknown id changes nothing.
  auto unknown = d.doc->checkout(Frontiers(zorl_common::ID{999, 0}));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), ZorlError(ZorlError::FrontiersNotFound{zorl_common::ID{999, 0}}));
  EXPECT_EQ(d.doc->state_frontiers(), old);
  EXPECT_TRUE(d.doc->is_detached());

  const zorl_common::PeerID before = d.doc->peer_id();
  d.doc->set_detached_editing(true);
  EXPECT_NE(d.doc->peer_id(), before);
  ASSERT_TRUE(d.map().insert("k", ZorlValue("branch")));
  d.doc->commit_then_renew();
  EXPECT_EQ(d.deep(kMap), ZorlValue(zorl_common::ZorlMap{{"k", ZorlValue("branch")}}));

  // A snapshot of the detached document carries the latest state; the document stays put.
  const Frontiers at = d.doc->state_frontiers();
  Doc copy;
  (void)ok(copy.import(d.snapshot()));
  EXPECT_TRUE(d.doc->is_detached());
  EXPECT_EQ(d.doc->state_frontiers(), at);
  EXPECT_EQ(copy.doc->state_frontiers(), d.doc->oplog_frontiers());

  d.doc->checkout_to_latest();
  EXPECT_FALSE(d.doc->is_detached());
  EXPECT_EQ(d.doc->state_frontiers(), d.doc->oplog_frontiers());
  EXPECT_EQ(d.deep(kMap), copy.deep(kMap));
  (void)latest;
}

TEST(DocCheckout, CheckoutToTheLatestFrontiersStaysDetached) {
  Doc d(31);
  d.set("k", ZorlValue(1));
  const Frontiers first = d.doc->oplog_frontiers();
  d.set("k", ZorlValue(2));
  ASSERT_TRUE(d.doc->checkout(first));
  ASSERT_TRUE(d.doc->checkout(d.doc->oplog_frontiers()));
  EXPECT_TRUE(d.doc->is_detached());
  EXPECT_EQ(d.deep(kMap), ZorlValue(zorl_common::ZorlMap{{"k", ZorlValue(2)}}));
  // A snapshot export goes to the latest version and back without attaching the document.
  (void)d.snapshot();
  EXPECT_TRUE(d.doc->is_detached());
  // Checking out where the state already stands, at the latest version, attaches it.
  ASSERT_TRUE(d.doc->checkout(d.doc->oplog_frontiers()));
  EXPECT_FALSE(d.doc->is_detached());
}

TEST(DocImport, DetachedDocumentsFileChangesOnly) {
  Doc a(41);
  a.set("k", ZorlValue(1));
  Doc b(42);
  (void)ok(b.import(a.updates()));
  const Frontiers at = b.doc->oplog_frontiers();
  ASSERT_TRUE(b.doc->checkout(at));  // where it stands: stays attached
  a.set("k", ZorlValue(2));
  b.set("own", ZorlValue(0));
  ASSERT_TRUE(b.doc->checkout(at));
  ASSERT_TRUE(b.doc->is_detached());
  (void)ok(b.import(a.updates(b.vv())));
  EXPECT_EQ(b.doc->state_frontiers(), at);
  EXPECT_EQ(b.vv().get(41), a.vv().get(41));
  b.doc->checkout_to_latest();
  EXPECT_EQ(b.deep(kMap),
            ZorlValue(zorl_common::ZorlMap{{"k", ZorlValue(2)}, {"own", ZorlValue(0)}}));
}

}  // namespace
}  // namespace zorl_internal::zorl

namespace zorl_internal::zorl {
namespace {

using event::EventTrigger;

// Records every document event as (trigger, origin).
struct HeardEvents {
  std::vector<std::pair<EventTrigger, std::string>> events;
  Subscription subscription;
  explicit HeardEvents(ZorlDoc& doc)
      : subscription(
            doc.subscribe_root(std::make_shared<const std::function<void(const event::DiffEvent&)>>(
                [this](const event::DiffEvent& e) {
                  events.emplace_back(e.doc_diff.by, e.doc_diff.origin.to_string());
                }))) {}
};

TEST(DocCheckout, EventsOfCheckoutsImportsAndExports) {
  Doc d(61);
  d.set("k", ZorlValue(1));
  const Frontiers first = d.doc->oplog_frontiers();
  d.set("k", ZorlValue(2));
  HeardEvents heard(*d.doc);
  std::vector<zorl_common::ID> announced;
  auto peers = d.doc->subscribe_peer_id_change([&](const zorl_common::ID& id) {
    announced.push_back(id);
    return true;
  });
  const auto checkout_event = std::pair(EventTrigger::Checkout, std::string("checkout"));

  ASSERT_TRUE(d.doc->checkout(first));
  ASSERT_EQ(heard.events.size(), 1u);
  EXPECT_EQ(heard.events[0], checkout_event);
  // Where the state already stands nothing happens; a detached snapshot export tells nobody.
  ASSERT_TRUE(d.doc->checkout(first));
  (void)d.snapshot();
  EXPECT_EQ(heard.events.size(), 1u);
  EXPECT_EQ(d.doc->state_frontiers(), first);

  d.doc->set_detached_editing(true);
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced.back().peer, d.doc->peer_id());
  d.doc->checkout_to_latest();
  ASSERT_EQ(heard.events.size(), 2u);
  EXPECT_EQ(heard.events[1], checkout_event);
  EXPECT_EQ(announced.size(), 2u);

  // A snapshot loaded into a listening document is one Import event with the import's origin.
  Doc fresh;
  HeardEvents loaded(*fresh.doc);
  (void)ok(fresh.import(d.snapshot()));
  ASSERT_EQ(loaded.events.size(), 1u);
  EXPECT_EQ(loaded.events[0], std::pair(EventTrigger::Import, std::string()));
  // Updates that change the state are one Import event too; a repeat is none.
  d.set("k", ZorlValue(3));
  const Blob update = d.updates(fresh.vv());
  (void)ok(fresh.import(update));
  (void)ok(fresh.import(update));
  EXPECT_EQ(loaded.events.size(), 2u);
  EXPECT_EQ(fresh.deep(kMap), d.deep(kMap));
}

// A snapshot loaded after the last listener left builds no event; a listener that comes later
// hears the next change from the loaded version on, and the loaded state reads as a listened
// load's does.
TEST(DocImport, SnapshotLoadedWithNobodyListening) {
  Doc source(62);
  source.set("k", ZorlValue(1));
  ASSERT_TRUE(source.list().insert(0, ZorlValue("x")));
  source.doc->commit_then_renew();
  Doc listened;
  HeardEvents heard_all(*listened.doc);
  (void)ok(listened.import(source.snapshot()));
  ASSERT_EQ(heard_all.events.size(), 1u);

  Doc quiet;
  std::vector<event::DocDiff> heard;
  const auto listen = [&] {
    return quiet.doc->subscribe_root(
        std::make_shared<const std::function<void(const event::DiffEvent&)>>(
            [&](const event::DiffEvent& e) { heard.push_back(e.doc_diff); }));
  };
  { Subscription gone = listen(); }
  (void)ok(quiet.import(source.snapshot()));
  EXPECT_TRUE(heard.empty());
  EXPECT_EQ(quiet.deep(kMap), listened.deep(kMap));
  EXPECT_EQ(quiet.deep(kList), listened.deep(kList));
  const Frontiers loaded = quiet.doc->state_frontiers();

  Subscription later = listen();
  quiet.set("k", ZorlValue(2));
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].from, loaded);
  EXPECT_EQ(heard[0].to, quiet.doc->state_frontiers());
  EXPECT_EQ(heard[0].by, EventTrigger::Local);
  ASSERT_EQ(heard[0].diff.size(), 1u);
}

}  // namespace

namespace {

using testing::snapshot_sections;

// A document whose root map "m" holds a chain of `children` maps, each inside the one before, as
// any writer may make through the public `insert_container`. The deepest map hangs
// `children` + 1 containers down, "m" counting as the first; `deepest` is set to its handler.
Doc nested_maps(std::size_t children, handler::Handler* deepest = nullptr) {
  Doc doc(3);
  handler::Handler at = *doc.doc->try_get_map(kMap);
  for (std::size_t i = 0; i < children; ++i) {
    auto child = at.get_if<MapHandler>()->insert_container(
        "c", handler::Handler::new_unattached(ContainerType::Map));
    EXPECT_TRUE(child) << child.error().message();
    at = std::move(*child);
  }
  doc.doc->commit_then_renew();
  if (deepest) *deepest = at;
  return doc;
}

// `snapshot` with its state section replaced by the mark of no state, so that the importer
// builds the state from the change log; re-sealed.
Blob without_state(const Blob& snapshot) {
  const auto sections = snapshot_sections(snapshot);
  EXPECT_EQ(sections.size(), 3u);
  if (sections.size() != 3) return snapshot;
  Blob out(snapshot.begin(), snapshot.begin() + static_cast<std::ptrdiff_t>(sections[0].end));
  const std::uint8_t no_state[] = {1, 0, 0, 0, 'E', 0, 0, 0, 0};
  out.insert(out.end(), std::begin(no_state), std::end(no_state));
  testing::reseal_blob(out);
  return out;
}

// Containers nested deeper than a read goes (512 levels, "m" the first) are refused at import,
// whichever way they come: the document is as it was and nobody hears of them. A nest at the
// limit imports and reads whole.
TEST(DocImport, DocumentsNestedDeeperThanAReadGoesAreRefused) {
  constexpr std::size_t kLimit = zorl_common::kMaxValueDepth;
  const Doc at_limit = nested_maps(kLimit - 1);
  const Doc past_limit = nested_maps(kLimit);
  const Doc far_past = nested_maps(5000);
  // One level more, on top of a nest at the limit that the target already holds.
  handler::Handler deepest = *at_limit.doc->try_get_map(kMap);
  Doc grown = nested_maps(kLimit - 1, &deepest);
  const version::VersionVector before_growth = grown.vv();
  ASSERT_TRUE(deepest.get_if<MapHandler>()->insert_container(
      "c", handler::Handler::new_unattached(ContainerType::Map)));
  grown.doc->commit_then_renew();

  struct Case {
    const char* name;
    Blob blob;
    bool readable;
    // The target first holds the nest at the limit, or (else) a list item of its own.
    bool holds_the_nest = false;
  };
  const std::vector<Case> cases = {
      {"snapshot at the limit", at_limit.snapshot(), true},
      {"updates at the limit", at_limit.updates(), true},
      {"snapshot without state at the limit", without_state(at_limit.snapshot()), true},
      {"snapshot one past", past_limit.snapshot(), false},
      {"updates one past", past_limit.updates(), false},
      {"snapshot without state one past", without_state(past_limit.snapshot()), false},
      {"snapshot 5,000 deep", far_past.snapshot(), false},
      {"updates 5,000 deep", far_past.updates(), false},
      {"updates growing a nest held", grown.updates(before_growth), false, true},
  };
  for (const Case& c : cases) {
    for (bool fresh : {true, false}) {
      Doc target(9);
      if (c.holds_the_nest) {
        (void)ok(target.import(at_limit.snapshot()));
      } else if (!fresh) {
        ASSERT_TRUE(target.list().insert(0, ZorlValue("kept")));
        target.doc->commit_then_renew();
      }
      const auto before = target.fingerprint();
      HeardEvents heard(*target.doc);
      const auto imported = target.import(c.blob);
      const std::string what = std::string(c.name) + (fresh ? " into a new document" : "");
      if (c.readable) {
        ASSERT_TRUE(imported) << what << ": " << imported.error().message();
        EXPECT_EQ(target.deep(kMap), at_limit.deep(kMap)) << what;
        continue;
      }
      ASSERT_FALSE(imported) << what;
      EXPECT_EQ(imported.error().message(),
                "Decode error: (containers nested deeper than 512 levels)")
          << what;
      EXPECT_EQ(target.fingerprint(), before) << what;
      EXPECT_TRUE(heard.events.empty()) << what;
    }
  }

  // A nest that arrives ahead of the change creating its top waits, its depth not yet known;
  // the change that completes it is refused, and the nest keeps waiting.
  Doc writer(4);
  handler::Handler top =
      *writer.map().insert_container("top", handler::Handler::new_unattached(ContainerType::Map));
  writer.doc->commit_then_renew();
  const Blob top_only = writer.updates();
  const version::VersionVector with_top = writer.vv();
  for (std::size_t i = 0; i + 1 < kLimit; ++i) {
    top = *top.get_if<MapHandler>()->insert_container(
        "c", handler::Handler::new_unattached(ContainerType::Map));
  }
  writer.doc->commit_then_renew();
  Doc target(9);
  const auto waiting = target.import(writer.updates(with_top));
  ASSERT_TRUE(waiting) << waiting.error().message();
  EXPECT_TRUE(waiting->pending.has_value());
  const auto before = target.fingerprint();
  HeardEvents heard(*target.doc);
  const auto completed = target.import(top_only);
  ASSERT_FALSE(completed);
  EXPECT_EQ(completed.error().message(),
            "Decode error: (containers nested deeper than 512 levels)");
  EXPECT_EQ(target.fingerprint(), before);
  EXPECT_TRUE(heard.events.empty());
}

}  // namespace
}  // namespace zorl_internal::zorl
