#!/usr/bin/env bash
# A private PulseAudio daemon for the real-audio tests: a null sink as the
# default output and a pipe source (fed through a FIFO) as the default input,
# reachable only through its own socket. Works as root (CI) and as a user.
#
#   eval "$(scripts/pulse-session.sh start DIR)"   # exports PULSE_SERVER, VANTREL_PULSE_FIFO
#   scripts/pulse-session.sh stop DIR
#
# Prints nothing to eval (and exits 0) when pulseaudio is not installed, so the
# tests that need it skip themselves.
set -euo pipefail

action=${1:-}
dir=${2:-}
if [ -z "$action" ] || [ -z "$dir" ]; then
    echo "usage: $0 start|stop DIR" >&2
    exit 2
fi
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
runtime="$dir/runtime"
pidfile="$dir/pulseaudio.pid"

stop() {
    if [ -f "$pidfile" ]; then
        pid=$(cat "$pidfile")
        if kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null || true
            for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        fi
        rm -f "$pidfile"
    fi
}

case "$action" in
stop)
    stop
    exit 0
    ;;
start) ;;
*)
    echo "unknown action: $action" >&2
    exit 2
    ;;
esac

if ! command -v pulseaudio >/dev/null; then
    echo "pulse-session: pulseaudio is not installed; real-audio tests will skip" >&2
    exit 0
fi
stop
rm -rf "$runtime" "$dir/mic.fifo" "$dir/native"
mkdir -p "$runtime"
chmod 700 "$runtime"
cat >"$dir/default.pa" <<PA
load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1
load-module module-null-sink sink_name=vantrel_speaker rate=8000 channels=1
load-module module-pipe-source source_name=vantrel_mic file=$dir/mic.fifo format=s16le rate=8000 channels=1
set-default-sink vantrel_speaker
set-default-source vantrel_mic
PA
# Foreground daemon in the background: its pid is ours to stop. No idle exit,
# no exit on request, no D-Bus or shared memory, no user configuration. The
# pipe source makes its FIFO itself.
XDG_RUNTIME_DIR="$runtime" HOME="$dir" \
    pulseaudio -n -F "$dir/default.pa" --daemonize=no --exit-idle-time=-1 --disallow-exit \
    --disable-shm=yes --use-pid-file=no --system=no --log-target=file:"$dir/pulseaudio.log" \
    >/dev/null 2>&1 </dev/null &
echo $! >"$pidfile"
for _ in $(seq 100); do
    [ -S "$dir/native" ] && break
    sleep 0.1
done
if [ ! -S "$dir/native" ]; then
    echo "pulse-session: the daemon did not start; see $dir/pulseaudio.log" >&2
    stop
    exit 1
fi
echo "export PULSE_SERVER=unix:$dir/native"
echo "export VANTREL_PULSE_FIFO=$dir/mic.fifo"
