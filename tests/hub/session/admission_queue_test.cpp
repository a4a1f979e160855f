// The admission queue: free slots go at once; when all are taken, BBSes take turns, each BBS's
// admissions in their order.
#include "src/hub/session/admission_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace hub::session {
namespace {

using namespace std::chrono_literals;

bool waitUntil(const std::function<bool()>& pred) {
  auto until = std::chrono::steady_clock::now() + 10s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(AdmissionQueue, BBSesTakeTurnsWhenTheSlotsAreFull) {
  admissionQueue q(2);
  std::optional<admissionQueue::turn> first = q.take("ABC");
  std::optional<admissionQueue::turn> second = q.take("ABC");  // both slots at once: nobody waits
  EXPECT_EQ(q.waiting(), 0u);

  std::mutex mu;
  std::vector<std::string> order;
  std::vector<std::thread> admissions;
  // Four of ABC arrive first, then two of XYZ and one of QRS.
  const std::vector<std::string> arrivals = {"ABC1", "ABC2", "ABC3", "ABC4", "XYZ1", "XYZ2", "QRS1"};
  for (size_t i = 0; i < arrivals.size(); ++i) {
    admissions.emplace_back([&, name = arrivals[i]] {
      admissionQueue::turn t = q.take(name.substr(0, 3));
      std::lock_guard lock(mu);
      order.push_back(name);
    });  // the slot goes as the thread ends
    ASSERT_TRUE(waitUntil([&] { return q.waiting() == i + 1; }));
  }
  first.reset();  // one slot goes round: each admission records its name before passing it on
  for (auto& t : admissions) t.join();
  second.reset();
  EXPECT_EQ(order, (std::vector<std::string>{"ABC1", "XYZ1", "QRS1", "ABC2", "XYZ2", "ABC3", "ABC4"}));
  EXPECT_EQ(q.waiting(), 0u);

  // Every slot came back.
  std::optional<admissionQueue::turn> a = q.take("ABC");
  std::optional<admissionQueue::turn> b = q.take("XYZ");
  EXPECT_EQ(q.waiting(), 0u);
}

}  // namespace
}  // namespace hub::session
