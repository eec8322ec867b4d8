#!/usr/bin/env bash
# Reads a device as the unprivileged user nobody through UDisks2 and polkit, against the
# real daemons: a system bus of its own (its own socket and no activation, so that no bus
# of the machine is touched), udev (UDisks2 ignores devices udev has not seen), polkitd with a rule for the
# test, then udisksd. The command line and the window's controller each scan and restore
# a loop device over a fresh NTFS image; then, without the rule, without UDisks2 and
# without the command line's module, the refusal must reach the user. Every daemon is
# stopped by its pid, the loop device detached and the rule removed at the end, also on
# failure.
# Usage: udisks-test.sh BUILD_DIR [--screenshot PNG]     (as root)
# --screenshot: also the drive window as nobody sees it, the device marked with a lock.
set -euo pipefail
build=$(cd "${1:?usage: udisks-test.sh BUILD_DIR [--screenshot PNG]}" && pwd)
shot=
[ "${2:-}" = --screenshot ] && shot=$(realpath -m "${3:?--screenshot needs a file}")
cli=$build/bin/zaruredovezu-cli
window=$build/bin/test_udisks
[ "$(id -u)" -eq 0 ] || { echo "udisks-test: needs root" >&2; exit 1; }
for p in "$cli" "$window" /usr/libexec/udisks2/udisksd /usr/lib/polkit-1/polkitd /lib/systemd/systemd-udevd; do
    [ -x "$p" ] || { echo "udisks-test: $p is missing (scripts/install-deps.sh, a build)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/zr-udisks.XXXXXX)
chmod 755 "$work"
rule=/etc/polkit-1/rules.d/49-zaruredovezu-test.rules
pids=() loop= mounted=
cleanup() {
    set +e
    [ -n "$mounted" ] && umount "$work/mnt"
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
    for pid in "${pids[@]}"; do while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done; done
    [ -n "$loop" ] && losetup -d "$loop"
    rm -f "$rule"
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "udisks-test: FAILED: $*" >&2; exit 1; }

# An NTFS volume with three deleted files, kept beside it to compare.
truncate -s 16M "$work/volume.img"
mkntfs -F -q -f -L UDISKS "$work/volume.img" 2>"$work/mkntfs.log" || fail "mkntfs: $(cat "$work/mkntfs.log")"
mkdir "$work/mnt" "$work/originals"
ntfs-3g "$work/volume.img" "$work/mnt" && mounted=1
head -c 300 /dev/urandom | base64 > "$work/originals/small.txt"
head -c 307200 /dev/urandom > "$work/originals/photo.bin"
seq 1 9000 > "$work/originals/numbers.txt"
cp "$work/originals/"* "$work/mnt/"
sync
rm "$work/mnt/"*
umount "$work/mnt" && mounted=

# The daemons, in the order they need each other.
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/system_bus
# The system bus's own configuration without bus activation, so that nothing starts a
# daemon this script does not know the pid of.
sed -e '/<standard_system_servicedirs\/>/d' -e '/<servicehelper>/d' -e '/<syslog\/>/d' \
    -e "s|<pidfile>.*</pidfile>|<pidfile>$work/bus.pid</pidfile>|" \
    -e 's|<includedir>system.d</includedir>|<includedir>/usr/share/dbus-1/system.d</includedir>|' \
    /usr/share/dbus-1/system.conf >"$work/bus.conf"
start_polkitd() {
    /usr/lib/polkit-1/polkitd --no-debug >"$work/polkitd.log" 2>&1 &
    polkitd=$!
    pids+=($polkitd)
    for _ in $(seq 50); do
        dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
            string:org.freedesktop.PolicyKit1 2>/dev/null | grep -q true && return
        sleep 0.1
    done
    fail "polkitd did not come up: $(cat "$work/polkitd.log")"
}
dbus-daemon --config-file="$work/bus.conf" --address="$DBUS_SYSTEM_BUS_ADDRESS" --fork --print-pid >"$work/bus.started"
pids+=("$(head -1 "$work/bus.started")")
/lib/systemd/systemd-udevd >"$work/udevd.log" 2>&1 &
pids+=($!)
cat > "$rule" <<'RULE'
// Written by the project's UDisks2 test; removed when it ends.
polkit.addRule(function(action, subject) {
    if ((action.id == "org.freedesktop.udisks2.open-device" ||
         action.id == "org.freedesktop.udisks2.open-device-system") && subject.user == "nobody")
        return polkit.Result.YES;
});
RULE
start_polkitd
/usr/libexec/udisks2/udisksd --no-sigint >"$work/udisksd.log" 2>&1 &
udisksd=$!
pids+=($udisksd)

loop=$(losetup -f --show -r "$work/volume.img")
udevadm trigger --action=change "$loop"
udevadm settle -t 30
for _ in $(seq 50); do
    dbus-send --system --print-reply --dest=org.freedesktop.UDisks2 /org/freedesktop/UDisks2/Manager \
        org.freedesktop.UDisks2.Manager.ResolveDevice "dict:string:variant:path,$loop" dict:string:variant: \
        2>/dev/null | grep -q block_devices && break
    sleep 0.1
done
runuser -u nobody -- test -r "$loop" && fail "nobody can read $loop directly: nothing would be asked"

as_nobody() { runuser -u nobody -- env DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SYSTEM_BUS_ADDRESS" HOME="$work" "$@"; }
same_files() {  # the restored files are the originals, byte for byte, and nobody's
    for f in "$work/originals/"*; do
        cmp "$f" "$1/$(basename "$f")" || fail "$1/$(basename "$f") differs from the original"
        [ "$(stat -c %U "$1/$(basename "$f")")" = nobody ] || fail "$1/$(basename "$f") does not belong to nobody"
    done
}

if [ -n "$shot" ]; then
    echo "== the drive window as nobody"
    cat > "$work/shoot.sh" <<'SHOOT'
"$1" &
for _ in $(seq 50); do
    id=$(xdotool search --onlyvisible --name Quorvane 2>/dev/null | head -1 || true)
    [ -n "$id" ] && break
    sleep 0.2
done
sleep 1
import -window "$id" "$2"
kill %1
SHOOT
    mkdir "$work/shots" && chown nobody "$work/shots"
    as_nobody env XDG_CONFIG_HOME="$work/shots" xvfb-run -a -s "-screen 0 1680x1050x24" \
        bash "$work/shoot.sh" "$build/bin/zaruredovezu" "$work/shots/shot.png"
    cp "$work/shots/shot.png" "$shot"
fi

echo "== command line as nobody, allowed"
mkdir "$work/cli" && chown nobody "$work/cli"
as_nobody "$cli" restore "$loop" --all --to "$work/cli" --udisks
same_files "$work/cli"

echo "== window controller as nobody, allowed"
mkdir "$work/window" && chown nobody "$work/window"
as_nobody env ZR_UDISKS_DEVICE="$loop" ZR_UDISKS_OUT="$work/window" "$window" --gtest_brief=1
same_files "$work/window"

echo "== without the rule: refused"
rm -f "$rule"
stop() { kill "$1"; while kill -0 "$1" 2>/dev/null; do sleep 0.1; done; }
stop "$polkitd"
start_polkitd
if as_nobody "$cli" scan "$loop" --udisks 2>"$work/refused.txt"; then fail "the scan went on without permission"; fi
cat "$work/refused.txt"
grep -q "UDisks2 did not get permission to open $loop" "$work/refused.txt" || fail "the refusal does not say so"
as_nobody env ZR_UDISKS_DEVICE="$loop" ZR_UDISKS_OUT= "$window" --gtest_brief=1

echo "== --no-udisks and no UDisks2 on the bus"
if as_nobody "$cli" scan "$loop" --no-udisks 2>"$work/plain.txt"; then fail "the scan went on without permission"; fi
grep -q "Permission denied" "$work/plain.txt" || fail "--no-udisks: $(cat "$work/plain.txt")"
stop "$udisksd"
if as_nobody "$cli" scan "$loop" --udisks 2>"$work/none.txt"; then fail "the scan went on without UDisks2"; fi
cat "$work/none.txt"
grep -q "UDisks2 (org.freedesktop.UDisks2) is not on the system bus" "$work/none.txt" || fail "no UDisks2: no clear message"

echo "== a program without its module"
mkdir "$work/alone" && cp "$cli" "$work/alone/"
if as_nobody "$work/alone/zaruredovezu-cli" scan "$loop" --udisks 2>"$work/alone.txt"; then fail "the scan went on without the module"; fi
cat "$work/alone.txt"
grep -q "Permission could not be asked for: libzaruredovezu-cli-qt.so.* is missing" "$work/alone.txt" ||
    fail "no module: no clear message"
echo "udisks-test: ok"
