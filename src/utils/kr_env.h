#pragma once
// Where the program runs and who it is: folders, DPI, product version, the per-user device
// identifier and the web-API addresses; plus the program clock.

#include <cstdint>
#include <string>

namespace kr {

std::wstring ExeDir();   // folder of the running executable, no trailing "\"; empty on failure
std::wstring LogDir();   // ExeDir() + "\log", created when missing; empty on failure
uint32_t OSDpi();        // system DPI of the process; 96 when it cannot be had

int64_t VersionNumber();        // product version a.b.c.d as a*1000000 + b*1000 + c
std::string VersionString();    // "a.b.c"

// 32 hex digits kept under HKCU\SOFTWARE\Zavora "device_id"; created on first use; empty on
// failure.
std::string DeviceId();

void CommonQuery();             // fills the common query cache
std::string ApiBase();          // web-API base address: origin + "/pcapi", no trailing "/"
std::string ApiUrl(const std::string& path);  // base + "/" + path + common query
// A query value: every byte but A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
std::string PercentEncode(const std::string& text);

int64_t NowMs();  // ms since 1970 on a clock that follows the steady clock

// Test hook, never set in a real installation: ZAVORA_TEST_FAULT names a failure that nothing
// outside the process can cause ("http_init", "grab"); true when it names `fault`.
bool TestFaultSet(const char* fault);

}  // namespace kr
