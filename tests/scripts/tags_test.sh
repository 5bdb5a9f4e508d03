#!/bin/bash
# Every entry point that a host, the loader or the framework calls opens its
# comment with a thread tag from the vocabulary written down in
# platform/iplug/IPlugBase.h: [audio thread], [main thread], [host thread],
# [editor thread], [any thread], [loader]. The tag may be the comment's first
# line after a "// --- name ---" section line, and one comment may tag the
# run of declarations right below it (no blank line between).
#
# Entry points: in the headers below, every virtual or override declaration,
# every function declared at file scope, the Audio Unit methods (static
# OSStatus Method...) and the functions named in NAMES; in the shells'
# sources, every exported definition (extern "C", PLUGIN_API, the export
# macros), every Objective-C method and the functions named in NAMES.
#
#   tests/scripts/tags_test.sh SOURCE_DIR
set -u
src=$1
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

VOCAB='audio thread|main thread|host thread|editor thread|any thread|loader'
# Functions called from outside that match no general pattern.
NAMES='VadrikNUBA_Send|~VadrikNUBA_Send|LoudnessSender|~LoudnessSender|PublishLoudness|SetTransmitEnabled'
NAMES+='|ICairoText|~ICairoText|UpdateText|Publish|Latest|SetParameterFromGUI|RefreshParamControls'
NAMES+='|NotifyAllParams|SerializeParams|UnserializeParams|CreateDefaultPresets|RestorePreset|RecallPresetByName'
NAMES+='|SetComponentInstance|IdentifyHost|ExportClassInfo|ImportClassInfo|RenderAudio'
NAMES+='|CreateAUPlugin|CreateVST3Instance|CreateAAXPlugin|DescribeAAXPlugin|GetEffectDescriptions'
NAMES+='|NewAAXEffectParameters|ConstructInstance|DestructInstance|ComponentOpen|ComponentClose|ComponentLookup'

# check KIND FILE...: prints "file:line: reason: declaration" per entry point
# without a tag, and "ENTRY file:line: name" per entry point found.
check() {
  local kind=$1
  shift
  awk -v kind="$kind" -v vocab="$VOCAB" -v names="$NAMES" '
    function code(s) {  # the line without comments, strings and characters
      gsub(/"([^"\\]|\\.)*"/, "\"\"", s)
      gsub(/'"'"'([^'"'"'\\]|\\.)*'"'"'/, "0", s)
      sub(/\/\/.*/, "", s)
      return s
    }
    function is_comment(s) { return s ~ /^[ \t]*\/\// }
    function is_section(s) { return s ~ /^[ \t]*\/\/ ---.*---[ \t]*$/ }
    function is_stop(s) {
      return s ~ /^[ \t]*$/ || s ~ /^[ \t]*(public|protected|private):/ || s ~ /^[ \t]*#/ ||
             s ~ /^[ \t]*@/ || s ~ /^[ \t]*[{}]/ || s ~ /^[ \t]*namespace/ ||
             (s ~ /^[ \t]*(class|struct)[ \t]/ && s !~ /^[ \t]*(class|struct)[ \t]+[A-Za-z0-9_]+;/) ||
             s ~ /^[ \t]*(template|enum)[ \t<]/ || s ~ /^[ \t]*extern "C" *\{/
    }
    # The reason the statement starting at line s lacks its tag, or "".
    function tag_fault(s,   j, k, t, bad) {
      j = s - 1
      while (j >= 1 && !is_comment(L[j]) && !is_stop(L[j])) j--
      if (j < 1 || !is_comment(L[j])) return "no comment"
      k = j
      while (k > 1 && is_comment(L[k - 1])) k--
      while (k <= j && is_section(L[k])) k++
      if (k > j) return "no comment"
      t = L[k]
      sub(/^[ \t]*\/\/ /, "", t)
      if (t !~ /^\[/) return "no tag"
      while (t ~ /^\[/) {
        if (!match(t, /^\[[^]]*\]/)) return "unclosed tag"
        bad = substr(t, 2, RLENGTH - 2)
        if (bad !~ ("^(" vocab ")$")) return "unknown tag [" bad "]"
        t = substr(t, RLENGTH + 1)
        sub(/^ /, "", t)
      }
      return ""
    }
    function entry(text, depth, ends_decl,   t, n) {
      t = text
      sub(/^[ \t]+/, "", t)
      if (t ~ /^(typedef|using|static_assert|return|friend)[ \t]/ || t ~ /= *(delete|default) *;/) return ""
      if (kind == "header" ? depth > 1 : depth > 0 || ends_decl) return ""
      if (t ~ ("(^|[ *&:])(" names ")[ \t]*\\(")) {
        n = t; sub(/[ \t]*\(.*/, "", n); sub(/.*[ *&:]/, "", n); return n
      }
      if (kind == "header") {
        if (t ~ /(^|[^A-Za-z0-9_])(virtual|override)([^A-Za-z0-9_]|$)/ || t ~ /^static OSStatus Method/ ||
            t ~ /^extern "" [^{]/ ||
            (depth == 0 && t ~ /^[A-Za-z_][A-Za-z0-9_:<>*& ]*[ *&][A-Za-z_][A-Za-z0-9_]*[ \t]*\(/ &&
             t !~ /^(class|struct|enum|template|constexpr|extern const|namespace)[ \t]/)) {
          n = t; sub(/[ \t]*\(.*/, "", n); sub(/.*[ *&:]/, "", n); return n
        }
        return ""
      }
      if (t ~ /^extern "" [^{]/ || t ~ /PLUGIN_API/ || t ~ /^[A-Z0-9_]+_EXPORT / || t ~ /^[-+] \(/) {
        n = t
        if (t ~ /^[-+] \(/) { sub(/^[-+] \([^)]*\)/, "", n); sub(/[ :{].*/, "", n); return n }
        sub(/[ \t]*\(.*/, "", n); sub(/.*[ *&:]/, "", n); return n
      }
      return ""
    }
    FNR == 1 { nL = 0; depth = 0; sp = 0; in_stmt = 0; in_block = 0 }
    { L[++nL] = $0 }
    # Block comments hold no code.
    in_block { if ($0 ~ /\*\//) in_block = 0; next }
    /^[ \t]*\/\*/ { if ($0 !~ /\*\//) in_block = 1; next }
    {
      c = code($0)
      if (!in_stmt) {
        if (c ~ /^[ \t]*$/ || c ~ /^[ \t]*#/ || c ~ /^[ \t]*(public|protected|private):[ \t]*$/ ||
            c ~ /^[ \t]*@/) next
        in_stmt = 1; start = FNR; text = ""; start_depth = depth
      }
      text = text " " c
      # Braces: a namespace or extern "C" block does not count as depth.
      opener = (text ~ /^[ \t]*(namespace|extern "")[^;(]*\{/)
      for (i = 1; i <= length(c); i++) {
        ch = substr(c, i, 1)
        if (ch == "{") { stack[++sp] = opener ? "n" : "b"; if (!opener) depth++ }
        else if (ch == "}" && sp > 0) { if (stack[sp] == "b") depth--; sp-- }
      }
      if (c ~ /[;{}][ \t]*$/ || c ~ /[{}]/) {
        ends_decl = (c ~ /;[ \t]*$/ && c !~ /[{}]/)
        name = entry(text, start_depth, ends_decl)
        if (name != "") {
          why = tag_fault(start)
          if (why != "") {
            t = L[start]; sub(/^[ \t]+/, "", t)
            printf "%s:%d: %s: %s\n", FILENAME, start, why, t
          }
          printf "ENTRY %s:%d: %s\n", FILENAME, start, name
        }
        in_stmt = 0
      }
    }
  ' "$@"
}

# The check itself: an untagged override, an untagged export, an unknown tag
# and a tagged group beside them are told apart.
cat > "$tmp/fixture.h" <<'EOF'
class A
{
public:
  // --- Group ---
  // [main thread] [audio thread] in prose.
  virtual void Tagged();
  void AlsoTagged() override;

  // The thread is said too late: [audio thread]
  void Untagged() override;

  virtual void Bare();
  // [ui thread] not a word of the vocabulary
  virtual void Unknown();
  void NotAnEntry();
};

// [loader] at load
extern "C" int Loaded();

int NotTagged(int x);
EOF
check header "$tmp/fixture.h" > "$tmp/fixture.out"
got=$(grep -v '^ENTRY' "$tmp/fixture.out" | sed 's/^[^:]*:\([0-9]*\): \([^:]*\):.*/\1 \2/' | tr '\n' ',')
[ "$got" = "10 no tag,12 no comment,14 unknown tag [ui thread],21 no comment," ] ||
  fail "the check misjudges its fixture: $got"
[ "$(grep -c '^ENTRY' "$tmp/fixture.out")" = 7 ] ||
  fail "the check finds $(grep -c '^ENTRY' "$tmp/fixture.out") entry points in its fixture, expected 7"

# The project's entry points.
cd "$src" || exit 1
headers=(platform/iplug/IPlugBase.h platform/iplug/IPlugAU.h platform/iplug/IPlugVST3.h platform/iplug/IPlugAAX.h
         plugin/*.h shmem/Shmem.h formats/*/*.h)
# EditorViewReadout.mm serves the host program, not a host.
sources=(formats/*/*.cpp $(ls formats/*/*.mm | grep -v EditorViewReadout))
{ check header "${headers[@]}" && check source "${sources[@]}"; } > "$tmp/out" ||
  fail "the check could not read its files"
while read -r line; do fail "untagged entry point: $line"; done < <(grep -v '^ENTRY' "$tmp/out")
# Each named entry point exists, so a rename cannot quietly drop it.
for name in ${NAMES//|/ }; do
  grep -q "^ENTRY .*: $name\$" "$tmp/out" || fail "entry point $name not found"
done
echo "$(grep -c '^ENTRY' "$tmp/out") entry points checked"

[ "$fails" = 0 ] && echo "all passed"
exit $((fails > 0))
