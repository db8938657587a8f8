#!/usr/bin/env bash
# Runs a command beside busy loops, one per core, so that it meets a loaded machine: with-cpu-hog.sh
# COMMAND [ARGS...]. The loops end with the command, whatever its outcome; its status is returned.
set -u
hogs=()
for _ in $(seq "$(nproc)"); do
  (while :; do :; done) &
  hogs+=("$!")
done
"$@"
status=$?
kill "${hogs[@]}" 2>/dev/null
wait "${hogs[@]}" 2>/dev/null
exit "$status"
