#include "tests/support/proc_counts.h"

#include <dirent.h>

#include <string>
#include <thread>

namespace test_support {
namespace {

int countEntries(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(d);
  return n;
}

}  // namespace

int openFiles(pid_t pid) { return countEntries("/proc/" + std::to_string(pid) + "/fd"); }
int threads(pid_t pid) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer starts a background thread of its own with the program's first new thread;
  // make sure it exists before counting, so that it is in every count alike.
  static const bool started = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)started;
#endif
  return countEntries("/proc/" + std::to_string(pid) + "/task");
}

}  // namespace test_support
