#!/usr/bin/env bash
# The executables load on Windows 7 SP1: every .exe and .dll of the build folder imports only
# DLLs that Windows 7 SP1 has, and none of the functions listed below, which came later. Wine
# ships every API set and every newer function, so only the import tables can show this.
#   win7_imports_test.sh OBJDUMP BIN_DIR SHIPPED...   (SHIPPED: executables that must be there)
set -u
objdump=$1
bin=$2
shift 2

# DLLs of a Windows 7 SP1 installation that such a program may use (lower case).
allowed_dlls="
advapi32.dll
bcrypt.dll
comctl32.dll
comdlg32.dll
crypt32.dll
dbghelp.dll
dwmapi.dll
gdi32.dll
gdiplus.dll
imm32.dll
iphlpapi.dll
kernel32.dll
msimg32.dll
msvcrt.dll
ncrypt.dll
normaliz.dll
ntdll.dll
ole32.dll
oleaut32.dll
psapi.dll
rpcrt4.dll
secur32.dll
setupapi.dll
shell32.dll
shlwapi.dll
user32.dll
userenv.dll
usp10.dll
uxtheme.dll
version.dll
winhttp.dll
wininet.dll
winmm.dll
wldap32.dll
ws2_32.dll
wtsapi32.dll
"

# Functions of those DLLs that Windows 7 lacks (Windows 8 and later), as DLL:function.
missing_on_win7="
kernel32.dll:GetSystemTimePreciseAsFileTime
kernel32.dll:CreateFile2
kernel32.dll:CopyFile2
kernel32.dll:GetCurrentThreadStackLimits
kernel32.dll:SetThreadDescription
kernel32.dll:GetThreadDescription
kernel32.dll:InitializeSynchronizationBarrier
kernel32.dll:EnterSynchronizationBarrier
kernel32.dll:WaitOnAddress
kernel32.dll:WakeByAddressSingle
kernel32.dll:WakeByAddressAll
kernel32.dll:PrefetchVirtualMemory
kernel32.dll:GetOverlappedResultEx
kernel32.dll:SetDefaultDllDirectories
kernel32.dll:AddDllDirectory
kernel32.dll:GetProcessMitigationPolicy
kernel32.dll:SetProcessMitigationPolicy
kernel32.dll:GetCurrentPackageId
user32.dll:GetDpiForWindow
user32.dll:GetDpiForSystem
user32.dll:SetProcessDpiAwarenessContext
user32.dll:SetThreadDpiAwarenessContext
user32.dll:GetThreadDpiAwarenessContext
user32.dll:GetWindowDpiAwarenessContext
user32.dll:AdjustWindowRectExForDpi
user32.dll:GetSystemMetricsForDpi
user32.dll:SystemParametersInfoForDpi
user32.dll:EnableNonClientDpiScaling
user32.dll:LogicalToPhysicalPointForPerMonitorDPI
user32.dll:PhysicalToLogicalPointForPerMonitorDPI
user32.dll:GetPointerInfo
user32.dll:GetPointerType
user32.dll:EnableMouseInPointer
user32.dll:RegisterSuspendResumeNotification
gdi32.dll:D3DKMTOpenAdapterFromLuid
advapi32.dll:EventSetInformation
advapi32.dll:CveEventWrite
"

fail=0
for f in "$@"; do
  if [ ! -f "$bin/$f" ]; then
    echo "FAIL: $f is not in $bin"
    fail=1
  fi
done

checked=0
for file in "$bin"/*.exe "$bin"/*.dll; do
  [ -f "$file" ] || continue
  checked=$((checked + 1))
  table=$("$objdump" -p "$file") || { echo "FAIL: $objdump -p $file"; fail=1; continue; }
  # Each imported DLL ("DLL Name:" lines) and the functions listed under it by hint and name.
  awk -v name="$(basename "$file")" -v dlls="$allowed_dlls" -v missing="$missing_on_win7" '
    BEGIN {
      n = split(dlls, d, "\n"); for (i = 1; i <= n; i++) if (d[i] != "") ok[d[i]] = 1
      n = split(missing, m, "\n"); for (i = 1; i <= n; i++) if (m[i] != "") late[m[i]] = 1
    }
    /^\tDLL Name: / {
      dll = tolower($3)
      if (!(dll in ok)) { print "FAIL: " name " imports " dll ", which Windows 7 SP1 does not have"; bad = 1 }
      next
    }
    /^$/ { dll = "" }
    dll != "" && $1 ~ /^[0-9a-f]+$/ && NF == 3 && ((dll ":" $3) in late) {
      print "FAIL: " name " imports " $3 " from " dll ", which Windows 7 lacks"; bad = 1
    }
    END { exit bad }
  ' <<<"$table" || fail=1
done
if [ "$checked" -eq 0 ]; then
  echo "FAIL: no executables in $bin"
  fail=1
fi
[ "$fail" -eq 0 ] && echo "PASS: $checked executables import only what Windows 7 SP1 has"
exit "$fail"
