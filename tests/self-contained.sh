#!/usr/bin/env bash
# The jar on a machine with a JDK and nothing of Tcl: in a mount namespace of
# its own, Tcl's shared library, /usr/share/tcltk and /usr/lib/tcltk are hidden
# and the cache is empty. Then
#   - the documented examples (DocumentedExamplesTest, run in the namespace)
#     print what the documentation says, QuickStart.java among them;
#   - scripts/tcl-shell runs examples/hello.tcl, and a script that needs the
#     Thread extension, a child interpreter and time-zone data;
#   - the shell's second start uses the cache as the first left it.
#
#   self-contained.sh BUILD_DIR       (CTest sets the Java tests' environment)
#
# Exits 77 (skipped) where no mount namespace can be made.
set -euo pipefail
build=$1
root=$(cd "$(dirname "$0")/.." && pwd)

if [ "${BRIDGE_IN_NAMESPACE:-}" != 1 ]; then
  if ! unshare -rm true 2>/dev/null; then
    echo "skipped: unshare -rm is not allowed here"
    exit 77
  fi
  BRIDGE_IN_NAMESPACE=1 exec unshare -rm bash "$0" "$@"
fi

for d in /usr/share/tcltk /usr/lib/tcltk; do
  [ -d "$d" ] && mount -t tmpfs tmpfs "$d"
done
while read -r lib; do
  mount --bind /dev/null "$lib"
done < <(find /usr/lib /lib -name 'libtcl8.6.so*' 2>/dev/null)
if tclsh8.6 </dev/null >/dev/null 2>&1; then
  echo "FAIL: the system's Tcl still runs in the namespace" >&2
  exit 1
fi

cache=$(mktemp -d)
trap 'rm -rf "$cache"' EXIT
export XDG_CACHE_HOME=$cache
fail=0

# The documented examples, each in a JVM of its own with this empty cache.
if ! bash "$root/scripts/run-java-test" com.korval.tcl.shell.DocumentedExamplesTest; then
  echo "FAIL: the documented examples in the namespace" >&2
  fail=1
fi
rm -rf "${cache:?}"/*
# A sanitizer build's library needs the sanitizer's runtime in the shell's JVM too.
if [ -n "${BRIDGE_ASAN_RUNTIME:-}" ]; then
  export LD_PRELOAD=$BRIDGE_ASAN_RUNTIME
  export ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1:abort_on_error=1
fi

out=$(BUILD_DIR=$build bash "$root/scripts/tcl-shell" "$root/examples/hello.tcl")
if [ "${out%%$'\n'*}" != "Hello, Tcl on the JVM!" ]; then
  echo "FAIL: scripts/tcl-shell examples/hello.tcl printed: $out" >&2
  fail=1
fi

script=$cache/thread.tcl
cat >"$script" <<'EOF'
package require Thread
set t [thread::create]
puts [expr {[thread::send $t {info library}] eq [info library]}]
thread::release $t
interp create child
puts [package vsatisfies [child eval {package require msgcat}] 1]
puts [clock format 0 -timezone :Asia/Tokyo -format %H:%M]
EOF
listing() { find "$cache/mirn-tcl-bridge" -maxdepth 2 -printf '%p %s %T@\n' | sort; }
first=$(BUILD_DIR=$build bash "$root/scripts/tcl-shell" "$script")
before=$(listing)
second=$(BUILD_DIR=$build bash "$root/scripts/tcl-shell" "$script")
after=$(listing)
expected=$'1\n1\n09:00'
if [ "$first" != "$expected" ] || [ "$second" != "$expected" ]; then
  echo "FAIL: the Thread script printed: $first / $second (expected: $expected)" >&2
  fail=1
fi
if [ "$before" != "$after" ]; then
  echo "FAIL: the second start changed the cache:" >&2
  diff <(echo "$before") <(echo "$after") >&2 || true
  fail=1
fi
[ "$fail" = 0 ] && echo "the jar runs with Tcl hidden"
exit "$fail"
