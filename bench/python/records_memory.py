"""The peak memory of a request's per-run records from Python against the size of their arrays.

Each request runs in a fresh interpreter, the module, NumPy and pandas loaded
and a small request made first; the peak of its resident memory is reset
(/proc/self/clear_refs) and read (VmHWM) around the request, and set against
the bytes of the records' arrays. The budget is 1.2 times the arrays.

    python3 bench/python/records_memory.py

with the module on PYTHONPATH (build/release/python). Exits with 1 when a
request is over the budget.
"""

import json
import subprocess
import sys

BUDGET = 1.2

REQUESTS = {
    "1/1/1, one shape of 8,000,000 runs": dict(K=1, N=1, L=1, runs=8_000_000, seed=1),
    "1/1/1..8, 8 shapes of 1,000,000 runs": dict(K=1, N=1, L=range(1, 9), max_steps=50, runs=1_000_000, seed=1),
    "3/10/1..2 none,geometric, 4 rows of 1,000,000 runs": dict(K=3, N=10, L=[1, 2], attack="none,geometric",
                                                                runs=1_000_000, seed=1),
}

MEASURE = """
import json, sys
import pandas, quorvan
quorvan.sync(K=1, N=1, L=1, runs=10, records=True)

def status(key):
    for line in open("/proc/self/status"):
        if line.startswith(key + ":"):
            return int(line.split()[1]) * 1024

with open("/proc/self/clear_refs", "w") as refs:
    refs.write("5")
before = status("VmRSS")
options = eval(sys.argv[1])
result = quorvan.sync(records=True, **options)
array = int(result.records.memory_usage(index=False, deep=True).sum())
print(json.dumps([array, status("VmHWM") - before]))
"""


def measure(options):
    """(bytes of the records' arrays, growth of the peak resident memory) of the request, in a fresh interpreter."""
    done = subprocess.run([sys.executable, "-c", MEASURE, repr(options)], capture_output=True, text=True, check=True)
    return tuple(json.loads(done.stdout))


def main():
    worst = 0.0
    print(f"{'request':52} {'records MiB':>11} {'peak MiB':>9} {'peak / records':>14}")
    for name, options in REQUESTS.items():
        array, peak = measure(options)
        ratio = peak / array
        worst = max(worst, ratio)
        print(f"{name:52} {array / 2**20:11.1f} {peak / 2**20:9.1f} {ratio:14.3f}")
    print(f"budget {BUDGET}: {'met' if worst <= BUDGET else 'OVER'}")
    return 0 if worst <= BUDGET else 1


if __name__ == "__main__":
    sys.exit(main())
