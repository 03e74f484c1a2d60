#!/bin/sh
# Whether the program ($1) names no library to load but the C library. Its interpreter, the dynamic
# loader that is at work before any program runs, may be named too: the static C++ runtime's
# unwinder and thread-local storage ask it for their functions, which loads nothing more.
program="$1"
needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p') || exit 1
interpreter=$(readelf -l "$program" | sed -n 's/.*Requesting program interpreter: \(.*\)\]/\1/p') || exit 1
echo "needed: $(echo $needed)"
echo "$needed" | grep -qx 'libc.so.6' || exit 1
others=$(echo "$needed" | grep -vx 'libc.so.6' | grep -vx "$(basename "$interpreter")")
[ -z "$others" ] || { echo "more than the C library: $others"; exit 1; }
