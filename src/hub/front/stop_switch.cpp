// The stop switch: how a signal, a console event or the service's stop reaches a running serve.
#include "src/base/log.h"
#include "src/hub/front/serve.h"
#include "src/net/tcp.h"

namespace hub::front {

void stopSwitch::stop(const std::string& why) {
  std::lock_guard lock(mu_);
  if (asked_) return;
  asked_ = true;
  base::log("Stop requested ({})", why);
  if (listener_) listener_->close();
}

void stopSwitch::listening(std::shared_ptr<net::TcpListener> listener) {
  std::lock_guard lock(mu_);
  listener_ = std::move(listener);
  if (asked_) listener_->close();
}

}  // namespace hub::front
