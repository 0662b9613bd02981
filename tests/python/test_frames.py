"""Frames of pandas' own types, and per-run records with the names, fields and nulls of --runs-out."""

import json
import math
import os
import pathlib
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import quorvan

from conftest import run_lab


def steady(value):
    """A figure as the command line writes it: NaN and pandas' NA as null."""
    if value is None or value is pd.NA or (isinstance(value, float) and math.isnan(value)):
        return None
    return value.item() if hasattr(value, "item") else value


# Requests whose frames between them hold every kind of column, null and not.
REQUESTS = {
    "plain": dict(K=3, N=10, L=range(1, 4), runs=40, seed=5),
    "attack_sweep": dict(K=3, N=10, L=[1, 2], attack="none,geometric", runs=40, seed=2**64 - 1),
    "majority_queries": dict(K=3, N=10, L=2, attack="majority", attackers=5, queries=0.5, max_steps=300, runs=30,
                             seed=2**53 + 1, success="overlap:0.9"),
}


@pytest.mark.parametrize("options", REQUESTS.values(), ids=REQUESTS.keys())
def test_a_frame_holds_the_command_lines_values(options):
    framed = quorvan.sync(**options)
    listed = quorvan.sync(as_frame=False, **options)
    assert "record" not in framed.rows.columns
    for frame, records in ((framed.rows, listed.rows), (framed.fits, listed.fits)):
        for i, record in enumerate(records):
            for key, value in record.items():
                if key in ("record", "wall_s", "runs_per_s"):
                    continue
                assert steady(frame[key].iloc[i]) == value, key


def test_the_columns_have_pandas_own_types():
    rows = quorvan.sync(**REQUESTS["attack_sweep"]).rows
    dtypes = rows.dtypes.astype(str).to_dict()
    expected = {
        "K": "int64", "runs": "int64", "successes": "int64", "seed": "uint64", "seed_text": "string",
        "attackers": "Int64", "max_steps": "Int64", "steps_p90": "Int64", "attack_successes": "Int64",
        "majority_start": "Int64", "complete": "boolean", "rule": "category", "attack": "category",
        "success": "category", "queries_from": "category", "steps_mean": "float64", "queries": "float64",
        "success_overlap": "float64", "attack_success_rate": "float64",
    }
    assert {key: dtypes[key] for key in expected} == expected
    assert set(dtypes.values()) <= {"int64", "uint64", "Int64", "float64", "boolean", "category", "string"}
    assert rows["attack"].cat.categories.tolist() == ["genetic", "geometric", "majority", "simple"]
    assert rows["seed"].iloc[0] == 2**64 - 1
    # A column of nulls is still a column of numbers, which pandas can draw.
    assert rows["max_steps"].isna().all() and rows["queries"].isna().all()


def test_concatenated_frames_keep_every_type_and_value():
    small = quorvan.sync(K=3, N=10, L=[1, 2], runs=30, seed=5)
    large = quorvan.sync(K=3, N=10, L=[1, 2], attack="geometric", attackers=2, runs=30, seed=2**64 - 1)
    both = pd.concat([small.rows, large.rows], ignore_index=True)
    assert both.dtypes.to_dict() == small.rows.dtypes.to_dict() == large.rows.dtypes.to_dict()
    assert both["seed"].tolist() == [5, 5, 2**64 - 1, 2**64 - 1]
    assert both["attackers"].tolist() == [pd.NA, pd.NA, 2, 2]
    assert both["attack"].astype(object).where(both["attack"].notna(), None).tolist() == [None, None, "geometric",
                                                                                          "geometric"]
    fits = pd.concat([small.fits, large.fits], ignore_index=True)
    assert fits.dtypes.to_dict() == small.fits.dtypes.to_dict()
    assert fits["fit"].tolist()[-1] == "attack_success_exponential_over_L"


def test_a_request_without_fits_has_an_empty_frame_of_the_fit_columns():
    fits = quorvan.sync(runs=20).fits
    assert len(fits) == 0 and "fit_a" in fits.columns and fits["fit_a"].dtype == "float64"


# The records of these requests against the command line's --runs-out file.
RUNS = {
    "with_and_without_attack": (
        "-K 3 -N 10 -L 1,2 --attack none,geometric --attackers 2 --runs 30 --seed 4 --first 3",
        dict(K=3, N=10, L=[1, 2], attack=["none", "geometric"], attackers=2, runs=30, seed=4, first=3),
    ),
    "overlap_success": (
        "-K 3 -N 10 -L 2 --attack simple --success overlap:0.5 --runs 25 --seed 18446744073709551615",
        dict(K=3, N=10, L=2, attack="simple", success="overlap:0.5", runs=25, seed=2**64 - 1),
    ),
}


@pytest.mark.parametrize("as_frame", [True, False], ids=["frame", "arrays"])
@pytest.mark.parametrize("args,options", RUNS.values(), ids=RUNS.keys())
def test_the_records_are_the_runs_out_records(args, options, as_frame, lab_program, tmp_path):
    path = tmp_path / "runs.jsonl"
    status, lines, stderr = run_lab(lab_program, args.split() + ["--runs-out", str(path)])
    assert status == 0, stderr
    expected = [r for r in map(json.loads, path.read_text().splitlines()) if r["record"] == "run"]
    rows = [r for r in lines if r["record"] == "shape"]
    result = quorvan.sync(records=True, as_frame=as_frame, **options)
    records = result.records
    assert list(records)[:11] == ["row", "K", "N", "L", "run", "run_seed", "steps", "success", "agreeing_steps",
                                  "attack_success", "best_overlap"]
    assert len(records["run"]) == len(expected)
    for i, want in enumerate(expected):
        row = rows[int(records["row"][i])]
        # The row's choices are the row's, joined by its index.
        assert all(row[key] == want[key] for key in ("K", "N", "L", "attack", "attackers", "seed"))
        for key in ("K", "N", "L", "run", "run_seed", "steps", "success", "agreeing_steps", "attack_success",
                    "best_overlap"):
            value = records[key][i]
            got = None if value is np.ma.masked else steady(value)
            assert got == want[key], (i, key)


def test_the_records_frame_is_made_of_the_arrays_without_a_copy():
    records = quorvan.sync(K=3, N=10, L=[1, 2], attack="none,simple", runs=50, records=True).records
    blocks = records._mgr.blocks
    # One block a column: pandas joined none of them into a copy.
    assert len(blocks) == len(records.columns)
    assert records["attack_success"].dtype == "boolean" and records["run_seed"].dtype == "uint64"
    assert records["success"].dtype == "boolean" and not records["success"].isna().any()
    assert records["attack_success"].isna().sum() == 100 and records["best_overlap"].isna().sum() >= 100


@pytest.mark.skipif("ASAN_OPTIONS" in os.environ, reason="the sanitizers hold freed memory back")
def test_the_records_are_never_held_twice():
    # The records of 8 rows of 500,000 runs: their arrays, and while each
    # batch runs the lab's own record of its runs, never a second copy.
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "bench" / "python"))
    import records_memory

    array, peak = records_memory.measure(dict(K=1, N=1, L=range(1, 9), max_steps=50, runs=500_000, seed=1))
    assert array == 8 * 500_000 * 64 and peak <= records_memory.BUDGET * array


# The peak of a process that makes one batch's records, above its peak
# before, over the bytes of the records' arrays: run alone, so that its peak
# is the batch's.
PEAK_SCRIPT = """
import resource, sys
import numpy as np
import quorvan
as_frame = sys.argv[1] == "frame"
quorvan.sync(K=1, N=1, L=1, runs=1000, records=True, as_frame=as_frame)
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
records = quorvan.sync(K=1, N=1, L=1, runs=1_000_000, threads=2, seed=3, records=True, as_frame=as_frame).records
rise = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024
size = records.memory_usage(index=False).sum() if as_frame else sum(v.nbytes for v in records.values())
print(rise / size)
"""


@pytest.mark.skipif("ASAN_OPTIONS" in os.environ, reason="the sanitizers hold freed memory back")
@pytest.mark.parametrize("as_frame", ["arrays", "frame"])
def test_a_batch_holds_its_records_once(as_frame):
    # The runs go to the arrays as they finish, never held in a list beside them.
    made = subprocess.run([sys.executable, "-c", PEAK_SCRIPT, as_frame], capture_output=True, text=True, check=True)
    assert float(made.stdout) <= 1.2
