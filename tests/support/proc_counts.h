// What a running program holds, read from /proc: its open files and its threads. For tests that
// check that connections and sessions give everything back.
#pragma once

#include <sys/types.h>

namespace test_support {

/// Open file descriptors of process pid; -1 when it cannot be read.
int openFiles(pid_t pid);
/// Threads of process pid; -1 when it cannot be read.
int threads(pid_t pid);

}  // namespace test_support
