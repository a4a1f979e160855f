// The process's open-file budget: on Linux the soft limit, raised to the hard limit at start-up
// (a service started with the stock 1,024 would otherwise run out long before the hard limit).
#pragma once

#include <cstddef>

namespace hub::front {

/// Raises the soft open-file limit to the hard limit where the system has one, and returns how many
/// files (sockets included) the process may now hold open at once.
size_t raiseOpenFileLimit();

}  // namespace hub::front
