/*
 * Counts SSH connections that have not logged in yet and turns new ones away as the counts rise.
 * An admitted connection holds a ticket, and releasing or destroying it calls back into the gate
 * to lower the same counts. One mutex guards the counts and the refusal log state, so the gate
 * must outlive its tickets.
 */
#include "src/hub/front/preauth.h"

#include <algorithm>
#include <random>

#include "src/base/log.h"

namespace hub::front {
namespace {

constexpr auto kLogEvery = std::chrono::minutes(1);
constexpr size_t kFilesPerHandshake = 8;  // see preauthLimits::forOpenFiles

}  // namespace

std::string sourceHost(const std::string& remoteAddress) {
  // The last colon is the port's: "[::1]:22" gives "[::1]", then "::1" without brackets.
  size_t colon = remoteAddress.rfind(':');
  std::string host = colon == std::string::npos ? remoteAddress : remoteAddress.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

preauthLimits preauthLimits::forOpenFiles(size_t openFiles) {
  preauthLimits l;
  // At most a quarter of the open files go to connections that have not logged in.
  int room = static_cast<int>(std::min<size_t>(openFiles / 4 / kFilesPerHandshake, 1'000'000));
  // With 1024 open files room is 32, so full drops from 100 to 32 while start stays 10. The floor
  // of 2 keeps a tiny budget from refusing everyone.
  l.full = std::max(2, std::min(l.full, room));
  l.start = std::min(l.start, l.full);
  l.perSource = std::min(l.perSource, l.start);
  return l;
}

preauthGate::ticket& preauthGate::ticket::operator=(ticket&& o) noexcept {
  if (this != &o) {
    // The place held so far goes back first; overwritten, it would stay counted for good.
    release();
    gate_ = o.gate_;
    source_ = std::move(o.source_);
    o.gate_ = nullptr;
  }
  return *this;
}

void preauthGate::ticket::release() {
  if (gate_ == nullptr) return;
  gate_->give(source_);
  gate_ = nullptr;
}

preauthGate::preauthGate(preauthLimits limits, std::function<int()> random, std::function<Clock::time_point()> now)
    : limits_(limits), random_(std::move(random)), now_(std::move(now)) {
  if (!random_) {
    // Shared state lets the const lambda advance the generator; admit() calls it with mu_ held.
    random_ = [rng = std::make_shared<std::minstd_rand>(std::random_device{}())] {
      return static_cast<int>((*rng)() % 100);
    };
  }
  if (!now_) now_ = [] { return Clock::now(); };
}

bool preauthGate::admit(const std::string& remoteAddress, ticket& out, bool known) {
  std::string source = sourceHost(remoteAddress);
  std::lock_guard lk(mu_);
  bool refuse = false;
  auto it = perSource_.find(source);
  // Known sources skip every limit but are still counted, so total_ can pass full.
  if (known) {
    refuse = false;
  } else if (it != perSource_.end() && it->second >= limits_.perSource) {
    refuse = true;
  } else if (total_ >= limits_.full) {
    refuse = true;
  } else if (total_ >= limits_.start) {
    // As MaxStartups start:rate:full: the chance rises from rate at start to 100 at full.
    int chance = limits_.rate + (100 - limits_.rate) * (total_ - limits_.start) / std::max(1, limits_.full - limits_.start);
    // With the default limits and 55 waiting, chance is 30 + 70 * 45 / 90 = 65.
    refuse = random_() < chance;
  }
  if (refuse) {
    noteRefusal();
    return false;
  }
  ++total_;
  ++perSource_[source];
  // out must hold no place of this gate: assigning would release it, and give() locks mu_ again.
  out = ticket(this, std::move(source));
  return true;
}

void preauthGate::give(const std::string& source) {
  std::lock_guard lk(mu_);
  --total_;
  auto it = perSource_.find(source);
  // Erasing at zero keeps the map to hosts that have a connection waiting.
  if (it != perSource_.end() && --it->second <= 0) perSource_.erase(it);
  // Refusals held back since the last line are told once the minute is over, also when the flood
  // has stopped: the handshakes it left end within their time limit and pass here.
  if (refused_ > 0) logRefusals(now_());
}

void preauthGate::flush() {
  std::lock_guard lk(mu_);
  if (refused_ == 0) return;
  // Makes logRefusals() skip its one-minute check.
  logged_ = false;
  logRefusals(now_());
}

void preauthGate::noteRefusal() {
  ++refused_;
  logRefusals(now_());
}

void preauthGate::logRefusals(Clock::time_point now) {
  // Refusals at 0, 10 and 70 seconds give two lines, counting 1 and then 2.
  if (logged_ && now - lastLog_ < kLogEvery) return;
  base::log("Refused {} connection{} not yet logged in: {} waiting (at most {} per address, {} in all)", refused_,
            refused_ == 1 ? "" : "s", total_, limits_.perSource, limits_.full);
  refused_ = 0;
  logged_ = true;
  lastLog_ = now;
}

int preauthGate::waiting() const {
  std::lock_guard lk(mu_);
  return total_;
}

int preauthGate::waitingFrom(const std::string& remoteAddress) const {
  std::lock_guard lk(mu_);
  auto it = perSource_.find(sourceHost(remoteAddress));
  return it == perSource_.end() ? 0 : it->second;
}

}  // namespace hub::front
