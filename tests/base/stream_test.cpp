#include "src/base/stream.h"

#include <deque>
#include <string>

#include <gtest/gtest.h>

namespace base {
namespace {

// A stream that hands out prepared chunks, one per read, then EOF.
class ChunkStream : public Stream {
 public:
  explicit ChunkStream(std::deque<std::string> chunks) : chunks_(std::move(chunks)) {}
  Result<size_t> read(char* buf, size_t len) override {
    ++reads;
    if (chunks_.empty()) return Error::eof();
    std::string& c = chunks_.front();
    size_t n = std::min(len, c.size());
    std::copy(c.data(), c.data() + n, buf);
    c.erase(0, n);
    if (c.empty()) chunks_.pop_front();
    return n;
  }
  Error write(std::string_view) override { return {}; }
  Error closeWrite() override { return {}; }
  void close() override {}
  void setReadDeadline(Deadline) override {}  // reads never wait
  int reads = 0;

 private:
  std::deque<std::string> chunks_;
};

std::string readN(BufReader& r, size_t n) {
  std::string out(n, '\0');
  Result<size_t> got = r.read(out.data(), n);
  if (!got.ok()) return "<" + got.error().message() + ">";
  out.resize(*got);
  return out;
}

TEST(BufReader, KeepsBytesAfterAPartialRead) {
  ChunkStream s({"hello world", "!"});
  BufReader r(s, 64);
  Result<uint8_t> b = r.readByte();
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*b, 'h');
  EXPECT_EQ(r.buffered(), 10u);
  EXPECT_EQ(readN(r, 4), "ello");  // from the buffer, no new read
  EXPECT_EQ(s.reads, 1);
  EXPECT_EQ(readN(r, 100), " world");  // only what is buffered, even though more was asked
  EXPECT_EQ(s.reads, 1);
  EXPECT_EQ(readN(r, 100), "!");
  EXPECT_EQ(readN(r, 100), "<EOF>");
  EXPECT_TRUE(r.readByte().error().isEOF());
  EXPECT_EQ(readN(r, 0), "");
}

TEST(BufReader, LargeReadsOnAnEmptyBufferGoStraightThrough) {
  ChunkStream s({std::string(100, 'a')});
  BufReader r(s, 16);
  EXPECT_EQ(readN(r, 100), std::string(100, 'a'));
  EXPECT_EQ(r.buffered(), 0u);
}

TEST(BufReader, BytesAfterAByteByByteReadStayForTheNextReader) {
  // The RLogin handshake is read byte by byte; whatever the peer sent after it must not be lost.
  ChunkStream s({std::string("ab\0rest", 7)});
  BufReader r(s);
  EXPECT_EQ(*r.readByte(), 'a');
  EXPECT_EQ(*r.readByte(), 'b');
  EXPECT_EQ(*r.readByte(), 0);
  EXPECT_EQ(r.buffered(), 4u);
  EXPECT_EQ(readN(r, 10), "rest");
}

// A peek waits for bytes without taking them: with bytes buffered it reads nothing; on an empty
// buffer it reads once; the stream's end is its error and shows again to the next read.
TEST(BufReader, PeekLeavesTheBytesForTheNextRead) {
  ChunkStream s({"key", "s"});
  BufReader r(s);
  EXPECT_FALSE(r.peek());
  EXPECT_EQ(s.reads, 1);
  EXPECT_FALSE(r.peek());
  EXPECT_EQ(s.reads, 1);
  EXPECT_EQ(readN(r, 10), "key");
  EXPECT_FALSE(r.peek());
  EXPECT_EQ(readN(r, 10), "s");
  EXPECT_TRUE(r.peek().isEOF());
  EXPECT_EQ(readN(r, 10), "<EOF>");
}

}  // namespace
}  // namespace base
