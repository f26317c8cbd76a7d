/*
 * Fills a UUID with random bytes, sets its version and variant bits over them, and prints the
 * fields as hex digits.
 */
#include "utils/kr_uuid.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <cstdio>

#include "utils/kr_log.h"

namespace kr {

bool UuidGen(UUID& uuid) {
  int rc = RAND_bytes(reinterpret_cast<unsigned char*>(&uuid), sizeof(uuid));
  if (rc == 1) {
    // The top four bits of Data3 become 4 and the top two of Data4[0] become binary 10, so that
    // byte prints as 80 to bf; the other bits stay random.
    uuid.Data3 = static_cast<unsigned short>((uuid.Data3 & 0x0FFF) | 0x4000);
    uuid.Data4[0] = static_cast<unsigned char>((uuid.Data4[0] & 0x3F) | 0x80);
    return true;
  }
  if (rc == 0) {
    LOG_ERROR("RAND_bytes failed with {}, error {}", rc, ERR_get_error());
  } else {
    LOG_ERROR("RAND_bytes not supported, failed with {}, error {}", rc, ERR_get_error());
  }
  return false;
}

bool UuidGenWithoutDash(std::string& text) {
  UUID uuid;
  if (!UuidGen(uuid)) {
    LOG_WARN("UuidGen failed");
    return false;
  }
  // The 32 digits and the terminating null take 33 of these bytes.
  char buf[38] = {};
  std::snprintf(buf, sizeof(buf), "%08lx%04x%04x%02x%02x%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned long>(uuid.Data1), uuid.Data2, uuid.Data3, uuid.Data4[0],
                uuid.Data4[1], uuid.Data4[2], uuid.Data4[3], uuid.Data4[4], uuid.Data4[5],
                uuid.Data4[6], uuid.Data4[7]);
  text = buf;
  return true;
}

}  // namespace kr
