#!/usr/bin/env bash
# Screenshots of the desk as a dispatcher sees it: the real console against the
# server simulator on a virtual 1920x1080 display with openbox, in English and
# Simplified Chinese, transmitting and with the link banner up.
#   scripts/desk-shots.sh [OUT_DIR]     (default /work/shots)
# Needs a build (pocsim, vantrel), Xvfb, openbox, xdotool, xwd and ImageMagick.
# DISPLAY_NUMBER (default 81) picks the private display.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${VANTREL_BUILD_DIR:-build}"
out="${1:-/work/shots}"
display=":${DISPLAY_NUMBER:-81}"
mkdir -p "$out"
bin="$(cd "$build/bin" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/vantrel-shots.XXXXXX")"
# An address of its own on loopback, so the fixed ports do not meet another simulator.
address="127.81.$(($$ % 200 + 1)).$((RANDOM % 200 + 1))"

pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
}
trap 'cleanup; rm -rf "$work"' EXIT

# No key repeat under the virtual display: a held space stays one press.
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp -ardelay 600000 >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
export DISPLAY="$display"
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1
# Push-to-talk needs a microphone: a private sound server with a silent one.
eval "$(bash scripts/pulse-session.sh start "$work/pulse")"
trap 'cleanup; bash scripts/pulse-session.sh stop "$work/pulse" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

shoot() { xwd -root -silent | convert xwd:- "$out/$1"; echo "desk-shots: $out/$1"; }

# run LANGUAGE_TYPE SUFFIX
run() {
    local lang="$1" suffix="$2" profile="$work/$2"
    mkdir -p "$profile"
    cat >"$profile/Corvane.ini" <<INI
[ProductInfo]
LanguageType=$lang
RecordPath=$profile/Record/
VideoPath=$profile/Video/
[UserInfo]
UserID=dispatch
UserPass=MTIzNA==
SavePass=1
AutoLogin=1
[NetworkSetup]
IPaddr=$address
INI
    coproc SIM { exec "$bin/pocsim" --address "$address" --tcp-port 2074 --udp-port 2075 \
        --scenario tools/pocsim/scenarios/demo.json --exit-on-stdin-eof 2>"$profile/pocsim.log"; }
    local sim_pid=$SIM_PID
    pids+=("$sim_pid")
    read -r _ <&"${SIM[0]}"
    sim() { echo "$1" >&"${SIM[1]}"; read -r answer <&"${SIM[0]}"; }

    (
        export XDG_DATA_HOME="$profile/data" XDG_STATE_HOME="$profile/state"
        export XDG_CONFIG_HOME="$profile/config" VANTREL_INSTANCE_LOCK="$profile/vantrel.lock"
        if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
        cd "$profile" && exec "$bin/vantrel" --config "$profile/Corvane.ini"
    ) >"$profile/vantrel.log" 2>&1 &
    local console_pid=$!
    pids+=("$console_pid")
    # The main window is the console's largest window once it has logged in.
    local window=""
    for _ in $(seq 120); do
        window="$(xdotool search --onlyvisible --pid "$console_pid" 2>/dev/null | tail -1 || true)"
        width="$(xdotool getwindowgeometry "$window" 2>/dev/null | awk '/Geometry/ {split($2, g, "x"); print g[1]}' || true)"
        if [ -n "$window" ] && [ "${width:-0}" -gt 1200 ]; then
            break
        fi
        window=""
        sleep 0.5
    done
    if [ -z "$window" ]; then echo "desk-shots: no main window (see $profile)" >&2; exit 1; fi
    sleep 6 # group and member lists, map page

    # Transmitting: space held on the desk.
    xdotool windowactivate --sync "$window" 2>/dev/null || true
    xdotool keydown --window "$window" space
    sleep 4
    shoot "desk-transmit-$suffix.png"
    xdotool keyup --window "$window" space
    sleep 2

    # The server falls silent: the banner comes up once the silence is noticed.
    sim "mute on"
    sleep 40
    shoot "desk-banner-$suffix.png"
    sim "mute off"

    kill "$console_pid" "$sim_pid" 2>/dev/null || true
    wait "$console_pid" "$sim_pid" 2>/dev/null || true
}

run 1 en
run 0 zh
