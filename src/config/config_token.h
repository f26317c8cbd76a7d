#pragma once
// The access token is in the clear only in memory; the settings file holds it protected for the
// current user (DPAPI) as standard Base64.

#include <string>

// Base64 with padding, no line breaks.
std::string Base64Encode(const std::string& bytes);
// False for anything that is not canonical padded Base64.
bool Base64Decode(const std::string& text, std::string* bytes);

// The file form of a token: "" for "", else Base64 of the protected bytes. False when the
// protection itself failed (nothing then may be written in its place).
bool ProtectToken(const std::string& token, std::string* stored);

// The token from its file form. Text that is not Base64 of bytes protected for this user is taken
// as the token itself, so a value written in the clear by an earlier client still signs in.
std::string UnprotectToken(const std::string& stored);
