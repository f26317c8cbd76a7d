# zw_wine_checked PROGRAM [ARGS...]: runs a Windows program under Wine (prefix and display set
# up by the caller) and returns its exit code. A program that dies under Wine can still end with
# exit code 0 (seen with a crashing test), so a GoogleTest program's own closing lines decide
# too: it must have reached the summary and report no failed test. A program counts as a
# GoogleTest program when it is given a --gtest_ flag (every test registration passes one) or
# prints GoogleTest's opening line.
# Kept apart from lib.sh, whose text keys the prefix templates.
zw_wine_checked() {
  local out rc gtest=0 a
  for a in "$@"; do
    case $a in --gtest_*) gtest=1 ;; esac
  done
  out=$(mktemp /tmp/zavora-out.XXXXXX)
  wine "$@" | tee "$out"
  rc=${PIPESTATUS[0]}
  if [ "$rc" -eq 0 ] && { [ "$gtest" = 1 ] || grep -q '^\[==========\] Running' "$out"; }; then
    if ! grep -q '^\[  PASSED  \]' "$out" || grep -q '^\[  FAILED  \]' "$out"; then
      echo "wine-run: the test program ended with exit code 0 but did not pass all its tests" >&2
      rc=1
    fi
  fi
  rm -f "$out"
  return "$rc"
}
