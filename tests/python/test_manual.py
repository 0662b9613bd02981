"""The examples of the manual's Python page run as doctests: each shows what the module prints."""

import doctest
import pathlib
import re

import pytest

MANUAL = pathlib.Path(__file__).resolve().parents[2] / "docs" / "manual" / "python.md"


def examples():
    return re.findall(r"```python\n(.*?)```", MANUAL.read_text(), flags=re.S)


def test_the_manual_has_examples():
    assert len(examples()) >= 5


@pytest.mark.parametrize("index", range(len(examples())))
def test_an_example_of_the_manual_shows_what_the_module_prints(index):
    # The examples build on each other, as in one session: each runs after those before it.
    text = "".join(examples()[: index + 1])
    parser = doctest.DocTestParser()
    test = parser.get_doctest(text, {}, f"python.md example {index + 1}", str(MANUAL), 0)
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    runner.run(test)
    assert runner.failures == 0, f"example {index + 1} of {MANUAL} shows what the module does not print"
