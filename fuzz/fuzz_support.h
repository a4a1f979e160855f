// Small helpers shared by the fuzz programs: a stream over the input that hands it out in pieces
// of the sizes a peer might send, and a check that stops the run with a message.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "src/base/stream.h"

namespace fuzz {

/// Aborts the run, so that libFuzzer keeps the input, when a property does not hold.
inline void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
  }
}

/// Reads fixed bytes in pieces whose sizes cycle through `pieces` (each 1..255; 0 counts as all that
/// is left), then ends with EOF. Writes are collected.
class PieceStream : public base::Stream {
 public:
  PieceStream(std::string_view input, std::string_view pieces) : input_(input), pieces_(pieces) {}

  base::Result<size_t> read(char* buf, size_t len) override {
    if (pos_ == input_.size()) return base::Error::eof();
    size_t piece = input_.size() - pos_;
    if (!pieces_.empty()) {
      size_t want = static_cast<uint8_t>(pieces_[next_++ % pieces_.size()]);
      if (want != 0) piece = std::min(piece, want);
    }
    size_t n = std::min(piece, len);
    std::copy(input_.data() + pos_, input_.data() + pos_ + n, buf);
    pos_ += n;
    return n;
  }
  base::Error write(std::string_view data) override {
    written += data;
    return base::Error();
  }
  base::Error closeWrite() override { return base::Error(); }
  void setReadDeadline(Deadline) override {}  // reads never wait
  void close() override {}

  std::string written;  ///< everything written so far

 private:
  std::string_view input_;
  std::string_view pieces_;
  size_t pos_ = 0;
  size_t next_ = 0;
};

/// The fuzz input's first byte as the piece sizes of a PieceStream, and the rest as its payload.
inline std::pair<std::string_view, std::string_view> splitPieces(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  if (all.empty()) return {all, all};
  return {all.substr(0, 1), all.substr(1)};
}

/// Everything a reader has not yet consumed: its buffered bytes, then the stream's.
inline std::string drain(base::BufReader& r) {
  std::string out;
  char buf[512];
  for (;;) {
    base::Result<size_t> n = r.read(buf, sizeof buf);
    if (!n.ok()) return out;
    out.append(buf, *n);
  }
}

}  // namespace fuzz
