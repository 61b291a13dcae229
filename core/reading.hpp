#pragma once

// `Reading`: a read-only view of the document as it stood at some version, shown beside the
// live document or opened at the version a version code points to. A reading keeps its own
// duplicate of the engine document, so checking it out at past versions never moves the
// document being edited, and nothing it does writes to the live `Peer`. It can take in the
// live document's newer changes while it keeps showing the version it was asked for.

#include "core/collaboration.hpp"
#include "core/collaboration/version.hpp"
#include "core/document.hpp"

namespace quenna::reading {

using collaboration::Peer;
using collaboration::Result;
using collaboration::version::Version;

struct Reading {
  // The plain document projected from `peer` at `version`.
  document::Document document;
  // A duplicate of the live peer, under a peer id of its own; only the reading writes to it.
  Peer peer;
  // The version the reading shows.
  Version version;

  // A reading of `live` as it stands now. The duplicate's or the projection's error.
  static Result<Reading> of(const Peer& live);

  // Moves the reading to `target` and projects it there. `Unreachable` when the duplicate no
  // longer holds the history to reach it; on any failure `document` and `version` still
  // describe the version shown before (a failed projection after a checkout leaves `peer` at
  // `target`; the next successful `at` brings them together again).
  Result<void> at(const Version& target);

  // Brings the changes `live` holds beyond the duplicate into it, keeping the version shown:
  // a detached duplicate stays where it is, an attached one (moved forward by the import) is
  // checked out at `version` again. `document` is not projected again; call `at` for that.
  // `Encode` when the live export fails; otherwise the import's or the checkout's error.
  Result<void> catch_up(const Peer& live);
};

}  // namespace quenna::reading
