#!/usr/bin/env bash
# The manual's one call that reads one kind of record of a JSON Lines file
# into pandas: the lines of that kind alone (each record's first key is
# "record"), read without pandas' guessing of types. Integer figures come
# out as integers, seeds above 2^63 whole, flags as booleans and texts as
# texts, for the runs file and for the shape and fit records of
# --format jsonl, with and without an attack, queries or a stop.
# Usage: records_test.sh PROGRAM
set -euo pipefail
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name | the request's arguments
requests=(
  "attacked|-K 3 -N 20 -L 1..4 --attack geometric --runs 30 --seed 18446744073709551557"
  "plain|-K 2 -N 10 -L 2,3 --runs 25 --seed 5"
  "queried|-K 3 -N 30 -L 1..3 --queries 1:0.5,2:0.9,3:1.3 --query-construction uniform --runs 20 --seed 9"
  "limited|-K 3 -N 20 -L 3 --max-steps 40 --runs 10 --seed 3"
)
for entry in "${requests[@]}"; do
  name=${entry%%|*}
  read -r -a args <<<"${entry#*|}"
  "$program" sync "${args[@]}" --threads 2 --format jsonl --runs-out "$work/$name.runs" >"$work/$name.jsonl" || {
    echo "FAIL: $name did not run" >&2
    exit 1
  }
done

/usr/bin/python3 -W error - "$work" "${requests[@]}" <<'PY'
import io
import sys

import pandas as pd
from pandas.api import types


def records(path, kind):
    with open(path) as lines:
        return pd.read_json(io.StringIO("".join(l for l in lines if l.startswith('{"record":"%s"' % kind))),
                            lines=True, dtype=False)


work = sys.argv[1]
for entry in sys.argv[2:]:
    name = entry.split("|")[0]
    runs = records(f"{work}/{name}.runs", "run")
    shapes = records(f"{work}/{name}.jsonl", "shape")
    assert len(runs) == shapes["runs"].sum() and len(runs) > 0, (name, len(runs))
    for column in ["K", "N", "L", "run", "steps", "agreeing_steps"]:
        assert types.is_integer_dtype(runs[column]), (name, column, runs[column].dtype)
    # (the steps' percentile and largest are null, NaN, where no run synchronised)
    counts = ["K", "N", "L", "runs", "successes", "limit_hits", "first"]
    for column in counts + (["steps_p90", "steps_max"] if (shapes["successes"] > 0).all() else []):
        assert types.is_integer_dtype(shapes[column]), (name, column, shapes[column].dtype)
    assert types.is_bool_dtype(runs["success"]) and types.is_bool_dtype(shapes["complete"]), name
    assert types.is_unsigned_integer_dtype(runs["run_seed"]) or types.is_integer_dtype(runs["run_seed"]), name
    assert (runs["run_seed"].astype(str) == runs["run_seed_text"]).all(), (name, runs[["run_seed", "run_seed_text"]])
    assert (shapes["seed"].astype(str) == shapes["seed_text"]).all(), name
    assert types.is_string_dtype(runs["rule"]) and types.is_float_dtype(shapes["steps_mean"]), name
    assert list(runs.groupby("L")["success"].sum()) == list(shapes["successes"]), name
    if "--attack" in entry:
        assert types.is_bool_dtype(runs["attack_success"]), (name, runs["attack_success"].dtype)
        assert types.is_integer_dtype(shapes["attack_successes"]), name
    if "--queries" in entry:
        assert types.is_float_dtype(runs["queries"]) and runs["queries"].notna().all(), name
    fits = records(f"{work}/{name}.jsonl", "fit")
    if len(fits) > 0:
        assert types.is_integer_dtype(fits["fit_points"]), (name, fits["fit_points"].dtype)
PY
echo "each kind of record reads into pandas with its types"
