"""Each keyword argument is read by its option's form into the request the command line makes of the same values."""

import inspect
import os
import pathlib
import shlex
import subprocess

import numpy as np
import pytest

import quorvan

# The keywords of sync that are not options of the lab.
OWN = ("records", "progress", "as_frame")
OPTIONS = {name: p for name, p in inspect.signature(quorvan.sync).parameters.items() if name not in OWN}
# A small grid, so that each case runs in a moment.
SMALL = dict(K=2, N=3, runs=4)
SMALL_ARGS = "-K 2 -N 3 --runs 4"
TIMES = ("wall_s", "runs_per_s")

# Values of every form as Python gives them, and the command line's text of the same request.
ACCEPTED = {
    "numpy_count": (dict(L=1, runs=np.int64(4)), "-L 1"),
    "largest_seed": (dict(L=1, seed=2**64 - 1), "-L 1 --seed 18446744073709551615"),
    "none_for_the_threads": (dict(L=1, threads=None), "-L 1"),
    "range_of_values": (dict(L=range(1, 4)), "-L 1..3"),
    "tuple_of_values": (dict(L=(3, 1)), "-L 3,1"),
    "array_of_values": (dict(L=np.array([2, 3], dtype=np.uint8)), "-L 2,3"),
    "text_of_values": (dict(L="1,3..4"), "-L 1,3..4"),
    "range_of_counts": (dict(L=2, attack="majority", attackers=3, majority_start=range(0, 2)),
                        "-L 2 --attack majority --attackers 3 --majority-start 0,1"),
    "one_count_of_a_list": (dict(L=2, attack="majority", attackers=3, majority_period=3),
                            "-L 2 --attack majority --attackers 3 --majority-period 3"),
    "list_of_words": (dict(L=2, rule=["random-walk", "hebbian"]), "-L 2 --rule random-walk,hebbian"),
    "text_of_words": (dict(L=2, rule="anti-hebbian,random-walk"), "-L 2 --rule anti-hebbian,random-walk"),
    "one_word": (dict(L=2, queries="auto", pilot_runs=3, pilot_measure="mean"),
                 "-L 2 --queries auto --pilot-runs 3 --pilot-measure mean"),
    "numbers_and_words_of_queries": (dict(L=2, queries=[0.5, "none", 2]), "-L 2 --queries 0.5,none,2"),
    "tiny_field": (dict(L=2, queries=np.float32(1e-7)), "-L 2 --queries 1.0000000116860974e-07"),
    "step_limits": (dict(L=2, max_steps=[5, 60]), "-L 2 --max-steps 5,60"),
    "attacks_of_their_own_count": (dict(L=1, attack=("simple:2", "geometric")), "-L 1 --attack simple:2,geometric"),
    "criteria": (dict(L=1, attack="simple", success=["exact", "overlap:0.9"]),
                 "-L 1 --attack simple --success exact,overlap:0.9"),
    "fit_range_and_plateau": (dict(L=range(1, 4), attack="geometric", fit_l="2..3", plateau=0.75),
                              "-L 1..3 --attack geometric --fit-l 2..3 --plateau 0.75"),
}


def without_times(record):
    return {key: value for key, value in record.items() if key not in TIMES}


@pytest.mark.parametrize("options,args", ACCEPTED.values(), ids=ACCEPTED.keys())
def test_every_form_makes_the_command_lines_request(options, args, lab_records):
    result = quorvan.sync(as_frame=False, **dict(SMALL, **options))
    expected = lab_records(shlex.split(SMALL_ARGS + " " + args))
    settings = next(r for r in expected if r["record"] == "settings")
    assert result.settings["settings"] == settings["settings"]
    assert [without_times(r) for r in result.rows] == [without_times(r) for r in expected if r["record"] == "shape"]
    assert result.fits == [r for r in expected if r["record"] == "fit"]


@pytest.mark.parametrize("name", OPTIONS)
def test_a_bool_is_never_an_options_value(name):
    with pytest.raises(TypeError, match=f"^{name}: expected .*, got bool$"):
        quorvan.sync(**{name: True})


@pytest.mark.parametrize("name", [name for name, p in OPTIONS.items() if p.default is not None])
def test_none_is_refused_where_the_default_is_a_value(name):
    with pytest.raises(TypeError, match=f"^{name}: expected .*, got None$"):
        quorvan.sync(**{name: None})


# Values of a type no form takes, each named by its keyword or its item.
WRONG = {
    "bytes_for_a_shape": (dict(K=b"3"), "K: expected an int, a range, a list of ints or a str, got bytes"),
    "set_for_a_shape": (dict(K={3}), "K: expected an int, a range, a list of ints or a str, got set"),
    "numpy_bool_in_a_list": (dict(L=[1, np.bool_(True)]), "L[1]: expected an int, got bool_"),
    "float_array": (dict(L=np.array([1.0])), "L[0]: expected an int, got float64"),
    "float_count": (dict(majority_start=1.0), "majority_start: expected an int or a list of ints, got float"),
    "text_count": (dict(majority_period="2"), "majority_period: expected an int or a list of ints, got str"),
    "list_for_one_word": (dict(pilot_measure=["mean"]), "pilot_measure: expected a str, got list"),
    "generator_of_words": (dict(rule=(r for r in ["hebbian"])), "rule: expected a str or a list of str, got generator"),
    "dict_of_queries": (dict(queries={"H": 1}), "queries: expected a str, a number or a list of them, got dict"),
    "none_in_a_list_of_limits": (dict(max_steps=[10, None]), "max_steps[1]: expected a str or a number, got None"),
    "complex_field": (dict(queries=1j), "queries: expected a str, a number or a list of them, got complex"),
}


@pytest.mark.parametrize("options,message", WRONG.values(), ids=WRONG.keys())
def test_a_value_no_form_takes_is_a_type_error_naming_it(options, message):
    with pytest.raises(TypeError) as raised:
        quorvan.sync(**options)
    assert str(raised.value) == message


def test_the_signatures_defaults_are_the_requests_own():
    defaults = {name: p.default for name, p in OPTIONS.items()}
    assert (defaults["K"], defaults["N"], defaults["L"], defaults["runs"], defaults["seed"]) == (8, 12, 4, 1000, 1)
    assert defaults["threads"] is None and defaults["max_steps"] is None
    given = quorvan.sync(as_frame=False, **dict(defaults, runs=20))
    alone = quorvan.sync(as_frame=False, runs=20)
    assert given.settings["settings"] == alone.settings["settings"]
    assert [without_times(r) for r in given.rows] == [without_times(r) for r in alone.rows]


@pytest.mark.parametrize("name,flag,listed", [("attack", "--attack", "Begins with"), ("rule", "--rule", "Words")])
def test_the_words_of_the_docstring_are_the_labs(name, flag, listed, lab_refusal):
    # The command line lists every word it takes when it refuses one.
    refused = lab_refusal([flag, "x"])
    words = refused.split("expected ", 1)[1].split(", got")[0].replace(" or ", ", ").split(", ")
    doc = " ".join(quorvan.sync.__doc__.split())
    assert f"``{name}`` ({flag}, default the command line's default): " in doc
    assert f"{listed}: {', '.join(words)}." in doc


def test_a_word_annotates_its_keyword_with_its_words():
    assert OPTIONS["pilot_measure"].annotation == "Optional[Literal['median', 'mean']]"
    assert OPTIONS["runs"].annotation == "int"


def test_the_records_say_how_the_request_was_made():
    result = quorvan.sync(K=2, N=3, L=range(1, 3), runs=2, as_frame=False)
    assert result.settings["command_line"] == "quorvan.sync(K=2, N=3, L=range(1, 3), runs=2)"


def test_the_module_holds_no_command_line_and_no_mpi():
    module = pathlib.Path(quorvan._core.__file__)
    symbols = subprocess.run(["nm", "-C", str(module)], capture_output=True, text=True, check=False).stdout
    if not symbols:
        pytest.skip("nm is missing or the module is stripped")
    assert "CLI::" not in symbols and "ParseCommandLine" not in symbols
    assert " MPI_" not in symbols


# Lists too long for any request, refused by the lab's readers and rules without being made whole.
TOO_LONG = {
    "range_of_a_shape": (dict(K=range(1, 10**12)), "-K: a list may hold at most 100000 values, got '1,2,3,"),
    "range_of_counts": (dict(attack="majority", majority_start=range(10**12)),
                        "the grid's shapes and choices make 100001 rows, more than the 100000 a request may hold"),
}


@pytest.mark.parametrize("options,message", TOO_LONG.values(), ids=TOO_LONG.keys())
def test_a_list_too_long_for_a_request_is_refused_before_it_is_made(options, message):
    with pytest.raises(ValueError) as raised:
        quorvan.sync(**options)
    assert str(raised.value).startswith(message)
