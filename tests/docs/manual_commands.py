"""Runs every command line and Python example of the manual.

A fenced block whose language is ``console`` (```` ```console ```` or
```` ```{code-block} console ````) holds command lines after ``$ ``, joined
over lines that end in ``\\``; the other lines are their output, shown but
not compared. Each page's commands run in order, in one fresh folder per
page that looks like the top of the tree (``build/release``, ``python``,
``scripts`` and ``tests`` lead to the tree and its build; ``docs`` is a
folder of its own, so that figures go there), with the built ``quorvan-lab``
first on the PATH and the built module on PYTHONPATH. Each must exit with
status 0, or with N in a block that has ``:class: exit-N``. Run counts above
1000 (``--runs``, ``--first``, ``--pilot-runs``) are divided by 50, the same
for every command, so that batches extended with ``--first`` still join;
everything else runs as written. The output shown after a command that runs
as written must be what it prints, but for its provenance, its threads and
its wall time.

A block whose language is ``pycon`` is a Python session, run as a doctest
(whitespace normalised, ``...`` matching anything), the sessions of a page
sharing their names.

Usage: manual_commands.py DOCS BUILD SOURCE [PAGE...]
"""

import doctest
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

FENCE = re.compile(r"^(```+)\s*(\{code-block\}\s*)?([\w-]+)?\s*$")
RUN_COUNT = re.compile(r"(--(?:runs|first|pilot-runs)[ =])(\d+)")
SCALE = 50


def blocks(text):
    """(language, exit status, lines) of each fenced block."""
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        start = FENCE.match(lines[i])
        i += 1
        if not start or not start.group(3):
            continue
        fence, language, status, body = start.group(1), start.group(3), 0, []
        while i < len(lines) and lines[i].rstrip() != fence:
            option = re.match(r"^:class:.*\bexit-(\d+)", lines[i])
            if option:
                status = int(option.group(1))
            elif not (lines[i].startswith(":") and not body):
                body.append(lines[i])
            i += 1
        i += 1
        yield language, status, body


def commands(body):
    """(command, the output lines shown after it) of a console block, continuation lines joined."""
    entries = []
    command = None
    for line in body:
        if command is not None:
            command += "\n" + line
        elif line.startswith("$ "):
            command = line[2:]
        elif entries:
            entries[-1][1].append(line)
        if command is not None and not command.endswith("\\"):
            entries.append((command, []))
            command = None
    return entries


def unshown(shown, printed):
    """The shown output lines that the command did not print. Lines of
    provenance, of the machine's threads and of wall time are not compared;
    a line with "..." stands for any line that begins as it does."""
    printed = [line.rstrip() for line in printed.splitlines()]
    missing, header = [], ""
    for line in shown:
        line = line.rstrip()
        if not line or line.startswith("#") or re.match(r"^seed .* threads on \d+ CPUs$", line):
            continue
        if re.match(r"^\s+[A-Za-z]", line):
            header = line
        if "..." in line:
            found = any(p.startswith(line[: line.index("...")].rstrip()) for p in printed)
        elif re.match(r"^\s+\d", line) and header.endswith("wall s"):
            found = any(p.split()[:-1] == line.split()[:-1] for p in printed)
        else:
            found = line in printed
        if not found:
            missing.append(line)
    return missing


def small(command):
    def scaled(match):
        count = int(match.group(2))
        return match.group(1) + str(count // SCALE if count > 1000 else count)

    return RUN_COUNT.sub(scaled, command)


def tree(folder, build, source):
    (folder / "build").mkdir()
    (folder / "build" / "release").symlink_to(build)
    for name in ("python", "scripts", "tests"):
        (folder / name).symlink_to(source / name)
    (folder / "docs").mkdir()


def environment(build):
    env = dict(os.environ)
    # The manual's python3 is Debian's, which the module is built for.
    env["PATH"] = f"{build / 'lab'}:/usr/bin:{env.get('PATH', '/bin')}"
    env["PYTHONPATH"] = str(build / "python")
    env.update(HWLOC_COMPONENTS="-gl", OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1",
               OMPI_MCA_rmaps_base_oversubscribe="1",
               QT_QPA_PLATFORM="offscreen", PYTHONDONTWRITEBYTECODE="1", COLUMNS="80")
    return env


def run_page(page, build, source):
    """The failures of one page, and how many examples it ran."""
    failures, count = [], 0
    sessions = {}
    with tempfile.TemporaryDirectory(prefix="manual-") as work:
        folder = Path(work)
        tree(folder, build, source)
        env = environment(build)
        for language, status, body in blocks(page.read_text()):
            if language == "console":
                for command, shown in commands(body):
                    count += 1
                    done = subprocess.run(["bash", "-o", "pipefail", "-c", small(command)], cwd=folder, env=env,
                                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)
                    missing = unshown(shown, done.stdout + done.stderr) if small(command) == command else []
                    if done.returncode != status or missing:
                        failures.append(f"{page.name}: $ {command}\n  exit {done.returncode}, expected {status}\n"
                                        + "".join(f"  shown but not printed: {line}\n" for line in missing)
                                        + done.stderr[-2000:])
            elif language == "pycon":
                count += 1
                failure = run_session("\n".join(body), page, folder, sessions)
                if failure:
                    failures.append(failure)
    return failures, count


def run_session(text, page, folder, names):
    parser = doctest.DocTestParser()
    test = parser.get_doctest(text, names, page.name, str(page), 0)
    flags = doctest.NORMALIZE_WHITESPACE | doctest.ELLIPSIS
    report = []
    runner = doctest.DocTestRunner(optionflags=flags)
    cwd = os.getcwd()
    os.chdir(folder)
    try:
        runner.run(test, out=report.append, clear_globs=False)
    finally:
        os.chdir(cwd)
    # A doctest runs in a copy of the names it is given: the page's next session takes up this one's.
    names.update(test.globs)
    return "".join(report) if runner.failures else None


def main():
    docs, build, source = (Path(p).resolve() for p in sys.argv[1:4])
    sys.path.insert(0, str(build / "python"))
    pages = [Path(p) for p in sys.argv[4:]] or sorted(docs.rglob("*.md"))
    failures, count = [], 0
    for page in pages:
        page_failures, page_count = run_page(page, build, source)
        failures += page_failures
        count += page_count
        print(f"{page.relative_to(docs) if page.is_relative_to(docs) else page}: {page_count} examples, "
              f"{len(page_failures)} failed", flush=True)
    for failure in failures:
        print(failure, file=sys.stderr)
    print(f"{count - len(failures)} passed, {len(failures)} failed")
    return 1 if failures or count == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
