#include "cli/value_types.hpp"
