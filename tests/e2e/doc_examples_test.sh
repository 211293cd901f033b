#!/usr/bin/env bash
# The curl examples of docs/http.md, run in the document's order against the
# real server over a fresh copy of the demo depot (set up by scripts/serve),
# each answer compared with the one the document prints under it.
#   doc_examples_test.sh BUILD-DIR [DOCUMENT]
#
# An example is an indented line "$ curl ..." (continued by lines that end
# in "\") and the indented lines under it, up to the next "$ " line or the
# end of the block: what curl prints; or a block of commands whose first
# lines of output are told in comments.  The document's address 127.0.0.1:8080
# becomes the test's.  The answer must be the printed text exactly, but that
# "…" in the document stands for any text (a machine path, the headers left
# out) and a time (2027-01-04T10:18:25Z) is compared by its form.
set -euo pipefail
build="$(realpath "$1")"
root="$(cd "$(dirname "$0")/../.." && pwd)"
doc="${2:-$root/docs/http.md}"
# shellcheck source=../support/scratch.sh
. "$(dirname "$0")/../support/scratch.sh" "doc examples test"

# The examples in the document's order, each as the commands, a line
# "\x1f", what they print and a NUL.  A block of indented lines with no "$ "
# line whose commands each print a first line told in a comment after them
# ("... | head -1   # HTTP/1.1 200 OK") is one example, run as a whole.
examples() {
  awk '
    function flush() { if (cmd != "") printf "%s\n\037\n%s%c", cmd, out, 0; cmd = ""; out = "" }
    function end_block() {
      if (firsts != "" && !dollar) printf "%s\037\n%s%c", block, firsts, 0
      block = ""; firsts = ""; dollar = 0
    }
    /^    / {
      block = block substr($0, 5) "\n"
      if ($0 ~ /\| head -1 +# /) { first = $0; sub(/.*\| head -1 +# /, "", first); firsts = firsts first "\n" }
    }
    /^    \$ / {
      dollar = 1; flush(); line = substr($0, 7); cmd = line; cont = (line ~ /\\$/); next
    }
    cont && /^    / { cmd = cmd "\n" substr($0, 5); cont = ($0 ~ /\\$/); next }
    cmd != "" && /^    / { out = out substr($0, 5) "\n"; next }
    /^    / { next }
    { flush(); cont = 0; end_block() }
    END { flush(); end_block() }
  ' "$doc"
}

# A time of the form the history writes, put for every time in |1|.
times_by_form() { sed -E 's/[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z/<time>/g'; }

# Whether the answer |1| is what the document prints, |2|.
matches() {
  local answer expected pattern
  answer="$(times_by_form <<<"$1")"
  expected="$(times_by_form <<<"$2")"
  # Every glob character of the document is literal; "…" is any text.
  pattern="$(sed -e 's/[][\\*?]/\\&/g' -e 's/…/*/g' <<<"$expected")"
  # shellcheck disable=SC2053
  [[ "$answer" == $pattern ]]
}

# The demo as scripts/serve sets it up, its run directory in the scratch one.
export ORVEL_SERVE_BIN="$build/bin" ORVEL_SERVE_RUN_ROOT="$scratch/build"
start_server "$scratch" "$root/scripts/serve" --listen 127.0.0.1:0 < /dev/null
base="http://127.0.0.1:$server_port"

# What the shell commands |1| print, carriage returns taken out; curl is
# quiet but for its errors and never waits long on the server.
run() {
  (cd "$scratch" && bash -c 'curl() { command curl -sS --max-time 30 "$@"; }; '"$1" 2>"$scratch/curl.err" |
    tr -d '\r') || true
}

# Counts a failure when the answer |3| of the commands |1| is not what the
# document prints, |2|, and shows the two.
count=0
failures=0
compare() {
  matches "$3" "$2" && return
  failures=$((failures + 1))
  {
    echo "doc examples test: example $count of $doc differs:"
    echo "$1"
    echo "--- the document prints"
    echo "$2"
    echo "--- the server answered"
    echo "$3"
    cat "$scratch/curl.err"
  } >&2
}

while IFS= read -r -d '' example; do
  command="${example%%$'\n\x1f\n'*}"
  expected="${example#*$'\n\x1f\n'}"
  expected="${expected%$'\n'}"
  answer="$(run "${command//http:\/\/127.0.0.1:8080/$base}")"
  count=$((count + 1))
  compare "$command" "$expected" "$answer"
done < <(examples)

# Every "$ curl" line and every commented first line of the document was
# read: a block of each kind is one example.
documented="$(grep -c '^    \$ curl' "$doc" || true)"
blocks="$(awk '/^    .*\| head -1 +# / { if (!inside) n++; inside = 1; next } !/^    / { inside = 0 } END { print n + 0 }' "$doc")"
((count == documented + blocks && documented > 0 && blocks > 0)) ||
  fail "read $count examples of $documented \"\$ curl\" lines and $blocks commented blocks in $doc"
((failures == 0)) || fail "$failures of $count examples differ from the document"

# The comparison can fail: a changed character, a path where "…" is not, a
# time of another form are all told apart.
for pair in '{"id":2}|{"id":3}' '/a/b/c|/a/…/d' 'x 2027-01-04T10:18:25Z|x 2027-01-04 10:18:25' \
  'A: xyz|A: *' 'one|one
…
two'; do
  matches "${pair%%|*}" "${pair#*|}" && fail "\"${pair%%|*}\" passed for \"${pair#*|}\""
done
matches $'HTTP/1.1 200 OK\nDate: x\nETag: "t"\n{}' $'HTTP/1.1 200 OK\n…\nETag: "t"\n{}' ||
  fail "\"…\" on a line of its own did not stand for the lines left out"
echo "doc examples test: $count examples of $(basename "$doc") passed"
