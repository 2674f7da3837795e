#!/usr/bin/env bash
# Trains the benchmark's cascades on generated data: positives of the pipeline's object drawn
# over the busy scenes, those scenes as backgrounds; a Haar cascade in the older layout
# and an LBP cascade, 20 x 20, up to 20 stages each. The generated backgrounds run thin after a
# few stages (negative mining slows down with every stage), so each training gets a time budget;
# the stages finished by then are written out as the cascade.
#   train_cascades.sh <bin folder> <detector data folder> <scene folder> <output folder> [seconds]
# Output: haar/cascade.xml and lbp/cascade.xml below the output folder.
set -euo pipefail

[[ $# -ge 4 ]] || {
    echo "usage: train_cascades.sh <bin folder> <detector data folder> <scene folder> <output folder> [seconds]" >&2
    exit 2
}
budget=${5:-600}
mkdir -p "$4/haar" "$4/lbp"
# Absolute paths: the trainers run in the scene folder, whose list names the scenes.
bin=$(realpath "$1") data=$(realpath "$2") scenes=$(realpath "$3") out=$(realpath "$4")
cd "$scenes"
"$bin/patchforge" -img "$data/object.png" -vec "$out/positives.vec" -bg scenes.txt -num 1200 \
    -w 20 -h 20 -bgcolor 0 -bgthresh 10 -maxxangle 0.4 -maxyangle 0.4 -maxzangle 0.3 \
    -maxidev 30 >"$out/patchforge.log"

train() { # <feature type> <folder> [options]
    local type=$1 dir=$2
    shift 2
    local common=(-data "$dir" -vec "$out/positives.vec" -bg scenes.txt -numPos 1000
                  -numNeg 1000 -w 20 -h 20 -minHitRate 0.995 -maxFalseAlarmRate 0.5
                  -precalcValBufSize 256 -precalcIdxBufSize 256 -featureType "$type" "$@")
    timeout "$budget" "$bin/stagesmith" "${common[@]}" -numStages 20 >"$dir.log" || true
    local stages
    stages=$(find "$dir" -name 'stage*.xml' | wc -l)
    # Loads the finished stages and writes them as the cascade, training nothing.
    "$bin/stagesmith" "${common[@]}" -numStages "$stages" >>"$dir.log"
    echo "$type: $stages stages"
}
train HAAR "$out/haar" -baseFormatSave &
train LBP "$out/lbp" &
wait
