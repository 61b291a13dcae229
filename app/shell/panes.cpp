#include "app/shell/panes.hpp"

#include <algorithm>
#include <utility>

#include "canvas/document.hpp"

