#pragma once

// Random histories of three documents edited concurrently and exchanged: a root text with marks,
// a root tree whose nodes keep texts, with creations, deletions and moves, undo and redo on the
// first document, checkouts between versions, and trimmed snapshots taken at versions of several
// heads and loaded again. Every import and checkout is checked against the models of
// doc_event_model.hpp: its events applied to what the document showed before give what it shows
// after. Free of GoogleTest so that the soak benchmark runs the same histories.

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "zorl-internal/handler.hpp"
#include "zorl-internal/handler/text.hpp"
#include "zorl-internal/handler/tree.hpp"
#include "zorl-internal/tests/doc_event_model.hpp"
#include "zorl-internal/undo.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::tests::doc_history {

namespace detail {

inline const zorl_common::ContainerID kText =
    zorl_common::ContainerID::new_root("t", zorl_common::ContainerType::Text);
inline const zorl_common::ContainerID kTree =
    zorl_common::ContainerID::new_root("tree", zorl_common::ContainerType::Tree);
inline constexpr std::string_view kBody = "body";
inline constexpr auto kUnicode = handler::TextPositionKind::UnicodeChars;

// One document of a history and the versions it has been at.
struct Site {
  std::shared_ptr<zorl::ZorlDoc> doc;
  std::vector<version::Frontiers> versions;

  handler::TextHandler text() const { return *doc->get_text(kText).get_if<handler::TextHandler>(); }
  handler::TreeHandler tree() const {
    return *doc->try_get_tree(kTree)->get_if<handler::TreeHandler>();
  }
  std::optional<doc_model::DocModel> model() const {
    return doc_model::read_doc(*doc, kText, kTree, kBody);
  }
};

// The live nodes of a site's tree, in no useful order.
inline std::vector<zorl_common::TreeID> live_nodes(const Site& site) {
  std::vector<zorl_common::TreeID> out;
  auto model = doc_model::read_tree(site.tree());
  if (!model) return out;
  for (const auto& [parent, children] : *model)
    out.insert(out.end(), children.begin(), children.end());
  return out;
}

inline std::optional<handler::TextHandler> body_of(const Site& site, zorl_common::TreeID node) {
  auto meta = site.tree().get_meta(node);
  if (!meta) return std::nullopt;
  auto body = meta->get_(kBody);
  if (!body || !*body || (*body)->as_handler() == nullptr) return std::nullopt;
  const auto* text = (*body)->as_handler()->get_if<handler::TextHandler>();
  if (text == nullptr) return std::nullopt;
  return *text;
}

inline std::string error_text(const zorl_common::ZorlError& error) { return error.message(); }
inline std::string error_text(const zorl_common::ZorlEncodeError& error) { return error.message(); }

class Run {
 public:
  explicit Run(std::uint64_t seed) : rng_(seed) {
    for (zorl_common::PeerID peer = 1; peer <= 3; ++peer) {
      auto doc = zorl::ZorlDoc::new_doc();
      (void)doc->set_peer_id(peer);
      doc->start_auto_commit();
      sites_.push_back(Site{std::move(doc), {}});
    }
    undo_ = std::make_unique<undo::UndoManager>(sites_[0].doc);
  }

  // The first fault, or none.
  std::optional<std::string> go(std::size_t steps) {
    for (step_ = 0; step_ < steps && !fault_; ++step_) one_step();
    if (!fault_) sync_all();
    return fault_;
  }

 private:
  std::size_t pick(std::size_t n) { return n == 0 ? 0 : rng_() % n; }

  void fail(std::string what) {
    if (!fault_) fault_ = fmt::format("step {}: {}", step_, what);
  }
  template <typename T, typename E>
  bool check(const std::expected<T, E>& result, std::string_view what) {
    if (result) return true;
    fail(fmt::format("{}: {}", what, error_text(result.error())));
    return false;
  }

  void commit(Site& site) {
    site.doc->commit_then_renew();
    site.versions.push_back(site.doc->oplog_frontiers());
  }

  void one_step() {
    Site& site = sites_[pick(sites_.size())];
    switch (pick(12)) {
      case 0:
      case 1:
        return type(site.text());
      case 2:
        return erase(site.text());
      case 3:
      case 4:
        return mark(site);
      case 5:
        return create(site);
      case 6:
        return move(site);
      case 7:
        return remove(site);
      case 8:
        return type_in_node(site);
      case 9:
        return exchange(site, sites_[pick(sites_.size())]);
      case 10:
        return undo_or_redo();
      default:
        return pick(2) == 0 ? checkouts(site) : trimmed_copy(site);
    }
  }

  void type(const handler::TextHandler& text) {
    auto len = text.len_unicode();
    if (!check(len, "length")) return;
    const std::string letters(1 + pick(3), static_cast<char>('a' + pick(26)));
    check(text.insert(pick(*len + 1), letters, kUnicode), "insert");
    commit_owner(text);
  }
  void erase(const handler::TextHandler& text) {
    auto len = text.len_unicode();
    if (!check(len, "length") || *len == 0) return;
    const std::size_t at = pick(*len);
    check(text.delete_(at, 1 + pick(std::min<std::size_t>(3, *len - at)), kUnicode), "delete");
    commit_owner(text);
  }
  void mark(Site& site) {
    auto len = site.text().len_unicode();
    if (!check(len, "length") || *len == 0) return;
    const std::size_t start = pick(*len);
    const std::size_t end = start + 1 + pick(*len - start);
    static constexpr const char* kKeys[] = {"bold", "italic", "comment:1", "comment:2"};
    const char* key = kKeys[pick(4)];
    const zorl_common::ZorlValue value =
        pick(3) == 0 ? zorl_common::ZorlValue() : zorl_common::ZorlValue(true);
    check(site.text().mark(start, end, key, value), "mark");
    commit(site);
  }
  void create(Site& site) {
    const auto nodes = live_nodes(site);
    const auto parent = nodes.empty() || pick(3) == 0
                            ? delta::tree::TreeParentId::root()
                            : delta::tree::TreeParentId::node(nodes[pick(nodes.size())]);
    auto node = site.tree().create(parent);
    if (!check(node, "create")) return;
    auto meta = site.tree().get_meta(*node);
    if (!check(meta, "meta")) return;
    auto body = meta->insert_container(kBody, handler::TextHandler::new_detached().to_handler());
    if (!check(body, "body")) return;
    check(body->get_if<handler::TextHandler>()->insert(0, "x", kUnicode), "first letter");
    commit(site);
  }
  void move(Site& site) {
    const auto nodes = live_nodes(site);
    if (nodes.empty()) return;
    const auto target = nodes[pick(nodes.size())];
    const auto parent = pick(3) == 0 ? delta::tree::TreeParentId::root()
                                     : delta::tree::TreeParentId::node(nodes[pick(nodes.size())]);
    // A move under the node itself or below it is refused and changes nothing.
    (void)site.tree().mov(target, parent);
    commit(site);
  }
  void remove(Site& site) {
    const auto nodes = live_nodes(site);
    if (nodes.empty()) return;
    check(site.tree().delete_(nodes[pick(nodes.size())]), "delete node");
    commit(site);
  }
  void type_in_node(Site& site) {
    const auto nodes = live_nodes(site);
    if (nodes.empty()) return;
    if (auto body = body_of(site, nodes[pick(nodes.size())])) {
      type(*body);
    }
  }
  // Commits the site that owns `text` (the handler knows its document).
  void commit_owner(const handler::TextHandler& text) {
    for (Site& site : sites_) {
      if (text.inner().attached()->doc.get() == site.doc.get()) commit(site);
    }
  }

  // Runs `step` on `site`, then checks its events against the site's models.
  template <typename Step>
  void checked(Site& site, std::string_view what, Step&& step) {
    auto before = site.model();
    if (!before) return fail(fmt::format("{}: reading the document failed", what));
    doc_model::EventRecorder recorder(*site.doc, std::move(*before));
    if (!step()) return;
    if (recorder.error()) {
      return fail(fmt::format("{}: an event does not fit: {}\nevents:\n{}", what, *recorder.error(),
                              recorder.log()));
    }
    auto after = site.model();
    if (!after) return fail(fmt::format("{}: reading the document failed", what));
    if (auto difference = doc_model::first_difference(*after, recorder.model())) {
      fail(fmt::format("{}: {}\nevents:\n{}", what, *difference, recorder.log()));
    }
  }

  void exchange(Site& to, const Site& from) {
    if (&to == &from) return;
    checked(to, "import", [&] {
      auto blob =
          from.doc->export_(zorl::ExportMode{zorl::ExportMode::Updates{to.doc->oplog_vv()}});
      return check(blob, "export updates") && check(to.doc->import_(*blob), "import");
    });
    to.versions.push_back(to.doc->oplog_frontiers());
  }

  void undo_or_redo() {
    Site& site = sites_[0];
    checked(site, "undo", [&] {
      auto done = pick(3) == 0 ? undo_->redo() : undo_->undo();
      return check(done, "undo");
    });
    site.versions.push_back(site.doc->oplog_frontiers());
  }

  // Two checkouts to versions the site has been at, then back to the latest.
  void checkouts(Site& site) {
    if (site.versions.empty() || &site == &sites_[0]) return;
    for (int i = 0; i < 2 && !fault_; ++i) {
      const version::Frontiers& to = site.versions[pick(site.versions.size())];
      checked(site, fmt::format("checkout to {:?}", to),
              [&] { return check(site.doc->checkout(to), "checkout"); });
    }
    checked(site, "checkout to the latest", [&] {
      site.doc->checkout_to_latest();
      return true;
    });
  }

  // Meets the other two sites so the latest version has (often three) concurrent heads, then
  // loads the document trimmed at that version, or at one it was at before (whose later
  // concurrent changes the trimmed history must still hold), into a fresh document.
  void trimmed_copy(Site& site) {
    for (Site& other : sites_) {
      if (&other != &site) exchange(site, other);
    }
    if (fault_) return;
    const bool past = !site.versions.empty() && pick(3) == 0;
    const version::Frontiers at =
        past ? site.versions[pick(site.versions.size())] : site.doc->oplog_frontiers();
    auto blob = site.doc->export_(zorl::ExportMode{zorl::ExportMode::ShallowSnapshot{at}});
    if (!check(blob, fmt::format("trimmed export at {:?}", at))) return;
    auto copy = zorl::ZorlDoc::new_doc();
    if (!check(copy->import_(*blob),
               fmt::format("trimmed import at {:?} (latest {:?}, versions {:?})", at,
                           site.doc->oplog_frontiers(), site.doc->oplog_vv()))) {
      return;
    }
    if (!same(site, Site{copy, {}}, fmt::format("trimmed copy at {:?}", at)) || !past) return;
    // The version it was trimmed at can still be shown, as a full copy shows it.
    auto whole = zorl::ZorlDoc::new_doc();
    auto full = site.doc->export_(zorl::ExportMode{zorl::ExportMode::Snapshot{}});
    if (!check(full, "snapshot export") || !check(whole->import_(*full), "snapshot import")) return;
    if (!check(copy->checkout(at), fmt::format("checkout of a trimmed copy to {:?}", at)) ||
        !check(whole->checkout(at), fmt::format("checkout of a full copy to {:?}", at))) {
      return;
    }
    same(Site{whole, {}}, Site{copy, {}}, fmt::format("trimmed copy checked out to {:?}", at));
  }

  // Whether `copy` shows what `source` shows; a fault naming `what` if not.
  bool same(const Site& source, const Site& copy, std::string_view what) {
    auto want = source.model();
    auto got = copy.model();
    if (!want || !got) {
      fail(fmt::format("{}: reading a document failed", what));
      return false;
    }
    if (auto difference =
            doc_model::first_difference(*want, *got, "the copy shows", "the source shows")) {
      fail(fmt::format("{}: {}", what, *difference));
      return false;
    }
    return true;
  }

  // Every site takes every other's changes; then all show the same.
  void sync_all() {
    for (int round = 0; round < 2 && !fault_; ++round) {
      for (Site& to : sites_) {
        for (const Site& from : sites_) exchange(to, from);
      }
    }
    if (fault_) return;
    auto first = sites_[0].model();
    for (const Site& site : sites_) {
      auto other = site.model();
      if (!first || !other) return fail("reading a document failed");
      if (auto difference =
              doc_model::first_difference(*first, *other, "one shows", "the first shows")) {
        return fail(fmt::format("documents differ after syncing: {}", *difference));
      }
    }
  }

  std::mt19937_64 rng_;
  std::vector<Site> sites_;
  std::unique_ptr<undo::UndoManager> undo_;
  std::size_t step_ = 0;
  std::optional<std::string> fault_;
};

}  // namespace detail

// Runs the history of `seed` for `steps` steps and a final exchange; the first fault found,
// with its step, or none.
inline std::optional<std::string> run(std::uint64_t seed, std::size_t steps) {
  return detail::Run(seed).go(steps);
}

}  // namespace zorl_internal::tests::doc_history
