#include "src/hub/session/keys.h"

namespace hub::session {
namespace {

constexpr size_t kChunkBytes = 4096;  // the most one chunk of keys holds

/// Sets the channel's read deadline for one wait and clears it again at its end.
class deadlineFor {
 public:
  deadlineFor(base::Stream& channel, std::chrono::steady_clock::time_point deadline) : channel_(channel) {
    channel_.setReadDeadline(deadline);
  }
  ~deadlineFor() { channel_.setReadDeadline(std::nullopt); }
  deadlineFor(const deadlineFor&) = delete;
  deadlineFor& operator=(const deadlineFor&) = delete;

 private:
  base::Stream& channel_;
};

}  // namespace

KeysRead readKeys(base::BufReader& reader, std::string& keys, std::chrono::steady_clock::time_point deadline) {
  deadlineFor limit(reader.stream(), deadline);
  keys.resize(kChunkBytes);
  base::Result<size_t> n = reader.read(keys.data(), keys.size());
  if (!n.ok()) {
    keys.clear();
    return n.error().kind() == base::ErrorKind::timeout ? KeysRead::timedOut : KeysRead::gone;
  }
  keys.resize(*n);
  return KeysRead::typed;
}

void waitForKey(base::BufReader& reader, std::chrono::steady_clock::time_point deadline) {
  deadlineFor limit(reader.stream(), deadline);
  (void)reader.peek();  // a key stays buffered; an end shows again to the next reader
}

}  // namespace hub::session
