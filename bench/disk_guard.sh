#!/bin/bash
# Runs a carver and stops it when it has filled more of the disk than it
# may: a header/footer carver can write many times the size of its image
# (one window per header match).
#
#   bench/disk_guard.sh FOLDER BUDGET RESERVE COMMAND [ARG...]
#
# Stops COMMAND (SIGTERM, then SIGKILL) once the free space of FOLDER's file
# system has fallen by more than BUDGET bytes since the start, or below
# RESERVE bytes, and then exits with status 125; otherwise exits with
# COMMAND's status. The check runs twice a second and costs the command
# nothing while it runs, nor any wait when it ends.
set -uo pipefail

[ $# -ge 4 ] || { echo "usage: $0 FOLDER BUDGET RESERVE COMMAND [ARG...]" >&2; exit 2; }
folder=$1
budget=$2
reserve=$3
shift 3

free_bytes() {
  local blocks size
  read -r blocks size < <(stat -f -c '%a %S' "$folder")
  echo $((blocks * size))
}

start=$(free_bytes)
"$@" &
pid=$!
trap 'kill -TERM "$pid" 2>/dev/null' TERM INT HUP

while :; do
  sleep 0.5 &
  nap=$!
  finished=""
  wait -n -p finished "$pid" "$nap"
  if [ "$finished" = "$pid" ] || ! kill -0 "$pid" 2>/dev/null; then
    kill "$nap" 2>/dev/null
    wait "$pid"
    exit $?
  fi
  now=$(free_bytes)
  if [ $((start - now)) -gt "$budget" ] || [ "$now" -lt "$reserve" ]; then
    echo "disk_guard.sh: stopping $1: it wrote more than $budget bytes" \
      "or left less than $reserve free" >&2
    kill -TERM "$pid" 2>/dev/null
    sleep 2
    kill -KILL "$pid" 2>/dev/null
    wait "$pid"
    exit 125
  fi
done
