#pragma once

// `DocState`: the materialised current state of one document: the value of every container at
// the version the document shows. It lives inside the document's state mutex; nothing here
// takes a document lock of its own.

#include "zorl-common/fx_hash.hpp"
#include "zorl-internal/arena.hpp"
#include "zorl-internal/configure.hpp"
#include "zorl-internal/state.hpp"
#include "zorl-internal/state/container_store.hpp"
#include "zorl-internal/version/frontiers.hpp"

namespace zorl_internal::state {

struct DocState {
  // Read when a tree state is created and by the store's decoders.
  SharedPeer peer;
  // The version the state shows; empty for a new document.
  version::Frontiers frontiers;
  container_store::ContainerStore store;
  arena::SharedArena arena;
  configure::Configure config;
  DocHandle doc;
  // A local transaction is open.
  bool in_txn = false;
  // Containers found deleted (flag set) by the transaction's deleted-container check.
  zorl_common::FxHashMap<ContainerIdx, bool> dead_containers_cache;

  // A new document's state: empty frontiers, an empty store, no transaction.
  DocState(arena::SharedArena arena_handle, configure::Configure configuration,
           SharedPeer peer_cell, DocHandle doc_handle = {})
      : peer(std::move(peer_cell)),
        store(arena_handle, configuration, peer),
        arena(std::move(arena_handle)),
        config(std::move(configuration)),
        doc(std::move(doc_handle)) {}

  bool is_in_txn() const { return in_txn; }
};

}  // namespace zorl_internal::state
