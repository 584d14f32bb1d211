#!/bin/sh
# Runs a test program on a private session bus, with HOME and the XDG folders in a throw-away folder.
#
#   run_with_keyring.sh program [args...]            a fresh, unlocked keyring (gnome-keyring) on the bus
#   run_with_keyring.sh --bare-bus program [args...] a bus that has no secret service at all
#
# Each run has its own bus, keyring and folders, so parallel ctest runs do not meet.
set -eu

if [ "${1:-}" = "--inside" ]; then
    # On the private bus: start the keyring as our child, wait until it owns its name, run the test.
    shift
    printf 'pelora-test' | gnome-keyring-daemon --foreground --unlock --components=secrets \
        >"$PELORA_KEYRING_TMP/keyring.log" 2>&1 &
    keyring_pid=$!
    tries=0
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
            grep -q 'boolean true'; do
        tries=$((tries + 1))
        if [ "$tries" -gt 100 ] || ! kill -0 "$keyring_pid" 2>/dev/null; then
            echo "run_with_keyring: the keyring did not start" >&2
            cat "$PELORA_KEYRING_TMP/keyring.log" >&2
            kill "$keyring_pid" 2>/dev/null || true
            exit 1
        fi
        sleep 0.1
    done
    set +e
    "$@"
    status=$?
    set -e
    kill "$keyring_pid" 2>/dev/null || true
    wait "$keyring_pid" 2>/dev/null || true
    exit "$status"
fi

mode=keyring
if [ "${1:-}" = "--bare-bus" ]; then
    mode=bare
    shift
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/pelora-keyring.XXXXXX")
trap 'rm -rf "$tmp" 2>/dev/null || true' EXIT
mkdir -p "$tmp/home" "$tmp/config" "$tmp/data" "$tmp/cache" "$tmp/runtime"
chmod 700 "$tmp/runtime"
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache"
export XDG_RUNTIME_DIR="$tmp/runtime" PELORA_KEYRING_TMP="$tmp"
unset DBUS_SESSION_BUS_ADDRESS

set +e
if [ "$mode" = bare ]; then
    # No service folders: nothing on this bus can be started on demand, a secret service included.
    cat >"$tmp/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$tmp/runtime</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
    dbus-run-session --config-file="$tmp/bus.conf" -- "$@"
else
    dbus-run-session -- sh "$0" --inside "$@"
fi
status=$?
set -e
exit "$status"
