// OpenSSL 3 still honours a RAND_METHOD set by the program (its legacy interface): that is the one
// place where every random byte libssh and the key generation draw can be replaced.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "fuzz/harness/ssh_preauth.h"

#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "src/hub/front/serve.h"
#include "src/ssh/key.h"

namespace fuzz {
namespace {

// splitmix64 from a fixed start: not secret, only the same every time.
struct Sequence {
  std::mutex mu;
  uint64_t state = 0;
};
Sequence sequence;

void restart() {
  std::lock_guard lk(sequence.mu);
  sequence.state = 0x5175'6f72'7665'6c21;
}

int fixedBytes(unsigned char* buf, int num) {
  std::lock_guard lk(sequence.mu);
  for (int i = 0; i < num; i += 8) {
    uint64_t z = (sequence.state += 0x9e37'79b9'7f4a'7c15);
    z = (z ^ (z >> 30)) * 0xbf58'476d'1ce4'e5b9;
    z = (z ^ (z >> 27)) * 0x94d0'49bb'1331'11eb;
    z ^= z >> 31;
    for (int j = 0; j < 8 && i + j < num; ++j) buf[i + j] = static_cast<unsigned char>(z >> (8 * j));
  }
  return 1;
}
int fixedSeed(const void*, int) { return 1; }
int fixedAdd(const void*, int, double) { return 1; }
int fixedStatus() { return 1; }

const RAND_METHOD kFixedRandom = {fixedSeed, fixedBytes, nullptr, fixedAdd, fixedBytes, fixedStatus};

// A stream socket pair: [0] the client's end, [1] the server's.
bool socketPair(int fds[2]) { return ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0; }

}  // namespace

struct PreauthServer::Impl {
  std::string dir;  // the temporary hub folder that holds the host key
  std::string fingerprint;
  std::unique_ptr<ssh::Acceptor> server;
  ssh::ServerHandlers handlers;
  bool echo = false;
  std::mutex mu;
  std::vector<std::shared_ptr<base::Stream>> channels;  // guarded by mu: closed when their connection ends
  std::vector<std::thread> echoes;                      // guarded by mu

  ~Impl() {
    for (auto& t : echoes) t.join();
    if (!dir.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  }
};

PreauthServer::PreauthServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PreauthServer::~PreauthServer() {
  impl_.reset();
  RAND_set_rand_method(nullptr);  // back to OpenSSL's own
}

base::Result<std::unique_ptr<PreauthServer>> PreauthServer::create(bool echo) {
  if (RAND_set_rand_method(&kFixedRandom) != 1) return base::Error("fuzz: cannot replace the random numbers");
  restart();
  auto impl = std::make_unique<Impl>();
  impl->echo = echo;
  std::string tmpl = (std::filesystem::temp_directory_path() / "quorvel-preauth-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return base::Error("fuzz: no temporary folder");
  impl->dir = tmpl;
  hub::store::Store store(impl->dir);
  hub::session::Timing timing;
  // Short enough that a connection left waiting ends well inside libFuzzer's time limit per input.
  timing.handshake = std::chrono::seconds(3);
  ssh::ServerSettings settings = hub::front::sshSettings(store, timing);
  settings.version = kServerVersion;
  base::Result<std::string> key = ssh::Key::generateEd25519("fuzz");
  if (!key.ok()) return key.error();
  std::ofstream(settings.hostKeyPath) << *key;
  std::filesystem::permissions(settings.hostKeyPath, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  base::Result<ssh::Key> parsed = ssh::Key::parsePrivate(*key);
  if (!parsed.ok()) return parsed.error();
  impl->fingerprint = parsed->fingerprint();
  auto server = ssh::Acceptor::create(settings);
  if (!server.ok()) return server.error();
  impl->server = std::move(*server);

  std::unique_ptr<PreauthServer> self(new PreauthServer(std::move(impl)));
  PreauthServer* p = self.get();
  p->impl_->handlers.checkPassword = [p](const std::string& user, const std::string& password,
                                         const std::string&) -> base::Result<std::string> {
    ++p->counts_.passwordChecks;
    if (user == kUser && password == kPassword) {
      ++p->counts_.passwordsAccepted;
      return std::string("FUZ");
    }
    return base::Error("refused");
  };
  p->impl_->handlers.onLogin = [p](const std::string&) { ++p->counts_.logins; };
  p->impl_->handlers.onChannel = [p](std::shared_ptr<ssh::ChannelStream> channel) {
    ++p->counts_.channels;
    std::lock_guard lk(p->impl_->mu);
    if (!p->impl_->echo) {
      p->impl_->channels.push_back(std::move(channel));
      return;
    }
    p->impl_->echoes.emplace_back([channel = std::move(channel)] {
      channel->markStarted();
      char buf[4096];
      for (;;) {
        base::Result<size_t> n = channel->read(buf, sizeof buf);
        if (!n.ok() || channel->write(std::string_view(buf, *n))) break;
      }
      (void)channel->closeWrite();
      channel->close();
    });
  };
  return self;
}

const std::string& PreauthServer::fingerprint() const { return impl_->fingerprint; }

base::Error PreauthServer::serve(net::Socket socket, const std::string& remoteAddress) {
  restart();
  base::Error err = impl_->server->serve(std::move(socket), remoteAddress, impl_->handlers);
  std::vector<std::shared_ptr<base::Stream>> channels;
  {
    std::lock_guard lk(impl_->mu);
    channels.swap(impl_->channels);
  }
  for (auto& c : channels) c->close();
  return err;
}

base::Error PreauthServer::replay(std::string_view clientBytes) {
  int fds[2];
  if (!socketPair(fds)) return base::Error("fuzz: no socket pair");
  net::Socket client(fds[0]);
  // All of the input goes in at once, then the end of input: the server reads it as it would from a
  // peer that sent everything without waiting. Its answers collect unread in the socket's buffer.
  size_t done = 0;
  while (done < clientBytes.size()) {
    ssize_t n = ::send(fds[0], clientBytes.data() + done, clientBytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the buffer is full: the rest would never be read in time anyway
    done += static_cast<size_t>(n);
  }
  ::shutdown(fds[0], SHUT_WR);
  return serve(net::Socket(fds[1]));
}

std::string clientBytes(std::string_view input) {
  size_t end = input.find('\n');
  std::string_view line = input.substr(0, std::min(end, size_t{200}));
  std::string_view rest = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  if (end != std::string_view::npos && end > 200) rest = input.substr(200);
  std::string out = "SSH-2.0-";
  for (char c : line) {
    if (c == '\r') continue;
    out += (c >= 0x20 && c < 0x7f) ? c : '_';
  }
  out += "\r\n";
  out.append(rest);
  return out;
}

}  // namespace fuzz
