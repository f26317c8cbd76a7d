#pragma once

#include <string>

namespace kr {

// PEM text of every certificate in the current user's ROOT system store (which includes the
// machine's roots); "" when the store cannot be opened (logged). Given to libcurl as its CA
// list so that libcurl verifies the peer's chain and host name itself: left to Schannel's
// automatic validation, Wine accepts any certificate.
std::string TrustedRootsPem();

// TrustedRootsPem read once per run; an empty result is tried again on the next call.
std::string CachedTrustedRootsPem();

}  // namespace kr
