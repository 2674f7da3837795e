#!/usr/bin/env bash
# The detector pipeline on the generated data: patchforge makes training samples and test
# images, rectsmith trains a cascade, scoremark evaluates it (the directory and its XML) and
# keeps the test images with the detections drawn in red (test/det-*), whose place it prints.
#   detector_pipeline.sh <bin folder> <data folder> <work folder> [--check]
# With --check it fails unless the cascade finds at least 80 % of the planted objects with at
# most one false alarm per image, and the XML conversion detects exactly what the directory
# does.
set -euo pipefail

bin=$1 data=$2 work=$3 check=${4:-}
window=(-w 20 -h 20)
distortion=(-bgcolor 0 -bgthresh 10 -maxxangle 0.4 -maxyangle 0.4 -maxzangle 0.3 -maxidev 30)

rm -rf "$work"
mkdir -p "$work"
cd "$work"

echo "== patchforge: training samples"
"$bin/patchforge" -img "$data/object.png" -vec samples/positives.vec -bg "$data/bg-train.txt" \
    -num 600 "${window[@]}" "${distortion[@]}" >patchforge.log
echo "== patchforge: test images"
"$bin/patchforge" -img "$data/object.png" -bg "$data/bg-test.txt" -info test/collection.txt \
    -num 12 "${window[@]}" "${distortion[@]}" >>patchforge.log

echo "== rectsmith: training (log in $work/rectsmith.log)"
"$bin/rectsmith" -data cascade -vec samples/positives.vec -bg "$data/bg-train.txt" \
    -npos 500 -nneg 100 -nstages 10 -maxfalsealarm 0.3 -mem 200 "${window[@]}" >rectsmith.log
grep -A12 "Cascade performance" rectsmith.log || true

echo "== scoremark: the cascade directory"
"$bin/scoremark" -data cascade -info test/collection.txt "${window[@]}" 2>roc.txt | tee scoremark.txt
"$bin/scoremark" -data cascade.xml -info test/collection.txt -ni "${window[@]}" 2>/dev/null \
    >scoremark-xml.txt

shopt -s nullglob
drawn=(test/det-*)
echo "== detections drawn in red on the ${#drawn[@]} test images: $work/test/det-*"

[[ $check == --check ]] || exit 0

total=$(grep '|                           Total|' scoremark.txt)
read -r hits missed false < <(echo "$total" | tr '|' ' ' | awk '{print $2, $3, $4}')
images=$(grep -c '\.jpg|' scoremark.txt)
echo "hits $hits, missed $missed, false alarms $false, images $images"
if ((hits * 5 < (hits + missed) * 4)); then
    echo "FAIL: fewer than 80 % of the objects found" >&2
    exit 1
fi
if ((false > images)); then
    echo "FAIL: more than one false alarm per image" >&2
    exit 1
fi
if ! diff <(grep -v '^Total time' scoremark.txt) <(grep -v '^Total time' scoremark-xml.txt); then
    echo "FAIL: the XML conversion detects differently from the directory" >&2
    exit 1
fi
echo "pipeline passed"
