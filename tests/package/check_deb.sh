#!/usr/bin/env bash
# Builds the Debian package from a built tree and checks what it ships: the files, the
# dependencies, a postinst that enables nothing, a binary that runs from a scratch root, and
# a unit systemd accepts (where systemd-analyze exists).
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "check_deb: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" > "$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/out/kormy_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || fail "no kormy_*.deb made"

contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/kormy ./usr/lib/systemd/system/kormy.service \
            ./usr/share/kormy/kor_money.ini.example; do
    grep -q " $path\$" <<< "$contents" || fail "missing $path"
done
# Only the service: none of the tools or test programs.
if grep -Eq 'kormy-(sim|bench|books-sim)|_tests' <<< "$contents"; then fail "ships a tool or test"; fi

[ "$(dpkg-deb -f "$deb" Package)" = kormy ] || fail "wrong package name"
grep -q libmosquitto1 <<< "$(dpkg-deb -f "$deb" Depends)" || fail "Depends lacks libmosquitto1"

dpkg-deb -e "$deb" "$work/control"
if grep -Eq 'systemctl +(enable|start)|deb-systemd-invoke' "$work/control/postinst"; then
    fail "postinst enables or starts the service"
fi

dpkg -x "$deb" "$work/root"
"$work/root/usr/bin/kormy" --version | grep -q '^kormy ' || fail "the packaged binary does not run"
unit="$work/root/usr/lib/systemd/system/kormy.service"
grep -q '^ExecStart="/usr/bin/kormy"$' "$unit" || fail "unit does not run /usr/bin/kormy"
grep -q '^Environment="NORVAPATH=/var/lib/kormy"$' "$unit" || fail "unit lacks NORVAPATH"

if command -v systemd-analyze > /dev/null; then
    # Verified with the paths moved into the scratch root: the host has no /usr/bin/kormy.
    sed -e "s|/usr/bin/kormy|$work/root/usr/bin/kormy|" -e "s|/var/lib/kormy|$work|g" \
        "$unit" > "$work/kormy.service"
    systemd-analyze verify "$work/kormy.service" || fail "systemd-analyze verify failed"
fi
echo "check_deb: $(basename "$deb") ok"
