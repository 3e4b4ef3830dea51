#!/bin/sh
# Stands in for the data collector beside the test program: reports how many
# arguments it got and where it runs to the FIFO the test names.
[ -n "$ZV_QUARVEL_REPORT" ] && printf '%s %s\n' "$#" "$PWD" > "$ZV_QUARVEL_REPORT"
exit 0
