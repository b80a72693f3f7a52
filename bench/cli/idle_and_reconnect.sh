#!/usr/bin/env bash
# Idle CPU of `vantrel-cli monitor` while online and while the server is down,
# and the time from the server accepting again to the client's login arriving.
#
#   bench/cli/idle_and_reconnect.sh [BUILD_DIR]    (default: build)
#
# Environment: ONLINE_S (60), DOWN_S (30), RECONNECTS (5).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
BIN=$BUILD/bin
ONLINE_S=${ONLINE_S:-60}
DOWN_S=${DOWN_S:-30}
RECONNECTS=${RECONNECTS:-5}
ADDR=127.0.$((RANDOM % 200 + 20)).$((RANDOM % 200 + 20))
WORK=$(mktemp -d)
trap 'kill $CLI_PID $SIM_PID 2>/dev/null || true; rm -rf "$WORK"' EXIT

mkfifo "$WORK/control"
"$BIN/pocsim" --address "$ADDR" --exit-on-stdin-eof <"$WORK/control" >"$WORK/sim.out" 2>"$WORK/sim.err" &
SIM_PID=$!
exec 3>"$WORK/control"
for _ in $(seq 50); do grep -q '^ready' "$WORK/sim.out" 2>/dev/null && break; sleep 0.1; done

export XDG_CONFIG_HOME=$WORK/cfg XDG_DATA_HOME=$WORK/data XDG_STATE_HOME=$WORK/state
"$BIN/vantrel-cli" --config "$WORK/Corvane.ini" --server "$ADDR" --account dispatch \
    --password 1234 monitor >"$WORK/cli.out" 2>"$WORK/cli.err" &
CLI_PID=$!
for _ in $(seq 100); do grep -q logged_in "$WORK/cli.out" 2>/dev/null && break; sleep 0.1; done
grep -q logged_in "$WORK/cli.out" || { echo "the client did not log in" >&2; exit 1; }

ticks() { awk '{print $14 + $15}' "/proc/$CLI_PID/stat"; }
HZ=$(getconf CLK_TCK)
cpu_percent() { # ticks over seconds
    awk -v t="$1" -v s="$2" -v hz="$HZ" 'BEGIN { printf "%.3f", 100 * t / hz / s }'
}

before=$(ticks); sleep "$ONLINE_S"; after=$(ticks)
echo "idle CPU online:        $(cpu_percent $((after - before)) "$ONLINE_S") % of one core over ${ONLINE_S} s (target < 0.5 %)"

echo "away $((DOWN_S + 2))" >&3
sleep 1
before=$(ticks); sleep "$DOWN_S"; after=$(ticks)
echo "idle CPU server down:   $(cpu_percent $((after - before)) "$DOWN_S") % of one core over ${DOWN_S} s (target < 1 %)"
sleep 4

ms() { # HH:MM:SS.mmm -> milliseconds of the day
    awk -F'[:.]' '{ print (($1 * 60 + $2) * 60 + $3) * 1000 + $4 }' <<<"$1"
}
worst=0
for i in $(seq "$RECONNECTS"); do
    echo "away 2" >&3
    sleep 5
    back=$(grep 'back, listening' "$WORK/sim.err" | tail -1 | cut -d' ' -f1)
    login=$(grep 'login ok' "$WORK/sim.err" | tail -1 | cut -d' ' -f1)
    d=$(($(ms "$login") - $(ms "$back")))
    echo "reconnection $i: ${d} ms from accepting again to the login arriving"
    ((d > worst)) && worst=$d
done
echo "reconnection worst:     ${worst} ms (target < 1500 ms)"
