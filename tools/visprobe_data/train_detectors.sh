#!/usr/bin/env bash
# Trains the detectors of the cascade and HOG detector tests once; their outputs are committed
# after review. Positives and negatives are made as the test's scenes are (the detector
# pipeline's object planted in rendered backgrounds, equalised); rectsmith trains a Haar
# cascade (older layout), stagesmith an LBP cascade, both 20 x 20 and each within a time
# budget (negative mining slows down with every stage; the stages finished by then are
# written out); train_people_detector writes the people detector's coefficients.
#   train_detectors.sh <bin folder> <detector data folder> <work folder> [cascades | people]
# (both when neither is named).
# Output: reference/cascadeandhog/haar_rectsmith.xml and lbp_stagesmith.xml beside this
# script, and gralix/gx/src/hog_people.cpp.
set -euo pipefail

bin=$(realpath "$1") data=$(realpath "$2") work=$3 what=${4:-all} budget=900
here=$(cd "$(dirname "$0")" && pwd)
out=$here/reference/cascadeandhog
mkdir -p "$out" "$work"
work=$(realpath "$work")

"$bin/make_detector_scenes" --backgrounds "$work/bg" 300 4711 "$data/object.png"
cd "$work/bg"
"$bin/make_detector_scenes" --positives "$work/positives.vec" 2000 815 "$data/object.png"

haar() {
    rm -rf "$work/haar"
    local common=(-data "$work/haar" -vec "$work/positives.vec" -bg bg.txt -npos 1400
                  -minhitrate 0.999 -maxfalsealarm 0.5 -mem 400 -w 20 -h 20)
    timeout "$budget" "$bin/rectsmith" "${common[@]}" -nneg 800 -nstages 20 >"$work/haar.log" ||
        true
    local stages
    stages=$(find "$work/haar" -name AdaBoostCARTHaarClassifier.txt | wc -l)
    # Loads the finished stages and writes them as the cascade, training nothing (few
    # negatives, so that the closing performance count is quick).
    "$bin/rectsmith" "${common[@]}" -nneg 10 -nstages "$stages" >>"$work/haar.log"
    cp "$work/haar.xml" "$out/haar_rectsmith.xml"
    echo "haar: $stages stages"
}
lbp() {
    rm -rf "$work/lbp"
    mkdir -p "$work/lbp"
    local common=(-data "$work/lbp" -vec "$work/positives.vec" -bg bg.txt -numPos 1400
                  -numNeg 1500 -w 20 -h 20 -minHitRate 0.999 -maxFalseAlarmRate 0.5
                  -precalcValBufSize 256 -precalcIdxBufSize 256 -featureType LBP)
    timeout "$budget" "$bin/stagesmith" "${common[@]}" -numStages 20 >"$work/lbp.log" || true
    local stages
    stages=$(find "$work/lbp" -name 'stage*.xml' | wc -l)
    # Loads the finished stages and writes them as the cascade, training nothing.
    "$bin/stagesmith" "${common[@]}" -numStages "$stages" >>"$work/lbp.log"
    cp "$work/lbp/cascade.xml" "$out/lbp_stagesmith.xml"
    echo "lbp: $stages stages"
}
people() {
    local source=$here/../../gralix/gx/src/hog_people.cpp
    "$bin/train_people_detector" "$source" >"$work/people.log"
    clang-format -i "$source"
    cat "$work/people.log"
}
if [[ $what != people ]]; then
    haar &
    lbp &
fi
[[ $what == cascades ]] || people &
wait
