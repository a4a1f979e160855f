// The RLogin start reader as the hub's session uses it: a 4096-byte buffered reader over a channel
// that delivers the bytes in pieces. Input: one byte of piece size (0: all at once), then the stream.
// Properties: a record read holds fields within the limits and without zero bytes; Read consumed
// exactly the start-up message, so everything behind it is still there; Bytes of the record reads
// back as the same record.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "src/rlogin/handshake.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [pieces, payload] = fuzz::splitPieces(data, size);
  fuzz::PieceStream channel(payload, pieces);
  base::BufReader reader(channel, 4096);
  base::Result<rlogin::Handshake> got = rlogin::Read(reader);
  std::string rest = fuzz::drain(reader);
  if (!got.ok()) {
    const std::string m = got.error().message();
    fuzz::check(m == "rlogin: bad start byte" || m == "rlogin: field too long" || got.error().isEOF(),
                "Read fails only with its own errors or the stream's end");
    return 0;
  }
  const rlogin::Handshake& hs = *got;
  std::string message = hs.Bytes();
  size_t end = 0;  // just past the fourth zero byte: the end of the start-up message
  for (int zeros = 0; zeros < 4; ++zeros) end = payload.find('\0', end) + 1;
  fuzz::check(payload.substr(end) == rest, "Read consumes exactly the start-up message");
  // Bytes writes no "/" for an empty Speed, so a terminal field "x/" comes back as "x".
  std::string_view read = payload.substr(0, end);
  fuzz::check(read == message || (read.size() == message.size() + 1 && read.substr(read.size() - 2) == std::string_view("/\0", 2)),
              "Bytes gives back the bytes read");
  fuzz::check(hs.ClientUser.size() <= rlogin::maxFieldLength && hs.ServerUser.size() <= rlogin::maxFieldLength,
              "user fields within the limit");
  fuzz::check(hs.Terminal.size() + (hs.Speed.empty() ? 0 : hs.Speed.size() + 1) <= rlogin::maxFieldLength,
              "terminal field within the limit");
  fuzz::check(hs.Terminal.find('/') == std::string::npos, "Terminal stops at the first slash");

  fuzz::PieceStream again(message, "");
  base::BufReader againReader(again, 4096);
  base::Result<rlogin::Handshake> back = rlogin::Read(againReader);
  fuzz::check(back.ok() && *back == hs, "Bytes reads back as the same record");
  return 0;
}
