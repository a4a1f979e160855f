// The player's key input: a reader task that reads everything the player sends on the channel and
// hands it on, one chunk per read, through a queue of 16 chunks. The queue lives for the whole
// session and is read in turn by the door menu and by the play relay. During a game the relay may
// park the reader (the connection's own thread then carries the keys to the door), or hand it a
// sink (the door): once the queue is empty the reader writes each chunk straight to it, with no
// hand-off to the session's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "src/base/error.h"
#include "src/base/stream.h"
#include "src/base/thread.h"

namespace hub {

class input {
 public:
  using Clock = std::chrono::steady_clock;

  /// Room in the queue, in chunks.
  static constexpr size_t kQueueChunks = 16;
  /// The most one read (one chunk) takes, in bytes.
  static constexpr size_t kChunkBytes = 4096;

  /// What a wait for the next chunk gave.
  enum class Next {
    chunk,        ///< a chunk was taken
    closed,       ///< the reading has ended and the queue is empty: the player has gone
    timedOut,     ///< the deadline passed
    interrupted,  ///< the caller's interrupt test became true (after wake())
  };

  /// Starts the reader task over reader, which this input then reads alone until it is destroyed.
  /// When no thread can be had, the input is closed at once and startError() tells why.
  explicit input(base::BufReader& reader);
  /// Stops the reader task and waits for it. Whoever owns the channel must have closed it first
  /// (or the reader may wait for the player's next bytes).
  ~input();
  input(const input&) = delete;
  input& operator=(const input&) = delete;

  /// Waits for the next chunk, until deadline (none: no limit) or until interrupt() returns true.
  /// interrupt is tested under the queue's lock, at the start and after every wake().
  Next next(std::string& chunk, std::optional<Clock::time_point> deadline = std::nullopt,
            const std::function<bool()>& interrupt = {});

  /// Waits until a chunk is queued (and leaves it there for the next consumer), the reading has
  /// ended, or deadline has passed. True unless the deadline passed first.
  bool waitForKey(Clock::time_point deadline);

  /// Makes a waiting next() test its interrupt again. Any thread.
  void wake();

  /// Releases the reader task from a wait for room in the queue and ends its delivery: what it
  /// reads from then on is dropped. The session calls this at its end, before closing the channel.
  void stop();

  /// The read error that ended the reading (end of stream included); empty while it goes on.
  base::Error err() const;
  /// Why the reader task could not be started; empty when it was.
  const base::Error& startError() const { return startError_; }

  /// Where the reader writes chunks during a game; an error ends its use.
  using Sink = std::function<base::Error(std::string_view)>;
  /// Hands the reader sink, after writing to it (on the calling thread) every chunk still queued,
  /// so that the order of the keys is kept. An error from such a write is returned and no sink is
  /// set. Once set, chunks no longer reach the queue until clearSink() or a failed write.
  base::Error setSink(Sink sink);
  /// Takes the sink back, waiting for a write to it that is under way; nothing reaches it afterwards.
  /// After a failed write the reader drops the sink by itself (the chunk is lost, as a failed write
  /// loses it) and wakes a waiting next(), whose interrupt test can then see the failure.
  void clearSink();

  /// Parks the reader task: stopReads is called once to make the reader's reads return at once
  /// without taking bytes (it returns false when the stream cannot: nothing is parked then, and
  /// park returns false). Returns once the reader waits (or has ended), with every chunk read
  /// before it parked appended to typed, in order; the queue is then empty.
  bool park(std::deque<std::string>& typed, const std::function<bool()>& stopReads);
  /// Lets a parked reader read again (resume the stream's reads first).
  void unpark();

 private:
  void run();

  base::BufReader& reader_;
  mutable std::mutex mu_;
  std::condition_variable changed_;   ///< a chunk arrived, room appeared, the queue closed, stop or wake
  std::deque<std::string> ch_;        ///< the queue; guarded by mu_
  bool closed_ = false;               ///< the reader has ended; guarded by mu_
  bool stopped_ = false;              ///< stop() was called; guarded by mu_
  base::Error err_;                   ///< guarded by mu_; set before closed_
  Sink sink_;                         ///< guarded by mu_; set only while the queue is empty
  bool sinkBusy_ = false;             ///< the reader is writing to sink_; guarded by mu_
  bool parkAsked_ = false;            ///< park() wants the reader to wait; guarded by mu_
  bool parked_ = false;               ///< the reader waits until unpark(); guarded by mu_
  base::Error startError_;            ///< set by the constructor when the reader task could not start
  base::Thread reader_thread_;        ///< the reader task, joined by the destructor
};

/// Makes the player's input over reader and starts its reader task.
std::unique_ptr<input> newInput(base::BufReader& reader);

}  // namespace hub
