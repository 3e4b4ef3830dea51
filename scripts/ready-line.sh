# shellcheck shell=bash disable=SC2034 # ready_* are for the caller
# Sourced by scripts and tests that start a program in the background and
# must wait until it is ready (the simulated encoder's device, a service's
# port): the program says so on its standard output, and a read of that line
# from a FIFO blocks until then, or until the program has ended.
#
#   start_ready FIFO PATTERN SECONDS LOG COMMAND [ARGS...]
#
# Starts COMMAND with its standard output on the new FIFO (its standard
# error is the caller's: `start_ready ... 2>>LOG` sends it to LOG too) and
# reads lines, copied to LOG, until one matches the glob PATTERN. Sets ready_pid (the command), ready_line (the line, without a
# carriage return) and ready_fd (the FIFO, left open so that later output
# does not end the program with SIGPIPE). False when the command ended first
# or SECONDS passed without a line.
start_ready() {
  local fifo=$1 pattern=$2 seconds=$3 log=$4 line
  shift 4
  mkfifo "$fifo"
  "$@" >"$fifo" &
  ready_pid=$!
  exec {ready_fd}<"$fifo"
  ready_line=
  while IFS= read -r -t "$seconds" -u "$ready_fd" line; do
    line=${line%$'\r'}
    echo "$line" >>"$log"
    # shellcheck disable=SC2053 # the pattern is a glob
    if [[ $line == $pattern ]]; then
      ready_line=$line
      return 0
    fi
  done
  return 1
}
