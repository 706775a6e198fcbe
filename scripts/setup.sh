#!/usr/bin/env bash
# Installs the Debian packages the build, the service and the tests need, then the web view's
# MQTT bundle (scripts/fetch_web_bundle.sh); does nothing when all are there.
#   scripts/setup.sh [--demo|clang]   --demo: only what scripts/run.sh needs (no test tools, no
#   browser, no web bundle: the demo fetches it itself and runs without it when it cannot);
#   clang: also clang and its sanitizer and libFuzzer runtimes, for scripts/sanitize.sh and
#   scripts/fuzz.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ cmake ninja-build pkg-config libmosquitto-dev nlohmann-json3-dev libfmt-dev
          libgtest-dev libgmock-dev mosquitto mosquitto-clients
          # Keeps compiled objects between builds and clones (CMakeLists.txt).
          ccache
          # The web view's MQTT bundle comes from the npm registry.
          curl ca-certificates)
if [ "${1:-}" != "--demo" ]; then
    packages+=(dpkg-dev
               # Only for the test that checks the messages against docs/asyncapi.yaml.
               python3-yaml python3-jsonschema
               # The browser test of the web view; the font shows the service's Japanese texts
               # in its screenshot.
               chromium chromium-driver python3-selenium fonts-ipafont-gothic)
fi
if [ "${1:-}" = clang ]; then
    packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo_cmd[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

[ "${1:-}" = "--demo" ] || scripts/fetch_web_bundle.sh
