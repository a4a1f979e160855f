// A door BBS double for tests: an RLogin server on 127.0.0.1 (a port of its own) that records each
// start-up message, answers with the acknowledgement a test chooses (accept, refuse with a byte, or
// never answer), then runs a scripted door and closes the connection when the door ends.
// Everything stops in stop() or the destructor: no thread outlives the object.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/net/tcp.h"
#include "src/rlogin/handshake.h"

namespace test_support {

/// One step of a scripted door.
struct DoorStep {
  enum class Kind { send, bulk, expect, pause, echo, waitForClose };
  Kind kind = Kind::send;
  std::string text;                           ///< send: bytes to write; expect: text to wait for
  size_t bytes = 0;                           ///< bulk: how many bytes to write
  std::chrono::milliseconds time{10'000};     ///< pause: how long; expect: the most to wait

  /// Writes text to the player.
  static DoorStep send(std::string text);
  /// Writes n bytes of a repeating printable pattern, in 64 KiB writes (for throughput tests).
  static DoorStep bulk(size_t n);
  /// Reads the player's input until what arrived since the previous expect contains text. When it
  /// does not come within limit, or the client ends first, the door ends (and the failure is noted).
  static DoorStep expect(std::string text, std::chrono::milliseconds limit = std::chrono::seconds(10));
  /// Waits (stop() cuts it short).
  static DoorStep pause(std::chrono::milliseconds time);
  /// Copies the player's input back until the client ends its side.
  static DoorStep echo();
  /// Reads and records input until the client ends its side (a door that never ends by itself).
  static DoorStep waitForClose();
};

/// What the door BBS does with one login.
struct DoorBehaviour {
  /// The acknowledgement byte: 0 accepts, anything else refuses (and the connection is then closed);
  /// std::nullopt never answers (input is read and recorded until the client leaves).
  std::optional<uint8_t> ack = 0;
  /// The door run after an accepting answer; the connection is closed when it ends.
  std::vector<DoorStep> door;
};

/// What the double saw on one connection.
struct DoorConnection {
  std::optional<rlogin::Handshake> login;  ///< the start-up message, once read
  std::string loginError;                  ///< why reading it failed, if it did
  std::string received;                    ///< bytes from the client after the start-up message
  std::string doorError;                   ///< why the door ended early (an expect that failed), if it did
  bool clientEnded = false;                ///< the client ended its side (EOF) or the connection failed
  bool finished = false;                   ///< the double has closed this connection
};

class DoorBBS {
 public:
  /// Listens on 127.0.0.1 with a port of its own; every login gets an echo door until told otherwise.
  DoorBBS();
  ~DoorBBS();
  DoorBBS(const DoorBBS&) = delete;
  DoorBBS& operator=(const DoorBBS&) = delete;

  /// "127.0.0.1:port", for the hub's backend_rlogin setting.
  std::string address() const;

  /// The acknowledgement for the next logins: 0 accepts, another byte refuses, nullopt never answers.
  void setAck(std::optional<uint8_t> ack);
  /// The next logins get an echo door.
  void setEchoDoor();
  /// The next logins get a door that writes banner and ends.
  void setBannerDoor(std::string banner);
  /// The next logins get this script.
  void setDoor(std::vector<DoorStep> steps);
  /// Decides per login (by its fields, e.g. the door named in Terminal); overrides the setters above.
  /// Called on the connection's thread, without the double's lock.
  void setBehaviour(std::function<DoorBehaviour(const rlogin::Handshake&)> choose);
  /// Whether input after the start-up message is kept in DoorConnection::received (default yes;
  /// benchmarks turn it off).
  void setRecordInput(bool record);

  /// Every start-up message read so far, in the order they arrived.
  std::vector<rlogin::Handshake> logins() const;
  /// A copy of what the double saw on every connection, in the order they were accepted.
  std::vector<DoorConnection> connections() const;
  /// How many connections are open right now (accepted, not yet closed by the double).
  size_t openConnections() const;

  /// Waits until at least n start-up messages have been read; false after limit.
  bool waitForLogins(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  /// Waits until at least n connections have been accepted and every accepted one has been closed
  /// (the client left or the door ended); false after limit.
  bool waitForClosed(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  /// Waits until connection i has received bytes containing text; false after limit.
  bool waitForReceived(size_t i, const std::string& text,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  /// Stops listening, closes every connection and joins every thread. Safe to call twice.
  void stop();

 private:
  struct Conn;
  void acceptLoop();
  void serve(const std::shared_ptr<Conn>& c);
  void runDoor(const std::shared_ptr<Conn>& c, base::BufReader& r, const std::vector<DoorStep>& steps);
  /// Waits for time, or less when the double stops; false when it stopped.
  bool sleepFor(std::chrono::milliseconds time);
  void record(const std::shared_ptr<Conn>& c, const char* data, size_t n);

  std::unique_ptr<net::TcpListener> listener_;
  std::string address_;
  std::thread acceptor_;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;  // any record changed, or stopping_
  bool stopping_ = false;
  bool recordInput_ = true;
  std::optional<uint8_t> ack_ = 0;                                // setAck
  std::vector<DoorStep> steps_;                                   // setDoor
  std::function<DoorBehaviour(const rlogin::Handshake&)> choose_;  // setBehaviour; overrides the two above
  std::vector<std::shared_ptr<Conn>> conns_;  // every accepted connection, in order
  /// One thread per connection still running or not yet joined; only the acceptor adds and reaps
  /// them while it runs, stop() joins the rest after it.
  std::list<std::pair<std::shared_ptr<Conn>, std::thread>> threads_;
};

/// An address on 127.0.0.1 where nothing listens (connecting is refused), for "door BBS down" tests.
std::string refusingAddress();

}  // namespace test_support
