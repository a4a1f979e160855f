// placeholder until the player session lands: closes the channel at once.
#include "src/hub/server/server.h"

namespace hub {

void server::session(const std::string&, std::shared_ptr<base::Stream> channel) { channel->close(); }

}  // namespace hub
