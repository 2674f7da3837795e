#!/usr/bin/env bash
# The detector pipeline on the generated data: patchforge makes training samples and test
# images, rectsmith trains a cascade (one line per stage as it goes), scoremark evaluates it
# (the directory and its XML) and keeps the test images with the detections drawn in red
# (test/det-*), whose place it prints.
#   detector_pipeline.sh <bin folder> <data folder> <work folder> [--check] [--npos <count>]
# With --check it fails unless the cascade has every stage asked for, finds at least 80 % of
# the planted objects with at most one false alarm per image, and the XML conversion detects
# exactly what the directory does. --npos sets the number of positives per stage (800; at
# least 10), a tenth of which is the number of negatives: the test runs a smaller pipeline.
# The work folder must be new, empty or one the pipeline made before (which it clears).
set -euo pipefail

usage="usage: $0 <bin folder> <data folder> <work folder> [--check] [--npos <count>]"
(($# >= 3)) || { echo "$usage" >&2; exit 2; }
bin=$1 data=$2 work=$3
shift 3
check="" npos=800
while (($#)); do
    case $1 in
    --check) check=$1 ;;
    --npos)
        npos=${2:-}
        shift $(($# > 1 ? 1 : 0))
        ;;
    *) echo "unknown option $1; $usage" >&2; exit 2 ;;
    esac
    shift
done
if [[ ! $npos =~ ^[0-9]{1,6}$ ]] || ((10#$npos < 10)); then
    echo "--npos wants a count of at least 10 and at most 999999, not '$npos'" >&2
    exit 2
fi
npos=$((10#$npos))
stages=10
window=(-w 20 -h 20)
distortion=(-bgcolor 0 -bgthresh 10 -maxxangle 0.9 -maxyangle 0.9 -maxzangle 0.5 -maxidev 40)
# Stages of at most 25 % false alarms, each on a tenth as many negatives as positives and
# keeping all of them: on fresh windows such stages pass about a quarter to a half of what
# reaches them, so the cascade stays above the leaf goal of 0.25^10 and trains every stage,
# the last one still finding its negatives in the backgrounds. All features are precalculated.
training=(-npos "$npos" -nneg $((npos / 10)) -nstages $stages -maxfalsealarm 0.25
          -minhitrate 0.999 -mem 50000)

# The work folder is the pipeline's own: one it made before (it holds the mark) is cleared, a
# missing or empty one is used, and any other path is refused rather than removed.
mark=.detector-pipeline-work
if [[ -L $work || (-e $work && ! -d $work) ]]; then
    echo "$work is not a folder: give the path of a new work folder" >&2
    exit 2
elif [[ -f $work/$mark ]]; then
    rm -rf "$work"
elif [[ -d $work && -n $(ls -A "$work") ]]; then
    echo "$work holds files this pipeline did not make: give the path of a new work folder" >&2
    exit 2
fi
mkdir -p "$work"
: >"$work/$mark"
cd "$work"

echo "== patchforge: training samples"
"$bin/patchforge" -img "$data/object.png" -vec samples/positives.vec -bg "$data/bg-train.txt" \
    -num $((npos + npos / 5)) "${window[@]}" "${distortion[@]}" >patchforge.log
echo "== patchforge: test images"
"$bin/patchforge" -img "$data/object.png" -bg "$data/bg-test.txt" -info test/collection.txt \
    -num 12 "${window[@]}" "${distortion[@]}" >>patchforge.log

# Reads rectsmith's report and prints a line for every stage it trains: its features, its
# false-alarm rate on its own negatives, the rate of the cascade before it on fresh background
# windows, and the time since the previous line; at the end the rates of the whole cascade.
follow() {
    local line last=${EPOCHREALTIME/./} now tenths n smp f thr hr fa err rest
    local stage=0 before=1 report=0 kept=0
    while IFS= read -r line; do
        case $line in
        "|"*) IFS='|' read -r _ n smp f thr hr fa err rest <<<"$line" ;;
        "Cascade performance"*)
            report=1
            echo "cascade of $stage stages: measuring it on fresh background windows"
            ;;
        "POS: "*) ((report)) && read -r _ _ _ kept <<<"$line" ;;
        "NEG: "*)
            read -r _ _ before <<<"$line"
            if ((report)); then
                printf 'cascade: keeps %.3f of the training samples, false alarms %.2g of the background windows\n' \
                    "$kept" "$before"
            fi
            ;;
        "Number of used features: "*)
            now=${EPOCHREALTIME/./}
            tenths=$(((now - last + 50000) / 100000))
            printf 'stage %d of %d: %2d features, false alarms %.3f of its negatives (cascade before it %.2g), %d.%d s\n' \
                $stage $stages "${line##*: }" "$fa" "$before" $((tenths / 10)) $((tenths % 10))
            last=$now
            stage=$((stage + 1))
            ;;
        esac
    done
}

echo "== rectsmith: training $stages stages (log in $work/rectsmith.log)"
if ! "$bin/rectsmith" -data cascade -vec samples/positives.vec -bg "$data/bg-train.txt" \
    "${training[@]}" "${window[@]}" 2>rectsmith.err | tee rectsmith.log | follow; then
    tr '\r' '\n' <rectsmith.err | grep -v '%$' | tail -5 >&2
    echo "rectsmith failed: see $work/rectsmith.log" >&2
    exit 1
fi
tr '\r' '\n' <rectsmith.err | grep -v '^ *[0-9]*%$' | grep . >&2 || true

echo "== scoremark: the cascade directory"
"$bin/scoremark" -data cascade -info test/collection.txt "${window[@]}" 2>roc.txt | tee scoremark.txt
"$bin/scoremark" -data cascade.xml -info test/collection.txt -ni "${window[@]}" 2>/dev/null \
    >scoremark-xml.txt

shopt -s nullglob
drawn=(test/det-*)
echo "== detections drawn in red on the ${#drawn[@]} test images: $work/test/det-*"

[[ -n $check ]] || exit 0

total=$(grep '|                           Total|' scoremark.txt)
read -r hits missed false < <(echo "$total" | tr '|' ' ' | awk '{print $2, $3, $4}')
images=$(grep -c '\.jpg|' scoremark.txt)
trained=$(sed -n 's/^Number of stages: //p' scoremark.txt)
echo "stages $trained of $stages, hits $hits, missed $missed, false alarms $false, images $images"
if ((trained < stages)); then
    echo "FAIL: fewer stages trained than asked for" >&2
    exit 1
fi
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
