/*
 * Gathers the certificates of the system ROOT store into one PEM text and keeps it in a static
 * string under a mutex.
 */
#include "utils/kr_tls.h"

#include <windows.h>
#include <wincrypt.h>

#include <mutex>

#include "utils/kr_log.h"

namespace kr {

std::string TrustedRootsPem() {
  std::string pem;
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr) {
    LOG_ERROR("CertOpenSystemStoreW(ROOT) failed, last error {}", GetLastError());
    return pem;
  }
  PCCERT_CONTEXT cert = nullptr;
  // Each call frees the context passed to it, so the `continue` paths leak nothing and none is
  // left open when the loop ends.
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
    DWORD size = 0;
    if (!CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded,
                              CRYPT_STRING_BASE64HEADER, nullptr, &size)) {
      continue;
    }
    std::string text(size, '\0');
    if (!CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded,
                              CRYPT_STRING_BASE64HEADER, text.data(), &size)) {
      continue;
    }
    // The measuring call counted the terminating null but the second one does not, so this keeps
    // nulls out of the joined text.
    text.resize(size);
    pem += text;
  }
  CertCloseStore(store, 0);
  return pem;
}

std::string CachedTrustedRootsPem() {
  static std::mutex mutex;
  static std::string pem;
  std::lock_guard<std::mutex> lock(mutex);
  if (pem.empty()) pem = TrustedRootsPem();
  return pem;
}

}  // namespace kr
