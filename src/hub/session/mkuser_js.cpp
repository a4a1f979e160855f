#include "src/hub/session/mkuser_js.h"

namespace hub {

// placeholder: the real script text lands with the account set-up.
const std::string_view mkuserScript = "// mkuser.js\n";

}  // namespace hub
