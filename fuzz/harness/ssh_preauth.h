// The hub's SSH server as the pre-authentication fuzzer drives it, shared with the program that
// records real clients' handshakes for its seed corpus and with the test that replays that corpus.
//
// A recorded handshake is only worth anything if the server answers it again exactly as it did when
// it was recorded: the keys of the connection follow from both sides' random values. So while a
// PreauthServer exists, OpenSSL's random numbers (all that libssh draws: cookies, the ephemeral
// Curve25519 key, padding) come from a fixed sequence that starts over for every connection, and the
// host key is made from that sequence too. With the same client bytes, the server then computes the
// same session keys and can decrypt the client's login and channel open.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "src/base/error.h"
#include "src/net/socket.h"
#include "src/ssh/server.h"

namespace fuzz {

/// The server's version after "SSH-2.0-": fixed, so that a new release does not spoil the corpus.
inline constexpr const char* kServerVersion = "Quorvel_fuzz";
/// The one login the server accepts.
inline constexpr const char* kUser = "bbs";
inline constexpr const char* kPassword = "secret";

/// What the connections so far reached.
struct PreauthCounts {
  std::atomic<long> passwordChecks{0};  ///< calls of the password check (the server's callback got that far)
  std::atomic<long> passwordsAccepted{0};  ///< of those, the right user and password
  std::atomic<long> logins{0};          ///< logins that serve went on with (onLogin)
  std::atomic<long> channels{0};        ///< accepted "direct-tcpip" channels
};

class PreauthServer {
 public:
  /// The server with the hub's limits, a host key made from the fixed sequence, and OpenSSL's random
  /// numbers switched to that sequence until this object goes. Only one may exist at a time.
  /// echo: accepted channels echo what they read (for recording real clients, which wait for an
  /// answer); otherwise they are closed once the connection ends.
  static base::Result<std::unique_ptr<PreauthServer>> create(bool echo);
  ~PreauthServer();
  PreauthServer(const PreauthServer&) = delete;
  PreauthServer& operator=(const PreauthServer&) = delete;

  /// Serves one connection on socket (a blocking stream socket, closed at the end) on this thread,
  /// with the random sequence started over. Returns what serve returned.
  base::Error serve(net::Socket socket, const std::string& remoteAddress = "fuzz:0");

  /// Feeds client bytes (from the version line on) to a connection over a socket pair, then the end
  /// of input, and serves it to its end. All bytes are there at once, so libssh works through the whole
  /// input inside the key exchange call: a password is checked there, and the end of input then fails
  /// the handshake before serve counts the login; a channel open behind it is refused, as any open
  /// before login is. Real clients wait for each answer; this keeps every run deterministic.
  base::Error replay(std::string_view clientBytes);

  const PreauthCounts& counts() const { return counts_; }
  /// The host key's SHA-256 fingerprint, as OpenSSH prints it.
  const std::string& fingerprint() const;

 private:
  struct Impl;
  explicit PreauthServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  PreauthCounts counts_;
};

/// The client bytes for a fuzz input or corpus file: its first line (up to 200 bytes, printable
/// ASCII kept, anything else made '_') becomes a valid version line "SSH-2.0-<line>\r\n", and the
/// rest follows unchanged. A recorded handshake is stored without its "SSH-2.0-" so that it comes
/// back byte for byte.
std::string clientBytes(std::string_view input);

}  // namespace fuzz
