#!/usr/bin/env bash
# Sets up, builds and runs the service in the foreground against a local broker.
# NORVAPATH defaults to ./run (settings in run/ini, logs in run/log); the broker is
# started here only when nothing listens on the configured port.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh

# Debian installs the broker in /usr/sbin, which a user's PATH may lack.
export PATH="$PATH:/usr/sbin:/sbin"
export NORVAPATH="${NORVAPATH:-$PWD/run}"
mkdir -p "$NORVAPATH/ini" "$NORVAPATH/log"
port=1883
ini="$NORVAPATH/ini/kor_money.ini"
if [ -f "$ini" ]; then
    p=$(awk -F= '/^\[/{s=$0} s=="[MQTT]" && $1~/^[ \t]*Port[ \t]*$/{gsub(/[ \t\r]/,"",$2); print $2}' "$ini")
    [ -n "$p" ] && port=$p
fi

broker_pid=""
if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "Starting a local broker on port $port"
    conf=$(mktemp)
    printf 'listener %s 127.0.0.1\nallow_anonymous true\nset_tcp_nodelay true\n' "$port" > "$conf"
    # Its own session: Ctrl-C stops the service, which still sends its last messages.
    setsid mosquitto -c "$conf" &
    broker_pid=$!
    sleep 0.5
fi

# The simulated peers (cash-control unit, data service): the start-up waits for them.
# Its own session too, so it outlives the service's last messages; stopped on exit.
setsid build/kormy-sim --host 127.0.0.1 --port "$port" < /dev/null > "$NORVAPATH/log/kormy-sim.txt" 2>&1 &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null; [ -n "$broker_pid" ] && kill "$broker_pid" 2>/dev/null; rm -f "${conf:-}"' EXIT
echo "Simulated peers: build/kormy-sim (output in $NORVAPATH/log/kormy-sim.txt)"
# The start-up's first requests go to them: a request sent before they subscribed is only
# asked again after the 5 s time-out.
for _ in $(seq 50); do
    grep -q "playing the cash-control" "$NORVAPATH/log/kormy-sim.txt" 2>/dev/null && break
    sleep 0.1
done

# In the foreground: Ctrl-C (SIGINT) or SIGTERM runs the service's shutdown.
build/kormy
