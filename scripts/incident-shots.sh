#!/usr/bin/env bash
# Pictures of the incident window against the server simulator, on a virtual
# 1920x1080 screen with a window manager: the list with incidents in each state
# (terminal SOS and man-down alarms; one acknowledged, one closed, the others
# still raised), in English and Simplified Chinese, and one incident's
# timeline open (English).
# Usage: scripts/incident-shots.sh [OUT_DIR]   (default build/screenshots)
# Needs a build (pocsim, vantrel, vantrel-cli), Xvfb, openbox, xdotool, xwininfo, xwd and
# ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
out=${1:-$build/screenshots}
mkdir -p "$out"
for tool in Xvfb openbox xdotool xwininfo xwd convert; do
    command -v "$tool" >/dev/null || { echo "incident-shots: $tool is missing" >&2; exit 1; }
done
cmake --build "$build" -j2 --target pocsim vantrel vantrel-cli >/dev/null
bin="$(cd "$build/bin" && pwd)"

work=$(mktemp -d)
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

display=":$((200 + ($$ + 250) % 500))"
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
export DISPLAY=$display
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1
# The map's web engine refuses to start its sandbox as root.
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi

picture() { xwd -root -silent | convert xwd:- "$out/$1"; echo "incident-shots: $out/$1"; }

# Where a window's inside begins on the screen (xdotool counts the frame twice).
left() { xwininfo -id "$1" | awk '/Absolute upper-left X/ {print $4}'; }
top() { xwininfo -id "$1" | awk '/Absolute upper-left Y/ {print $4}'; }

# The id of the newest incident of a member, from the desk's journal.
incident_of() {
    "$bin/vantrel-cli" --config "$dir/Corvane.ini" incidents list --json |
        python3 -c 'import json, sys
rows = [json.loads(line) for line in sys.stdin if line.strip()]
print(max(r["id"] for r in rows if r["member_id"] == int(sys.argv[1])))' "$1"
}

# One language: LanguageType (1 English, 0 Simplified Chinese), the file
# suffix, and whether to take the timeline too.
shoot() {
    local language=$1 suffix=$2 timeline=$3
    local address=127.0.84.$((10 + language))
    dir="$work/$language"
    mkdir -p "$dir"
    printf '[ProductInfo]\r\nLanguageType=%s\r\n[UserInfo]\r\nUserID=dispatch\r\nUserPass=MTIzNA==\r\nSavePass=1\r\nAutoLogin=1\r\n[NetworkSetup]\r\nIPaddr=%s\r\n' \
        "$language" "$address" >"$dir/Corvane.ini"
    export XDG_DATA_HOME="$dir/data" XDG_STATE_HOME="$dir/state" XDG_CONFIG_HOME="$dir/config"
    export VANTREL_INSTANCE_LOCK="$dir/lock"
    coproc SIM { exec "$bin/pocsim" --address "$address" --tcp-port 2074 --udp-port 2075 \
        --scenario tools/pocsim/scenarios/demo.json --exit-on-stdin-eof 2>"$dir/pocsim.log"; }
    local sim=$SIM_PID
    pids+=("$sim")
    local answer
    read -r answer <&"${SIM[0]}"
    echo "incident-shots: pocsim $answer"
    "$bin/vantrel" --config "$dir/Corvane.ini" >"$dir/vantrel.log" 2>&1 &
    local console=$!
    pids+=("$console")
    sleep 8 # login, the first group refresh and the map page

    # Four alarms from the terminals.
    for command in "sos 2003" "mandown 2002" "sos 2001" "sos 2004"; do
        echo "$command" >&"${SIM[1]}"
        read -r answer <&"${SIM[0]}"
        sleep 0.7
    done
    sleep 1
    # Car 2's man-down is acknowledged, Car 1's SOS closed as a false alarm.
    "$bin/vantrel-cli" --config "$dir/Corvane.ini" incidents ack "$(incident_of 2002)" >/dev/null
    local car1
    car1=$(incident_of 2001)
    "$bin/vantrel-cli" --config "$dir/Corvane.ini" incidents ack "$car1" >/dev/null
    "$bin/vantrel-cli" --config "$dir/Corvane.ini" incidents close "$car1" --outcome false \
        --note "Pressed by mistake" >/dev/null
    sleep 2

    # The "Incidents" button at the right end of the main window's status line.
    xdotool mousemove 1765 1057 click 1
    sleep 2
    # The window manager maximises a window whose title bar is double-clicked.
    local window
    window=$(xdotool getactivewindow)
    xdotool mousemove $(($(left "$window") + 60)) $(($(top "$window") - 9)) \
        click --repeat 2 --delay 80 1
    sleep 2
    picture "incidents-$suffix.png"
    if [ "$timeline" = yes ]; then
        # The closed incident, the list's second row: its whole life from
        # raised to closed.
        xdotool mousemove $(($(left "$window") + 60)) $(($(top "$window") + 104)) click 1
        sleep 2
        picture "incident-timeline-$suffix.png"
    fi
    kill "$console" 2>/dev/null || true
    wait "$console" 2>/dev/null || true
    exec {SIM[1]}>&-
    wait "$sim" 2>/dev/null || true
}

shoot 1 en yes
shoot 0 zh no
