"""What a batch costs from Python against the command line, both measured in one run.

Runs the same seeded 10,000-run requests in turn as quorvan.sync() in this
interpreter (its rows and fits made into pandas frames) and as a quorvan-lab process, and prints the median of each, the
medians of the lab's own wall_s for both, and the overhead of Python over the
command line, against a budget of 5%. The command line's time runs from the
start of its process to its end; Python's from the call to the result, the
interpreter and the module already loaded, as in a notebook.

    python3 bench/python/overhead.py QUORVAN_LAB [turns]

with the module on PYTHONPATH (build/release/python). Exits with 1 when a
request's overhead is over the budget.
"""

import json
import statistics
import subprocess
import sys
import time

import quorvan

BUDGET = 0.05

REQUESTS = {
    "8/12/4, 10,000 runs": dict(runs=10_000, seed=1),
    "3/100/3 geometric, 10,000 runs": dict(K=3, N=100, L=3, attack="geometric", runs=10_000, seed=1),
}


def command_line(options):
    args = []
    for name, value in options.items():
        args += [f"-{name}" if name in "KNL" else "--" + name, str(value)]
    return args


def lab_turn(program, options):
    start = time.perf_counter()
    done = subprocess.run(
        [program, "sync", *command_line(options), "--format", "jsonl"], capture_output=True, text=True, check=True
    )
    elapsed = time.perf_counter() - start
    shape = next(json.loads(line) for line in done.stdout.splitlines() if '"record":"shape"' in line)
    return elapsed, shape["wall_s"], shape


def python_turn(options):
    """A request as a notebook makes it: its rows and fits as frames of pandas' types."""
    start = time.perf_counter()
    result = quorvan.sync(**options)
    elapsed = time.perf_counter() - start
    row = result.rows.iloc[0]
    return elapsed, row["wall_s"], row


def main():
    program = sys.argv[1]
    turns = int(sys.argv[2]) if len(sys.argv) > 2 else 11
    worst = 0.0
    print(f"{'request':34} {'quorvan-lab s':>13} {'Python s':>9} {'lab wall_s':>10} {'Python wall_s':>13} {'overhead':>8}")
    for name, options in REQUESTS.items():
        python_turn(options)  # the first call pays for loading what the batch touches
        lab, python, lab_wall, python_wall = [], [], [], []
        for _ in range(turns):
            elapsed, wall, lab_row = lab_turn(program, options)
            lab.append(elapsed)
            lab_wall.append(wall)
            elapsed, wall, python_row = python_turn(options)
            python.append(elapsed)
            python_wall.append(wall)
            assert lab_row["steps_mean"] == python_row["steps_mean"], "the figures differ"
        overhead = statistics.median(python) / statistics.median(lab) - 1
        worst = max(worst, overhead)
        print(
            f"{name:34} {statistics.median(lab):13.4f} {statistics.median(python):9.4f} "
            f"{statistics.median(lab_wall):10.4f} {statistics.median(python_wall):13.4f} {100 * overhead:7.1f}%"
        )
    print(f"medians of {turns} turns each, taking turns; budget {100 * BUDGET:.0f}%: {'met' if worst <= BUDGET else 'OVER'}")
    return 0 if worst <= BUDGET else 1


if __name__ == "__main__":
    sys.exit(main())
