// The RLogin start-up exchange (RFC 1282): the client's start-up message of four zero-terminated
// fields, and the server's one-byte answer. Nothing after the start-up is handled here: every
// RLogin leg then carries plain terminal bytes. No operation sets a time limit of its own.
#pragma once

#include <cstddef>
#include <string>

#include "src/base/error.h"
#include "src/base/stream.h"

namespace rlogin {

/// The most bytes one zero-terminated field may hold.
inline constexpr size_t maxFieldLength = 256;

/// The fields of a start-up message, as bytes received: nothing trimmed, converted or checked.
struct Handshake {
  std::string ClientUser;  ///< client user name field (on the system's legs: a password)
  std::string ServerUser;  ///< server user name field
  std::string Terminal;    ///< the terminal field before its first "/"
  std::string Speed;       ///< the terminal field after its first "/"; empty when it has none

  /// The start-up message: 0, ClientUser, 0, ServerUser, 0, Terminal ["/" Speed], 0.
  /// Checks nothing: fields must not hold zero bytes.
  std::string Bytes() const;

  bool operator==(const Handshake&) const = default;
};

/// Reads one start-up message from r, consuming exactly its bytes: whatever the client sent after
/// it stays in r. Errors: "rlogin: bad start byte", "rlogin: field too long", or the stream's own.
base::Result<Handshake> Read(base::BufReader& r);

/// Reads the server's one-byte answer: no error for 0, "rlogin: server refused (0x%02x)" for any
/// other byte, the stream's own error when it fails first.
base::Error ReadAck(base::Stream& s);

/// One zero-terminated field without its zero byte; at most maxFieldLength bytes.
base::Result<std::string> readField(base::BufReader& r);

}  // namespace rlogin
