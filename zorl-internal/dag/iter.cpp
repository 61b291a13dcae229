// The causal walk is a template over the graph type; its code lives in the header.
#include "zorl-internal/dag/iter.hpp"
