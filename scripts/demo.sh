#!/usr/bin/env bash
# Builds the console and the server simulator, starts the simulator in life
# mode on loopback with the demo scenario and field mode's mild network
# (VANTREL_DEMO_FIELD=off for a perfect one), writes a demo configuration in a
# scratch profile (automatic login to the demo account) and starts the
# console against it. Without a display it runs `vantrel-cli monitor` instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build="${VANTREL_BUILD_DIR:-build}"
have_display=""
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then have_display=1; fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target pocsim vantrel-cli ${have_display:+vantrel}

profile="$(mktemp -d "${TMPDIR:-/tmp}/vantrel-demo.XXXXXX")"
cat >"$profile/Corvane.ini" <<INI
[ProductInfo]
LanguageType=${VANTREL_DEMO_LANGUAGE:-1}
WriteLog=1
OpenRecord=1
RecordPath=$profile/Record/
VideoPath=$profile/Video/
RefreshGroupInterval=30
OneAlarmOutsideFence=1
[UserInfo]
UserID=dispatch
UserPass=MTIzNA==
SavePass=1
AutoLogin=1
[NetworkSetup]
IPaddr=127.0.0.1
VideoIPaddr=127.0.0.1
LoginTimeOut=3
LoginInterval=200
INI

# The simulator lives as long as this script: it ends when its stdin closes.
coproc POCSIM { exec "$build/bin/pocsim" --address 127.0.0.1 --tcp-port 2074 --udp-port 2075 \
    --scenario tools/pocsim/scenarios/demo.json --life --field "${VANTREL_DEMO_FIELD:-mild}" \
    --exit-on-stdin-eof 2>"$profile/pocsim.log"; }
pocsim_pid=$POCSIM_PID
cleanup() {
    kill "$pocsim_pid" 2>/dev/null || true
    wait "$pocsim_pid" 2>/dev/null || true
    if [ -n "${private_sound:-}" ]; then bash scripts/pulse-session.sh stop "$profile/pulse"; fi
}
trap cleanup EXIT
trap "exit 130" INT TERM
read -r ready <&"${POCSIM[0]}"
echo "demo: pocsim $ready (log: $profile/pocsim.log)"

# Without a sound server (a bare or virtual display) every burst would report a
# missing speaker: give the demo a private one with a silent speaker.
if ! pactl info >/dev/null 2>&1; then
    private_sound=1
    eval "$(bash scripts/pulse-session.sh start "$profile/pulse")"
    echo "demo: no sound server found; using a private one with a silent speaker"
fi

export XDG_DATA_HOME="$profile/data" XDG_STATE_HOME="$profile/state" XDG_CONFIG_HOME="$profile/config"
export VANTREL_INSTANCE_LOCK="$profile/vantrel.lock"
if [ -n "$have_display" ]; then
    echo "demo: starting the console (profile $profile)"
    # The map's web engine refuses to start its sandbox as root (a fresh
    # machine or container often is root); the pages are our own and local.
    if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
    bin="$(cd "$build/bin" && pwd)"
    (cd "$profile" && "$bin/vantrel" --config "$profile/Corvane.ini")
else
    echo "demo: no display found; running 'vantrel-cli monitor' against the same simulator instead"
    "$build/bin/vantrel-cli" --config "$profile/Corvane.ini" monitor
fi
