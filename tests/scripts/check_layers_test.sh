#!/usr/bin/env bash
# scripts/check-layers on small scratch trees, one include each, and on the
# repository itself.  A case is: what it shows, the answer expected (pass or
# fail), a word of the message on a failure, and the file with the line it
# holds; every tree also holds one file of each folder with nothing in it.
#   check_layers_test.sh CHECK_LAYERS REPOSITORY
set -euo pipefail
check=$1
repository=$2

cases=(
  "down from a family|pass||regions/a.cc|#include \"common/b.h\""
  "down from the frame in angle brackets|pass||plugin/a.cc|#include <platform/b.h>"
  "a system header|pass||common/a.cc|#include <vector>"
  "up from common|fail|above|common/a.cc|#include \"regions/b.h\""
  "up from platform to its foundation stand-in|fail|above|platform/a.cc|#include \"platform/orvelfc/b.h\""
  "up in angle brackets|fail|above|common/a.cc|#include <regions/b.h>"
  "up with blanks in the directive|fail|above|common/a.cc|  #  include   \"plugin/b.h\""
  "across the families|fail|beside|regions/a.cc|#include \"projfiles/b.h\""
  "across in angle brackets|fail|beside|projfiles/a.h|#include <regions/b.h>"
  "the plug-in into the host|fail|above|plugin/a.cc|#include \"host/b.h\""
  "a quoted file of no folder|fail|no layer|common/a.cc|#include \"b.h\""
  "the host to its request block|pass||host/a.cc|#include \"platform/isapi.h\""
  "the host to the code-page wrapper|pass||host/a.cc|#include <platform/code_page.h>"
  "the host's HTTP rules to the annotated locks|pass||host/http/a.h|#include \"platform/thread_annotations.h\""
  "the host to its own folder|pass||host/a.cc|#include \"host/b.h\""
  "the host's folder to its own folder|pass||host/http/a.cc|#include \"host/http/b.h\""
  "the host's start down to its network|pass||host/main.cc|#include \"host/net/b.h\""
  "the host's network down to its HTTP rules|pass||host/net/a.cc|#include <host/http/b.h>"
  "the host's bridge down to its operations|pass||host/bridge/a.h|#include \"host/ops/b.h\""
  "the host's HTTP rules up to its network|fail|above|host/http/a.cc|#include \"host/net/b.h\""
  "the host's operations up to its bridge in angle brackets|fail|above|host/ops/a.h|#include <host/bridge/b.h>"
  "a folder of the host up to its start|fail|above|host/net/a.cc|#include \"host/b.h\""
  "the host into a folder in no rank|fail|no rank|host/net/a.cc|#include \"host/misc/b.h\""
  "a file of the host in a folder in no rank|fail|no rank|host/misc/a.cc|#include \"host/http/b.h\""
  "a test of the host to its network|pass||tests/host/a_test.cc|#include \"host/net/b.h\""
  "the host to a catalogue|fail|host/ does not see|host/a.cc|#include \"regions/catalogue_store.h\""
  "the host to another stand-in|fail|host/ does not see|host/a.cc|#include \"platform/file_io.h\""
  "the host in angle brackets|fail|host/ does not see|host/a.cc|#include <common/response.h>"
  "a test of common to its folder|pass||tests/common/a_test.cc|#include \"common/b.h\""
  "a test of common to the test host|pass||tests/common/a_test.cc|#include \"tests/support/b.h\""
  "a test of common up|fail|above|tests/common/a_test.cc|#include \"regions/b.h\""
  "a test of common up in angle brackets|fail|above|tests/common/a_test.cc|#include <plugin/b.h>"
  "a test of regions across|fail|beside|tests/regions/a_test.cc|#include \"projfiles/b.h\""
  "a test into another folder's tests|fail|another folder|tests/common/a_test.cc|#include \"tests/regions/b.h\""
  "a test of the host to a catalogue|fail|host/ does not see|tests/host/a_test.cc|#include \"regions/b.h\""
  "a test of the host to its folder|pass||tests/host/a_test.cc|#include \"host/b.h\""
  "a test of the host to the test host|fail|another folder|tests/host/a_test.cc|#include \"tests/support/b.h\""
  "the test host to the exports|pass||tests/support/a.cc|#include \"plugin/exports.h\""
  "the test host to a command family|fail|test host does not see|tests/support/a.cc|#include \"regions/b.h\""
  "the plug-in to a test|fail|another folder|regions/a.cc|#include \"tests/support/b.h\""
)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
for entry in "${cases[@]}"; do
  IFS='|' read -r what expected word file line <<< "$entry"
  tree="$scratch/tree"
  rm -rf "$tree"
  for folder in platform platform/orvelfc common regions projfiles plugin host tests/support tests/common; do
    mkdir -p "$tree/$folder"
    : > "$tree/$folder/empty.h"
  done
  mkdir -p "$tree/$(dirname "$file")"
  printf '// %s\n%s\n' "$what" "$line" > "$tree/$file"
  status=0
  output=$("$check" "$tree" 2>&1) || status=$?
  if [ "$expected" = pass ] && [ "$status" -ne 0 ]; then
    echo "FAILED: $what: refused: $output"
    failures=$((failures + 1))
  elif [ "$expected" = fail ] && { [ "$status" -eq 0 ] || [[ $output != *"$file:2:"*"$word"* ]]; }; then
    echo "FAILED: $what: expected a refusal of $file:2 naming \"$word\", got ($status): $output"
    failures=$((failures + 1))
  fi
done

if ! output=$("$check" "$repository" 2>&1); then
  echo "FAILED: the repository itself: $output"
  failures=$((failures + 1))
fi

echo "check-layers: ${#cases[@]} scratch trees and the repository, $failures failed"
[ "$failures" -eq 0 ]
