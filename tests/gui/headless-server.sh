#!/usr/bin/env bash
# "kivtolvar -s" serves on a machine without a display: started with no
# DISPLAY, it answers "help" and "open FILE" over TCP, each reply ending with
# the end marker (newline, byte 1, newline).
# Usage: bash headless-server.sh <kivtolvar> <fixture dir>
set -u
kivtolvar=$1
fixtures=$2
fail=0
tmp=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$tmp"' EXIT

# A port another run may hold makes the server end at once; try the next.
port=$((20000 + $$ % 20000))
for attempt in 1 2 3 4 5; do
    env -u DISPLAY -u WAYLAND_DISPLAY "$kivtolvar" -s -e "$port" >"$tmp/out" 2>"$tmp/err" &
    server=$!
    for _ in $(seq 50); do
        grep -q "Waiting for client on port $port" "$tmp/out" && break
        kill -0 "$server" 2>/dev/null || break
        sleep 0.1
    done
    grep -q "Waiting for client on port $port" "$tmp/out" && break
    kill "$server" 2>/dev/null; server=
    port=$((port + 1))
done
if [ -z "$server" ]; then
    echo "FAIL: the server did not start without a display:"; cat "$tmp/out" "$tmp/err"
    exit 1
fi

exec 3<>"/dev/tcp/127.0.0.1/$port" || { echo "FAIL: cannot connect to port $port"; exit 1; }
# One command line and its reply, up to the end marker's byte 1.
ask() {
    printf '%s\n' "$1" >&3
    IFS= read -r -d $'\x01' -t 60 reply <&3 || { echo "FAIL: no end marker after '$1'"; fail=1; }
}

ask help
case "$reply" in *"<td>help</td><td>Print the list of commands.</td>"*) ;;
    *) echo "FAIL: help answered: ${reply:0:300}"; fail=1 ;; esac

ask "open $fixtures/sample32"
case "$reply" in *"node:sample32"*"status: 1,Analyzing"*) ;;
    *) echo "FAIL: open answered: ${reply:0:300}"; fail=1 ;; esac

printf 'q' >&3
exec 3>&-
if grep -q "Gtk\|Unable to initialize" "$tmp/out" "$tmp/err"; then
    echo "FAIL: the server touched the toolkit:"; cat "$tmp/err"; fail=1
fi
exit $fail
