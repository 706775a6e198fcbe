#!/usr/bin/env bash
# The demo: installs what is missing, builds the service, the simulator and kormy-cli (not
# the tests), and runs them against a local broker, in build/demo:
#   scripts/run.sh [--verbose]
# KORMY_PORT picks the broker port (1883). A Mosquitto is started only when nothing listens
# there; it also serves the web view of the safe (web/) on KORMY_WEB_PORT (9001), with MQTT over
# WebSockets beside it. The service's console output goes to build/demo/log/kormy-console.txt
# unless --verbose (or KORMY_DEMO_VERBOSE=1). Ctrl-C, SIGINT or SIGTERM stops everything it started.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
verbose=${KORMY_DEMO_VERBOSE:-0}
for arg in "$@"; do
    case "$arg" in
        --verbose) verbose=1 ;;
        -h|--help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "run.sh: unknown argument $arg (try --help)" >&2; exit 2 ;;
    esac
done
port=${KORMY_PORT:-1883}
case "$port" in ''|*[!0-9]*) echo "run.sh: KORMY_PORT must be a port number" >&2; exit 2 ;; esac
web_port=${KORMY_WEB_PORT:-9001}
case "$web_port" in ''|*[!0-9]*) echo "run.sh: KORMY_WEB_PORT must be a port number" >&2; exit 2 ;; esac

# Debian installs the broker in /usr/sbin, which a user's PATH may lack.
export PATH="$PATH:/usr/sbin:/sbin"

child=""; broker_pid=""; sim_pid=""; kormy_pid=""; conf=""
stop_all() {
    trap - INT TERM EXIT
    # The service first, so that its last messages still find the broker and the peers.
    # The build runs in a process group of its own: all of it stops.
    [ -n "$child" ] && kill -TERM -- "-$child" 2>/dev/null || true
    [ -n "$kormy_pid" ] && kill -TERM "$kormy_pid" 2>/dev/null || true
    for pid in "$child" "$kormy_pid"; do
        [ -n "$pid" ] && wait "$pid" 2>/dev/null || true
    done
    for pid in "$sim_pid" "$broker_pid"; do
        [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "$sim_pid" "$broker_pid"; do
        [ -n "$pid" ] && wait "$pid" 2>/dev/null || true
    done
    [ -n "$conf" ] && rm -f "$conf"
}
on_signal() {
    stop_all
    echo "kormy demo stopped"
    exit 130
}
trap on_signal INT TERM
trap stop_all EXIT

# apt may ask for a password: in the foreground.
scripts/setup.sh --demo
# The web view is optional: offline, or behind a proxy that breaks TLS, the demo runs without
# it and says why in one line (the fetch's own last line of output).
web_off=""
if ! fetch_output=$(scripts/fetch_web_bundle.sh 2>&1); then
    reason=$(printf '%s\n' "$fetch_output" | sed '/^[[:space:]]*$/d' | tail -n 1)
    web_off="web view: off, its browser bundle could not be fetched (${reason:-no reason given})"
fi
# The build in a session of its own, waited for in the background, so that a signal is
# handled at once and stops the whole build.
setsid scripts/build.sh kormy kormy-sim kormy-cli &
child=$!
wait "$child"
child=""


export NORVAPATH="$root/build/demo"
mkdir -p "$NORVAPATH/ini" "$NORVAPATH/log"
ini="$NORVAPATH/ini/kor_money.ini"
if [ ! -f "$ini" ]; then
    # The broker below listens on 127.0.0.1 only. "localhost" may resolve to ::1 first, and the
    # client library tries only the first address of a name when it connects without blocking.
    sed -e "/^\[MQTT\]/,/^\[/ s/^Port=.*/Port=$port/" \
        -e "/^\[MQTT\]/,/^\[/ s/^Server=.*/Server=127.0.0.1/" docs/kor_money.ini.example > "$ini"
else
    # Keep the user's file, but take its broker port.
    p=$(awk -F= '/^\[/{s=$0} s=="[MQTT]" && $1~/^[ \t]*Port[ \t]*$/{gsub(/[ \t\r]/,"",$2); print $2}' "$ini")
    [ -n "$p" ] && port=$p
fi

web_note="web view: not served; it needs a WebSocket listener on the broker (README, \"Web view\")"
[ -n "$web_off" ] && web_note=$web_off
if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    conf=$(mktemp)
    printf 'listener %s 127.0.0.1\nallow_anonymous true\nset_tcp_nodelay true\nmessage_size_limit 1048576\n' \
        "$port" > "$conf"
    # The web view: the page and MQTT over WebSockets on one port, on this machine only.
    if [ -n "$web_off" ]; then
        :  # no page to serve
    elif (exec 3<>"/dev/tcp/127.0.0.1/$web_port") 2>/dev/null; then
        web_note="web view: not served, port $web_port is taken (KORMY_WEB_PORT picks another)"
    else
        printf 'listener %s 127.0.0.1\nprotocol websockets\nhttp_dir %s\n' "$web_port" "$root/web" >> "$conf"
        # As root, mosquitto would switch to its own user, who may not read a checkout under /root.
        [ "$(id -u)" -eq 0 ] && echo 'user root' >> "$conf"
        web_note="web view of the safe: http://127.0.0.1:$web_port/"
    fi
    # Its own session: Ctrl-C reaches the service first; the broker goes last.
    setsid mosquitto -c "$conf" > "$NORVAPATH/log/mosquitto.txt" 2>&1 &
    broker_pid=$!
    for _ in $(seq 50); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
        sleep 0.1
    done
fi

# The simulated peers, with the stock of tools/sim/stock.txt; the service's start-up waits
# for them.
setsid build/kormy-sim --host 127.0.0.1 --port "$port" --stock tools/sim/stock.txt \
    < /dev/null > "$NORVAPATH/log/kormy-sim.txt" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do
    grep -q "playing the cash-control" "$NORVAPATH/log/kormy-sim.txt" 2>/dev/null && break
    sleep 0.1
done

if [ "$verbose" = 1 ]; then
    build/kormy &
else
    build/kormy > "$NORVAPATH/log/kormy-console.txt" 2>&1 &
fi
kormy_pid=$!

cli="build/kormy-cli --port $port"
[ "$port" = 1883 ] && cli="build/kormy-cli"
running=0
for _ in $(seq 120); do
    kill -0 "$kormy_pid" 2>/dev/null || break
    if build/kormy-cli --port "$port" --timeout 1 service get > /dev/null 2>&1; then
        running=1
        break
    fi
    sleep 0.25
done
if [ "$running" != 1 ]; then
    echo "kormy did not come up; see $NORVAPATH/log/ (kormy-console.txt, kormy-sim.txt)" >&2
    exit 1
fi

cat <<BLOCK
kormy is running (broker 127.0.0.1:$port, simulated peers). Ctrl-C stops the demo.
  $web_note
  logs:  $NORVAPATH/log/ (the service's files, kormy-console.txt, kormy-sim.txt)
  try, in a second terminal:
    $cli status
    $cli pay start && $cli sim insert 1000 2 && $cli pay confirm && $cli pay end
    $cli watch
BLOCK

wait "$kormy_pid" || true
kormy_pid=""
