// The RLogin start as it crosses the connector: read from the BBS's connection (in pieces), the user
// name tagged "[ABC]", written into the channel with whatever the BBS sent behind it, and read again
// by the hub. Input: one byte of piece size (0: all at once), then what the BBS sends.
// Properties: the hub reads the BBS's fields with the tagged name, or "rlogin: field too long" when
// the tag pushes the name over the limit; the bytes behind the start-up reach the hub unchanged.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "src/connector/relay.h"
#include "src/rlogin/handshake.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [pieces, payload] = fuzz::splitPieces(data, size);
  fuzz::PieceStream bbs(payload, pieces);
  base::BufReader reader(bbs, 4096);
  base::Result<rlogin::Handshake> start = rlogin::Read(reader);
  if (!start.ok()) return 0;
  rlogin::Handshake sent = *start;
  sent.ServerUser = connector::tagUser("ABC", sent.ServerUser);
  fuzz::check(sent.ServerUser.rfind("[ABC]", 0) == 0, "the name starts with the tag");
  fuzz::check(sent.ServerUser.size() <= start->ServerUser.size() + 5, "the tag is put in front at most once");

  std::string channel = sent.Bytes() + fuzz::drain(reader);  // the start-up, then the relay's copy

  fuzz::PieceStream hubSide(channel, pieces);
  base::BufReader hubReader(hubSide, 4096);
  base::Result<rlogin::Handshake> got = rlogin::Read(hubReader);
  if (sent.ServerUser.size() > rlogin::maxFieldLength) {
    fuzz::check(!got.ok() && got.error().message() == "rlogin: field too long", "an over-long tagged name is refused");
    return 0;
  }
  fuzz::check(got.ok() && *got == sent, "the hub reads what the connector sent");
  size_t end = 0;  // just past the BBS's start-up message
  for (int zeros = 0; zeros < 4; ++zeros) end = payload.find('\0', end) + 1;
  fuzz::check(fuzz::drain(hubReader) == payload.substr(end), "keys behind the start-up reach the hub unchanged");
  return 0;
}
