#!/bin/bash
# The commands as a user meets them: --help and stage names of
# scripts/test.sh and scripts/build.sh, scripts/test.sh running every stage
# asked for when one fails (in a copy with stand-ins for the build tools),
# and scripts/wine-run.sh finding a running wine server of its prefix also
# when TMPDIR is set (with a stand-in for wine that records how it is called).
#
#   tests/scripts/commands_test.sh SOURCE_DIR
set -u
src=$1
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# command, expected status, text expected on stdout (or stderr with 2)
while IFS='|' read -r command status text; do
  (cd "$tmp" && eval "$command") >"$tmp/out" 2>"$tmp/err"
  got=$?
  [ "$got" = "$status" ] || fail "$command: exit $got, expected $status"
  stream=$tmp/out; [ "$status" = 0 ] || stream=$tmp/err
  grep -qF -- "$text" "$stream" || fail "$command: no '$text' in: $(cat "$stream")"
done <<CASES
"$src/scripts/test.sh" --help|0|usage: scripts/test.sh [STAGE...]
"$src/scripts/test.sh" native --help|0|native asan tsan win
"$src/scripts/test.sh" native bogus|2|'bogus' is not a stage
"$src/scripts/build.sh" --help|0|usage: scripts/build.sh [HOST OPTIONS] [FILE]
"$src/scripts/build.sh" --help|0|Relative
CASES

# build.sh checks the host program's options before it installs or builds
# anything: a copy of it beside a stand-in for the package installer that
# records being called.
mkdir -p "$tmp/build-tree/scripts"
cp "$src/scripts/build.sh" "$tmp/build-tree/scripts/"
printf '#!/bin/sh\necho called >> "%s/installed"\nexit 3\n' "$tmp" > "$tmp/build-tree/scripts/install-packages.sh"
chmod +x "$tmp/build-tree/scripts/install-packages.sh"
while IFS='|' read -r arguments text; do
  # shellcheck disable=SC2086
  "$tmp/build-tree/scripts/build.sh" $arguments >"$tmp/out" 2>"$tmp/err"
  got=$?
  [ "$got" = 2 ] || fail "build.sh $arguments: exit $got, expected 2"
  [ "$(cat "$tmp/err")" = "scripts/build.sh: $text (see --help)" ] || fail "build.sh $arguments: stderr: $(cat "$tmp/err")"
  [ ! -e "$tmp/installed" ] || fail "build.sh $arguments: installed packages before checking its options"
  rm -f "$tmp/installed"
done <<CASES
--enabel|--enabel: unknown option
--enable --seconds 1 x.wav --block|--block: needs a value
--png|--png: needs a value
--block 0|--block: '0' is not a whole number of frames from 1 to 8192
--block 8193|--block: '8193' is not a whole number of frames from 1 to 8192
--block x|--block: 'x' is not a whole number of frames from 1 to 8192
--seconds 0|--seconds: '0' is not a number of seconds above 0
--seconds abc|--seconds: 'abc' is not a number of seconds above 0
--seconds 1e999|--seconds: '1e999' is not a number of seconds above 0
a.wav b.wav|b.wav: a second file: one file is played at a time
CASES
"$tmp/build-tree/scripts/build.sh" --block 8192 --seconds 2.5e-1 --enable --png p.png x.wav >/dev/null 2>&1
[ -e "$tmp/installed" ] || fail "build.sh with good options did not go on to install"
rm -f "$tmp/installed"

# test.sh: the asan stage fails at its configure; the stages after it run,
# and each stage's verdict comes at the end.
tree=$tmp/tree
tools=$tmp/tools
mkdir -p "$tree/scripts" "$tools"
cp "$src/scripts/test.sh" "$tree/scripts/"
printf '#!/bin/sh\n' > "$tree/scripts/install-packages.sh"
printf '#!/bin/sh\necho /deps\n' > "$tree/scripts/win-deps.sh"
touch "$tree/scripts/packages-native.txt" "$tree/scripts/packages-windows.txt"
printf '#!/bin/sh\necho "cmake $*" >> "%s/builds"\ncase "$*" in *build/asan*) exit 3 ;; esac\n' "$tmp" > "$tools/cmake"
printf '#!/bin/sh\necho "ninja: no work to do."\n' > "$tools/ninja"
printf '#!/bin/sh\n' > "$tools/ctest"
chmod +x "$tree/scripts/"*.sh "$tools/"*
PATH=$tools:$PATH "$tree/scripts/test.sh" native asan tsan win >"$tmp/out" 2>&1
got=$?
[ "$got" = 1 ] || fail "test.sh with a failing stage: exit $got, expected 1"
verdicts=$(sed -n '/^== verdicts$/,$p' "$tmp/out")
expected=$(printf '== verdicts\nnative passed\nasan FAILED (exit 3)\ntsan passed\nwin passed')
[ "$verdicts" = "$expected" ] || fail "test.sh's verdicts: '$verdicts', expected '$expected'; output: $(cat "$tmp/out")"
grep -q -- '-B build/win' "$tmp/builds" || fail "test.sh did not build the win stage after a failing one"

# wine-run.sh: a ready prefix whose server runs, its socket in a folder under
# TMPDIR as wine makes it, is used as it is: no server start, no wineboot.
fake=$tmp/wine
mkdir -p "$fake" "$tmp/prefix" "$tmp/t"
touch "$tmp/prefix/.vadrik-ready"
for tool in wine64 wineserver; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\n' "$tool" "$tmp" > "$fake/$tool"
  chmod +x "$fake/$tool"
done
id=server-$(stat -c %D "$tmp/prefix")-$(printf %x "$(stat -c %i "$tmp/prefix")")
mkdir -p "$tmp/t/wine-AbC123/$id"
perl -MIO::Socket::UNIX -e 'IO::Socket::UNIX->new(Type => SOCK_STREAM(), Local => $ARGV[0]) or die "$!"' \
  "$tmp/t/wine-AbC123/$id/socket" ||
  fail "cannot make a socket"
TMPDIR=$tmp/t VADRIK_WINE=$fake/wine64 VADRIK_WINEPREFIX=$tmp/prefix "$src/scripts/wine-run.sh" prog.exe 1 2 ||
  fail "wine-run.sh failed"
[ "$(cat "$tmp/calls")" = "wine64 prog.exe 1 2" ] ||
  fail "wine-run.sh with TMPDIR set did not find its running server; wine was called: $(cat "$tmp/calls")"

[ "$fails" = 0 ] && echo "all passed"
exit $((fails > 0))
