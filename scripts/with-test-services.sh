#!/usr/bin/env bash
# Runs a command inside the services the tests talk to, all private to this run:
# an Xvfb display, a D-Bus session with an unlocked gnome-keyring, and a PulseAudio
# daemon with a null sink. Nothing of the user's own session is touched.
set -euo pipefail

if [ -z "${DIXO_TEST_SERVICES_INNER:-}" ]; then
    work=$(mktemp -d "${TMPDIR:-/tmp}/dixo-test.XXXXXX")
    chmod 700 "$work"
    # Ends every process of this run that is still there (the keyring and the sound server
    # daemonize, and a failed test may leave more): all of them carry our runtime directory.
    end_services() {
        local signal=$1 p
        for p in /proc/[0-9]*; do
            [ "${p#/proc/}" = "$$" ] && continue
            { tr '\0' '\n' < "$p/environ"; } 2>/dev/null | grep -qxF "XDG_RUNTIME_DIR=$work/runtime" \
                && kill "-$signal" "${p#/proc/}" 2>/dev/null
        done
        return 0
    }
    cleanup() {
        [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
        end_services TERM
        sleep 0.2
        end_services KILL
        rm -rf "$work"
    }
    trap cleanup EXIT

    # Xvfb picks a free display number itself and reports it.
    exec 3<> "$work/display"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        sleep 0.1
    done
    display=$(head -n1 "$work/display")
    [ -n "$display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }

    mkdir -p "$work/home" "$work/runtime"
    chmod 700 "$work/runtime"
    set +e
    env -u DBUS_SESSION_BUS_ADDRESS \
        DISPLAY=":$display" HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
        XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
        XDG_DATA_HOME="$work/home/.local/share" DIXO_TEST_SERVICES_INNER=1 \
        dbus-run-session -- "$0" "$@"
    status=$?
    set -e
    exit $status
fi

# Inside the private D-Bus session.
eval "$(printf 'dixo-test' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true

pulseaudio -D -n --exit-idle-time=-1 --disallow-exit --log-target=stderr \
    -L module-native-protocol-unix \
    -L "module-null-sink sink_name=nullsink rate=48000" >/dev/null 2>&1 || true
for _ in $(seq 50); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
done
# Tests get runtime directories of their own; the sound server stays reachable by name.
export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"

set +e
"$@"
status=$?
set -e
pulseaudio --kill >/dev/null 2>&1 || true
exit $status
