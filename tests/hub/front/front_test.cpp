// The hub's SSH front with real peers: the OpenSSH client (through sshpass) and the client of
// src/ssh, against serve running in this process with short pauses, and against the real
// `quorvel serve` program.
#include "src/hub/front/serve.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#include "src/base/bcrypt.h"
#include "src/base/log.h"
#include "src/base/thread.h"
#include "src/hub/session/mkuser_js.h"
#include "src/net/tcp.h"
#include "src/os/os.h"
#include "src/rlogin/handshake.h"
#include "src/ssh/client.h"
#include "tests/support/fake_program.h"
#include "tests/support/test_hub.h"
#include "tests/support/proc_counts.h"
#include "tests/support/process.h"
#include "tests/support/full_disk.h"
#include "tests/support/log_capture.h"
#include "tests/support/streams.h"
#include "tests/support/temp_dir.h"

using namespace std::chrono_literals;
using test_support::run;
using test_support::RunOptions;

namespace {

using Clock = std::chrono::steady_clock;

// An RLogin start naming a tag that is not the connection's: the session answers with its
// acknowledgement and a refusal text, which shows bytes going both ways through the channel.
const std::string kForeignStart = std::string("\0pw\0[XYZ]bob\0ansi/9600\0", 23);
const std::string kForeignAnswer = "This connection is not allowed (wrong system tag).";

hub::store::BBS makeBBS(const std::string& tag, const std::string& user, const std::string& password, bool enabled) {
  hub::store::BBS b;
  b.Tag = tag;
  b.Name = tag + " BBS";
  b.SSHUser = user;
  b.PasswordHash = *base::bcryptHash(password);
  b.Enabled = enabled;
  b.Added = base::Time::now();
  return b;
}

// A hub folder with BBS ABC (abc_bbs / pw-abc, enabled) and XYZ (xyz_bbs / pw-xyz, disabled).
struct HubFolder {
  test_support::TempDir dir;
  hub::store::Store store{dir.path()};

  explicit HubFolder(const std::string& listen = "127.0.0.1:0") {
    hub::store::Hub h = hub::store::defaultHub();
    h.Settings.HubName = "Test Hub";
    h.Settings.Listen = listen;
    h.BBSes.push_back(makeBBS("ABC", "abc_bbs", "pw-abc", true));
    h.BBSes.push_back(makeBBS("XYZ", "xyz_bbs", "pw-xyz", false));
    EXPECT_FALSE(hub::store::Store::writeJSON(store.path("hub.json"), h));
  }
  hub::store::BBS bbs(const std::string& tag) {
    auto h = store.LoadHub();
    EXPECT_TRUE(h.ok());
    const hub::store::BBS* b = h.ok() ? h->FindBBS(tag) : nullptr;
    return b ? *b : hub::store::BBS{};
  }
};

// The OpenSSH client's command line: no user configuration, no known-hosts file, password only.
std::vector<std::string> sshCommand(const std::string& port, const std::string& user,
                                    std::vector<std::string> extra, const std::string& password = "") {
  std::vector<std::string> argv;
  if (!password.empty()) argv = {"sshpass", "-p", password};
  // extra comes first: for a repeated -o option, ssh keeps the first value.
  argv.push_back("ssh");
  argv.insert(argv.end(), extra.begin(), extra.end());
  std::vector<std::string> ssh = {"-F", "/dev/null", "-o", "StrictHostKeyChecking=no",
                                  "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR",
                                  "-o", "PreferredAuthentications=password", "-o", "PubkeyAuthentication=no",
                                  "-o", "ConnectTimeout=10", "-p", port};
  argv.insert(argv.end(), ssh.begin(), ssh.end());
  argv.push_back(user + "@127.0.0.1");
  return argv;
}

using test_support::LogCapture;

hub::session::Timing shortTiming() {
  hub::session::Timing t;
  t.acceptRetry = 50ms;
  t.handshake = 10s;  // tests of the deadline set a short one themselves
  t.refusedLogin = 300ms;
  t.sessionStart = 3s;
  t.refusal = 50ms;
  t.accountRetry = 50ms;
  return t;
}

// serve on a thread of this process, on a port of the system's choosing.
class Front : public testing::Test {
 protected:
  void SetUp() override { start(shortTiming()); }
  void TearDown() override { stop(); }

  void start(const hub::session::Timing& timing) {
    {
      std::lock_guard lk(mu_);
      listener_ = nullptr;
      ended_ = false;
    }
    thread_ = std::thread([this, timing] {
      serveResult_ = hub::front::runHub(folder.store, timing, [this](std::shared_ptr<net::TcpListener> l) {
        std::lock_guard lk(mu_);
        listener_ = l;
        port_ = net::splitHostPort(l->address())->second;
        cv_.notify_all();
      });
      std::lock_guard lk(mu_);
      ended_ = true;
      cv_.notify_all();
    });
    std::unique_lock lk(mu_);
    ASSERT_TRUE(cv_.wait_for(lk, 10s, [&] { return listener_ != nullptr || ended_; }));
    ASSERT_NE(listener_, nullptr) << serveResult_.message();
  }
  void stop() {
    {
      std::lock_guard lk(mu_);
      if (listener_ != nullptr) listener_->close();
    }
    if (thread_.joinable()) thread_.join();  // after every connection has ended
  }

  HubFolder folder;
  LogCapture log;
  std::string port_;

 private:
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::shared_ptr<net::TcpListener> listener_;
  bool ended_ = false;
  base::Error serveResult_;
};

TEST_F(Front, OpenSSHLogsInAndItsDirectTcpipChannelReachesASession) {
  base::Time before = base::Time::now();
  RunOptions opts;
  opts.input = kForeignStart;
  auto r = run(sshCommand(port_, "abc_bbs", {"-W", "anything.example:4242"}, "pw-abc"), opts);
  EXPECT_EQ(r.status.code, 0) << r.err;
  EXPECT_NE(r.out.find(kForeignAnswer), std::string::npos) << r.out;
  EXPECT_TRUE(log.waitFor("BBS ABC disconnected")) << log.all();
  EXPECT_EQ(log.countPrefix("BBS ABC connected from 127.0.0.1:"), 1) << log.all();
  EXPECT_GE(folder.bbs("ABC").LastSeen, before);
}

// A player's terminal that reads nothing holds its session no longer than a door BBS that reads
// nothing holds the player: the hub's channels get the door write limit (the write that runs
// out ends the channel: tests/ssh/channel_stream_test.cpp).
TEST(SSHSettings, EveryPlayersChannelGetsTheDoorWriteLimit) {
  HubFolder folder;
  hub::session::Timing timing;
  timing.doorWrite = 1234ms;
  EXPECT_EQ(hub::front::sshSettings(folder.store, timing).channelWriteLimit, 1234ms);
}

struct Refusal {
  const char* name;
  const char* user;
  const char* password;
};

class Refusals : public Front, public testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, AreLoggedPausedAndAlike) {
  const Refusal& c = GetParam();
  auto start = Clock::now();
  auto r = run(sshCommand(port_, c.user, {"-o", "NumberOfPasswordPrompts=1", "-W", "h:1"}, c.password));
  EXPECT_NE(r.status.code, 0);
  EXPECT_GE(Clock::now() - start, 300ms);  // the refusal pause
  EXPECT_TRUE(log.waitForPrefix(std::string("Login refused for \"") + c.user + "\" from 127.0.0.1:")) << log.all();
  EXPECT_EQ(log.countContaining("connected"), 0) << log.all();
  EXPECT_TRUE(folder.bbs("XYZ").LastSeen.isZero());
  EXPECT_TRUE(folder.bbs("ABC").LastSeen.isZero());
}

INSTANTIATE_TEST_SUITE_P(Logins, Refusals,
                         testing::Values(Refusal{"WrongPassword", "abc_bbs", "pw-xyz"},
                                         Refusal{"UserInOtherCase", "ABC_bbs", "pw-abc"},
                                         Refusal{"DisabledBBS", "xyz_bbs", "pw-xyz"},
                                         Refusal{"UnknownUser", "nobody", "pw-abc"}),
                         [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// A Linux hub whose hub.json still holds Windows paths for Synchronet says so once at its start.
TEST_F(Front, WindowsPathsForSynchronetAreWarnedAboutAtTheStart) {
  stop();
  EXPECT_EQ(log.countPrefix("hub.json: "), 0) << log.all();  // the defaults are this system's
  ASSERT_FALSE(folder.store.UpdateHub([](hub::store::Hub& h) -> base::Error {
    h.Settings.JSExec = "C:\\sbbs\\exec\\jsexec.exe";
    h.Settings.SBBSCtrl = "C:\\sbbs\\ctrl";
    return base::Error();
  }));
  start(shortTiming());
  EXPECT_TRUE(log.waitForPrefix("hub.json: jsexec \"C:\\\\sbbs\\\\exec\\\\jsexec.exe\" and sbbs_ctrl ")) << log.all();
  EXPECT_EQ(log.countPrefix("hub.json: "), 1) << log.all();
}

TEST_F(Front, ThreeFailedAttemptsEndTheConnection) {
  test_support::TempDir scripts;
  std::string askpass = scripts.write("askpass", "#!/bin/sh\necho wrong\n", 0755);
  RunOptions opts;
  opts.env = {{"SSH_ASKPASS", askpass}, {"SSH_ASKPASS_REQUIRE", "force"}, {"DISPLAY", ":0"}};
  auto r = run(sshCommand(port_, "abc_bbs", {"-o", "NumberOfPasswordPrompts=6", "-W", "h:1"}), opts);
  EXPECT_NE(r.status.code, 0);
  EXPECT_EQ(log.countPrefix("Login refused for \"abc_bbs\""), 3) << log.all();
  EXPECT_EQ(log.countContaining("connected"), 0) << log.all();
}

TEST_F(Front, APeerStuckInLoginIsDroppedAtTheDeadlineWithoutALogLine) {
  stop();
  hub::session::Timing t = shortTiming();
  t.handshake = 700ms;
  start(t);
  test_support::TempDir scripts;
  // The right password, but only after the deadline: by then the hub has dropped the connection.
  std::string askpass = scripts.write("askpass", "#!/bin/sh\nsleep 2\necho pw-abc\n", 0755);
  RunOptions opts;
  opts.env = {{"SSH_ASKPASS", askpass}, {"SSH_ASKPASS_REQUIRE", "force"}, {"DISPLAY", ":0"}};
  auto r = run(sshCommand(port_, "abc_bbs", {"-W", "h:1"}), opts);
  EXPECT_NE(r.status.code, 0);
  EXPECT_EQ(log.countContaining("BBS"), 0) << log.all();
  EXPECT_EQ(log.countContaining("Login"), 0) << log.all();
}

TEST_F(Front, SessionChannelIsRefusedWhileDirectTcpipWorksOnTheSameConnection) {
  test_support::TempDir tmp;
  std::string ctl = tmp.file("ctl");
  auto master = test_support::BackgroundProcess::start(
      sshCommand(port_, "abc_bbs", {"-o", "LogLevel=INFO", "-M", "-S", ctl, "-N"}, "pw-abc"));
  ASSERT_TRUE(master.ok()) << master.error().message();
  auto viaMaster = [&](std::vector<std::string> extra, const std::string& input = "") {
    // BatchMode: should the master be gone, no fallback login is tried.
    std::vector<std::string> argv = {"ssh", "-F", "/dev/null", "-o", "BatchMode=yes", "-p", port_, "-S", ctl};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("abc_bbs@127.0.0.1");
    RunOptions o;
    o.input = input;
    return run(argv, o);
  };
  auto ready = Clock::now() + 10s;
  while (viaMaster({"-O", "check"}).status.code != 0 && Clock::now() < ready) std::this_thread::sleep_for(50ms);

  auto shell = viaMaster({"-T"}, "true\n");
  EXPECT_NE(shell.status.code, 0);
  EXPECT_NE(shell.err.find("Session open refused by peer"), std::string::npos) << shell.err;
  // The master names the reason code: 1, administratively prohibited.
  EXPECT_TRUE((*master)->waitForLine("open failed: administratively prohibited", 5s).ok());

  auto tunnel = viaMaster({"-W", "door.example:513"}, kForeignStart);
  EXPECT_EQ(tunnel.status.code, 0) << tunnel.err;
  EXPECT_NE(tunnel.out.find(kForeignAnswer), std::string::npos) << tunnel.out;

  viaMaster({"-O", "exit"});
  (*master)->wait(5s);
  EXPECT_TRUE(log.waitFor("BBS ABC disconnected")) << log.all();
  EXPECT_EQ(log.countPrefix("BBS ABC connected"), 1) << log.all();
}

TEST_F(Front, GlobalRequestWantingAReplyIsAnsweredWithFailure) {
  // A remote forward is a global request with want-reply: the refusal makes ssh give up.
  // Under AddressSanitizer this also pins the bind address that libssh 0.10.6 leaked per request.
  auto r = run(sshCommand(port_, "abc_bbs", {"-N", "-o", "ExitOnForwardFailure=yes", "-R", "0:127.0.0.1:1"},
                          "pw-abc"));
  EXPECT_NE(r.status.code, 0);
  EXPECT_NE(r.err.find("remote port forwarding failed"), std::string::npos) << r.err;
  EXPECT_TRUE(log.waitFor("BBS ABC disconnected")) << log.all();
}

TEST_F(Front, OwnClientKeepsAliveAndTunnels) {
  ssh::ClientSettings s;
  s.host = "127.0.0.1";
  s.port = port_;
  s.user = "abc_bbs";
  s.password = "pw-abc";
  auto conn = ssh::ClientConnection::connect(s);
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  EXPECT_FALSE((*conn)->keepalive(5s));  // the hub's failure answer counts as an answer
  auto ch = (*conn)->openDirectTcpip("127.0.0.1", 513, "0.0.0.0", 0);
  ASSERT_TRUE(ch.ok()) << ch.error().message();
  ASSERT_FALSE((*ch)->write(kForeignStart));
  base::Error end;
  std::string got = test_support::readAll(**ch, 10s, &end);
  EXPECT_NE(got.find(kForeignAnswer), std::string::npos) << got;
  EXPECT_FALSE((*conn)->keepalive(5s));
  (*conn)->close();
  EXPECT_TRUE(log.waitFor("BBS ABC disconnected")) << log.all();
  // Why it ended, on a line of its own just before.
  std::vector<std::string> lines = log.lines();
  auto last = std::find(lines.begin(), lines.end(), "BBS ABC disconnected");
  ASSERT_NE(last, lines.begin()) << log.all();
  EXPECT_EQ(std::prev(last)->rfind("BBS ABC: connection ended: ", 0), 0u) << log.all();
}

ssh::ClientSettings abcClient(const std::string& port) {
  ssh::ClientSettings s;
  s.host = "127.0.0.1";
  s.port = port;
  s.user = "abc_bbs";
  s.password = "pw-abc";
  return s;
}

// A BBS that opens channels and never sends the RLogin start: past kMaxUnstartedChannels its opens
// are refused (the connection stays up), the hub keeps few threads, and a channel that has sent its
// start makes room again. Another connection of the BBS is served meanwhile.
TEST_F(Front, ChannelsWithoutAStartAreCapped) {
  stop();
  hub::session::Timing t = shortTiming();
  t.sessionStart = 60s;  // no start-up timer runs out while the opens go on
  start(t);
  auto conn = ssh::ClientConnection::connect(abcClient(port_));
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  std::vector<std::shared_ptr<base::Stream>> waiting;
  int refused = 0;
  for (int i = 0; i < 2000; ++i) {
    auto ch = (*conn)->openDirectTcpip("127.0.0.1", 513, "0.0.0.0", 0);
    if (ch.ok()) {
      waiting.push_back(*ch);
      continue;
    }
    ASSERT_EQ(ch.error().kind(), base::ErrorKind::refused) << ch.error().message();
    ++refused;
  }
  EXPECT_EQ(waiting.size(), hub::front::kMaxUnstartedChannels);
  EXPECT_EQ(refused, 2000 - static_cast<int>(hub::front::kMaxUnstartedChannels));
  int threads = test_support::threads(::getpid());
  EXPECT_LT(threads, 500);
  RecordProperty("threads", threads);  // the hub's and this test's
  EXPECT_TRUE(log.hasPrefix("BBS ABC: refused 1 channel: " + std::to_string(hub::front::kMaxUnstartedChannels) +
                            " wait for their RLogin start"))
      << log.all();
  EXPECT_FALSE((*conn)->keepalive(5s));

  // A second connection of the same BBS carries a player meanwhile.
  auto other = ssh::ClientConnection::connect(abcClient(port_));
  ASSERT_TRUE(other.ok()) << other.error().message();
  auto player = (*other)->openDirectTcpip("127.0.0.1", 513, "0.0.0.0", 0);
  ASSERT_TRUE(player.ok()) << player.error().message();
  ASSERT_FALSE((*player)->write(kForeignStart));
  EXPECT_NE(test_support::readAll(**player, 10s).find(kForeignAnswer), std::string::npos);

  // One start read: room for one more channel.
  ASSERT_FALSE(waiting[0]->write(kForeignStart));
  EXPECT_NE(test_support::readAll(*waiting[0], 10s).find(kForeignAnswer), std::string::npos);
  auto again = (*conn)->openDirectTcpip("127.0.0.1", 513, "0.0.0.0", 0);
  EXPECT_TRUE(again.ok()) << again.error().message();
  (*conn)->close();
  (*other)->close();
  EXPECT_TRUE(log.waitForPrefix("BBS ABC disconnected", 2)) << log.all();
}

// With no thread to be had, the channel is refused with a log line and the hub goes on.
TEST_F(Front, NoThreadRefusesTheChannelAndTheHubLives) {
  auto conn = ssh::ClientConnection::connect(abcClient(port_));
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  base::Result<std::shared_ptr<ssh::ChannelStream>> opened = base::Error("not opened");
  {
    base::FailThreadStarts fail(0);
    opened = (*conn)->openDirectTcpip("127.0.0.1", 513, "0.0.0.0", 0);
    ASSERT_TRUE(log.waitFor("BBS ABC: no thread for a channel: the system has no thread to give")) << log.all();
  }
  // The hub closes the channel without a byte; its close may overtake the confirmation of the
  // open, which then fails.
  if (opened.ok()) {
    EXPECT_EQ(test_support::readAll(**opened, 10s), "");
  }
  auto ch = (*conn)->openDirectTcpip("127.0.0.1", 513, "0.0.0.0", 0);
  ASSERT_TRUE(ch.ok()) << ch.error().message();
  ASSERT_FALSE((*ch)->write(kForeignStart));
  EXPECT_NE(test_support::readAll(**ch, 10s).find(kForeignAnswer), std::string::npos);
  (*conn)->close();
  EXPECT_TRUE(log.waitFor("BBS ABC disconnected")) << log.all();
}

// A last-seen time that cannot be stored (a full disk) is logged; hub.json stays whole, no .tmp is
// left, and the connection is served as usual.
TEST_F(Front, LastSeenThatCannotBeStoredIsLogged) {
  const std::string before = test_support::readFile(folder.store.path("hub.json"));
  base::Result<std::shared_ptr<ssh::ClientConnection>> conn = base::Error("not connected");
  {
    test_support::fullDisk full(100);
    conn = ssh::ClientConnection::connect(abcClient(port_));
    ASSERT_TRUE(conn.ok()) << conn.error().message();
    ASSERT_TRUE(log.waitForPrefix("BBS ABC: last_seen not stored: write " + folder.store.path("hub.json.tmp") + ": "))
        << log.all();
  }
  EXPECT_EQ(test_support::readFile(folder.store.path("hub.json")), before);
  EXPECT_FALSE(folder.dir.exists("hub.json.tmp"));
  auto ch = (*conn)->openDirectTcpip("127.0.0.1", 513, "0.0.0.0", 0);
  ASSERT_TRUE(ch.ok()) << ch.error().message();
  ASSERT_FALSE((*ch)->write(kForeignStart));
  EXPECT_NE(test_support::readAll(**ch, 10s).find(kForeignAnswer), std::string::npos);
  (*conn)->close();
  EXPECT_TRUE(log.waitFor("BBS ABC disconnected")) << log.all();
}

TEST_F(Front, SilentTCPClientIsDroppedWithoutALogLine) {
  stop();
  hub::session::Timing t = shortTiming();
  t.handshake = 300ms;
  start(t);
  auto conn = net::dial("127.0.0.1:" + port_, 2s);
  ASSERT_TRUE(conn.ok());
  base::Error end;
  std::string got = test_support::readAll(**conn, 5s, &end);
  EXPECT_EQ(got.substr(0, 23), "SSH-2.0-Quorvel_0.2.0\r\n");  // then at most a disconnect message
  EXPECT_FALSE(end.isTimeout());
  EXPECT_EQ(log.countContaining("BBS"), 0) << log.all();
}

// --- the real program ---

TEST(ServeProgram, StartsUpInOrderAndServesOpenSSH) {
  std::string port = test_support::freePort();
  HubFolder folder("127.0.0.1:" + port);
  // An old account script with another mode is replaced.
  ASSERT_TRUE(test_support::writeFile(folder.store.path("mkuser.js"), "old", 0600));
  auto serve = test_support::BackgroundProcess::start({QUORVEL_BIN, "-d", folder.dir.path(), "serve"});
  ASSERT_TRUE(serve.ok()) << serve.error().message();
  auto line = (*serve)->waitForLine("listening on");
  ASSERT_TRUE(line.ok()) << line.error().message();

  std::smatch m;
  std::regex re(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Test Hub 0\.2\.0 listening on 127\.0\.0\.1:(\d+) \(key (SHA256:\S+)\)$)");
  ASSERT_TRUE(std::regex_match(*line, m, re)) << *line;
  EXPECT_EQ(m[1].str(), port);
  auto keygen = run({"ssh-keygen", "-l", "-f", folder.store.path("host_ed25519")});
  ASSERT_EQ(keygen.status.code, 0) << keygen.err;
  EXPECT_NE(keygen.out.find(" " + m[2].str() + " "), std::string::npos) << keygen.out << " vs " << m[2].str();

  EXPECT_EQ(test_support::readFile(folder.store.path("mkuser.js")), hub::session::mkuserScript());
  struct stat st {};
  ASSERT_EQ(::stat(folder.store.path("mkuser.js").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // A refused password costs its 2 seconds.
  auto start = Clock::now();
  auto refused = run(sshCommand(port, "abc_bbs", {"-o", "NumberOfPasswordPrompts=1", "-W", "h:1"}, "nope"));
  EXPECT_NE(refused.status.code, 0);
  EXPECT_GE(Clock::now() - start, 2s);
  EXPECT_TRUE((*serve)->waitForLine("Login refused for \"abc_bbs\" from 127.0.0.1:").ok());

  // The right one gets a channel to a session, and the BBS is marked as seen.
  RunOptions opts;
  opts.input = kForeignStart;
  auto ok = run(sshCommand(port, "abc_bbs", {"-W", "h:1"}, "pw-abc"), opts);
  EXPECT_EQ(ok.status.code, 0) << ok.err;
  EXPECT_NE(ok.out.find(kForeignAnswer), std::string::npos) << ok.out;
  EXPECT_TRUE((*serve)->waitForLine("BBS ABC connected from 127.0.0.1:").ok());
  EXPECT_TRUE((*serve)->waitForLine("BBS ABC disconnected").ok());
  EXPECT_FALSE(folder.bbs("ABC").LastSeen.isZero());
  (*serve)->stop();
}

// A hub folder whose BBS ABC (alpha / bbs-secret) can seat a player in the menu, served by the real
// program; the player's channel, and `quorvel who` run as the operator would.
struct ServedHub {
  test_support::TempDir dir;
  hub::store::Store store{dir.path()};
  test_support::FakeProgram jsexec{dir.path(), "jsexec"};
  std::unique_ptr<test_support::BackgroundProcess> serve;
  std::shared_ptr<ssh::ClientConnection> client;

  void start(const std::function<void(hub::store::Hub&)>& adjust = nullptr) {
    std::string port = test_support::freePort();
    hub::store::Hub h = test_support::testHub({.doorBBS = "127.0.0.1:1", .jsexec = jsexec.path()});
    h.Settings.Listen = "127.0.0.1:" + port;
    if (adjust) adjust(h);
    ASSERT_FALSE(hub::store::Store::writeJSON(store.path("hub.json"), h));
    RunOptions opts;
    opts.unsetEnv = {"INVOCATION_ID"};  // standard input is a pipe: not a terminal
    auto started = test_support::BackgroundProcess::start({QUORVEL_BIN, "-d", dir.path(), "serve"}, opts);
    ASSERT_TRUE(started.ok()) << started.error().message();
    serve = std::move(*started);
    ASSERT_TRUE(serve->waitForLine("listening on").ok());
    ssh::ClientSettings s;
    s.host = "127.0.0.1";
    s.port = port;
    s.user = "alpha";
    s.password = "bbs-secret";
    s.connectTimeout = 5s;
    s.checkHostKey = [](const ssh::Key&) { return base::Error(); };
    auto c = ssh::ClientConnection::connect(s);
    ASSERT_TRUE(c.ok()) << c.error().message();
    client = *c;
  }
  /// A player's channel, once the menu is on the player's screen.
  std::shared_ptr<base::Stream> playerInMenu(const std::string& name) {
    auto ch = client->openDirectTcpip("127.0.0.1", 513, "127.0.0.1", 40513);
    EXPECT_TRUE(ch.ok());
    if (!ch.ok()) return nullptr;
    EXPECT_FALSE((*ch)->write(rlogin::Handshake{"pw", name, "", ""}.Bytes()));
    base::Result<std::string> menu = test_support::readUntil(**ch, "Choose: ");
    EXPECT_TRUE(menu.ok()) << menu.error().message();
    return *ch;
  }
  std::string who() {
    auto r = run({QUORVEL_BIN, "-d", dir.path(), "who"});
    EXPECT_EQ(r.status.code, 0) << r.err;
    return r.out;
  }
  /// who, until its output contains text (the server writes its status within about a second).
  std::string whoShowing(const std::string& text) {
    std::string out;
    for (auto until = Clock::now() + 5s; Clock::now() < until; std::this_thread::sleep_for(100ms)) {
      out = who();
      if (out.find(text) != std::string::npos) break;
    }
    return out;
  }
};

TEST(ServeProgram, WhoListsThePlayerAndSIGTERMTellsItAndExitsZero) {
  ServedHub hub;
  ASSERT_NO_FATAL_FAILURE(hub.start());
  auto ch = hub.playerInMenu("[ABC]Bob");
  ASSERT_TRUE(ch);
  std::string who = hub.whoShowing("[ABC]Bob");
  EXPECT_TRUE(std::regex_search(who, std::regex(R"(\nBBS +FROM +SINCE\nABC +127\.0\.0\.1:\d+ +\d{4}-)"))) << who;
  EXPECT_TRUE(std::regex_search(who, std::regex(R"(\nPLAYER +BBS +WHERE +SINCE\n\[ABC\]Bob +ABC +menu +\d{4}-)"))) << who;
  EXPECT_NE(who.find(fmt::format("Server running (process {}) since ", hub.serve->pid())), std::string::npos) << who;

  // Under no terminal, SIGHUP is not a reason to stop.
  hub.serve->signal(SIGHUP);
  EXPECT_TRUE(hub.serve->waitForLine("SIGHUP ignored (not in a terminal)").ok());
  EXPECT_FALSE(hub.serve->wait(300ms).has_value());

  hub.serve->signal(SIGTERM);
  EXPECT_EQ(test_support::readAll(*ch, 10s), std::string("\r\n") + hub::session::kStopLine + "\r\n");
  std::optional<test_support::ExitStatus> status = hub.serve->wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited());
  EXPECT_EQ(status->code, 0);
  EXPECT_TRUE(hub.serve->hasLine("Stop requested (SIGTERM)"));
  EXPECT_TRUE(hub.serve->hasLine("Stopping: 1 players told, 1 connections closing"));
  EXPECT_TRUE(hub.serve->hasLine("Stopped"));
  EXPECT_EQ(hub.who(), "No server is running in this folder.\n");
}

// With status_page set (names), the page shows a player within 5 s of entering the menu and drops
// them within 5 s of leaving; `quorvel page` run meanwhile shows what the server's status file does;
// the stop leaves a page that says the hub is not running.
TEST(ServeProgram, TheStatusPageFollowsPlayersInAndOut) {
  ServedHub hub;
  const std::string www = hub.dir.file("www");
  ASSERT_EQ(::mkdir(www.c_str(), 0755), 0);
  const std::string page = www + "/index.html";
  ASSERT_NO_FATAL_FAILURE(hub.start([&](hub::store::Hub& h) {
    h.Settings.StatusPage = page;
    h.Settings.StatusPagePlayers = "names";
  }));
  auto within5s = [&](const std::function<bool(const std::string&)>& shows) {
    auto start = Clock::now();
    while (Clock::now() - start < 5s) {
      if (shows(test_support::readFile(page))) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };
  auto showsBob = [](const std::string& html) { return html.find("<td><bdi>Bob</bdi></td>") != std::string::npos; };
  auto ch = hub.playerInMenu("[ABC]Bob");
  ASSERT_TRUE(ch);
  EXPECT_TRUE(within5s(showsBob)) << test_support::readFile(page);
  EXPECT_NE(test_support::readFile(page).find("<td class=\"on\">connected</td>"), std::string::npos);

  auto r = run({QUORVEL_BIN, "-d", hub.dir.path(), "page", www + "/once.html"});
  EXPECT_EQ(r.status.code, 0) << r.err;
  EXPECT_EQ(r.out, "Wrote " + www + "/once.html.\n");
  EXPECT_TRUE(showsBob(test_support::readFile(www + "/once.html")));

  ASSERT_FALSE(ch->write("Q"));
  EXPECT_TRUE(within5s([&](const std::string& html) { return !html.empty() && !showsBob(html); }))
      << test_support::readFile(page);
  // A stopped hub's page says so, with nobody on and no BBS connected.
  hub.serve->signal(SIGTERM);
  EXPECT_TRUE(hub.serve->wait(10s).has_value());
  const std::string last = test_support::readFile(page);
  EXPECT_NE(last.find("<p>The hub is not running right now.</p>"), std::string::npos) << last;
  EXPECT_NE(last.find("Nobody is playing right now."), std::string::npos) << last;
  EXPECT_EQ(last.find("<td class=\"on\">connected</td>"), std::string::npos) << last;
  EXPECT_FALSE(hub.serve->hasLine("Status page"));  // nothing went wrong with it
}

TEST(ServeProgram, WhoAfterAKilledServerSaysNoneRuns) {
  ServedHub hub;
  ASSERT_NO_FATAL_FAILURE(hub.start());
  auto ch = hub.playerInMenu("[ABC]Bob");
  ASSERT_TRUE(ch);
  ASSERT_NE(hub.whoShowing("[ABC]Bob").find("[ABC]Bob"), std::string::npos);
  hub.serve->signal(SIGKILL);
  ASSERT_TRUE(hub.serve->wait(10s).has_value());
  EXPECT_TRUE(std::filesystem::exists(hub.store.path("status.json")));  // left behind, and not believed
  EXPECT_EQ(hub.who(), "No server is running in this folder.\n");
  auto r = run({QUORVEL_BIN, "-d", hub.dir.path(), "bbs", "disconnect", "ABC"});
  EXPECT_EQ(r.status.code, 0) << r.err;
  EXPECT_EQ(r.out, "No server is running in this folder, so ABC has no connection.\n");
}

// A session that cannot end (its account tool hangs) does not hold the stop up: the hub gives it
// its grace, says so and exits 0 all the same.
TEST(ServeProgram, AStopCutsAStuckSessionShortAfterItsGrace) {
  ServedHub hub;
  hub.jsexec.hang();
  ASSERT_NO_FATAL_FAILURE(hub.start());
  auto ch = hub.client->openDirectTcpip("127.0.0.1", 513, "127.0.0.1", 40513);
  ASSERT_TRUE(ch.ok());
  ASSERT_FALSE((*ch)->write(rlogin::Handshake{"pw", "[ABC]Bob", "", ""}.Bytes()));
  ASSERT_TRUE(hub.jsexec.waitForCalls(1));
  auto start = Clock::now();
  hub.serve->signal(SIGTERM);
  std::optional<test_support::ExitStatus> status = hub.serve->wait(15s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  EXPECT_LT(Clock::now() - start, 8s);
  EXPECT_TRUE(hub.serve->hasLine("Stopped; 1 connections had not ended after 5s"));
  EXPECT_EQ(test_support::readAll(**ch, 5s), std::string("\0\r\n", 3) + hub::session::kStopLine + "\r\n");
}

// A stop with 100 players in the menu: every one of them gets the restart line, which stays on
// the screen for the 2 s hold before the channel closes; the holds run together, so the hub has
// ended within its 5 s grace and 1 s more.
TEST(ServeProgram, AStopTellsEveryPlayerAndHoldsTheirLinesTogether) {
  constexpr int kPlayers = 100;
  ServedHub hub;
  // An account program that only says yes: the recording stand-in takes turns over its records.
  const std::string yes = hub.dir.path() + "/yes-jsexec";
  ASSERT_TRUE(test_support::writeFile(yes, "#!/bin/sh\ncat >/dev/null\necho OK 1\n", 0755));
  ASSERT_NO_FATAL_FAILURE(hub.start([&](hub::store::Hub& h) {
    h.Settings.MaxPerBBS = 0;
    h.Settings.JSExec = yes;
  }));
  std::vector<std::shared_ptr<base::Stream>> players;
  for (int i = 0; i < kPlayers; ++i) {
    auto ch = hub.client->openDirectTcpip("127.0.0.1", 513, "127.0.0.1", 40513);
    ASSERT_TRUE(ch.ok()) << ch.error().message();
    // No remote password: no bcrypt work, so that 100 admissions are quick.
    ASSERT_FALSE((*ch)->write(rlogin::Handshake{"", fmt::format("[ABC]Player{}", i), "", ""}.Bytes()));
    players.push_back(*ch);
  }
  for (auto& p : players) ASSERT_TRUE(test_support::readUntil(*p, "Choose: ", 60s).ok());
  const std::string kLine = std::string("\r\n") + hub::session::kStopLine + "\r\n";
  std::vector<Clock::duration> held(kPlayers);
  std::vector<std::string> rest(kPlayers);
  std::vector<std::thread> readers;
  // Every player's reader waits on its channel before the stop, so that the time a line is seen is
  // when it came, not when a reader thread started (a hundred threads take a while to start under
  // the sanitizers).
  std::atomic<int> waiting{0};
  for (int i = 0; i < kPlayers; ++i) {
    readers.emplace_back([&, i] {
      ++waiting;
      base::Result<std::string> got = test_support::readUntil(*players[i], kLine, 30s);
      const auto shown = Clock::now();
      rest[i] = got.ok() ? test_support::readAll(*players[i], 10s) : "no line: " + got.error().message();
      held[i] = Clock::now() - shown;
    });
  }
  while (waiting < kPlayers) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);  // each reader in its read
  const auto start = Clock::now();
  hub.serve->signal(SIGTERM);
  std::optional<test_support::ExitStatus> status = hub.serve->wait(15s);
  const auto exited = Clock::now();
  for (auto& r : readers) r.join();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  EXPECT_LT(exited - start, 6s);
  for (int i = 0; i < kPlayers; ++i) {
    EXPECT_EQ(rest[i], "") << i;
    EXPECT_GE(held[i], 1900ms) << i;
  }
  EXPECT_TRUE(hub.serve->hasLine(fmt::format("Stopping: {} players told, 1 connections closing", kPlayers)));
  EXPECT_TRUE(hub.serve->hasLine("Stopped"));
}

// bbs disconnect from another process: the player hears it, the connection ends, the command
// says so once the server has taken the request.
TEST(ServeProgram, BBSDisconnectEndsTheConnectionAtOnce) {
  ServedHub hub;
  ASSERT_NO_FATAL_FAILURE(hub.start());
  auto ch = hub.playerInMenu("[ABC]Bob");
  ASSERT_TRUE(ch);
  auto r = run({QUORVEL_BIN, "-d", hub.dir.path(), "bbs", "disconnect", "abc"});
  EXPECT_EQ(r.status.code, 0) << r.err;
  EXPECT_EQ(r.out, "Disconnected ABC: its players were told, its connections closed.\n");
  EXPECT_EQ(test_support::readAll(*ch, 10s), std::string("\r\n") + hub::session::kDisconnectLine + "\r\n");
  EXPECT_TRUE(hub.client->waitFor(5s).has_value());
  EXPECT_TRUE(hub.serve->waitForLine("BBS ABC disconnected by the operator (1 connections)").ok());
  // The hub ended the connection itself: its end has no reason line.
  auto ended = [&] {
    for (const std::string& l : hub.serve->lines()) {
      if (l.size() >= 20 && l.compare(l.size() - 20, 20, "BBS ABC disconnected") == 0) return true;
    }
    return false;
  };
  for (int i = 0; i < 100 && !ended(); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(ended());
  EXPECT_FALSE(hub.serve->hasLine("connection ended"));
  EXPECT_NE(hub.whoShowing("No BBS is connected.").find("No player is on the hub."), std::string::npos);
}

// A flood from one address must not keep a member BBS out: with the stock 1,024 open files, one
// address holds 1,100 connections that say nothing, and a BBS from another address still logs in
// within a second. The hub keeps only its share of the flood, refusing the rest at once.
TEST(ServeProgram, FloodFromOneAddressKeepsNoBBSOut) {
  constexpr int kFlood = 1100;
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_cur < kFlood + 200) {
    own.rlim_cur = std::min<rlim_t>(own.rlim_max, kFlood + 200);
    ::setrlimit(RLIMIT_NOFILE, &own);
  }
  if (own.rlim_cur < kFlood + 200) GTEST_SKIP() << "this test process may not open " << kFlood + 200 << " files";

  std::string port = test_support::freePort();
  HubFolder folder("127.0.0.1:" + port);
  auto serve = test_support::BackgroundProcess::start(
      {"prlimit", "--nofile=1024:1024", QUORVEL_BIN, "-d", folder.dir.path(), "serve"});
  ASSERT_TRUE(serve.ok()) << serve.error().message();
  ASSERT_TRUE((*serve)->waitForLine("listening on").ok());

  // The flood: connected, silent, kept open by this test.
  struct Sockets {
    std::vector<int> fds;
    ~Sockets() {
      for (int fd : fds) ::close(fd);
    }
  } flood;
  for (int i = 0; i < kFlood; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    flood.fds.push_back(fd);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << i << ": " << os::errorText(errno);
  }
  auto refusedLine = (*serve)->waitForLine("not yet logged in");
  ASSERT_TRUE(refusedLine.ok()) << refusedLine.error().message();

  // The hub holds a handful of the flood, not 1,100 files and threads.
  pid_t hubPid = (*serve)->pid();  // prlimit runs the hub in its own place
  int files = test_support::openFiles(hubPid), threads = test_support::threads(hubPid);
  EXPECT_LT(files, 64);
  EXPECT_LT(threads, 32);

  auto start = Clock::now();
  auto bbs = test_support::BackgroundProcess::start(
      sshCommand(port, "abc_bbs", {"-b", "127.0.0.2", "-N"}, "pw-abc"));
  ASSERT_TRUE(bbs.ok());
  auto connected = (*serve)->waitForLine("BBS ABC connected from 127.0.0.2:", 5s);
  auto took = Clock::now() - start;
  ASSERT_TRUE(connected.ok()) << connected.error().message();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  EXPECT_LT(took, 1s) << ms << " ms";
  std::printf("flood of %d: hub held %d files and %d threads; %s; the BBS logged in after %lld ms\n", kFlood, files,
              threads, refusedLine->c_str(), static_cast<long long>(ms));
  (*bbs)->stop();
  (*serve)->stop();
}

struct StartFailure {
  const char* name;
  std::function<void(HubFolder&, const std::string& takenAddress)> prepare;
  const char* expect;  // in the error line
};

class ServeStartFailures : public testing::TestWithParam<StartFailure> {};

TEST_P(ServeStartFailures, EndTheProgramWithTheErrorAndListenNowhere) {
  auto taken = net::TcpListener::listen("127.0.0.1:0");
  ASSERT_TRUE(taken.ok());
  HubFolder folder("127.0.0.1:" + test_support::freePort());
  GetParam().prepare(folder, (*taken)->address());
  auto r = run({QUORVEL_BIN, "-d", folder.dir.path(), "serve"}, RunOptions{.timeout = 10s});
  EXPECT_EQ(r.status.code, 1) << r.err;
  EXPECT_EQ(r.err.rfind("quorvel: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(GetParam().expect), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("listening"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(ServeProgram, ServeStartFailures,
                         testing::Values(StartFailure{"NoHubJson",
                                                      [](HubFolder& f, const std::string&) {
                                                        std::filesystem::remove(f.store.path("hub.json"));
                                                      },
                                                      "quorvel init"},
                                         StartFailure{"ScriptNotWritable",
                                                      [](HubFolder& f, const std::string&) {
                                                        std::filesystem::create_directory(f.store.path("mkuser.js"));
                                                      },
                                                      "mkuser.js"},
                                         StartFailure{"AddressTaken",
                                                      [](HubFolder& f, const std::string& taken) {
                                                        auto h = f.store.LoadHub();
                                                        h->Settings.Listen = taken;
                                                        EXPECT_FALSE(
                                                            hub::store::Store::writeJSON(f.store.path("hub.json"), *h));
                                                      },
                                                      "127.0.0.1:"}),
                         [](const testing::TestParamInfo<StartFailure>& info) { return info.param.name; });

}  // namespace
