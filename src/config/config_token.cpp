/*
 * Converts the access token between its clear form in memory and the text kept in the settings
 * file. ProtectToken encrypts with DPAPI and encodes the resulting bytes as Base64, since they are
 * binary and the file is XML. UnprotectToken reverses both steps and returns its input unchanged
 * when either one fails.
 */
#include "config/config_token.h"

#include <windows.h>
#include <wincrypt.h>

#include "utils/kr_log.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Frees what CryptProtectData / CryptUnprotectData allocated.
struct LocalBlob {
  DATA_BLOB blob{};
  ~LocalBlob() {
    if (blob.pbData != nullptr) LocalFree(blob.pbData);
  }
};

}  // namespace

std::string Base64Encode(const std::string& bytes) {
  std::string out;
  // Each started group of three bytes becomes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts matter: a plain char of 0x80 or above could be negative, and its sign bits would
    // spoil the other bytes of v.
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes remain and the missing ones count as zero. The single byte "A" (65) gives
    // sextets 16 and 16, so the output is "QQ==".
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Writes *bytes only on success, so a caller's string survives a rejected text.
bool Base64Decode(const std::string& text, std::string* bytes) {
  if (text.empty() || text.size() % 4 != 0) return false;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    // Padding is recognised only at the end of the last group. An "=" anywhere else reaches
    // Sextet, which returns -1, and the text is rejected.
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    int s[4];
    for (int k = 0; k < 4 - pad; ++k) {
      s[k] = Sextet(text[i + k]);
      if (s[k] < 0) return false;
    }
    for (int k = 4 - pad; k < 4; ++k) s[k] = 0;
    unsigned v = (s[0] << 18) | (s[1] << 12) | (s[2] << 6) | s[3];
    out += static_cast<char>((v >> 16) & 0xff);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(v & 0xff);
    // Non-zero bits under the padding: not the canonical form of any byte string.
    if ((pad == 1 && (s[2] & 3) != 0) || (pad == 2 && (s[1] & 15) != 0)) return false;
  }
  *bytes = std::move(out);
  return true;
}

bool ProtectToken(const std::string& token, std::string* stored) {
  if (token.empty()) {
    stored->clear();
    return true;
  }
  DATA_BLOB in{static_cast<DWORD>(token.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(token.data()))};
  LocalBlob out;
  // With the UI forbidden the call fails instead of showing a prompt.
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &out.blob)) {
    LOG_ERROR("CryptProtectData failed, last error {}", GetLastError());
    return false;
  }
  *stored = Base64Encode(
      std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData));
  return true;
}

std::string UnprotectToken(const std::string& stored) {
  std::string bytes;
  if (stored.empty() || !Base64Decode(stored, &bytes)) return stored;
  DATA_BLOB in{static_cast<DWORD>(bytes.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
  LocalBlob out;
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out.blob)) {
    // The text was valid Base64 but not a blob this user can open. A clear token "abcd", for
    // example, decodes to three bytes, fails here and is returned as "abcd".
    return stored;
  }
  return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
}
