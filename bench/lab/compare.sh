#!/usr/bin/env bash
# Times lab_bench of this tree beside the same benchmarks built against the
# libraries of another built tree (an older commit's, built in release), in
# one run: the two programs take turns, each repetition alone on the machine
# but for other users, and the medians are printed side by side with the
# load average. Then each cell of BM_Cell against its packed limit
# (BM_Limit of this tree: A and B stepping packed and every eavesdropper as
# a packed listening network), the ratio of their medians.
# Usage: compare.sh OLD_TREE [repetitions [benchmark filter]]
set -euo pipefail
old=$(cd "$1" && pwd)
repetitions=${2:-5}
filter=${3:-BM_Cell|BM_Limit}
here=$(cd "$(dirname "$0")" && pwd)
new_bench=$here/../../build/release/bench/lab/lab_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The benchmarks' source of this tree, against the old tree's headers and
# libraries: one folder of sources for the engine and one for the lab, or
# (from when each library has its folder) each library's include folder and
# the batch core with what it links, the cluster over MPI among them.
if [[ -d $old/engine/include ]]; then
  includes=(-I"$old/engine/include")
  for folder in "$old"/lab/*/include; do
    includes+=(-I"$folder")
  done
  built=$old/build/release/lab
  libraries=("$built"/cluster/CMakeFiles/quorvan_lab_cluster.dir/src/*.o "$built/batch/libquorvan_lab_batch.a"
    "$built/attacks/libquorvan_lab_attacks.a" "$built/request/libquorvan_lab_request.a")
else
  includes=(-I"$old/lab" -I"$old/engine")
  libraries=("$old/build/release/lab/libquorvan_lab_core.a")
  # Its attacks, in a library of their own from some time on.
  if [[ -f $old/build/release/lab/libquorvan_lab_attacks.a ]]; then
    libraries+=("$old/build/release/lab/libquorvan_lab_attacks.a")
  fi
fi
c++ -O3 -DNDEBUG -std=c++20 "${includes[@]}" "$here/lab_bench.cpp" -o "$work/old_bench" \
  "${libraries[@]}" "$old/build/release/engine/libquorvan_engine.a" \
  -lbenchmark -L/usr/lib/x86_64-linux-gnu/openmpi/lib -Wl,-rpath,/usr/lib/x86_64-linux-gnu/openmpi/lib \
  -lmpi_cxx -lmpi -lpthread

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for r in $(seq "$repetitions"); do
  for which in old new; do
    program=$work/old_bench
    [[ $which == new ]] && program=$new_bench
    "$program" --benchmark_filter="$filter" --benchmark_format=json >"$work/$which.$r.json" 2>/dev/null
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$work" "$repetitions" <<'PY'
import json, statistics, sys
work, reps = sys.argv[1], int(sys.argv[2])
def load(which):
    times = {}
    counters = {}
    for r in range(1, reps + 1):
        for b in json.load(open(f"{work}/{which}.{r}.json"))["benchmarks"]:
            times.setdefault(b["name"], []).append(b["real_time"])
            counters[b["name"]] = b
    return times, counters
old, oldc = load("old")
new, newc = load("new")
print(f"{'benchmark':60} {'old ms':>10} {'new ms':>10} {'speed-up':>9} {'old kB':>10} {'new kB':>10}")
for name in old:
    o, n = statistics.median(old[name]), statistics.median(new[name])
    print(f"{name:60} {o:10.3f} {n:10.3f} {o / n:8.2f}x {oldc[name].get('max_rss_kB', 0):10.0f} {newc[name].get('max_rss_kB', 0):10.0f}")
# Milliseconds a run of each benchmark of the new tree, by its median.
def per_run(name):
    return statistics.median(new[name]) / int(name.split("runs:")[1].split("/")[0])
limits = {newc[name]["cell"]: name for name in new if name.startswith("BM_Limit")}
cells = [name for name in new if name.startswith("BM_Cell") and newc[name].get("cell", -1) in limits]
if cells:
    print(f"\n{'cell':60} {'ms a run':>10} {'limit ms':>10} {'lab/limit':>9}")
for name in cells:
    lab, limit = per_run(name), per_run(limits[newc[name]["cell"]])
    print(f"{name:60} {lab:10.3f} {limit:10.3f} {lab / limit:8.2f}x")
PY
