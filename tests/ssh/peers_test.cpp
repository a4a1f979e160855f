// The clients that must be able to reach a hub, against the server of src/ssh with its algorithm
// lists: the connector's client, a libssh client left at libssh's own defaults (what earlier
// connectors offered), OpenSSH's ssh, PuTTY's plink and paramiko. Each opens a "direct-tcpip"
// channel, as a connector does, and gets its line back from the echoing server.
#include <libssh/libssh.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/ssh/client.h"
#include "tests/support/process.h"
#include "tests/support/ssh_server.h"
#include "tests/support/streams.h"
#include "tests/support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* kLine = "a line through the channel\n";

// The server's host key fingerprint, as the connector's client sees it.
std::string fingerprint(const test_support::SSHServer& server) {
  std::string seen;
  ssh::ClientSettings settings = server.clientSettings();
  settings.checkHostKey = [&seen](const ssh::Key& key) {
    seen = key.fingerprint();
    return base::Error();
  };
  auto conn = ssh::ClientConnection::connect(settings);
  EXPECT_TRUE(conn.ok()) << conn.error().message();
  return seen;
}

TEST(Peers, ConnectorClientEchoesThroughAChannel) {
  test_support::SSHServer server;
  auto conn = server.connect();
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  auto channel = test_support::openChannel(**conn);
  ASSERT_NE(channel, nullptr);
  ASSERT_FALSE(channel->write(kLine));
  ASSERT_FALSE(channel->closeWrite());
  EXPECT_EQ(test_support::readAll(*channel, 10s), kLine);
}

// libssh's client with none of our lists set: what a connector built before the lists offered.
TEST(Peers, LibsshClientWithItsDefaultListsEchoesThroughAChannel) {
  test_support::SSHServer server;
  ssh_session s = ssh_new();
  ASSERT_NE(s, nullptr);
  bool no = false;
  long timeout = 10;
  std::string port = server.port();
  ASSERT_EQ(ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no), SSH_OK);
  ASSERT_EQ(ssh_options_set(s, SSH_OPTIONS_HOST, "127.0.0.1"), SSH_OK);
  ASSERT_EQ(ssh_options_set(s, SSH_OPTIONS_PORT_STR, port.c_str()), SSH_OK);
  ASSERT_EQ(ssh_options_set(s, SSH_OPTIONS_USER, "bbs"), SSH_OK);
  ASSERT_EQ(ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout), SSH_OK);
  std::string got;
  if (ssh_connect(s) != SSH_OK) {
    ADD_FAILURE() << "connect: " << ssh_get_error(s);
  } else if (ssh_userauth_password(s, nullptr, "secret") != SSH_AUTH_SUCCESS) {
    ADD_FAILURE() << "login: " << ssh_get_error(s);
  } else {
    EXPECT_STREQ(ssh_get_cipher_out(s), "chacha20-poly1305@openssh.com");  // libssh's own first choice
    ssh_channel ch = ssh_channel_new(s);
    if (ssh_channel_open_forward(ch, "door.example", 513, "127.0.0.1", 0) != SSH_OK) {
      ADD_FAILURE() << "open: " << ssh_get_error(s);
    } else {
      EXPECT_EQ(ssh_channel_write(ch, kLine, std::char_traits<char>::length(kLine)),
                static_cast<int>(std::char_traits<char>::length(kLine)));
      ssh_channel_send_eof(ch);
      char buf[256];
      for (;;) {
        int n = ssh_channel_read_timeout(ch, buf, sizeof buf, 0, 10'000);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
      ssh_channel_close(ch);
    }
    ssh_channel_free(ch);
  }
  ssh_disconnect(s);
  ssh_free(s);
  EXPECT_EQ(got, kLine);
}

// paramiko 2.12 (Debian 12) as the tests' scripts use it: it has no AEAD cipher, so it gets a CTR one.
constexpr const char* kParamikoScript = R"(
import socket, sys
import paramiko
port = int(sys.argv[1])
t = paramiko.Transport(socket.create_connection(("127.0.0.1", port), timeout=10))
t.start_client(timeout=10)
if t.get_remote_server_key().get_name() != "ssh-ed25519":
    sys.exit("host key " + t.get_remote_server_key().get_name())
t.auth_password("bbs", "secret")
ch = t.open_channel("direct-tcpip", ("door.example", 513), ("127.0.0.1", 0), timeout=10)
ch.sendall(sys.stdin.buffer.read())
ch.shutdown_write()
out = b""
while True:
    b = ch.recv(4096)
    if not b:
        break
    out += b
sys.stdout.buffer.write(out)
sys.stderr.write("cipher " + t.remote_cipher + "\n")
t.close()
)";

struct ExternalPeer {
  const char* name;
  /// The command line for the server's port and host key fingerprint, with the folder it may write in.
  std::vector<std::string> (*argv)(const std::string& port, const std::string& fingerprint, const std::string& dir);
};

class ExternalPeers : public testing::TestWithParam<ExternalPeer> {};

// Each is installed by scripts/setup: a missing one is a failure, not a skip.
TEST_P(ExternalPeers, EchoThroughADirectTcpipChannel) {
  test_support::SSHServer server;
  std::string fp = fingerprint(server);
  ASSERT_FALSE(fp.empty());
  test_support::TempDir home;
  test_support::RunOptions options;
  options.input = kLine;
  options.env = {{"HOME", home.path()}};
  options.timeout = 30s;
  test_support::RunResult r = test_support::run(GetParam().argv(server.port(), fp, home.path()), options);
  ASSERT_FALSE(r.error) << r.error.message();
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status.code, 0) << r.err;
  EXPECT_EQ(r.out, kLine) << r.err;
  EXPECT_EQ(server.attempts(), 2) << "one login for the fingerprint, one for the peer";
}

INSTANTIATE_TEST_SUITE_P(
    Clients, ExternalPeers,
    testing::Values(
        ExternalPeer{"OpenSSH",
                     [](const std::string& port, const std::string&, const std::string&) {
                       return std::vector<std::string>{
                           "sshpass", "-p", "secret", "ssh", "-F", "/dev/null", "-o", "StrictHostKeyChecking=no",
                           "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR",
                           "-o", "PreferredAuthentications=password", "-o", "PubkeyAuthentication=no",
                           "-o", "ConnectTimeout=10", "-p", port, "-W", "door.example:513", "bbs@127.0.0.1"};
                     }},
        ExternalPeer{"PuTTYPlink",
                     [](const std::string& port, const std::string& fp, const std::string&) {
                       return std::vector<std::string>{"plink", "-ssh", "-batch", "-noagent", "-P", port,
                                                       "-l", "bbs", "-pw", "secret", "-hostkey", fp,
                                                       "-nc", "door.example:513", "127.0.0.1"};
                     }},
        ExternalPeer{"Paramiko",
                     [](const std::string& port, const std::string&, const std::string& dir) {
                       // Debian's python3, not whatever python3 comes first on PATH: paramiko is its package.
                       std::string script = dir + "/peer.py";
                       test_support::writeFile(script, kParamikoScript);
                       return std::vector<std::string>{"/usr/bin/python3", script, port};
                     }}),
    [](const testing::TestParamInfo<ExternalPeer>& info) { return info.param.name; });

}  // namespace
