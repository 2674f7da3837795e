#!/usr/bin/env bash
# learnprobe refuses a validation file whose tree asks for two thousand million folds: the run
# fails naming the key, the value and the limit instead of growing until the system stops it.
# usage: fold_limit_test.sh <learnprobe> <data folder> <work folder> <sanitized: 0|1>
set -euo pipefail
learnprobe=$1 data=$2 work=$3 sanitized=$4
rm -rf "$work"
mkdir -p "$work"
cp "$data"/* "$work"/
sed -i '0,/<cv_folds>[0-9]*</s//<cv_folds>2000000000</' "$work/avalidation.xml"
grep -q '<cv_folds>2000000000<' "$work/avalidation.xml"
status=0
# a runaway allocation ends at 4 GB (the sanitizers reserve more address space than that)
out=$( (if [[ $sanitized != 1 ]]; then ulimit -v 4000000; fi
        "$learnprobe" adtree --data "$work") 2>&1) || status=$?
echo "$out"
[[ $status -ne 0 ]]
grep -q 'validation file: cv_folds of [a-z_]* is 2000000000, more than the 65536 folds' <<<"$out"
rm -rf "$work"
