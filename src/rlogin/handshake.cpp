/*
 * Builds the start-up message and parses it back: Read calls readField four times in wire order,
 * and the first failure ends the parse with the bytes read so far already consumed.
 */
#include "src/rlogin/handshake.h"

#include <fmt/format.h>

namespace rlogin {

std::string Handshake::Bytes() const {
  std::string out;
  // The 5 covers the four zero bytes and the "/" before a speed.
  out.reserve(ClientUser.size() + ServerUser.size() + Terminal.size() + Speed.size() + 5);
  out.push_back('\0');
  out += ClientUser;
  out.push_back('\0');
  out += ServerUser;
  out.push_back('\0');
  out += Terminal;
  if (!Speed.empty()) {
    out.push_back('/');
    out += Speed;
  }
  out.push_back('\0');
  return out;
}

base::Result<std::string> readField(base::BufReader& r) {
  std::string field;
  for (;;) {
    base::Result<uint8_t> b = r.readByte();
    if (!b.ok()) return b.error();
    if (*b == 0) return field;
    // Tested after the zero check: 256 bytes and their zero pass, a 257th nonzero byte fails.
    if (field.size() >= maxFieldLength) return base::Error("rlogin: field too long");
    field.push_back(static_cast<char>(*b));
  }
}

base::Result<Handshake> Read(base::BufReader& r) {
  base::Result<std::string> start = readField(r);
  if (!start.ok()) return start.error();
  // The message's leading zero byte reads as an empty field.
  if (!start->empty()) return base::Error("rlogin: bad start byte");

  Handshake h;
  base::Result<std::string> f = readField(r);
  if (!f.ok()) return f.error();
  h.ClientUser = std::move(*f);
  f = readField(r);
  if (!f.ok()) return f.error();
  h.ServerUser = std::move(*f);
  f = readField(r);
  if (!f.ok()) return f.error();
  const std::string& term = *f;
  // Only the first "/" splits: "vt100/9600/x" gives "vt100" and "9600/x". "vt100/" leaves Speed
  // empty, so Bytes would write it without the slash.
  size_t slash = term.find('/');
  if (slash == std::string::npos) {
    h.Terminal = term;
  } else {
    h.Terminal = term.substr(0, slash);
    h.Speed = term.substr(slash + 1);
  }
  return h;
}

base::Error ReadAck(base::Stream& s) {
  char b = 0;
  for (;;) {
    base::Result<size_t> n = s.read(&b, 1);
    if (!n.ok()) return n.error();
    // A read that returns no byte is repeated.
    if (*n == 1) break;
  }
  if (b == 0) return base::Error();
  return base::Error(fmt::format("rlogin: server refused (0x{:02x})", static_cast<unsigned char>(b)));
}

}  // namespace rlogin
