"""quorvan.Run steps through run i of a batch: the run of sync_run, step by step."""

import numpy as np
import pytest

import quorvan

# Runs of every kind: attacks, queries, rules, step limits, beyond the fast form.
OPTIONS = {
    "default": dict(seed=3),
    "geometric": dict(K=3, N=30, L=3, attack="geometric", attackers=2, seed=1, first=37),
    "majority_with_queries": dict(K=3, N=30, L=3, attack="majority", attackers=5, queries=1.0, seed=8),
    "genetic": dict(K=3, N=10, L=2, attack="genetic", attackers=8, seed=2),
    "simple_overlap": dict(K=3, N=10, L=2, attack="simple", success="mean-overlap:0.5", seed=5, first=4),
    "random_walk": dict(K=4, N=6, L=3, rule="random-walk", seed=7),
    "uniform_queries": dict(K=3, N=20, L=2, queries=0.8, query_construction="uniform", seed=12),
    "step_limit": dict(K=3, N=100, L=5, max_steps=40, seed=4),
    "beyond_the_fast_form": dict(K=1, N=2, L=130, max_steps=100000, seed=11),
    "automatic_queries": dict(K=3, N=20, L=2, queries="auto", pilot_runs=40, seed=3, first=2),
    "queries_per_L": dict(K=3, N=20, L=2, queries="2:0.7", seed=6),
}


@pytest.mark.parametrize("options", [OPTIONS["automatic_queries"], OPTIONS["queries_per_L"]],
                         ids=["automatic_queries", "queries_per_L"])
def test_a_run_alone_finds_the_batchs_field(options):
    first = options["first"] if "first" in options else 0
    batch = quorvan.sync(records=True, runs=first + 1, **dict(options, first=0)).records
    alone = quorvan.sync_run(**options)
    assert (alone.steps, alone.agreeing) == (batch["steps"][first], batch["agreeing_steps"][first])


@pytest.mark.parametrize("options", OPTIONS.values(), ids=OPTIONS.keys())
def test_a_stepped_run_is_the_run_alone(options):
    alone = quorvan.sync_run(trace=True, **options)
    run = quorvan.Run(**options)
    agreeing = [step for step in run if step.agreed]
    assert run.finished and run.run_to_end() == quorvan.sync_run(**options)
    trace = alone.trace
    assert [s.step for s in agreeing] == trace["step"].tolist()
    assert [s.agreeing_steps for s in agreeing] == trace["agreeing"].tolist()
    assert [s.distance for s in agreeing] == trace["distance"].tolist()
    assert np.array_equal([s.overlap for s in agreeing], trace["overlap"])
    assert np.array_equal([s.eve_overlap for s in agreeing], trace["eve_overlap"], equal_nan=True)
    assert run.a == alone.a and run.b == alone.b


def test_each_step_is_told_whole():
    run = quorvan.Run(K=3, N=8, L=2, seed=6)
    a, b = run.a, run.b
    for step in run:
        assert step.input.shape == (3, 8) and set(np.unique(step.input)) <= {-1, 1}
        # The fields are of the weights before the step; the outputs their signs.
        assert step.fields_a.tolist() == (a.weights * step.input).sum(axis=1).tolist()
        assert step.fields_b.tolist() == (b.weights * step.input).sum(axis=1).tolist()
        assert step.sigma_a.tolist() == np.where(step.fields_a > 0, 1, -1).tolist()
        assert step.tau_a == np.prod(step.sigma_a) and step.tau_b == np.prod(step.sigma_b)
        assert step.agreed == (step.tau_a == step.tau_b)
        assert step.learned_a.tolist() == (step.agreed & (step.sigma_a == step.tau_a)).tolist()
        if step.agreed:
            a.learn(step.input)
            b.learn(step.input)
        assert a == run.a and b == run.b
        assert step.distance == a.distance(b) and step.overlap == pytest.approx(a.overlap(b))
    assert run.finished and step.distance == 0
    with pytest.raises(StopIteration):
        run.step()


def test_a_run_goes_on_to_its_end_from_any_step():
    whole = quorvan.sync_run(K=3, N=20, L=3, attack="geometric", seed=9)
    run = quorvan.Run(K=3, N=20, L=3, attack="geometric", seed=9)
    for _ in range(10):
        run.step()
    assert not run.finished and "steps=10" in repr(run)
    assert run.run_to_end() == whole and run.run_to_end() == whole


def test_the_shape_may_be_given_by_position():
    assert quorvan.Run(3, 10, 2, seed=4).run_to_end() == quorvan.sync_run(K=3, N=10, L=2, seed=4)
    with pytest.raises(TypeError, match="^Run\\(\\) got multiple values for argument 'K'$"):
        quorvan.Run(3, K=3)
    with pytest.raises(TypeError, match="^Run\\(\\) takes K, N and L by position, and the rest by name; got 4"):
        quorvan.Run(3, 10, 2, 5)


def test_the_lecture_windows_run_is_run_0_of_its_seed():
    # The lecture window runs run 0 of the batch of its seed, Hebbian, at its shape.
    run = quorvan.Run(K=3, N=4, L=3, seed=5)
    assert run.run_to_end() == quorvan.sync_run(K=3, N=4, L=3, seed=5, first=0)
    assert run.run_to_end().run == 0
