#!/usr/bin/env bash
# Puts the MQTT client's browser bundle that web/index.html loads into web/vendor/ (ignored by
# git): the npm package mqtt from the npm registry, pinned here by version and by the checksum of the bundle file.
# Does nothing when the right file is there; fails when the fetched file does not match.
set -euo pipefail
cd "$(dirname "$0")/.."

version=5.17.0
sha256=75edc7f9be6a86d5ed6e6dcb76037df682b289fa5db2cd2d927a61608f95b546
target=web/vendor/mqtt.min.js

if [ -f "$target" ] && echo "$sha256  $target" | sha256sum --check --status; then
    exit 0
fi
command -v curl > /dev/null || { echo "fetch_web_bundle: curl is missing (scripts/setup.sh installs it)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The package as npm itself would fetch it, from the npm registry (no Node.js needed here).
echo "Fetching mqtt@$version from the npm registry for the web view"
# Bounded: a proxy that holds the connection must not hold up the set-up.
curl -fsSL --retry 3 --connect-timeout 15 --max-time 120 -o "$work/mqtt-$version.tgz" "https://registry.npmjs.org/mqtt/-/mqtt-$version.tgz"
tar -xzf "$work/mqtt-$version.tgz" -C "$work" package/dist/mqtt.min.js package/LICENSE.md
actual=$(sha256sum "$work/package/dist/mqtt.min.js" | cut -d' ' -f1)
if [ "$actual" != "$sha256" ]; then
    echo "fetch_web_bundle: checksum mismatch for mqtt@$version dist/mqtt.min.js" >&2
    echo "  expected $sha256" >&2
    echo "  got      $actual" >&2
    exit 1
fi
mkdir -p web/vendor
cp "$work/package/LICENSE.md" web/vendor/mqtt.LICENSE.md
# Replaced in one step, so a page served meanwhile never loads half a file.
cp "$work/package/dist/mqtt.min.js" "$target.part"
mv "$target.part" "$target"
