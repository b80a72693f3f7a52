#!/usr/bin/env bash
# Pictures of the desk with three alarms up (their prompts and count, the
# open-alarms list) against the server simulator, on a virtual 1920x1080
# screen with a window manager, in English and Simplified Chinese.
# Usage: scripts/alarm-shots.sh [OUT_DIR]   (default build/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
out=${1:-$build/screenshots}
mkdir -p "$out"
for tool in Xvfb openbox xwd convert; do
    command -v "$tool" >/dev/null || { echo "alarm-shots: $tool is missing" >&2; exit 1; }
done
cmake --build "$build" -j2 --target pocsim vantrel >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

display=":$((200 + $$ % 500))"
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp &
pids+=($!)
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
export DISPLAY=$display
openbox --sm-disable &
pids+=($!)
sleep 1
# The map's web engine refuses to start its sandbox as root.
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi

# One language: LanguageType (1 English, 0 Simplified Chinese) and the file.
shoot() {
    local language=$1 file=$2
    local address=127.0.83.$((10 + language))
    local dir="$work/$language"
    mkdir -p "$dir"
    printf '[ProductInfo]\r\nLanguageType=%s\r\n[UserInfo]\r\nUserID=dispatch\r\nUserPass=MTIzNA==\r\nSavePass=1\r\nAutoLogin=1\r\n[NetworkSetup]\r\nIPaddr=%s\r\n' \
        "$language" "$address" >"$dir/Corvane.ini"
    coproc SIM { exec "$build/bin/pocsim" --address "$address" --tcp-port 2074 --udp-port 2075 \
        --scenario tools/pocsim/scenarios/demo.json --exit-on-stdin-eof 2>"$dir/pocsim.log"; }
    local sim=$SIM_PID
    pids+=("$sim")
    local ready
    read -r ready <&"${SIM[0]}"
    echo "alarm-shots: pocsim $ready"
    VANTREL_INSTANCE_LOCK="$dir/lock" XDG_DATA_HOME="$dir/data" XDG_STATE_HOME="$dir/state" \
        "$build/bin/vantrel" --config "$dir/Corvane.ini" >"$dir/vantrel.log" 2>&1 &
    local console=$!
    pids+=("$console")
    sleep 8 # login, the first group refresh and the map page
    local answer
    for command in "sos 2003" "mandown 2002" "sos 2001"; do
        echo "$command" >&"${SIM[1]}"
        read -r answer <&"${SIM[0]}"
        sleep 0.7
    done
    sleep 2
    xwd -root -silent | convert xwd:- "$out/$file"
    echo "alarm-shots: $out/$file"
    kill "$console" 2>/dev/null || true
    wait "$console" 2>/dev/null || true
    exec {SIM[1]}>&-
    wait "$sim" 2>/dev/null || true
}

shoot 1 desk-alarms-en.png
shoot 0 desk-alarms-zh.png
