// windows_test: GoogleTest, or, with the first word "service-probe", the service those tests run.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "src/base/log.h"
#include "src/os/os.h"
#include "src/service/service.h"

namespace {

// The probe service: service-probe <name> <log file>. Logs "probe running" from its run function
// (with the log's date-time prefix) and, when stopped, ends like the programs do.
int probe(const std::string& name, const std::string& logPath) {
  FILE* log = os::openLogFile(logPath);
  if (log != nullptr) base::setLogFile(log);
  base::log("probe asked: service {}", service::IsService() ? "yes" : "no");
  base::Error err = service::Run(name, [] {
    base::log("probe running");
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  });
  base::log("probe stopped{}", err ? ": " + err.message() : "");
  os::exitNow(err ? 1 : 0);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = os::arguments(argc, argv);
  if (args.size() == 3 && args[0] == "service-probe") return probe(args[1], args[2]);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
