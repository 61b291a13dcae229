#pragma once

// `Configure`: the document's settings, as shared handles. Copies share every setting, so a
// change made through one copy is seen by the change log, the document state, its container
// store and every other holder.
//
// The flags and numbers are atomics read without any lock (relaxed order: each is read on its
// own, never to order other memory).
//
// Locks: the text style settings' read-write lock and the deleted-root set's mutex are leaf
// locks; neither is taken while the other is held.

#include <atomic>
#include <cstdint>
#include <memory>

#include "zorl-common/container_id.hpp"
#include "zorl-common/fx_hash.hpp"
#include "zorl-internal/container/richtext/config.hpp"
#include "zorl-internal/sync.hpp"

namespace zorl_internal::configure {

using StyleConfigMap = container::richtext::config::StyleConfigMap;
// The text style settings, shared with every text container state.
using SharedStyleConfig = std::shared_ptr<sync::RwLock<StyleConfigMap>>;
// Root containers the document has deleted.
using DeletedRootSet = zorl_common::FxHashSet<zorl_common::ContainerID>;

// How far apart (seconds) two commits of one peer may be and still become one change.
inline constexpr std::int64_t kDefaultMergeInterval = 1000;

namespace detail {
// Every setting of one document, in one allocation; `Configure` hands out a handle on each.
struct Settings {
  sync::RwLock<StyleConfigMap> text_style_config{StyleConfigMap::default_rich_text_config()};
  std::atomic<bool> record_timestamp{false};
  std::atomic<std::int64_t> merge_interval_in_s{kDefaultMergeInterval};
  std::atomic<bool> detached_editing{false};
  sync::Mutex<DeletedRootSet> deleted_root_containers;
};
}  // namespace detail

struct Configure {
  // Every document builds its settings: they share one allocation instead of one each.
  Configure() : Configure(std::make_shared<detail::Settings>()) {}

  // Lock: the text style settings (a leaf "rwlock"): the rule of each mark key. Text handlers
  // and the rich-text diff read it; starts as the default mark rules.
  SharedStyleConfig text_style_config;
  // A commit without an explicit timestamp takes the wall clock only while this is on.
  std::shared_ptr<std::atomic<bool>> record_timestamp;
  // Seconds; read by the change store when it appends a new local change to its peer's last.
  std::shared_ptr<std::atomic<std::int64_t>> merge_interval_in_s;
  // Whether a detached document may still be edited.
  std::shared_ptr<std::atomic<bool>> detached_editing;
  // Lock: the deleted-root set (a leaf "mutex"). Container store flushes read it.
  std::shared_ptr<sync::Mutex<DeletedRootSet>> deleted_root_containers;

  bool record_timestamp_enabled() const {
    return record_timestamp->load(std::memory_order_relaxed);
  }
  void set_record_timestamp(bool on) const {
    record_timestamp->store(on, std::memory_order_relaxed);
  }
  std::int64_t merge_interval() const {
    return merge_interval_in_s->load(std::memory_order_relaxed);
  }
  void set_merge_interval(std::int64_t seconds) const {
    merge_interval_in_s->store(seconds, std::memory_order_relaxed);
  }
  bool detached_editing_enabled() const {
    return detached_editing->load(std::memory_order_relaxed);
  }
  void set_detached_editing(bool on) const {
    detached_editing->store(on, std::memory_order_relaxed);
  }
  // Replaces the whole mark-rule table under its write lock.
  void set_text_style_config(StyleConfigMap map) const {
    *text_style_config->write() = std::move(map);
  }

 private:
  explicit Configure(const std::shared_ptr<detail::Settings>& settings)
      : text_style_config(settings, &settings->text_style_config),
        record_timestamp(settings, &settings->record_timestamp),
        merge_interval_in_s(settings, &settings->merge_interval_in_s),
        detached_editing(settings, &settings->detached_editing),
        deleted_root_containers(settings, &settings->deleted_root_containers) {}
};

}  // namespace zorl_internal::configure
