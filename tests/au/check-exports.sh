#!/bin/sh
# Checks that a shared object's dynamic symbol table defines exactly the given
# names. Usage: check-exports.sh NM OBJECT NAME...
set -eu
[ "$#" -ge 2 ] || { echo "usage: $0 NM OBJECT NAME..." >&2; exit 2; }
nm=$1
object=$2
shift 2
actual=$("$nm" -D --defined-only "$object" | awk '{ print $NF }' | sort)
expected=$(printf '%s\n' "$@" | sort)
if [ "$actual" != "$expected" ]; then
  echo "FAIL: $object exports:"; printf '  %s\n' $actual
  echo "expected:"; printf '  %s\n' $expected
  exit 1
fi
echo "$object exports exactly: $(echo $expected)"
