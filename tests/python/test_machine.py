"""quorvan.Machine: the engine's tree parity machine, checked at every array it takes."""

import copy

import numpy as np
import pytest

import quorvan

RULES = {
    "hebbian": lambda x, tau: x * tau,
    "anti-hebbian": lambda x, tau: -x * tau,
    "random-walk": lambda x, tau: x,
}


def signs(rng, K, N):
    return rng.choice(np.array([-1, 1]), size=(K, N))


def test_a_seeded_machine_holds_weights_in_its_bound():
    machine = quorvan.Machine(4, 6, 3, seed=7)
    weights = machine.weights
    assert weights.shape == (4, 6) and weights.dtype == np.int32
    assert weights.min() >= -3 and weights.max() <= 3 and len(np.unique(weights)) > 1
    assert (quorvan.Machine(4, 6, 3, seed=7).weights == weights).all()
    assert not (quorvan.Machine(4, 6, 3, seed=8).weights == weights).all()
    assert (quorvan.Machine(4, 6, 3).weights == 0).all()
    assert (machine.K, machine.N, machine.L) == (4, 6, 3) and repr(machine) == "Machine(K=4, N=6, L=3)"


def test_the_weights_are_a_copy_and_take_a_checked_assignment():
    machine = quorvan.Machine(2, 3, 2)
    machine.weights[0, 0] = 2
    assert machine.weights[0, 0] == 0
    machine.weights = [[2, -2, 1], [0, 1, -1]]
    assert machine.weights.tolist() == [[2, -2, 1], [0, 1, -1]]
    machine.weights = np.array([1, 2, 0, 1, 2, 0], dtype=np.uint8)
    assert machine.weights.ravel().tolist() == [1, 2, 0, 1, 2, 0]


@pytest.mark.parametrize(
    "values,error,message",
    [
        (np.zeros((3, 2), int), ValueError, "must have shape (K, N) = (2, 3) or (K*N,) = (6,), got (3, 2)"),
        (np.zeros(5, int), ValueError, "got (5,)"),
        (np.zeros((2, 3, 1), int), ValueError, "got (2, 3, 1)"),
        (np.zeros((2, 3)), TypeError, "must hold integers, got dtype float64"),
        (np.zeros((2, 3), bool), TypeError, "got dtype bool"),
        ([[1, 2, 3], [0, 0, 0]], ValueError, "must lie in [-2, 2], got 3 at index 2"),
        (np.full(6, -3, np.int8), ValueError, "got -3 at index 0"),
        (np.full(6, 2**63, np.uint64), ValueError, "got 9223372036854775808 at index 0"),
        (np.full(6, 2**40, np.int64), ValueError, "got 1099511627776"),
        ("weights", TypeError, "must hold integers, got dtype <U7"),
        (None, TypeError, "must hold integers, got dtype object"),
    ],
    ids=["transposed", "short", "three_axes", "floats", "bools", "above_L", "below_minus_L", "huge_unsigned", "beyond_32_bits", "text", "none"],
)
def test_a_wrong_assignment_raises_and_keeps_the_weights(values, error, message):
    machine = quorvan.Machine(2, 3, 2, seed=1)
    before = machine.weights
    with pytest.raises(error) as raised:
        machine.weights = values
    assert message in str(raised.value)
    assert (machine.weights == before).all()


def test_the_outputs_are_the_signs_of_the_fields():
    rng = np.random.default_rng(5)
    machine = quorvan.Machine(5, 7, 4, seed=2)
    assert machine.tau == 0
    for _ in range(50):
        x = signs(rng, 5, 7)
        fields = (machine.weights * x).sum(axis=1)
        assert machine.local_fields(x).tolist() == fields.tolist()
        sigma = np.where(fields > 0, 1, -1)
        assert machine.output(x.ravel()) == np.prod(sigma)
        assert machine.sigma.tolist() == sigma.tolist() and machine.tau == np.prod(sigma)


def test_a_zero_field_gives_minus_one():
    machine = quorvan.Machine(2, 2, 1)
    assert machine.output([[1, -1], [1, 1]]) == 1
    assert machine.sigma.tolist() == [-1, -1]


@pytest.mark.parametrize(
    "x,message",
    [([[1, 0], [1, 1]], "the input must be +1 or -1, got 0 at index 1"), ([[1, 1], [2, 1]], "got 2 at index 2")],
    ids=["zero", "two"],
)
def test_an_input_must_be_signs(x, message):
    machine = quorvan.Machine(2, 2, 1)
    for use in (machine.output, machine.local_fields, machine.learn):
        with pytest.raises(ValueError) as raised:
            use(x)
        assert message in str(raised.value)


@pytest.mark.parametrize("rule", RULES)
def test_learning_moves_the_units_that_agree_with_the_output(rule):
    rng = np.random.default_rng(9)
    machine = quorvan.Machine(3, 8, 2, seed=4)
    for step in range(200):
        x = signs(rng, 3, 8)
        before = machine.weights
        tau = [None, 1, -1][step % 3]
        machine.learn(x, rule, tau=tau)
        sigma = np.where((before * x).sum(axis=1) > 0, 1, -1)
        tau = int(np.prod(sigma)) if tau is None else tau
        moved = np.clip(before + RULES[rule](x, tau), -2, 2)
        expected = np.where((sigma == tau)[:, None], moved, before)
        assert machine.weights.tolist() == expected.tolist()


def test_learning_refuses_a_rule_or_tau_it_does_not_know():
    machine = quorvan.Machine(1, 2, 1)
    with pytest.raises(ValueError, match="rule must be one of hebbian, anti-hebbian, random-walk, got 'hebb'"):
        machine.learn([1, 1], "hebb")
    with pytest.raises(ValueError, match="tau must be"):
        machine.learn([1, 1], tau=0)


def test_distance_overlap_and_key():
    a = quorvan.Machine(2, 3, 2)
    b = quorvan.Machine(2, 3, 2)
    a.weights = [[2, 0, -1], [1, 1, 1]]
    b.weights = [[-2, 0, 1], [0, 0, 0]]
    assert a.distance(b) == 4 + 2 + 3 and a.distance(a) == 0
    assert a.overlap(b) == pytest.approx((-1 + 0) / 2)
    assert a.overlap(a) == pytest.approx(1) and b.overlap(b) == pytest.approx(1)
    # 37 div 5 = 7 weights a character: 6 weights make none.
    assert a.key == ""
    # 37 div 3 = 12 weights a character, at 1 + sum(w + 1) of the alphabet.
    wide = quorvan.Machine(1, 24, 1)
    wide.weights = [[1] * 12 + [-1] * 12]
    assert wide.key == "YA"
    with pytest.raises(ValueError, match="different shapes, K=2 N=3 L=2 and K=1 N=24 L=1"):
        a.distance(wide)
    with pytest.raises(ValueError):
        quorvan.Machine(1, 1, 19).key


def test_copies_are_apart():
    a = quorvan.Machine(2, 2, 3, seed=1)
    for b in (a.copy(), copy.copy(a), copy.deepcopy(a)):
        assert b == a and b is not a
        b.weights = np.zeros((2, 2), int)
        assert b != a


@pytest.mark.parametrize(
    "shape,message",
    [
        ((0, 3, 3), "shape K=0 N=3 L=3 needs K, N and L of at least 1"),
        ((3, -1, 3), "shape K=3 N=-1 L=3 needs K, N and L of at least 1"),
        ((3, 1000000, 1000), "shape K=3 N=1000000 L=1000 does not fit the engine's 32-bit integers"),
        ((2**40, 1, 1), "does not fit the engine's 32-bit integers"),
    ],
    ids=["no_units", "negative_inputs", "largest_distance", "beyond_32_bits"],
)
def test_a_shape_past_the_limits_is_refused(shape, message):
    with pytest.raises(ValueError, match=message.replace("(", r"\(")):
        quorvan.Machine(*shape)


def test_the_stubs_name_what_the_module_has():
    import ast
    import pathlib

    from quorvan import _core

    stub = ast.parse((pathlib.Path(quorvan.__file__).parent / "_core.pyi").read_text())
    functions = {node.name for node in stub.body if isinstance(node, ast.FunctionDef)}
    (machine,) = [node for node in stub.body if isinstance(node, ast.ClassDef) and node.name == "Machine"]
    members = {node.name for node in machine.body if isinstance(node, ast.FunctionDef)}
    classes = {node.name for node in stub.body if isinstance(node, ast.ClassDef)}
    assert functions | classes == {name for name in dir(_core) if callable(getattr(_core, name))}
    public = {name for name in dir(quorvan.Machine) if not name.startswith("_")}
    assert public <= members and {"__init__", "__eq__", "__copy__", "__deepcopy__"} <= members
    assert all(getattr(quorvan.Machine, name).__doc__ for name in public)
