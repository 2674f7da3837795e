#!/usr/bin/env bash
# The pipeline clears only a work folder it made itself: other paths are refused and kept.
#   work_folder_test.sh <pipeline script>
set -uo pipefail
pipeline=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A bin folder whose patchforge fails at once, so a run stops right after taking its folder.
mkdir "$tmp/bin"
printf '#!/bin/sh\nexit 1\n' >"$tmp/bin/patchforge"
chmod +x "$tmp/bin/patchforge"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
run() { "$pipeline" "$tmp/bin" "$tmp/data" "$1" >"$tmp/out" 2>&1; }

# Refused, left as they were: a folder with files of its own, a file, a link to a folder.
mkdir "$tmp/foreign" && echo keep >"$tmp/foreign/notes.txt"
echo keep >"$tmp/file"
mkdir "$tmp/target" && echo keep >"$tmp/target/notes.txt" && ln -s "$tmp/target" "$tmp/link"
for path in foreign file link; do
    run "$tmp/$path"
    status=$?
    ((status == 2)) || fail "$path: exit status $status, wanted 2"
    grep -q "give the path of a new work folder" "$tmp/out" || fail "$path: no reason given"
done
[[ $(cat "$tmp/foreign/notes.txt") == keep ]] || fail "the foreign folder's file changed"
[[ $(cat "$tmp/file") == keep ]] || fail "the file changed"
[[ -L $tmp/link && $(cat "$tmp/target/notes.txt") == keep ]] || fail "the link or its target changed"

# Taken: a missing folder is made and marked; a marked folder is cleared and marked again.
run "$tmp/new"
[[ -f $tmp/new/.detector-pipeline-work ]] || fail "a new work folder was not marked"
echo old >"$tmp/new/stale.txt"
run "$tmp/new"
[[ ! -e $tmp/new/stale.txt && -f $tmp/new/.detector-pipeline-work ]] ||
    fail "a marked work folder was not cleared"
((failures == 0)) && echo "all work-folder cases passed"
exit $((failures > 0))
