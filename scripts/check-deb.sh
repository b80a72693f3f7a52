#!/usr/bin/env bash
# Checks a built vantrel .deb: the files it must hold, lintian without errors,
# valid menu entry and AppStream metadata, and dependencies that apt can
# resolve (a simulated install).
#   usage: scripts/check-deb.sh build/vantrel_VERSION_ARCH.deb
set -euo pipefail
deb=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

contents=$(dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./|/|')
expected=(
    /usr/bin/vantrel /usr/bin/vantrel-cli /usr/bin/vantrel-video /usr/bin/pocsim
    '/usr/lib/.*libtesslar\.so\.[0-9.]*' '/usr/lib/.*libvoip\.so\.[0-9.]*'
    /usr/include/tesslar/tesslar.h '/usr/lib/.*pkgconfig/tesslar\.pc'
    /usr/share/vantrel/sound/alarm.wav /usr/share/vantrel/pic/Tree/MemberOnline.bmp
    /usr/share/vantrel/map/Demo_English.html /usr/share/vantrel/map/lib/leaflet.js
    /usr/share/vantrel/pocsim/demo.json
    /usr/share/applications/org.vantrel.Vantrel.desktop
    /usr/share/metainfo/org.vantrel.Vantrel.metainfo.xml
    /usr/share/icons/hicolor/48x48/apps/org.vantrel.Vantrel.png
    /usr/share/icons/hicolor/scalable/apps/org.vantrel.Vantrel.svg
    /usr/share/man/man1/vantrel.1.gz /usr/share/man/man1/vantrel-cli.1.gz /usr/share/man/man1/pocsim.1.gz
    /usr/share/man/man1/vantrel-video.1.gz
    '/usr/lib/systemd/user/vantrel-recorder\.service'
    '/usr/lib/systemd/system/vantrel-recorder@\.service'
    /usr/share/doc/vantrel/copyright /usr/share/doc/vantrel/README.md
)
for path in "${expected[@]}"; do
    grep -qx "$path" <<<"$contents" || fail "$deb lacks $path"
done

lintian --fail-on error "$deb" 2>&1 | { grep -v '^running with root' || true; }

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
desktop-file-validate "$unpacked"/usr/share/applications/org.vantrel.Vantrel.desktop
appstreamcli validate --no-net "$unpacked"/usr/share/metainfo/org.vantrel.Vantrel.metainfo.xml >/dev/null ||
    fail "AppStream metadata: $(appstreamcli validate --no-net "$unpacked"/usr/share/metainfo/*.xml)"
if command -v systemd-analyze >/dev/null; then
    # The units' syntax; the program they start is in the package, not on this machine.
    for unit in system/vantrel-recorder@.service user/vantrel-recorder.service; do
        complaints=$(systemd-analyze verify --man=no "$unpacked/usr/lib/systemd/$unit" 2>&1 |
            grep -v 'vantrel-cli is not executable' || true)
        [ -z "$complaints" ] || fail "$unit: $complaints"
    done
fi
apt-get install --simulate -qq "$(realpath "$deb")" >/dev/null || fail "apt cannot resolve the dependencies"
echo "$deb: $(stat -c %s "$deb") bytes, $(wc -l <<<"$contents") entries, checks passed"
