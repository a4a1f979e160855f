// quorvel.exe and quorvel-connector.exe as an operator meets them: the hub's command line against a
// hub folder whose path has a blank and non-ASCII letters, and each program's service from install
// to remove, with its log file. The programs are found beside this test in the build folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "src/hub/session/child_process.h"
#include "src/hub/store/platform.h"
#include "src/net/tcp.h"
#include "src/os/command_line.h"
#include "src/os/os.h"
#include "src/os/text_windows.h"
#include "src/service/service.h"
#include "tests/windows/services.h"

namespace {

using windows_test::configOf;
using windows_test::readAll;
using windows_test::stateOf;
using windows_test::waitFor;

bool interrogateRunning(const std::string& name) {
  SERVICE_STATUS st{};
  return windows_test::interrogate(name, st) && st.dwCurrentState == SERVICE_RUNNING;
}

using namespace std::chrono_literals;

// <build>\tests\windows\windows_test.exe -> <build>\<path>
std::string program(const std::string& path) {
  std::string build = os::folderOf(os::folderOf(os::folderOf(*os::executablePath())));
  return build + "\\" + path;
}
std::string hubExe() { return program("src\\hub\\quorvel.exe"); }
std::string connectorExe() { return program("src\\connector\\quorvel-connector.exe"); }

struct Ran {
  int status = 0;
  std::string output;  // standard output and error together
};

Ran run(const std::string& exe, const std::vector<std::string>& args) {
  hub::session::ChildRun r = hub::session::runChild(exe, args, std::nullopt, 60s);
  // Standard output and error are in text mode, as for every Windows console program: each line
  // feed goes out as CR LF.
  std::string text;
  for (size_t i = 0; i < r.output.size(); i++) {
    if (!(r.output[i] == '\r' && i + 1 < r.output.size() && r.output[i + 1] == '\n')) text += r.output[i];
  }
  Ran out{0, text};
  if (r.err) {
    const std::string prefix = "exit status ";
    EXPECT_EQ(r.err.message().rfind(prefix, 0), 0u) << r.err.message();
    out.status = std::atoi(r.err.message().c_str() + prefix.size());
  }
  return out;
}

// A new folder under the system's temporary folder, with a blank and non-ASCII letters.
std::string newFolder(const std::string& name) {
  wchar_t buf[MAX_PATH];
  GetTempPathW(MAX_PATH, buf);
  std::string dir = os::narrow(buf) + name + " h\xc3\xbc" "b\xc3\xa9 " + std::to_string(GetTickCount64());
  EXPECT_FALSE(os::makeFolders(dir));
  return dir;
}

bool writeAll(const std::string& path, const std::string& text) {
  return !os::replaceFile(path, text, 0600);
}

std::string freeAddress() {
  auto l = net::TcpListener::listen("127.0.0.1:0");
  EXPECT_TRUE(l.ok());
  return l.ok() ? (*l)->address() : std::string("127.0.0.1:1");
}

// Every line starts with the date-time prefix "YYYY/MM/DD HH:MM:SS ".
void expectDatedLines(const std::string& text) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    ASSERT_GE(line.size(), 20u) << line;
    EXPECT_TRUE(line[4] == '/' && line[7] == '/' && line[10] == ' ' && line[13] == ':' && line[16] == ':' &&
                line[19] == ' ') << line;
  }
}

struct ServiceCase {
  std::string name;                  // the service's name
  std::string exe;                   // the program
  std::vector<std::string> before;   // the arguments before "service"
  std::vector<std::string> install;  // the arguments after "service install"
  std::string installed;             // what install prints
  std::string removed;               // what remove prints
  std::string commandLine;           // the command line the manager keeps
  std::string log;                   // the service's log file
  std::string running;               // a log line of the running program
  std::string prefix;                // before a command's error
};

// install, the second install's error, start, interrogate, the log, stop, remove, remove again.
void serviceRoundTrip(const ServiceCase& c) {
  (void)service::Remove(c.name);  // left over from an earlier run
  DeleteFileW(os::widen(c.log).c_str());
  auto with = [&](const std::string& word) {
    std::vector<std::string> args = c.before;
    args.push_back("service");
    args.push_back(word);
    if (word == "install") args.insert(args.end(), c.install.begin(), c.install.end());
    return args;
  };

  Ran installed = run(c.exe, with("install"));
  ASSERT_EQ(installed.status, 0) << installed.output;
  EXPECT_EQ(installed.output, c.installed);
  Ran again = run(c.exe, with("install"));
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.output, c.prefix + "the service " + c.name + " is already installed\n");
  EXPECT_EQ(configOf(c.name).binaryPath, c.commandLine);

  Ran started = run(c.exe, with("start"));
  EXPECT_EQ(started.status, 0) << started.output;
  EXPECT_EQ(started.output, "");
  EXPECT_TRUE(waitFor([&] { return stateOf(c.name) == SERVICE_RUNNING; }));
  EXPECT_TRUE(waitFor([&] { return readAll(c.log).find(c.running) != std::string::npos; })) << readAll(c.log);
  EXPECT_TRUE(interrogateRunning(c.name));

  Ran stopped = run(c.exe, with("stop"));
  EXPECT_EQ(stopped.status, 0) << stopped.output;
  EXPECT_TRUE(waitFor([&] { return stateOf(c.name) == SERVICE_STOPPED; }));
  expectDatedLines(readAll(c.log));
  // The stop control stops the program's own work, which logs it and its end before the service
  // reports that it has stopped.
  std::string logText = readAll(c.log);
  EXPECT_NE(logText.find(" Stop requested (service stop)"), std::string::npos) << logText;
  EXPECT_NE(logText.find(" Stopped"), std::string::npos) << logText;

  Ran removed = run(c.exe, with("remove"));
  EXPECT_EQ(removed.status, 0) << removed.output;
  EXPECT_EQ(removed.output, c.removed);
  EXPECT_TRUE(waitFor([&] { return stateOf(c.name) == 0; }));
  Ran twice = run(c.exe, with("remove"));
  EXPECT_EQ(twice.status, 1);
  EXPECT_EQ(twice.output, c.prefix + "the service " + c.name + " is not installed\n");
}

TEST(HubProgram, CommandLineAgainstAHubFolder) {
  std::string hub = newFolder("cli");
  std::string missing = hub + "\\nothing here";
  const std::string page = hub + "\\www\\index.html";
  EXPECT_FALSE(os::makeFolders(hub + "\\www"));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string output;  // exact; a leading '~' means "contains"
  } cases[] = {
      {{"-d", hub, "init"}, 0, "~Created " + hub + "\\hub.json\nHost key: SHA256:"},
      {{"-d", hub, "init"}, 1, "quorvel: " + hub + "\\hub.json already exists\n"},
      {{"-d", hub, "set", "public_host", "hub.example.org"}, 0, "~"},
      {{"-d", hub, "door", "add", "guess", "GUESS", "Guess the Number"}, 0, "~"},
      {{"-d", hub, "door", "add", "guess", "GUESS", "Again"}, 1, "quorvel: door guess already exists\n"},
      {{"-d", hub, "bbs", "add", "ABC", "Alpha B\xc3\xa9ta"}, 0, "~; quorvel-connector.ini for Alpha B\xc3\xa9ta\nsystem_tag      = ABC\n"},
      {{"-d", hub, "door", "list"}, 0, "CODE   XTRN   NAME              STATUS  PLAYS\nguess  GUESS  Guess the Number  open    0\n"},
      {{"-d", hub, "bbs", "list"}, 0, "~ABC  Alpha B\xc3\xa9ta  abc_bbs   enabled  never\n"},
      // The status page, written through the Windows side of the file replacement (no O_NOFOLLOW here).
      {{"-d", hub, "set", "status_page", "www\\index.html"}, 1, "~quorvel: status_page must be the absolute path of a file"},
      {{"-d", hub, "set", "status_page", page}, 0, "~"},
      {{"-d", hub, "page"}, 0, "Wrote " + page + " (no server is running: nobody is shown as on).\n"},
      {{"-d", hub, "page"}, 0, "~Wrote "},
      {{"-d", hub, "frob"}, 1, "quorvel: unknown command \"frob\" (try quorvel help)\n"},
      {{"help"}, 0,
       "~  service install|remove|start|stop\n                              Windows only: run the hub as the service\n"
       "                              \"Quorvel\" (Administrator command prompt)\n  settings  "},
      {{"-d", hub, "service"}, 1, "quorvel: usage: quorvel service install|remove|start|stop\n"},
      {{"-d", hub, "service", "restart"}, 1, "quorvel: unknown service command \"restart\"\n"},
      {{"-d", missing, "door", "list"}, 1, "quorvel: " + missing + "\\hub.json not found - run 'quorvel init' first\n"},
      {{"-d", missing, "service", "install"}, 1, "quorvel: " + missing + "\\hub.json not found - run 'quorvel init' first\n"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " " + a;
    Ran r = run(hubExe(), c.args);
    EXPECT_EQ(r.status, c.status) << "quorvel" << shown << "\n" << r.output;
    if (!c.output.empty() && c.output[0] == '~') {
      EXPECT_NE(r.output.find(c.output.substr(1)), std::string::npos) << "quorvel" << shown << "\n" << r.output;
    } else {
      EXPECT_EQ(r.output, c.output) << "quorvel" << shown;
    }
  }
  EXPECT_TRUE(os::exists(hub + "\\host_ed25519"));
  EXPECT_NE(readAll(page).find("<bdi>Alpha B\xc3\xa9ta</bdi>"), std::string::npos) << readAll(page);
  EXPECT_FALSE(os::exists(hub + "\\www\\.index.html.tmp"));
}

TEST(HubProgram, ServiceRunsTheServerAndLogsToTheHubFolder) {
  std::string hub = newFolder("hubsvc");
  ASSERT_EQ(run(hubExe(), {"-d", hub, "init"}).status, 0);
  ASSERT_EQ(run(hubExe(), {"-d", hub, "set", "listen", freeAddress()}).status, 0);
  serviceRoundTrip({"Quorvel", hubExe(), {"-d", hub}, {},
                    "Installed the Quorvel service (starts with Windows, folder " + hub +
                        ").\nStart it now with: quorvel service start\n",
                    "Removed the Quorvel service.\n", os::commandLine({hubExe(), "-d", hub, "serve"}),
                    hub + "\\quorvel.log", " listening on ", "quorvel: "});
}

TEST(ConnectorProgram, ServiceRunsTheRelayAndLogsBesideItsSettings) {
  std::string hub = newFolder("connhub");
  ASSERT_EQ(run(hubExe(), {"-d", hub, "init"}).status, 0);
  Ran added = run(hubExe(), {"-d", hub, "bbs", "add", "ABC", "Alpha"});
  ASSERT_EQ(added.status, 0) << added.output;
  size_t at = added.output.find("; quorvel-connector.ini");
  ASSERT_NE(at, std::string::npos) << added.output;
  std::string settings = added.output.substr(at);
  std::string port = freeAddress().substr(std::string("127.0.0.1:").size());
  size_t line = settings.find("local_port");
  ASSERT_NE(line, std::string::npos) << settings;
  settings.replace(line, settings.find('\n', line) - line, "local_port      = " + port);

  std::string bbs = newFolder("bbs");
  std::string ini = bbs + "\\quorvel-connector.ini";
  ASSERT_TRUE(writeAll(ini, settings));
  serviceRoundTrip({"QuorvelConnector", connectorExe(), {}, {ini},
                    "Installed the QuorvelConnector service (starts with Windows, settings " + ini +
                        ").\nStart it now with: quorvel-connector service start\n",
                    "Removed the service.\n", os::commandLine({connectorExe(), ini}),
                    bbs + "\\quorvel-connector.log", "listening on", "quorvel-connector: "});
}

}  // namespace
