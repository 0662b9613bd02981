"""Machines, runs and results pickle and unpickle equal, so processes can make and send them."""

import concurrent.futures
import copy
import multiprocessing
import pickle

import numpy as np
import pytest

import quorvan


def test_a_machine_pickles_with_its_weights_and_outputs():
    machine = quorvan.Machine(3, 5, 2, seed=9)
    machine.output(np.ones((3, 5), int))
    again = pickle.loads(pickle.dumps(machine))
    assert again == machine and again is not machine
    assert (again.sigma == machine.sigma).all() and again.tau == machine.tau
    assert (again.K, again.N, again.L) == (3, 5, 2)


@pytest.mark.parametrize(
    "state,error,message",
    [
        ((3, 5, 2, np.full((3, 5), 3), np.ones(3), 1), ValueError, "weights must lie in [-2, 2]"),
        ((3, 5, 2, np.zeros((3, 5), int), np.ones(2), 1), ValueError, "K outputs"),
        ((3, 5), ValueError, "a machine's state has 6 parts, got 2"),
        ((3.0, 5, 2, np.zeros((3, 5), int), np.ones(3), 1), TypeError, "K must be an int, not float"),
    ],
    ids=["weight_past_L", "outputs", "short", "float_shape"],
)
def test_a_damaged_pickle_is_refused(state, error, message):
    machine = quorvan.Machine(3, 5, 2)
    reduced = machine.__reduce_ex__(2)
    with pytest.raises(error) as raised:
        reduced[0](*reduced[1]).__setstate__(state)
    assert message in str(raised.value)


def test_results_pickle_equal():
    run = quorvan.sync_run(K=3, N=20, L=2, attack="geometric", trace=True, seed=4)
    assert pickle.loads(pickle.dumps(run)) == run == copy.deepcopy(run)
    result = quorvan.sync(K=3, N=10, L=[1, 2], attack="none,simple", runs=20, records=True)
    again = pickle.loads(pickle.dumps(result))
    assert again.rows.equals(result.rows) and again.fits.equals(result.fits) and again.records.equals(result.records)
    assert again.rows.dtypes.to_dict() == result.rows.dtypes.to_dict()


def one_run(first):
    return quorvan.sync_run(K=3, N=10, L=2, seed=7, first=first)


@pytest.mark.parametrize("method", multiprocessing.get_all_start_methods())
def test_a_pool_of_processes_makes_the_batchs_runs(method):
    batch = quorvan.sync(K=3, N=10, L=2, seed=7, runs=6, records=True).records
    context = multiprocessing.get_context(method)
    with context.Pool(2) as pool:
        runs = pool.map(one_run, range(6))
    assert [run.steps for run in runs] == batch["steps"].tolist()
    assert runs == [one_run(i) for i in range(6)]
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=context) as executor:
        assert list(executor.map(one_run, range(6))) == runs
