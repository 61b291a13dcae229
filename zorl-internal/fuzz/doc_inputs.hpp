// What the document fuzz targets share: the input's reading (a whole blob, or a small real
// document built from the input, exported and damaged behind its checksum), the two documents a
// blob goes into, the fingerprint a refused import must leave unchanged and the check of an
// import.
//
// Input: the first byte's lowest bit picks the blob: 0 takes the rest as a whole blob; 1 builds
// a small real document (its edits read from the input), exports its snapshot or its updates,
// damages the body at places the input names and re-seals it, so the damage reaches the
// decoders behind the checksum. Its next bit picks the document the blob goes into: 0 a fresh
// one, 1 one with edits of its own and a root subscriber, so that every import into it also
// builds its events and their paths.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "zorl-common/bytes.hpp"
#include "zorl-common/die.hpp"
#include "zorl-common/error.hpp"
#include "zorl-internal/encoding.hpp"
#include "zorl-internal/event.hpp"
#include "zorl-internal/handler.hpp"
#include "zorl-internal/zorl.hpp"

namespace zorl_internal::fuzz {

using zorl_common::ContainerID;
using zorl_common::ContainerType;
using zorl_common::ZorlValue;
using zorl_internal::zorl::ExportMode;
using zorl_internal::zorl::ZorlDoc;
namespace encoding = zorl_internal::encoding;
namespace handler = zorl_internal::handler;

inline const ContainerID kMap = ContainerID::new_root("m", ContainerType::Map);
inline const ContainerID kList = ContainerID::new_root("l", ContainerType::List);
inline const ContainerID kText = ContainerID::new_root("x", ContainerType::Text);
inline const ContainerID kTree = ContainerID::new_root("t", ContainerType::Tree);
inline const ContainerID kMovableList = ContainerID::new_root("ml", ContainerType::MovableList);

inline std::shared_ptr<ZorlDoc> new_doc(zorl_common::PeerID peer) {
  auto doc = ZorlDoc::new_doc();
  (void)doc->set_peer_id(peer);
  doc->start_auto_commit();
  return doc;
}

inline ZorlValue deep(ZorlDoc& doc, const ContainerID& id) {
  auto h = doc.get_handler(id);
  if (!h) return ZorlValue();
  auto v = h->get_deep_value();
  return v ? *v : ZorlValue("unreadable");
}

// Everything a refused import must leave as it was: versions, values, the changes waiting for
// their dependencies and the arena's sizes (measured after the reads, which register roots).
inline auto fingerprint(ZorlDoc& doc) {
  std::vector<ZorlValue> values;
  for (const ContainerID& root : {kMap, kList, kText, kTree, kMovableList}) {
    values.push_back(deep(doc, root));
  }
  std::size_t pending = 0;
  for (const auto& [peer, entries] : doc.oplog().lock()->pending_changes()) {
    for (const auto& [counter, waiting] : entries) pending += waiting.size();
  }
  const zorl_internal::arena::ArenaCheckpoint sizes = doc.arena().checkpoint_for_rollback();
  // Read apart: the op log's guard lives to the end of its full expression, and
  // `oplog_frontiers` takes the same lock.
  std::string vv = fmt::format("{:?}", doc.oplog().lock()->dag().vv());
  return std::tuple(std::move(vv), fmt::format("{:?}", doc.oplog_frontiers()),
                    fmt::format("{:?}", doc.state_frontiers()), pending, std::move(values),
                    sizes.containers_len, sizes.values_len, sizes.text_bytes_len);
}

// Edits of every container kind read from `input`, two bytes each; refused edits are skipped.
inline void edit(ZorlDoc& doc, std::span<const std::uint8_t> input) {
  auto map = *doc.try_get_map(kMap)->get_if<handler::MapHandler>();
  auto list = *doc.get_list(kList).get_if<handler::ListHandler>();
  auto text = *doc.get_text(kText).get_if<handler::TextHandler>();
  auto tree = *doc.try_get_tree(kTree)->get_if<handler::TreeHandler>();
  auto movable = *doc.get_movable_list(kMovableList).get_if<handler::MovableListHandler>();
  constexpr auto kUnicode = handler::TextPositionKind::UnicodeChars;
  for (std::size_t i = 0; i + 1 < input.size(); i += 2) {
    const std::uint8_t a = input[i];
    const std::uint8_t b = input[i + 1];
    // Each edit reads only the lengths it needs: a read costs about as much as the edit.
    const std::uint8_t kind = a % 16;
    const std::size_t len = kind == 1 || kind == 2 ? list.len().value_or(0) : 0;
    const std::size_t text_len = kind >= 3 && kind <= 5 ? text.len(kUnicode).value_or(0) : 0;
    const std::size_t movable_len = kind >= 9 && kind <= 11 ? movable.len().value_or(0) : 0;
    const std::vector<zorl_common::TreeID> nodes =
        kind >= 6 && kind <= 8 ? tree.nodes().value_or(std::vector<zorl_common::TreeID>{})
                               : std::vector<zorl_common::TreeID>{};
    const auto node = [&](std::uint8_t pick) {
      return nodes.empty() || pick % 4 == 0
                 ? handler::TreeParentId::root()
                 : handler::TreeParentId::node(nodes[pick % nodes.size()]);
    };
    switch (kind) {
      case 0:
        (void)map.insert(std::string(1, static_cast<char>('a' + b % 4)), ZorlValue(b));
        break;
      case 1:
        (void)list.insert(b % (len + 1), ZorlValue(b));
        break;
      case 2:
        if (len > 0) (void)list.delete_(b % len, 1);
        break;
      case 3:
        (void)text.insert(b % (text_len + 1), b % 2 ? "\xC3\xA9x" : "ab", kUnicode);
        break;
      case 4:
        if (text_len > 0) (void)text.delete_(b % text_len, 1 + b / 128, kUnicode);
        break;
      case 5:
        if (text_len > 0) {
          const std::size_t at = b % text_len;
          const std::vector<handler::TextDelta> mark = {
              {handler::TextDelta::Retain{at, {}}},
              {handler::TextDelta::Retain{
                  1, zorl_common::ZorlMap{
                         {b % 2 ? "bold" : "link", b % 3 ? ZorlValue(true) : ZorlValue()}}}}};
          (void)text.apply_delta(mark);
        }
        break;
      case 6:
        (void)tree.create(node(b));
        break;
      case 7:
        if (!nodes.empty()) (void)tree.mov(nodes[b % nodes.size()], node(b / 16));
        break;
      case 8:
        if (!nodes.empty()) (void)tree.delete_(nodes[b % nodes.size()]);
        break;
      case 9:
        (void)movable.insert(b % (movable_len + 1), ZorlValue(b));
        break;
      case 10:
        if (movable_len > 0) (void)movable.mov(b % movable_len, b / 16 % movable_len);
        break;
      case 11:
        if (movable_len > 0) (void)movable.delete_(b % movable_len, 1);
        break;
      default:
        doc.commit_then_renew();
    }
  }
  doc.commit_then_renew();
}

inline std::vector<std::uint8_t> structured_blob(std::span<const std::uint8_t> input) {
  if (input.size() < 4) return {};
  const std::size_t edits = input[0] % 64 * 2;
  const bool snapshot = input[1] % 2 == 0;
  input = input.subspan(2);
  const std::size_t take = std::min(edits, input.size());
  auto source = new_doc(1);
  edit(*source, input.subspan(0, take));
  input = input.subspan(take);
  auto blob = source->export_(snapshot ? ExportMode{ExportMode::Snapshot{}}
                                       : ExportMode{ExportMode::Updates{}});
  if (!blob) zorl_common::die("a document did not export");
  std::vector<std::uint8_t> body(blob->begin() + encoding::kHeaderSize, blob->end());
  // Damage: (position, xor) pairs, then a cut when one byte is left over.
  for (std::size_t i = 0; i + 1 < input.size() && !body.empty(); i += 2) {
    body[input[i] * 7919u % body.size()] ^= input[i + 1];
  }
  if (input.size() % 2 == 1 && !body.empty()) body.resize(input.back() * 7919u % body.size());
  auto sealed = encoding::encode_with_capacity(
      snapshot ? encoding::BlobMode::Snapshot : encoding::BlobMode::Updates, 0,
      [&](std::vector<std::uint8_t>& out) {
        out.insert(out.end(), body.begin(), body.end());
        return std::expected<void, zorl_common::ZorlEncodeError>();
      });
  return *sealed;
}

// The blob an input names and whether it goes into the edited document; an empty blob when the
// input is too short to build one.
struct DocInput {
  std::vector<std::uint8_t> blob;
  bool into_edited = false;
};

inline DocInput read_doc_input(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return {};
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  DocInput input;
  input.blob = data[0] % 2 == 0 ? std::vector<std::uint8_t>(rest.begin(), rest.end())
                                : structured_blob(rest);
  input.into_edited = data[0] / 2 % 2 == 1;
  return input;
}

// A document with edits of every kind of its own, and a root subscriber that walks each
// event's paths. The subscription lives as long as the value.
struct EditedDoc {
  std::shared_ptr<ZorlDoc> doc;
  std::shared_ptr<std::size_t> steps = std::make_shared<std::size_t>(0);
  zorl_internal::zorl::Subscription subscription;
};

inline EditedDoc edited_doc() {
  EditedDoc edited;
  edited.doc = new_doc(2);
  const std::uint8_t own[] = {0, 1, 1, 2, 3, 0, 1, 9};
  edit(*edited.doc, own);
  edited.subscription = edited.doc->subscribe_root(
      std::make_shared<const std::function<void(const zorl_internal::event::DiffEvent&)>>(
          [steps = edited.steps](const zorl_internal::event::DiffEvent& e) {
            for (const auto* diff : e.diffs) *steps += diff->path.steps().size();
          }));
  return edited;
}

// Reads the input and hands its blob to `check` with the document it goes into (`edited` says
// which); an input too short to build a blob is skipped.
inline void with_doc_input(
    const std::uint8_t* data, std::size_t size,
    const std::function<void(ZorlDoc& doc, const std::vector<std::uint8_t>& blob, bool edited)>&
        check) {
  const DocInput input = read_doc_input(data, size);
  if (input.blob.empty()) return;
  if (!input.into_edited) {
    check(*ZorlDoc::new_doc(), input.blob, false);
    return;
  }
  const EditedDoc edited = edited_doc();
  check(*edited.doc, input.blob, true);
}

// Reads the deep value of every stored root: an import that said yes leaves a document that
// reads whole, so any failure here is damage the import let through.
inline void read_value(ZorlDoc& doc) {
  auto state = doc.state().lock();
  auto roots = state->existing_retention_roots();
  if (!roots) {
    zorl_common::die(
        fmt::format("an imported document's roots were unreadable: {}", roots.error().message()));
  }
  for (const auto root : *roots) {
    auto value = state->get_container_deep_value(root);
    if (!value) {
      zorl_common::die(
          fmt::format("an imported document's value was unreadable: {}", value.error().message()));
    }
  }
}

using Fingerprint = decltype(fingerprint(std::declval<ZorlDoc&>()));

// What each document looks like before the import. Both are built the same way for every input
// (the edited one has a fixed peer and fixed edits), so each is measured once, on a document of
// its own: measuring reads every root, which would register them in the document the blob goes
// into and cost about as much as a small import.
inline const Fingerprint& fingerprint_before(bool edited) {
  static const Fingerprint fresh = fingerprint(*ZorlDoc::new_doc());
  static const Fingerprint of_edited = fingerprint(*edited_doc().doc);
  return edited ? of_edited : fresh;
}

// Imports `blob` into `doc` (a fresh document, or `edited_doc()` when `edited`): a refused
// import must leave the document as it was, an accepted one must read whole. Answers whether it
// was accepted.
inline bool import_into(ZorlDoc& doc, const std::vector<std::uint8_t>& blob, bool edited) {
  const Fingerprint& before = fingerprint_before(edited);
  auto status = doc.import_(blob);
  if (!status) {
    if (fingerprint(doc) != before) {
      zorl_common::die("a refused import changed the document");
    }
    return false;
  }
  read_value(doc);
  return true;
}

// Each input reaches tens of thousands of coverage features, and libFuzzer's entropic schedule
// keeps frequencies of the rare ones with work that grows with both counts: it took nine tenths
// of the time, holding the target to about 8 inputs a second. Off unless asked for; called
// from each target's LLVMFuzzerInitialize.
inline int turn_entropic_off(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i) {
    if (std::string_view((*argv)[i]).starts_with("-entropic=")) return 0;
  }
  static std::vector<char*> args;
  static char entropic_off[] = "-entropic=0";
  args.assign(*argv, *argv + *argc);
  args.push_back(entropic_off);
  args.push_back(nullptr);
  *argv = args.data();
  *argc += 1;
  return 0;
}

}  // namespace zorl_internal::fuzz
