// A growable FIFO of bytes for the channel streams (internal to src/ssh). Not thread-safe: the
// channel's mutex guards it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace ssh::detail {

class ByteQueue {
 public:
  size_t size() const { return buf_.size() - head_; }
  bool empty() const { return head_ == buf_.size(); }
  const char* data() const { return buf_.data() + head_; }

  void append(const char* p, size_t n) {
    if (n == 0) return;
    // Slide the live bytes to the front once the consumed part is at least half of the buffer:
    // each byte moves at most once on average.
    if (head_ > 0 && head_ >= buf_.size() / 2) {
      buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    buf_.insert(buf_.end(), p, p + n);
  }

  /// Copies up to n bytes out and removes them.
  size_t pop(char* out, size_t n) {
    n = std::min(n, size());
    if (n > 0) std::memcpy(out, data(), n);
    consume(n);
    return n;
  }

  void consume(size_t n) {
    head_ += std::min(n, size());
    if (head_ == buf_.size()) clear();
  }

  /// Drops every byte; gives back memory beyond kKeepBytes so that an idle channel stays small.
  void clear() {
    head_ = 0;
    buf_.clear();
    if (buf_.capacity() > kKeepBytes) std::vector<char>().swap(buf_);
  }

 private:
  static constexpr size_t kKeepBytes = 64 * 1024;
  std::vector<char> buf_;
  size_t head_ = 0;
};

}  // namespace ssh::detail
