// windows_test: GoogleTest, or, with the first word "service-probe", the service those tests run.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "src/base/log.h"
#include "src/os/os.h"
#include "src/os/text_windows.h"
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

// The child programs of the child-process tests (child_test.cpp):
//   child-echo <words>: each word on a line to standard output, "err" to standard error, then
//                       standard input copied to standard output
//   child-exit <n>:     exit status n
//   child-tree:         starts "child-sleep" and prints its process id, then sleeps
//   child-sleep:        sleeps for a minute
int child(const std::vector<std::string>& args) {
  const std::string& word = args[0];
  if (word == "child-echo") {
    // Bytes as they are: no CR added before each line feed.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    for (size_t i = 1; i < args.size(); ++i) std::printf("%s\n", args[i].c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "err\n");
    std::fflush(stderr);
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;) std::fwrite(buf, 1, n, stdout);
    return 0;
  }
  if (word == "child-exit") return std::atoi(args.at(1).c_str());
  if (word == "child-tree") {
    std::wstring cmd = L"\"" + os::widen(*os::executablePath()) + L"\" child-sleep";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 2;
    std::printf("%lu\n", static_cast<unsigned long>(pi.dwProcessId));
    std::fflush(stdout);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  std::this_thread::sleep_for(std::chrono::seconds(60));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = os::arguments(argc, argv);
  if (args.size() == 3 && args[0] == "service-probe") return probe(args[1], args[2]);
  if (!args.empty() && args[0].rfind("child-", 0) == 0) return child(args);
  if (base::Error err = os::startNetworking()) {
    std::fprintf(stderr, "%s\n", err.message().c_str());
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
