"""The keyword arguments as an editor and a type checker see them, and every wrong type refused in one line."""

import ast
import inspect
import os
import pathlib
import pydoc
import subprocess
import sys
import textwrap

import pytest

import quorvan

PACKAGE = pathlib.Path(quorvan.__file__).parent


def stub_function(name, inside=None):
    """The arguments (name, default) of the stub's function, the last of its overloads."""
    tree = ast.parse((PACKAGE / "__init__.pyi").read_text())
    body = tree.body
    if inside is not None:
        (cls,) = [node for node in body if isinstance(node, ast.ClassDef) and node.name == inside]
        body = cls.body
    (function,) = [node for node in body if isinstance(node, ast.FunctionDef) and node.name == name][-1:]
    arguments = function.args
    positional = [a for a in arguments.args if a.arg != "self"]
    defaults = [ast.literal_eval(d) for d in arguments.defaults] + [ast.literal_eval(d) for d in arguments.kw_defaults]
    return [(a.arg, d) for a, d in zip(positional + arguments.kwonlyargs, defaults)]


@pytest.mark.parametrize(
    "function,stub",
    [(quorvan.sync, ("sync",)), (quorvan.sync_run, ("sync_run",)), (quorvan.Run, ("__init__", "Run"))],
    ids=["sync", "sync_run", "Run"],
)
def test_the_stubs_have_the_signatures_keywords_and_defaults(function, stub):
    parameters = inspect.signature(function).parameters.values()
    assert [(p.name, p.default) for p in parameters] == stub_function(*stub)
    assert all(p.annotation is not inspect.Parameter.empty for p in parameters)
    by_position = [p.name for p in parameters if p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD]
    assert by_position == (["K", "N", "L"] if function is quorvan.Run else [])


def test_every_option_of_the_command_line_is_a_keyword_or_refused_by_name(lab_program):
    done = subprocess.run([lab_program, "sync", "--help"], capture_output=True, text=True, check=True,
                          env=dict(os.environ, COLUMNS="1000"))
    flags = {word.split(",")[-1] for line in done.stdout.splitlines() for word in line.split()[:1]
             if word.startswith("-") and word != "-h,--help"}
    keywords = set(inspect.signature(quorvan.sync).parameters)
    for flag in sorted(flags):
        name = flag.lstrip("-").replace("-", "_")
        if name in keywords:
            continue
        with pytest.raises(TypeError, match=f"^{name}: sync\\(\\) does not take it: "):
            quorvan.sync(**{name: "x"})


def test_help_lists_every_option_with_its_default():
    text = pydoc.render_doc(quorvan.sync, renderer=pydoc.plaintext)
    assert "runs: 'int' = 1000" in text and "K: 'Union[int, range, Sequence[int], str]' = 8" in text
    for name, parameter in inspect.signature(quorvan.sync).parameters.items():
        assert name in text
    assert "``max_steps`` (--max-steps, default the command line's default): the step limit of every run" in text


# Values of the wrong type, each refused with one line before anything runs.
WRONG = {
    "bool_for_runs": (dict(runs=True), "runs: expected an int, got bool"),
    "false_for_runs": (dict(runs=False), "runs: expected an int, got bool"),
    "bool_for_a_shape": (dict(K=False), "K: expected an int, a range, a list of ints or a str, got bool"),
    "none_for_a_shape": (dict(K=None), "K: expected an int, a range, a list of ints or a str, got None"),
    "float_for_runs": (dict(runs=1e3), "runs: expected an int, got float"),
    "float_for_a_shape": (dict(K=3.5), "K: expected an int, a range, a list of ints or a str, got float"),
    "bool_in_a_list": (dict(L=[1, True]), "L[1]: expected an int, got bool"),
    "text_for_the_seed": (dict(seed="5"), "seed: expected an int, got str"),
    "number_for_a_rule": (dict(rule=1), "rule: expected a str or a list of str, got int"),
    "number_in_a_list_of_rules": (dict(rule=["hebbian", 1]), "rule[1]: expected a str, got int"),
    "bool_for_queries": (dict(queries=True), "queries: expected a str, a number or a list of them, got bool"),
    "bool_in_a_list_of_queries": (dict(queries=[1.0, False]), "queries[1]: expected a str or a number, got bool"),
    "set_for_a_criterion": (dict(attack="geometric", success={"exact"}),
                            "success: expected a str, a number or a list of them, got set"),
    "bool_for_the_plateau": (dict(attack="geometric", plateau=True),
                             "plateau: expected a str, a number or a list of them, got bool"),
    "runs_out": (dict(runs_out="runs.jsonl"), "runs_out: sync() does not take it: the runs come back with records=True"),
    "fits_out": (dict(fits_out="fits.csv"), "fits_out: sync() does not take it: the fits come back as result.fits"),
    "stop_if_longer": (dict(stop_if_longer=5), "stop_if_longer: sync() does not take it: a progress callback"),
    "plot_dpi": (dict(plot_dpi=300), "plot_dpi: sync() does not take it: the figures come back"),
    "records_as_text": (dict(records="yes"), "records: expected a bool, got str"),
}


@pytest.mark.parametrize("options,message", WRONG.values(), ids=WRONG.keys())
def test_a_value_of_the_wrong_type_is_one_type_error(options, message):
    with pytest.raises(TypeError) as raised:
        quorvan.sync(**options)
    assert str(raised.value).startswith(message) and "\n" not in str(raised.value)


@pytest.mark.parametrize(
    "options,message",
    [
        (dict(threads=3), "threads: sync_run() does not take it: one run runs on the calling thread"),
        (dict(runs=1), "runs: sync_run() does not take it"),
        (dict(trace=1), "trace: expected a bool, got int"),
        (dict(first=2.0), "first: expected an int, got float"),
    ],
    ids=["threads", "runs", "trace", "float_first"],
)
def test_one_run_refuses_what_a_batch_alone_takes(options, message):
    with pytest.raises(TypeError) as raised:
        quorvan.sync_run(**options)
    assert str(raised.value).startswith(message)


def test_a_sweep_in_one_run_names_the_sweep():
    with pytest.raises(ValueError, match="^one run has one value of each choice: the request sweeps 2 choices of "
                                         "--rule, --attack, --attackers, --queries or --max-steps$"):
        quorvan.sync_run(attack="geometric,simple")
    with pytest.raises(ValueError, match="one run has one value of each choice"):
        quorvan.Run(queries=[1.0, 2.0])


MACHINES = {
    "negative_seed": ((3, 4, 2), dict(seed=-1), ValueError, "seed must lie in [0, 18446744073709551615], got -1"),
    "seed_past_64_bits": ((3, 4, 2), dict(seed=2**64), ValueError, "seed must lie in [0, 18446744073709551615]"),
    "float_shape": ((3.0, 4, 2), {}, TypeError, "K must be an int, not float"),
    "none_shape": ((None, 4, 2), {}, TypeError, "K must be an int, not NoneType"),
    "bool_shape": ((3, True, 2), {}, TypeError, "N must be an int, not bool"),
    "float_seed": ((3, 4, 2), dict(seed=1.5), TypeError, "seed must be an int, not float"),
    "text_bound": ((3, 4, "2"), {}, TypeError, "L must be an int, not str"),
    "no_bound": ((3, 4), {}, TypeError, "L must be an int, not NoneType"),
}


@pytest.mark.parametrize(
    "call,error,message",
    [
        (lambda m: m.learn([1, 1, 1, 1], 3), TypeError, "rule must be a str, not int"),
        (lambda m: m.learn([1, 1, 1, 1], tau=True), TypeError, "tau must be an int, not bool"),
        (lambda m: m.learn([1, 1, 1, 1], tau=1.0), TypeError, "tau must be an int, not float"),
        (lambda m: m.learn([1, 1, 1, 1], tau=2), ValueError, "tau must lie in [-1, 1], got 2"),
        (lambda m: m.distance(3), TypeError, "other must be a Machine, not int"),
        (lambda m: m.overlap(None), TypeError, "other must be a Machine, not NoneType"),
        (lambda m: m.output(None), TypeError, "the input x is missing: K*N signs as an integer array of shape (K, N) "
                                              "or (K*N,)"),
        (lambda m: m.output(), TypeError, "the input x is missing: K*N signs as an integer array of shape (K, N) "
                                          "or (K*N,)"),
        (lambda m: m.learn(), TypeError, "the input x is missing: K*N signs as an integer array of shape (K, N) "
                                         "or (K*N,)"),
        (lambda m: m.distance(), TypeError, "other must be a Machine, not NoneType"),
        (lambda m: m.output("++--"), TypeError, "the input must hold integers, got dtype <U4"),
    ],
    ids=["rule", "bool_tau", "float_tau", "tau_past_one", "distance_to_a_number", "overlap_with_none", "none_input",
         "no_input", "nothing_to_learn", "no_other", "text_input"],
)
def test_a_machines_method_of_wrong_arguments_is_one_clear_error(call, error, message):
    with pytest.raises(error) as raised:
        call(quorvan.Machine(2, 2, 1))
    assert str(raised.value) == message


@pytest.mark.parametrize("args,options,error,message", MACHINES.values(), ids=MACHINES.keys())
def test_a_machine_of_wrong_arguments_is_one_clear_error(args, options, error, message):
    with pytest.raises(error) as raised:
        quorvan.Machine(*args, **options)
    assert str(raised.value).startswith(message) and "\n" not in str(raised.value)


def test_numpy_integers_make_a_machine():
    import numpy as np

    assert quorvan.Machine(np.int64(3), np.uint8(4), np.int32(2), seed=np.uint64(2**64 - 1)).weights.shape == (3, 4)


def run_limited(code, address_space):
    """Runs code in a fresh interpreter whose address space is limited; its standard output."""
    script = textwrap.dedent(f"""
        import resource
        resource.setrlimit(resource.RLIMIT_AS, ({address_space}, {address_space}))
    """) + textwrap.dedent(code)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120, check=False)
    assert done.returncode == 0, done.stderr
    return done.stdout


@pytest.mark.skipif("ASAN_OPTIONS" in os.environ, reason="the sanitizers reserve address space of their own")
def test_a_machine_beyond_the_address_space_is_a_memory_error_with_its_size():
    out = run_limited("""
        import quorvan
        try:
            quorvan.Machine(30000, 30000, 1)
        except MemoryError as error:
            print(error)
    """, 2 * 2**30)
    assert out.startswith("a machine of shape K=30000 N=30000 L=1 needs about 3.6 GB of memory, more than the ")


@pytest.mark.skipif("ASAN_OPTIONS" in os.environ, reason="the sanitizers reserve address space of their own")
def test_records_beyond_the_address_space_are_refused_up_front():
    out = run_limited("""
        import quorvan
        try:
            quorvan.sync(K=1, N=1, L=1, runs=50_000_000, records=True)
        except ValueError as error:
            print(error)
    """, 2 * 2**30)
    assert out.startswith("the request needs about ") and "of address space (" in out
    assert "for the records of 50000000 runs a shape), more than the " in out and "(ulimit -v) leaves" in out


def test_mypy_rejects_a_wrong_type_and_knows_the_rows(tmp_path):
    pytest.importorskip("mypy")
    probe = tmp_path / "probe.py"
    probe.write_text(textwrap.dedent("""
        import quorvan
        quorvan.sync(K=3, runs="many")
        listed = quorvan.sync(K=3, runs=5, as_frame=False)
        reveal_type(listed.rows)
        quorvan.sync_run(threads=3)
        quorvan.Machine(3, 4, 2).weights.sum()
    """))
    done = subprocess.run([sys.executable, "-m", "mypy", "--no-incremental", "--cache-dir", str(tmp_path / "cache"),
                           str(probe)], capture_output=True, text=True, check=False,
                          env=dict(os.environ, MYPYPATH=str(PACKAGE.parent)))
    out = done.stdout
    assert 'probe.py:3: error: No overload variant of "sync" matches argument types "int", "str"' in out
    assert 'Revealed type is "builtins.list[builtins.dict[builtins.str, Any]]"' in out
    assert 'probe.py:6: error: Unexpected keyword argument "threads" for "sync_run"' in out
    assert "Found 2 errors in 1 file" in out, out


def test_mypy_finds_nothing_wrong_in_the_package(tmp_path):
    pytest.importorskip("mypy")
    done = subprocess.run([sys.executable, "-m", "mypy", "--no-incremental", "--cache-dir", str(tmp_path / "cache"),
                           "-p", "quorvan"], capture_output=True, text=True, check=False, cwd=PACKAGE.parent)
    assert done.returncode == 0, done.stdout
