// `shrink_frontiers` is a template over the graph type; its code lives in the header.
#include "zorl-internal/version/shrink_frontiers.hpp"
