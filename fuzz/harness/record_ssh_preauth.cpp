// Records the seed corpus of fuzz_ssh_preauth: real clients log in to the fuzzer's server (the same
// fixed random numbers and host key) through a loopback proxy that keeps every byte the client
// sends, and each client's bytes become one corpus file, without the "SSH-2.0-" that the fuzzer
// puts back. Run it again whenever the server's algorithms or its version change: the old files then
// no longer get past key exchange (the test PreauthCorpus says so).
//   record_ssh_preauth <corpus folder>
// The clients: our connector's SSH client, libssh's client with its own default lists (each in a
// process of its own, away from the fixed random numbers), OpenSSH's ssh -W, PuTTY's plink -nc and
// paramiko; each opens a "direct-tcpip" channel and gets its line echoed. One more connector client
// gives a wrong password, for a corpus entry that the server refuses.
#include <libssh/libssh.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/harness/ssh_preauth.h"
#include "src/net/tcp.h"
#include "src/ssh/client.h"
#include "tests/support/process.h"

namespace {

constexpr const char* kLine = "a line through the channel\n";

int fail(const std::string& what) {
  std::fprintf(stderr, "record_ssh_preauth: %s\n", what.c_str());
  return 1;
}

// Client mode: one login and one echoed channel through our client ("ours") or libssh's defaults.
int client(const std::string& port, const std::string& kind, const std::string& password) {
  if (kind == "ours") {
    ssh::ClientSettings s;
    s.host = "127.0.0.1";
    s.port = port;
    s.user = fuzz::kUser;
    s.password = password;
    auto conn = ssh::ClientConnection::connect(s);
    if (!conn.ok()) return fail(conn.error().message());
    auto ch = (*conn)->openDirectTcpip("door.example", 513, "127.0.0.1", 0);
    if (!ch.ok()) return fail(ch.error().message());
    if ((*ch)->write(kLine) || (*ch)->closeWrite()) return fail("write");
    char buf[256];
    while ((*ch)->read(buf, sizeof buf).ok()) {
    }
    (*conn)->close();
    (void)(*conn)->wait();
    return 0;
  }
  ssh_session s = ssh_new();
  bool no = false;
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(s, SSH_OPTIONS_HOST, "127.0.0.1");
  ssh_options_set(s, SSH_OPTIONS_PORT_STR, port.c_str());
  ssh_options_set(s, SSH_OPTIONS_USER, fuzz::kUser);
  int rc = 1;
  if (ssh_connect(s) == SSH_OK && ssh_userauth_password(s, nullptr, password.c_str()) == SSH_AUTH_SUCCESS) {
    ssh_channel ch = ssh_channel_new(s);
    if (ssh_channel_open_forward(ch, "door.example", 513, "127.0.0.1", 0) == SSH_OK) {
      ssh_channel_write(ch, kLine, static_cast<uint32_t>(std::char_traits<char>::length(kLine)));
      ssh_channel_send_eof(ch);
      char buf[256];
      while (ssh_channel_read_timeout(ch, buf, sizeof buf, 0, 10'000) > 0) {
      }
      ssh_channel_close(ch);
      rc = 0;
    }
    ssh_channel_free(ch);
  }
  if (rc != 0) fail(ssh_get_error(s));
  ssh_disconnect(s);
  ssh_free(s);
  return rc;
}

// Carries one accepted connection to the server over a socket pair, keeping what the client sent.
std::string proxy(net::Socket tcp, int serverEnd) {
  std::string sent;
  bool clientOpen = true, serverOpen = true;
  char buf[65536];
  const int tcpFd = static_cast<int>(tcp.get());
  while (serverOpen) {
    pollfd fds[2] = {{tcpFd, static_cast<short>(clientOpen ? POLLIN : 0), 0}, {serverEnd, POLLIN, 0}};
    if (::poll(fds, 2, 30'000) <= 0) break;
    if (clientOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t n = ::read(tcpFd, buf, sizeof buf);
      if (n <= 0) {
        clientOpen = false;
        ::shutdown(serverEnd, SHUT_WR);
      } else {
        sent.append(buf, static_cast<size_t>(n));
        if (::send(serverEnd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
      }
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::read(serverEnd, buf, sizeof buf);
      if (n <= 0) {
        serverOpen = false;
      } else if (::send(tcpFd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
        break;
      }
    }
  }
  ::close(serverEnd);
  return sent;
}

struct Peer {
  std::string name;
  std::vector<std::string> argv;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--client") return client(argv[2], argv[3], argv[4]);
  if (argc != 2) return fail("usage: record_ssh_preauth <corpus folder>");
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const std::string out = argv[1];
  std::filesystem::create_directories(out);

  auto server = fuzz::PreauthServer::create(true);
  if (!server.ok()) return fail(server.error().message());
  auto listener = net::TcpListener::listen("127.0.0.1:0");
  if (!listener.ok()) return fail(listener.error().message());
  const std::string port = net::splitHostPort((*listener)->address())->second;
  const std::string home = out + "/.home";
  std::filesystem::create_directories(home);
  const std::string script = home + "/paramiko_peer.py";
  std::ofstream(script) << R"(import socket, sys
import paramiko
t = paramiko.Transport(socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10))
t.start_client(timeout=10)
t.auth_password("bbs", "secret")
ch = t.open_channel("direct-tcpip", ("door.example", 513), ("127.0.0.1", 0), timeout=10)
ch.sendall(sys.stdin.buffer.read())
ch.shutdown_write()
while ch.recv(4096):
    pass
t.close()
)";

  const std::vector<Peer> peers = {
      {"connector", {self, "--client", port, "ours", fuzz::kPassword}},
      {"connector-wrong-password", {self, "--client", port, "ours", "wrong"}},
      {"libssh-defaults", {self, "--client", port, "defaults", fuzz::kPassword}},
      {"openssh", {"sshpass", "-p", fuzz::kPassword, "ssh", "-F", "/dev/null", "-o", "StrictHostKeyChecking=no",
                   "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-o",
                   "PreferredAuthentications=password", "-o", "PubkeyAuthentication=no", "-p", port, "-W",
                   "door.example:513", std::string(fuzz::kUser) + "@127.0.0.1"}},
      {"plink", {"plink", "-ssh", "-batch", "-noagent", "-P", port, "-l", fuzz::kUser, "-pw", fuzz::kPassword,
                 "-hostkey", (*server)->fingerprint(), "-nc", "door.example:513", "127.0.0.1"}},
      {"paramiko", {"/usr/bin/python3", script, port}},
  };
  for (const Peer& peer : peers) {
    std::string sent;
    std::thread serving([&] {
      auto conn = (*listener)->accept();
      if (!conn.ok()) return;
      int fds[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
      std::thread s([&] { (void)(*server)->serve(net::Socket(fds[1])); });
      sent = proxy((*conn)->release(), fds[0]);
      s.join();
    });
    test_support::RunOptions options;
    options.input = kLine;
    options.env = {{"HOME", home}};  // for what plink and ssh would keep
    test_support::RunResult r = test_support::run(peer.argv, options);
    serving.join();
    std::printf("%s: exit %d, %zu bytes sent%s%s\n", peer.name.c_str(), r.status.code, sent.size(),
                r.err.empty() ? "" : ": ", r.err.c_str());
    if (sent.rfind("SSH-2.0-", 0) != 0) return fail(peer.name + ": no version line recorded");
    std::ofstream(out + "/" + peer.name, std::ios::binary) << sent.substr(8);
  }
  std::filesystem::remove_all(home);
  const fuzz::PreauthCounts& c = (*server)->counts();
  std::printf("%ld password checks, %ld logins, %ld channels\n", c.passwordChecks.load(), c.logins.load(),
              c.channels.load());
  return 0;
}
