/*
 * Puts the header's algorithm lists on a libssh session one by one, stopping at the first that
 * libssh refuses.
 */
#include "src/ssh/algorithms.h"

#include <string>

namespace ssh::algorithms {

base::Error apply(ssh_session session) {
  struct Setting {
    ssh_options_e option;
    const char* list;
  };
  // Ciphers, MACs and compression have an option per direction; both get the same list.
  const Setting settings[] = {
      {SSH_OPTIONS_KEY_EXCHANGE, kKeyExchange},   {SSH_OPTIONS_HOSTKEYS, kHostKeys},
      {SSH_OPTIONS_CIPHERS_C_S, kCiphers},        {SSH_OPTIONS_CIPHERS_S_C, kCiphers},
      {SSH_OPTIONS_HMAC_C_S, kMacs},              {SSH_OPTIONS_HMAC_S_C, kMacs},
      {SSH_OPTIONS_COMPRESSION_C_S, kCompression}, {SSH_OPTIONS_COMPRESSION_S_C, kCompression},
  };
  for (const Setting& s : settings) {
    // After a failure the lists already set stay on the session.
    if (ssh_options_set(session, s.option, s.list) != SSH_OK) {
      return base::Error(std::string("ssh: algorithms ") + s.list + ": " + ssh_get_error(session));
    }
  }
  return base::Error();
}

}  // namespace ssh::algorithms
