// quorvel-demo-doorbbs: a small door BBS for trying the hub out, standing in for the door-BBS
// software. It answers the hub in both of the hub's ways:
//
//   quorvel-demo-doorbbs user ensure <alias> -d <folder>   (the kestrine command line: creates or
//       updates the account, the password comes on standard input; prints "OK <alias>")
//   quorvel-demo-doorbbs serve <host:port> <folder>        (the RLogin server: logs in the accounts
//       made above and starts the door named by "xtrn=" in the terminal field)
//
// Doors: GUESS (guess a number from 1 to 100) and every other code an echo door. Q or Ctrl-D leaves.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "src/base/bcrypt.h"
#include "src/base/error.h"
#include "src/base/stream.h"
#include "src/base/thread_group.h"
#include "src/net/tcp.h"
#include "src/os/os.h"
#include "src/rlogin/handshake.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: quorvel-demo-doorbbs user ensure <alias> -d <folder>\n"
               "       quorvel-demo-doorbbs serve <host:port> <folder>\n");
  return 2;
}

// An account's file: the alias in hexadecimal, so that no alias can name another path.
std::string accountPath(const std::string& folder, const std::string& alias) {
  std::string name;
  for (unsigned char c : alias) name += fmt::format("{:02x}", c);
  return folder + "/" + name + ".account";
}

int userEnsure(const std::string& alias, const std::string& folder) {
  if (alias.empty() || folder.empty()) {
    std::puts("ERR usage: user ensure <alias> -d <folder>");
    return 1;
  }
  std::string password;
  std::getline(std::cin, password);
  if (!password.empty() && password.back() == '\r') password.pop_back();
  auto hash = base::bcryptHash(password);
  if (!hash.ok()) {
    std::printf("ERR %s\n", hash.error().message().c_str());
    return 1;
  }
  (void)os::makeFolders(folder);
  std::string path = accountPath(folder, alias);
  std::string tmp = path + ".tmp" + std::to_string(::getpid());
  {
    // Binary: the same account files serve a Windows build of this command and a Linux server.
    std::ofstream out(tmp, std::ios::trunc | std::ios::binary);
    out << *hash << "\n";
    if (!out) {
      std::printf("ERR cannot write %s\n", tmp.c_str());
      return 1;
    }
  }
  std::error_code renamed;
  std::filesystem::rename(tmp, path, renamed);  // replaces an existing account, on Windows too
  if (renamed) {
    std::printf("ERR cannot write %s\n", path.c_str());
    return 1;
  }
  std::printf("OK %s\n", alias.c_str());
  return 0;
}

bool loginMatches(const std::string& folder, const rlogin::Handshake& hs) {
  std::ifstream in(accountPath(folder, hs.ServerUser));
  std::string hash;
  return std::getline(in, hash) && base::bcryptMatches(hash, hs.ClientUser);
}

/// Reads what the player types, one read at a time; false when the player has gone or left.
bool readKeys(base::Stream& s, std::string& keys) {
  char buf[256];
  auto n = s.read(buf, sizeof buf);
  if (!n.ok()) return false;
  keys.assign(buf, *n);
  return keys.find('\x04') == std::string::npos;
}

void echoDoor(base::Stream& s, const std::string& code, const std::string& alias) {
  (void)s.write(fmt::format("\r\n\033[1;36m{}\033[0m - a demo door. Hello, {}!\r\nType anything; Q leaves.\r\n\r\n",
                            code, alias));
  std::string keys;
  while (readKeys(s, keys)) {
    for (char c : keys) {
      if (c == 'q' || c == 'Q') {
        (void)s.write("\r\nGoodbye!\r\n");
        return;
      }
      if (c == '\r') {
        (void)s.write("\r\n");
      } else if (static_cast<unsigned char>(c) >= 0x20) {
        (void)s.write(std::string(1, c));
      }
    }
  }
}

void guessDoor(base::Stream& s, const std::string& alias) {
  std::random_device rd;
  int secret = static_cast<int>(rd() % 100) + 1;
  (void)s.write(fmt::format("\r\n\033[1;33mGUESS\033[0m - I think of a number from 1 to 100, {}.\r\n"
                            "Type a guess and press Enter (Q leaves).\r\n\r\nGuess: ",
                            alias));
  std::string line, keys;
  int tries = 0;
  while (readKeys(s, keys)) {
    for (char c : keys) {
      if (c == 'q' || c == 'Q') return;
      if (c >= '0' && c <= '9' && line.size() < 3) {
        line += c;
        (void)s.write(std::string(1, c));
      } else if ((c == '\b' || c == 0x7f) && !line.empty()) {
        line.pop_back();
        (void)s.write("\b \b");
      } else if (c == '\r' && !line.empty()) {
        int guess = std::stoi(line);
        line.clear();
        ++tries;
        if (guess == secret) {
          (void)s.write(fmt::format("\r\nRight, {} it is - {} tries. Well played!\r\n", secret, tries));
          return;
        }
        (void)s.write(guess < secret ? "\r\nHigher.\r\nGuess: " : "\r\nLower.\r\nGuess: ");
      }
    }
  }
}

void serveLogin(net::TcpConn& conn, const std::string& folder) {
  base::BufReader reader(conn);
  auto hs = rlogin::Read(reader);
  if (!hs.ok()) return;
  if (!loginMatches(folder, *hs)) {
    (void)conn.write("\x01");
    std::fprintf(stderr, "refused %s\n", hs->ServerUser.c_str());
    return;
  }
  (void)conn.write(std::string(1, '\0'));
  std::string code = hs->Terminal.rfind("xtrn=", 0) == 0 ? hs->Terminal.substr(5) : hs->Terminal;
  std::fprintf(stderr, "%s plays %s\n", hs->ServerUser.c_str(), code.c_str());
  if (code == "GUESS") {
    guessDoor(conn, hs->ServerUser);
  } else {
    echoDoor(conn, code.empty() ? "DEMO" : code, hs->ServerUser);
  }
}

int serve(const std::string& address, const std::string& folder) {
  auto listener = net::TcpListener::listen(address);
  if (!listener.ok()) {
    std::fprintf(stderr, "quorvel-demo-doorbbs: %s\n", listener.error().message().c_str());
    return 1;
  }
  std::fprintf(stderr, "demo door BBS listening on %s\n", (*listener)->address().c_str());
  // One thread per login; the connections of the logins still running, to end them at the end.
  std::mutex mu;
  std::set<std::shared_ptr<net::TcpConn>> open;  // guarded by mu
  base::ThreadGroup logins;
  for (;;) {
    auto accepted = (*listener)->accept();
    if (!accepted.ok()) {
      std::fprintf(stderr, "accept: %s\n", accepted.error().message().c_str());
      break;
    }
    std::shared_ptr<net::TcpConn> conn(std::move(*accepted));
    {
      std::lock_guard lock(mu);
      open.insert(conn);
    }
    base::Error err = logins.start([conn, folder, &mu, &open] {
      serveLogin(*conn, folder);
      conn->close();
      std::lock_guard lock(mu);
      open.erase(conn);
    });
    if (err) {
      std::fprintf(stderr, "no thread for a login: %s\n", err.message().c_str());
      conn->close();
      std::lock_guard lock(mu);
      open.erase(conn);
    }
  }
  {
    std::lock_guard lock(mu);
    for (const std::shared_ptr<net::TcpConn>& conn : open) conn->close();
  }
  logins.joinAll();
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 5 && args[0] == "user" && args[1] == "ensure" && args[3] == "-d") {
    return userEnsure(args[2], args[4]);
  }
  if (args.size() == 3 && args[0] == "serve") return serve(args[1], args[2]);
  return usage();
}
