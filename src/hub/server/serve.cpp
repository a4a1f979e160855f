// placeholder until the SSH front lands.
#include "src/hub/server/server.h"

namespace hub {

base::Error serve(const Store&, const Timing&) { return base::Error("serve: the hub server is not built yet"); }

}  // namespace hub
