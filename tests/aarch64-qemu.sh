#!/usr/bin/env bash
# The jar's aarch64 copy, run under qemu-aarch64-static with Debian's arm64
# JDK 17 (from the arm64 root that scripts/arm64-sysroot unpacks): each shell
# example prints and exits as it does on this machine's JDK, the jar's aarch64
# worker runs from the cache, and a few API test classes pass. Without binfmt
# the JVM's child processes need the FORK launch mechanism (the default starts
# an arm64 helper program).
#
#   aarch64-qemu.sh BUILD_DIR ARM64_ROOT QEMU   (CTest sets the Java tests' environment)
set -euo pipefail
build=$1
arm64=$2
qemu=$3
root=$(cd "$(dirname "$0")/.." && pwd)
jar=$build/mirn-tcl-bridge.jar

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME=$work/cache
host_java=$JAVA
cat >"$work/java" <<EOF
#!/bin/sh
exec "$qemu" -L "$arm64" "$arm64/usr/lib/jvm/java-17-openjdk-arm64/bin/java" \
  -Djdk.lang.Process.launchMechanism=FORK "\$@"
EOF
chmod +x "$work/java"
fail=0

arch=$("$work/java" -XshowSettings:properties -version 2>&1 | sed -n 's/^ *os.arch = //p')
if [ "$arch" != aarch64 ]; then
  echo "FAIL: the arm64 JDK reports os.arch $arch" >&2
  exit 1
fi

# Each example on both JVMs, run from the examples' folder.
cd "$root/examples"
for script in *.tcl tcltest/*.test; do
  set +e
  expected=$("$host_java" -jar "$jar" "$script" 2>&1 </dev/null)
  expected_status=$?
  got=$("$work/java" -jar "$jar" "$script" 2>&1 </dev/null)
  status=$?
  set -e
  if [ "$got" != "$expected" ] || [ "$status" != "$expected_status" ]; then
    echo "FAIL: examples/$script on aarch64 (exit $status, expected $expected_status):" >&2
    diff <(echo "$expected") <(echo "$got") >&2 || true
    fail=1
  else
    echo "examples/$script: as on $(uname -m)"
  fi
done
cd "$root"

if ! unzip -l "$jar" native/linux-aarch64/libmirn_tcl_jni_bridge.so >/dev/null; then
  echo "FAIL: the jar carries no aarch64 copy" >&2
  fail=1
fi

# The jar's aarch64 worker: found, extracted and checked by the arm64 JVM as it runs from the
# cache, then started once through an isolated sandbox. Without binfmt the emulated JVM cannot
# start an aarch64 program itself, so a wrapper runs the extracted copy under qemu; qemu-user
# refuses seccomp, so the sandbox accepts weaker walls.
sha=$(unzip -p "$jar" native/linux-aarch64/mirn_tcl_sandbox_worker.digest | sed -n 's/^sha256=//p')
copy=$XDG_CACHE_HOME/mirn-tcl-bridge/mirn_tcl_sandbox_worker-$sha
printf '#!/bin/sh\nexec "%s" -L "%s" "%s" "$@"\n' "$qemu" "$arm64" "$copy" >"$work/worker"
chmod +x "$work/worker"
set +e
got=$("$work/java" -cp "$BRIDGE_CLASSPATH" com.korval.tcl.internal.WorkerFromJar eval --via "$work/worker" \
      2>&1 </dev/null | grep -v '^NOTE: Picked up')
set -e
if [ "$got" != "$copy rwx------"$'\n'"42" ]; then
  echo "FAIL: the aarch64 worker from the jar:" >&2
  echo "$got" >&2
  fail=1
else
  echo "the jar's aarch64 worker: extracted, checked and run under qemu"
fi

# Without the kernel's walls (qemu-user has no seccomp and takes RLIMIT_AS but ignores it) the
# same worker does not start unless weaker walls are accepted: one line, status 2. Its input
# stays open (at its end the worker would leave with status 0 at once), and its parent is
# timeout, which the substitution execs.
library=$(cd "$build/java/jarroot/tcl/library" && pwd)
mkfifo "$work/input"
exec 7<>"$work/input"
set +e
refused=$(exec timeout 60 "$work/worker" --parent-pid $BASHPID --library "$library" \
          --memory-limit 268435456 --locale en 2>&1 >/dev/null <&7)
status=$?
set -e
exec 7<&-
line="^mirn_tcl_sandbox_worker: the kernel refused walls of the worker \(.*seccomp: .*\), and weaker walls were not accepted$"
if [ "$status" != 2 ] || [ "$(wc -l <<<"$refused")" != 1 ] || ! [[ $refused =~ $line ]]; then
  echo "FAIL: the aarch64 worker without weaker walls accepted (exit $status): $refused" >&2
  fail=1
else
  echo "the jar's aarch64 worker: refused to start without the kernel's walls"
fi

# API test classes against the aarch64 copy, on the arm64 JDK.
for cls in com.korval.tcl.interpreter.EvalTest com.korval.tcl.interpreter.CommandTest \
           com.korval.tcl.internal.BundledTclLibraryTest; do
  if ! JAVA=$work/java BRIDGE_NATIVE_LIB=$build/aarch64/libmirn_tcl_jni_bridge.so \
       bash "$root/scripts/run-java-test" "$cls" >"$work/log" 2>&1; then
    cat "$work/log" >&2
    echo "FAIL: $cls on aarch64" >&2
    fail=1
  else
    echo "$cls: passed on aarch64"
  fi
done
exit "$fail"
