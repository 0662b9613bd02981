"""Progress, Ctrl-C and the interpreter lock while a batch runs."""

import io
import os
import signal
import subprocess
import sys
import threading

import pytest

import quorvan

# Runs enough for many polls at the default shape on two threads, a few
# seconds at L = 1 and minutes at L = 4; a stop ends them early.
LONG = dict(runs=1_000_000, threads=2, seed=5)


def without_times(record):
    return {key: value for key, value in record.items() if key not in ("wall_s", "runs_per_s")}


def test_ctrl_c_stops_the_batch_and_keeps_the_finished_rows():
    started = threading.Event()

    def interrupt():
        started.wait()
        os.kill(os.getpid(), signal.SIGINT)

    thread = threading.Thread(target=interrupt)
    thread.start()
    with pytest.raises(KeyboardInterrupt) as raised:
        quorvan.sync(
            L=[1, 4],
            records=True,
            as_frame=False,
            progress=lambda done, total: started.set() if done > LONG["runs"] else None,
            **LONG,
        )
    thread.join()
    result = raised.value.result
    assert raised.value.rows is result.rows and raised.value.fits is result.fits
    assert (result.complete, result.stopped_by, result.shapes_done) == (False, "SIGINT", 1)
    first, partial = result.rows
    assert first["complete"] and first["runs"] == LONG["runs"]
    assert not partial["complete"] and 0 < partial["runs"] < LONG["runs"]
    assert len(result.records["run"]) == first["runs"] + partial["runs"]
    # The partial row has the figures of a request of its runs.
    again = quorvan.sync(L=4, as_frame=False, **dict(LONG, runs=partial["runs"], threads=7))
    assert without_times(again.rows[0]) == dict(without_times(partial), complete=True)
    # The fits leave out the shape the stop cut short.
    assert result.fits[0]["fit_points"] == 1


def test_a_progress_callback_sees_the_runs_and_can_stop_the_request():
    seen = []

    def progress(done, total):
        seen.append((done, total))
        return len(seen) < 3

    result = quorvan.sync(L=range(1, 5), as_frame=False, progress=progress, **LONG)
    assert len(seen) == 3 and all(total == 4 * LONG["runs"] for _, total in seen)
    assert [done for done, _ in seen] == sorted(done for done, _ in seen)
    assert len(set(seen)) == len(seen)
    assert (result.complete, result.stopped_by) == (False, "callback")
    assert not result.rows[-1]["complete"]


def test_an_exception_in_the_callback_stops_the_request_and_carries_the_rows():
    def progress(done, total):
        if done > LONG["runs"]:
            raise LookupError("enough")

    with pytest.raises(LookupError, match="enough") as raised:
        quorvan.sync(L=[1, 4], progress=progress, as_frame=False, **LONG)
    assert raised.value.result.stopped_by == "exception"
    assert raised.value.rows[0]["complete"] and not raised.value.rows[1]["complete"]


def test_a_complete_request_polls_its_last_run():
    seen = []
    quorvan.sync(L=range(1, 4), runs=5000, threads=2, progress=lambda done, total: seen.append((done, total)))
    assert seen[-1] == (15000, 15000)
    # Each count once, the polls between two shapes too.
    assert len(set(seen)) == len(seen)


def test_other_threads_run_while_a_batch_works():
    # Between two polls the batch holds no lock of the interpreter, so a
    # Python thread counts on; with the lock held it would stand still.
    counting = threading.Event()
    stop = threading.Event()
    count = [0]

    def counter():
        counting.set()
        while not stop.is_set():
            count[0] += 1

    thread = threading.Thread(target=counter)
    thread.start()
    counting.wait()
    gaps = []
    last = [None]

    def progress(done, total):
        if last[0] is not None:
            gaps.append(count[0] - last[0])
        if len(gaps) >= 3:
            return False
        last[0] = count[0]
        return True

    old = os.sched_getaffinity(0)
    try:
        quorvan.sync(progress=progress, as_frame=False, **LONG)
    finally:
        stop.set()
        thread.join()
    assert len(old) > 0 and any(gap > 0 for gap in gaps)


class Terminal(io.StringIO):
    """Standard error as a terminal shows it."""

    def isatty(self):
        return True


def test_a_tqdm_bar_follows_the_runs_on_a_terminal(monkeypatch):
    pytest.importorskip("tqdm")
    terminal = Terminal()
    monkeypatch.setattr(sys, "stderr", terminal)
    quorvan.sync(runs=3000, threads=2, progress=True)
    err = terminal.getvalue()
    assert "\r" in err and ("3.00k/3.00k" in err or "3000/3000" in err)


def test_without_a_terminal_progress_is_a_line_now_and_then(capsys):
    quorvan.sync(runs=3000, threads=2, progress=True)
    err = capsys.readouterr().err
    assert "\r" not in err and err.splitlines()[-1].startswith("quorvan: 3,000 of 3,000 runs (100%), ")
    assert len(err.splitlines()) <= 3


@pytest.mark.parametrize("trace", [True, False], ids=["traced", "untraced"])
def test_ctrl_c_stops_a_run_alone(trace):
    # A run of this shape takes far longer than any test; the stop ends it.
    timer = threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            quorvan.sync_run(K=3, N=100000, L=100, attack="geometric", trace=trace)
    finally:
        timer.cancel()
    # The run left behind leaves nothing behind: the next one is whole.
    again = quorvan.sync_run(K=3, N=20, L=2, seed=4, trace=trace)
    assert again.succeeded and again.steps > 0


def test_ctrl_c_stops_a_stepped_run_where_it_is():
    run = quorvan.Run(K=3, N=100000, L=100)
    # The stop comes from another process, as from a terminal.
    killer = subprocess.Popen(["sh", "-c", f"sleep 0.3; kill -INT {os.getpid()}"])
    try:
        with pytest.raises(KeyboardInterrupt):
            run.run_to_end()
    finally:
        killer.wait()
    # The run stands at the step the stop found, and goes on from there.
    assert not run.finished and run.step().step > 1
