#!/usr/bin/env bash
# Installs the Debian packages the build, the service and the tests need; does nothing when all are there.
# scripts/setup.sh fuzz adds clang and its libFuzzer runtime, for scripts/fuzz.sh.
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config dpkg-dev libmosquitto-dev nlohmann-json3-dev libfmt-dev
          libgtest-dev libgmock-dev mosquitto mosquitto-clients
          # Only for the test that checks the messages against docs/asyncapi.yaml.
          python3-yaml python3-jsonschema)
if [ "${1:-}" = fuzz ]; then
    packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
