#pragma once
// Hands a web address to the desktop shell's own process, so that the browser (and whatever it
// downloads) starts with the shell's rights and not with the elevated client's.

#include <string>

namespace kr {

// Asks the desktop shell's process to open `url`, which must already be a checked web address.
// False where the shell offers no automation object (no shell running, an older or other
// shell): the caller then opens it itself.
bool OpenThroughDesktopShell(const std::wstring& url);

}  // namespace kr
