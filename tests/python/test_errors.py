"""A request the command line refuses raises with the command line's one line, before anything runs."""

import inspect
import json
import os
import re
import shlex
import subprocess
import sys

import numpy as np
import pytest

import quorvan

# Keyword arguments and the command line's arguments of the same refused request.
REFUSED = {
    "no_units": (dict(K=0), "-K 0"),
    "empty_range": (dict(L=range(3, 3)), "-L ''"),
    "backwards_text": (dict(N="5..1"), "-N 5..1"),
    "twice_in_a_list": (dict(K=[3, 4, 3]), "-K 3,4,3"),
    "no_runs": (dict(runs=0), "--runs 0"),
    "negative_seed": (dict(seed=-1), "--seed -1"),
    "unknown_rule": (dict(rule="hebb"), "--rule hebb"),
    "unknown_attack": (dict(attack="brute"), "--attack brute"),
    "attackers_without_attack": (dict(attackers=3), "--attackers 3"),
    "negative_field": (dict(queries=-1.0), "--queries -1.0"),
    "threads_past_four_a_core": (dict(threads=4 * os.cpu_count() + 1), f"--threads {4 * os.cpu_count() + 1}"),
    "too_many_shapes": (dict(K=range(1, 101), N=range(1, 101), L=range(1, 12)), "-K 1..100 -N 1..100 -L 1..11"),
    "shape_past_32_bits": (dict(K=3, N=1000000, L=1000), "-K 3 -N 1000000 -L 1000"),
    "step_limit_past_2_63": (dict(max_steps=2**62), f"--max-steps {2**62}"),
    "attackers_past_the_most": (dict(attack="genetic", attackers=1000000), "--attack genetic --attackers 1000000"),
    "negative_in_a_list_of_values": (dict(K=[3, -1]), "-K 3,-1"),
    "zero_in_a_range": (dict(N=range(0, 3)), "-N 0,1,2"),
    "seed_past_64_bits": (dict(seed=2**64), f"--seed {2**64}"),
    "count_twice": (dict(attack="majority", majority_start=[5, 5]), "--attack majority --majority-start 5,5"),
    "no_period": (dict(attack="majority", majority_period=[0]), "--attack majority --majority-period 0"),
    "rule_twice": (dict(rule=["hebbian", "hebbian"]), "--rule hebbian,hebbian"),
    "unknown_measure": (dict(queries="auto", pilot_measure="avg"), "--queries auto --pilot-measure avg"),
    "empty_word_in_a_list": (dict(query_construction=["greedy", ""]), "--query-construction greedy,"),
    "field_twice": (dict(queries=[0.5, "0.5"]), "--queries 0.5,0.5"),
    "field_not_a_number": (dict(queries=float("nan")), "--queries nan"),
    "no_step_limit": (dict(max_steps=0), "--max-steps 0"),
    "criterion_past_one": (dict(attack="simple", success="overlap:2"), "--attack simple --success overlap:2"),
    "no_eavesdroppers_of_its_own": (dict(attack="simple:0"), "--attack simple:0"),
    "plateau_without_attack": (dict(L=range(1, 4), plateau=0.5), "-L 1..3 --plateau 0.5"),
    "memory_of_a_huge_request": (
        dict(K=100, N=10000, L=3, attack="genetic", attackers=65536, threads=1),
        "-K 100 -N 10000 -L 3 --attack genetic --attackers 65536 --threads 1",
    ),
}


def steady(message):
    """The message without the free memory, which changes from one moment to the next."""
    return re.sub(r"more than the [0-9.]+ [kMGT]?B available", "more than the memory available", message)


@pytest.mark.parametrize("options,args", REFUSED.values(), ids=REFUSED.keys())
def test_a_refused_request_raises_the_command_lines_line(options, args, lab_refusal):
    with pytest.raises(ValueError) as raised:
        quorvan.sync(**options)
    assert steady(str(raised.value)) == steady(lab_refusal(shlex.split(args)))
    if set(options) <= set(inspect.signature(quorvan.sync_run).parameters):
        with pytest.raises(ValueError) as alone:
            quorvan.sync_run(**options)
        assert steady(str(alone.value)) == steady(str(raised.value))


@pytest.mark.parametrize(
    "call,message",
    [
        (lambda: quorvan.sync(rnus=3), "sync() got an unexpected keyword argument 'rnus'; did you mean 'runs'?"),
        (lambda: quorvan.sync(recods=True), "sync() got an unexpected keyword argument 'recods'; did you mean 'records'?"),
        (lambda: quorvan.sync_run(trce=True), "sync_run() got an unexpected keyword argument 'trce'; did you mean 'trace'?"),
        (lambda: quorvan.Run(sed=3), "Run() got an unexpected keyword argument 'sed'; did you mean 'seed'?"),
        (lambda: quorvan.sync(zzz=1), "sync() got an unexpected keyword argument 'zzz'"),
    ],
    ids=["runs", "records", "trace", "seed", "nothing_near"],
)
def test_an_unknown_keyword_is_a_type_error_with_the_nearest_one(call, message):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message


@pytest.mark.parametrize(
    "options,message",
    [
        (dict(K=1.5j), "K: expected an int, a range, a list of ints or a str, got complex"),
        (dict(K=np.bool_(True)), "K: expected an int, a range, a list of ints or a str, got bool_"),
        (dict(N=[3, "4"]), "N[1]: expected an int, got str"),
        (dict(N=[3, 4.0]), "N[1]: expected an int, got float"),
        (dict(format="csv"), "format: sync() does not take it: the figures come back as Python objects"),
        (dict(plot="a.png"), "plot: sync() does not take it: the figures come back"),
        (dict(columns="K"), "columns: sync() does not take it: the figures come back"),
        (dict(progress=3), "progress: expected a callable, True or 'tqdm', got int"),
    ],
    ids=["complex", "bool", "text_in_a_list", "float_in_a_list", "format", "plot", "columns", "progress"],
)
def test_a_value_of_the_wrong_type_is_a_type_error(options, message):
    with pytest.raises(TypeError) as raised:
        quorvan.sync(**options)
    assert str(raised.value).startswith(message)


def test_one_run_takes_one_shape_and_no_runs():
    with pytest.raises(ValueError, match="one run has one shape: -K, -N and -L must be one value each, not 3 shapes"):
        quorvan.sync_run(L=range(1, 4))
    with pytest.raises(TypeError, match=r"runs: sync_run\(\) does not take it: sync_run makes one run"):
        quorvan.sync_run(runs=5)


def test_numpy_and_pandas_lists_are_lists(lab_records):
    import pandas as pd

    expected = [r["steps_mean"] for r in lab_records("-K 3 -N 10 -L 1,2 --runs 20".split()) if r["record"] == "shape"]
    for L in (np.array([1, 2]), pd.Series([1, 2]), (1, 2)):
        assert [r["steps_mean"] for r in quorvan.sync(K=3, N=10, L=L, runs=20, as_frame=False).rows] == expected


def test_the_records_of_a_huge_request_are_refused_by_their_memory():
    with pytest.raises(ValueError, match=r"the request needs about .* of memory \(.* for the records of 10000000 runs a shape\), more than the .* available"):
        quorvan.sync(K=range(1, 101), N=range(1, 101), runs=10_000_000, records=True)


def test_more_threads_than_cpus_warn_with_the_command_lines_line():
    threads = len(os.sched_getaffinity(0)) + 1
    with pytest.warns(RuntimeWarning, match=f"--threads {threads} asks for more threads than the"):
        quorvan.sync(runs=10, threads=threads)


def test_the_help_is_the_command_lines(capsys):
    assert quorvan.help() is None
    text = capsys.readouterr().out
    assert "--max-steps" in text and "--attack" in text and "--queries" in text
    assert quorvan.__version__.count(".") == 2


def run_python(code, **environment):
    """Runs code in a fresh interpreter on the module under test; its standard output."""
    env = dict(os.environ, **environment)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=120, check=False)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_without_pandas_the_rows_are_dicts():
    out = run_python(
        "import sys, json; sys.modules['pandas'] = None; import quorvan; "
        "r = quorvan.sync(K=3, N=10, L=range(1, 3), runs=20); "
        "print(json.dumps([type(r.rows).__name__, type(r.fits).__name__, r.rows[0]['record']]))"
    )
    assert json.loads(out) == ["list", "list", "shape"]


def test_a_process_an_mpi_launcher_started_runs_alone():
    # The variables Open MPI's mpirun sets: the module never starts MPI, so it
    # neither waits for other processes nor needs the launcher.
    out = run_python(
        "import quorvan; r = quorvan.sync(runs=30, as_frame=False); print(r.rows[0]['runs'], r.settings['settings']['processes'])",
        OMPI_COMM_WORLD_SIZE="2",
        OMPI_COMM_WORLD_RANK="1",
        PMIX_RANK="1",
    )
    assert out.split() == ["30", "1"]
