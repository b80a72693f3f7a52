#!/usr/bin/env bash
# The installed programs on their own: installs the build into a scratch
# DESTDIR, hides the source and build trees behind empty folders (a private
# mount namespace), then builds a program against the installed library, runs
# the installed vantrel-cli against the installed pocsim (login, members, a
# recorded burst) and starts the installed vantrel on a virtual display, which
# must find its sounds, pictures and map page in the installed data folder and
# write nothing beside itself.
#
# usage: test_installed.sh BUILD_DIR SOURCE_DIR BINDIR LIBDIR DATADIR
#   (BINDIR, LIBDIR, DATADIR: the install layout's absolute folders)
set -euo pipefail

if [ "${1:-}" = --gui ]; then
    # On the virtual display: the console runs until its log is written, and
    # must still be running a moment later.
    bindir=$2 scratch=$3
    "$bindir/vantrel" --config "$scratch/gui.ini" >"$scratch/gui.out" 2>"$scratch/gui.err" &
    gui=$!
    for _ in $(seq 150); do
        iconv -f UTF-16 -t UTF-8 "$XDG_STATE_HOME"/vantrel/log*.txt 2>/dev/null | grep -q "resources in" && break
        sleep 0.1
    done
    sleep 1
    kill -0 $gui 2>/dev/null || { echo "vantrel exited: $(cat "$scratch/gui.err")" >&2; exit 1; }
    kill $gui
    wait $gui 2>/dev/null || true
    exit 0
fi

if [ "${1:-}" != --inside ]; then
    build=$(realpath "$1") source=$(realpath "$2")
    scratch=$(mktemp -d /tmp/vantrel-installed.XXXXXX)
    trap 'rm -rf "$scratch"' EXIT
    DESTDIR="$scratch/root" cmake --install "$build" >"$scratch/install.log"
    cp "$0" "$scratch/inside.sh"
    # Root may mount directly; anyone else through a user namespace.
    unshare_cmd=(unshare --mount)
    [ "$(id -u)" -eq 0 ] || unshare_cmd+=(--map-root-user)
    "${unshare_cmd[@]}" bash "$scratch/inside.sh" --inside "$scratch" "$build" "$source" "$3" "$4" "$5"
    exit
fi

scratch=$2 build=$3 source=$4
root=$scratch/root
bindir=$root$5 libdir=$root$6 data=$root$7/vantrel

fail() { echo "FAIL: $*" >&2; exit 1; }

mount -t tmpfs none "$source"
case "$build/" in "$source"/*) ;; *) mount -t tmpfs none "$build" ;; esac
[ ! -e "$build/CMakeCache.txt" ] && [ ! -e "$source/CMakeLists.txt" ] || fail "build tree still in reach"

export LD_LIBRARY_PATH=$libdir
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/config XDG_DATA_HOME=$scratch/home/data \
    XDG_STATE_HOME=$scratch/home/state XDG_RUNTIME_DIR=$scratch/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
cd "$scratch"

# A program built against the installed library through its pkg-config file.
printf '#include <tesslar/tesslar.h>\nint main(void) { unsigned char out[64]; return proto_make_logout_packet(out) > 0 ? 0 : 1; }\n' >uses-tesslar.c
flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig PKG_CONFIG_SYSROOT_DIR=$root pkg-config --cflags --libs tesslar) ||
    fail "pkg-config tesslar"
cc -o uses-tesslar uses-tesslar.c $flags || fail "building against the installed tesslar ($flags)"
./uses-tesslar || fail "the installed tesslar makes no logout packet"

# The installed pocsim with its installed demo scenario (no --scenario), on a
# loopback address of this run's own, as the client always dials port 2074.
addr=127.$((100 + $$ % 100)).$(((($$ / 100) % 250) + 1)).254
mkfifo sim.in
"$bindir/pocsim" --address "$addr" --video-port off --exit-on-stdin-eof <sim.in >sim.out 2>sim.log &
sim=$!
exec 3>sim.in
trap 'exec 3>&-; wait $sim 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q '^ready' sim.out && break; sleep 0.1; done
grep -q '^ready' sim.out || fail "pocsim did not start: $(cat sim.log)"

cli=("$bindir/vantrel-cli" --config "$scratch/cli.ini" --server "$addr" --account dispatch --password 1234)
"${cli[@]}" members >members.json 2>cli.log 3>&- || fail "members: $(cat cli.log)"
grep -q '"id":2001' members.json || fail "members: $(cat members.json)"

"${cli[@]}" monitor --for 10 --record "$scratch/rec" >monitor.json 2>monitor.log 3>&- &
monitor=$!
for _ in $(seq 100); do grep -q logged_in monitor.json && break; sleep 0.1; done
grep -q logged_in monitor.json || fail "monitor did not log in: $(cat monitor.log)"
echo "talk 2001 2" >&3
wait $monitor || fail "monitor: $(cat monitor.log)"
grep -q '"event":"recorded"' monitor.json || fail "no burst recorded: $(cat monitor.json)"
[ -n "$(find rec -name '*.evr' -size +0)" ] || fail "no recording file under rec/"

# The console on a virtual display, its diagnostic log on: the log names the
# folder it takes its resources from, and it complains on stderr about any it
# cannot find there.
printf '[ProductInfo]\r\nWriteLog=1\r\nLanguageType=1\r\n' >gui.ini
VANTREL_INSTANCE_LOCK=$scratch/console.lock xvfb-run -a bash "$0" --gui "$bindir" "$scratch" 3>&- ||
    fail "vantrel on a virtual display"
logged=$(iconv -f UTF-16 -t UTF-8 "$XDG_STATE_HOME"/vantrel/log*.txt)
grep -q "resources in $data/" <<<"$logged" ||
    fail "vantrel did not take its resources from $data/: $logged $(cat gui.err)"
! grep -q "missing in" gui.err || fail "$(grep "missing in" gui.err)"
leftovers=$(find "$bindir" -type f ! -name pocsim ! -name 'vantrel*')
[ -z "$leftovers" ] || fail "written beside the installed programs: $leftovers"
echo "installed programs: all checks passed"
