"""quorvan.sync gives the command line's figures, field by field."""

import numpy as np
import pytest

import quorvan

# Figures of time, which differ from run to run.
TIMES = ("wall_s", "runs_per_s")
# Where and when a request ran, and how it was asked for.
PROVENANCE = ("command_line", "started_at", "host")

# Seeded requests as keyword arguments and as the command line writes them.
REQUESTS = {
    "default_shape": (dict(runs=200, seed=1, threads=1), "--runs 200 --seed 1 --threads 1"),
    "grid_of_lists_and_ranges": (
        dict(K=range(1, 4), N=[1, 5, 17], L="1..3", runs=40, seed=0x5EED, threads=7),
        "-K 1..3 -N 1,5,17 -L 1..3 --runs 40 --seed 0x5eed --threads 7",
    ),
    "fit_over_L": (dict(K=3, N=100, L=range(1, 7), runs=100, seed=2), "-K 3 -N 100 -L 1..6 --runs 100 --seed 2"),
    "range_with_a_step": (dict(K=3, N=10, L=range(1, 6, 2), runs=50), "-K 3 -N 10 -L 1,3,5 --runs 50"),
    "anti_hebbian": (dict(K=5, N=5, L=3, rule="anti-hebbian", runs=200, seed=14), "-K 5 -N 5 -L 3 --rule anti-hebbian --runs 200 --seed 14"),
    "random_walk": (dict(K=4, N=6, L=3, rule="random-walk", runs=200, seed=7), "-K 4 -N 6 -L 3 --rule random-walk --runs 200 --seed 7"),
    "step_limit": (dict(max_steps=50, runs=100, seed=9), "--max-steps 50 --runs 100 --seed 9"),
    "first_and_large_seed": (dict(K=3, N=20, L=2, first=500, runs=30, seed=2**64 - 1), "-K 3 -N 20 -L 2 --first 500 --runs 30 --seed 18446744073709551615"),
    "beyond_the_fast_form": (dict(K=1, N=2, L=[126, 129], runs=10, max_steps=400000, seed=11), "-K 1 -N 2 -L 126,129 --runs 10 --max-steps 400000 --seed 11"),
    "simple": (dict(K=3, N=20, L=2, attack="simple", attackers=3, runs=100, seed=12), "-K 3 -N 20 -L 2 --attack simple --attackers 3 --runs 100 --seed 12"),
    "geometric_over_L": (dict(K=3, N=100, L=range(1, 5), attack="geometric", runs=100, seed=13), "-K 3 -N 100 -L 1..4 --attack geometric --runs 100 --seed 13"),
    "majority": (dict(K=3, N=30, L=3, attack="majority", attackers=10, runs=40, seed=15), "-K 3 -N 30 -L 3 --attack majority --attackers 10 --runs 40 --seed 15"),
    "genetic": (dict(K=3, N=20, L=2, attack="genetic", attackers=16, runs=40, seed=16), "-K 3 -N 20 -L 2 --attack genetic --attackers 16 --runs 40 --seed 16"),
    "queries": (dict(K=3, N=100, L=3, queries=1.25, attack="geometric", runs=60, seed=17), "-K 3 -N 100 -L 3 --queries 1.25 --attack geometric --runs 60 --seed 17"),
    "queries_of_tiny_field": (dict(K=3, N=30, L=2, queries=2e-3, runs=30), "-K 3 -N 30 -L 2 --queries 0.002 --runs 30"),
}


def without_times(record):
    return {key: value for key, value in record.items() if key not in TIMES}


@pytest.mark.parametrize("options,args", REQUESTS.values(), ids=REQUESTS.keys())
def test_the_figures_are_the_command_lines(options, args, lab_records):
    result = quorvan.sync(as_frame=False, **options)
    expected = lab_records(args.split())
    assert [without_times(r) for r in result.rows] == [without_times(r) for r in expected if r["record"] == "shape"]
    assert result.fits == [r for r in expected if r["record"] == "fit"]
    settings = next(r for r in expected if r["record"] == "settings")
    assert {k: v for k, v in result.settings.items() if k not in PROVENANCE} == {
        k: v for k, v in settings.items() if k not in PROVENANCE
    }
    assert result.settings["host"] == settings["host"] and result.settings["started_at"]
    end = next(r for r in expected if r["record"] == "end")
    assert (result.complete, result.stopped_by, result.shapes_done) == (end["complete"], end["stopped_by"], end["shapes_done"])
    for row in result.rows:
        assert all(row[key] is not None and row[key] >= 0 for key in TIMES)


def test_the_frame_holds_the_records_keys_in_their_order(lab_records):
    result = quorvan.sync(K=3, N=100, L=range(1, 4), attack="geometric", runs=50)
    expected = lab_records("-K 3 -N 100 -L 1..3 --attack geometric --runs 50".split())
    shapes = [r for r in expected if r["record"] == "shape"]
    assert list(result.rows.columns) == [key for key in shapes[0] if key != "record"]
    assert list(result.fits.columns) == [key for key in next(r for r in expected if r["record"] == "fit") if key != "record"]
    assert result.rows["steps_mean"].tolist() == [r["steps_mean"] for r in shapes]
    assert result.rows["L"].tolist() == [1, 2, 3]


def test_the_figures_do_not_depend_on_the_threads():
    one = quorvan.sync(K=3, N=16, L=range(1, 4), attack="geometric", runs=300, threads=1, as_frame=False)
    many = quorvan.sync(K=3, N=16, L=range(1, 4), attack="geometric", runs=300, threads=7, as_frame=False)
    assert [without_times(r) for r in one.rows] == [without_times(r) for r in many.rows]
    assert one.fits == many.fits


@pytest.mark.parametrize(
    "options",
    [dict(K=8, N=12, L=4), dict(K=3, N=100, L=3, attack="geometric"), dict(K=3, N=30, L=3, attack="majority", attackers=5, queries=1.0), dict(K=1, N=2, L=130, max_steps=100000)],
    ids=["default", "geometric", "majority_with_queries", "beyond_the_fast_form"],
)
def test_a_run_alone_is_the_batchs_run(options):
    batch = quorvan.sync(runs=12, seed=21, records=True, as_frame=False, **options)
    columns = batch.records
    for i, record in enumerate({name: columns[name][i] for name in columns} for i in range(len(columns["run"]))):
        run = quorvan.sync_run(seed=21, first=i, **options)
        attack = record["attack_success"]
        assert (run.succeeded, run.steps, run.agreeing, run.attack_succeeded) == (
            record["success"],
            record["steps"],
            record["agreeing_steps"],
            None if attack is np.ma.masked else attack,
        )
        assert record["run"] == i == run.run and record["run_seed"] == run.run_seed
        assert np.array_equal(record["best_overlap"], run.best_overlap, equal_nan=True)
        alone = quorvan.sync(runs=1, seed=21, first=i, as_frame=False, **options).rows[0]
        assert alone["successes"] == int(run.succeeded)
        assert alone["agreeing_mean"] == run.agreeing


def test_the_records_make_the_rows():
    result = quorvan.sync(K=[2, 3], N=10, L=range(1, 4), attack="simple", runs=50, first=7, records=True, as_frame=False)
    records = result.records
    assert tuple(records) == ("row", "K", "N", "L", "run", "run_seed", "steps", "success", "agreeing_steps",
                              "attack_success", "best_overlap")
    assert all(len(column) == 6 * 50 for column in records.values())
    for row in result.rows:
        mine = (records["K"] == row["K"]) & (records["L"] == row["L"])
        assert records["run"][mine].tolist() == list(range(7, 57))
        assert int(records["success"][mine].sum()) == row["successes"]
        assert int(records["attack_success"][mine].sum()) == row["attack_successes"]
        assert records["agreeing_steps"][mine].mean() == pytest.approx(row["agreeing_mean"])
        assert int(records["steps"][mine & records["success"]].max()) == row["steps_max"]


def test_the_records_of_a_sweep_name_their_row():
    result = quorvan.sync(K=3, N=10, L=[1, 2], attack="none,simple", queries="none,0.5", runs=20, records=True,
                          as_frame=False)
    records = result.records
    assert len(result.rows) == 8 and len(records["run"]) == 8 * 20
    for index, row in enumerate(result.rows):
        mine = records["row"] == index
        assert (records["K"][mine] == row["K"]).all() and (records["L"][mine] == row["L"]).all()
        assert int(records["success"][mine].sum()) == row["successes"]
        assert records["agreeing_steps"][mine].mean() == pytest.approx(row["agreeing_mean"])
        # Null where the command line writes null: the attack's figure of a row without one.
        assert records["attack_success"][mine].mask.all() == (row["attack"] is None)


def test_a_traced_run_ends_where_its_run_ends():
    run = quorvan.sync_run(K=3, N=100, L=3, seed=1, first=37, attack="geometric", attackers=3, trace=True)
    trace = run.trace
    assert trace.dtype.names == ("step", "agreeing", "distance", "overlap", "eve_overlap")
    assert len(trace) == run.agreeing
    assert trace["agreeing"].tolist() == list(range(1, run.agreeing + 1))
    assert trace["step"][-1] == run.steps and (trace["step"][1:] > trace["step"][:-1]).all()
    assert run.succeeded and trace["distance"][-1] == 0 and trace["overlap"][-1] == 1.0
    assert (trace["distance"][:-1] > 0).all()
    assert ((trace["eve_overlap"] >= -1) & (trace["eve_overlap"] <= 1)).all()
    assert run.a == run.b and run.a.distance(run.b) == 0 and run.key == run.b.key
    untraced = quorvan.sync_run(K=3, N=100, L=3, seed=1, first=37, attack="geometric", attackers=3)
    assert untraced.trace is None and untraced.a == run.a and untraced.steps == run.steps


def test_a_trace_without_attack_has_no_eavesdropper():
    run = quorvan.sync_run(seed=3, trace=True)
    assert run.trace["eve_overlap"].size > 0 and all(v != v for v in run.trace["eve_overlap"])
