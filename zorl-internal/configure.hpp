#pragma once

// `Configure`: the document's settings, as shared handles. Copies share every setting, so a
// change made through one copy is seen by the document state, its container store and every
// other holder.
//
// Locks: the text style settings' read-write lock and the deleted-root set's mutex are leaf
// locks; neither is taken while the other is held.

#include <memory>

#include "zorl-common/container_id.hpp"
#include "zorl-common/fx_hash.hpp"
#include "zorl-internal/sync.hpp"

namespace zorl_internal::container::richtext::config {
// The mark configuration of texts (rules for each style key); defined with the rich text.
class StyleConfigMap;
}  // namespace zorl_internal::container::richtext::config

namespace zorl_internal::configure {

using StyleConfigMap = container::richtext::config::StyleConfigMap;
// The text style settings, shared with every text container state.
using SharedStyleConfig = std::shared_ptr<sync::RwLock<StyleConfigMap>>;
// Root containers the document has deleted.
using DeletedRootSet = zorl_common::FxHashSet<zorl_common::ContainerID>;

struct Configure {
  // Text style settings; absent until the document installs its mark rules.
  SharedStyleConfig text_style_config;
  // Lock: the deleted-root set (a leaf lock). Container store flushes read it.
  std::shared_ptr<sync::Mutex<DeletedRootSet>> deleted_root_containers =
      std::make_shared<sync::Mutex<DeletedRootSet>>();
};

}  // namespace zorl_internal::configure
