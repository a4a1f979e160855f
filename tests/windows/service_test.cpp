// The service operations against wine's service manager, with this program as the service.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "src/hub/store/platform.h"
#include "src/os/command_line.h"
#include "src/os/os.h"
#include "src/os/text_windows.h"
#include "src/service/service.h"
#include "tests/windows/services.h"

namespace {

using windows_test::configOf;
using windows_test::interrogate;
using windows_test::readAll;
using windows_test::stateOf;
using windows_test::waitFor;

// Takes one service through its whole life in order, each step relying on the state the last one
// left. A base::Error tests true when it holds an error, so ASSERT_FALSE on a step means it
// succeeded, and a failed one ends the test there.
TEST(Service, InstallStartInterrogateStopRemove) {
  const std::string name = "QuorvelProbe";
  std::string exe = *os::executablePath();
  // A log folder with a blank and non-ASCII letters: quoted on the command line, wide on the way.
  std::string folder = os::folderOf(exe) + "\\probe d\xc3\xa9j\xc3\xa0 vu";
  // The result is ignored because the call also fails when the folder exists from an earlier run.
  CreateDirectoryW(os::widen(folder).c_str(), nullptr);
  std::string log = folder + "\\probe.log";
  // An old log would already hold "probe running" and "probe stopped", and the waits below would
  // pass without this run's service writing anything.
  DeleteFileW(os::widen(log).c_str());
  (void)service::Remove(name);  // left over from an earlier run

  service::Definition def{name, "Quorvel Probe", "A door server's test service", {"service-probe", name, log}, ""};
  ASSERT_FALSE(service::Install(def, nullptr));
  base::Error again = service::Install(def, nullptr);
  EXPECT_EQ(again.message(), "the service QuorvelProbe is already installed");
  windows_test::ServiceConfig config = configOf(name);
  EXPECT_EQ(config.binaryPath, os::commandLine({exe, "service-probe", name, log}));
  EXPECT_EQ(config.startType, static_cast<DWORD>(SERVICE_AUTO_START));
  // The type is a set of bits, so only the own-process bit is compared.
  EXPECT_EQ(config.serviceType & SERVICE_WIN32_OWN_PROCESS, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(stateOf(name), static_cast<DWORD>(SERVICE_STOPPED));

  ASSERT_FALSE(service::Start(name));
  EXPECT_TRUE(waitFor([&] { return stateOf(name) == SERVICE_RUNNING; }));
  // The running state does not prove that the log line is written, so the file is polled
  // separately.
  EXPECT_TRUE(waitFor([&] { return readAll(log).find("probe running") != std::string::npos; })) << readAll(log);
  SERVICE_STATUS st{};
  ASSERT_TRUE(interrogate(name, st));
  EXPECT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(st.dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN));

  ASSERT_FALSE(service::Stop(name));
  EXPECT_TRUE(waitFor([&] { return stateOf(name) == SERVICE_STOPPED; }));
  // The newline is part of the search so that the line is complete before the log is read again
  // and checked line by line.
  EXPECT_TRUE(waitFor([&] { return readAll(log).find("probe stopped\n") != std::string::npos; })) << readAll(log);
  // Stopping a stopped service is the platform's error.
  EXPECT_TRUE(service::Stop(name));

  std::string text = readAll(log);
  EXPECT_NE(text.find("probe asked: service yes\n"), std::string::npos) << text;
  // Every line starts with "YYYY/MM/DD HH:MM:SS ".
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Date 10, blank 1, time 8, blank 1 make 20 characters. The assertion ends the test before
    // line[19] could be read past the end.
    ASSERT_GE(line.size(), 20u) << line;
    EXPECT_TRUE(line[4] == '/' && line[7] == '/' && line[10] == ' ' && line[13] == ':' && line[16] == ':' &&
                line[19] == ' ') << line;
  }

  ASSERT_FALSE(service::Remove(name));
  // stateOf gives 0 once the service can't be opened. Windows may keep a deleted service until its
  // last handle closes, hence the wait.
  EXPECT_TRUE(waitFor([&] { return stateOf(name) == 0; }));
  EXPECT_EQ(service::Remove(name).message(), "the service QuorvelProbe is not installed");
  EXPECT_EQ(service::Start(name).message(), "the service QuorvelProbe is not installed");
  EXPECT_EQ(service::Stop(name).message(), "the service QuorvelProbe is not installed");
}

TEST(Service, NotAServiceFromTheConsole) { EXPECT_FALSE(service::IsService()); }

TEST(Service, RunOutsideTheManagerFails) {
  // The service manager did not start this process, so Run has to return an error.
  base::Error err = service::Run("QuorvelProbe", [] {});
  EXPECT_TRUE(err);
}

}  // namespace
