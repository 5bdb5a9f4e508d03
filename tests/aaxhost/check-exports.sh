#!/bin/sh
# Checks that a Windows module exports exactly the given names.
# Usage: check-exports.sh OBJDUMP MODULE NAME...
set -eu
[ "$#" -ge 2 ] || { echo "usage: $0 OBJDUMP MODULE NAME..." >&2; exit 2; }
objdump=$1
module=$2
shift 2

dump=$("$objdump" -p "$module")
# Names of the export name table, one a line, sorted.
actual=$(printf '%s\n' "$dump" | awk '
  /^\[Ordinal\/Name Pointer\] Table/ { inside = 1; next }
  inside && /^[[:space:]]*$/ { inside = 0 }
  inside { sub(/^[[:space:]]*\[[[:space:]]*[0-9]+\][[:space:]]*/, ""); print }' | sort)
expected=$(printf '%s\n' "$@" | sort)
# Entries of the export address table (exports by ordinal only have no name).
entries=$(printf '%s\n' "$dump" | awk '/^[[:space:]]*Export Address Table[[:space:]]+[0-9a-fA-F]+$/ { print $4; exit }')

status=0
if [ "$actual" != "$expected" ]; then
  echo "FAIL: $module exports:"; printf '  %s\n' $actual
  echo "expected:"; printf '  %s\n' $expected
  status=1
fi
if [ -z "$entries" ] || [ $((0x$entries)) -ne $# ]; then
  echo "FAIL: $module has ${entries:-no} export address entries (hex), expected $#"
  status=1
fi
[ $status -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $status
