#pragma once

// The document state's read queries (lengths, reachability, cursor positions, deep values,
// retention roots) are `DocState`
// members declared in state/doc_state.hpp and defined in state/queries.cpp.

#include "zorl-internal/state/doc_state.hpp"
