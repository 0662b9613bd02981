"""The example notebook runs from top to bottom in a fresh kernel, with its frame, figure and results shown."""

import pathlib

import pytest

nbformat = pytest.importorskip("nbformat")
nbclient = pytest.importorskip("nbclient")

NOTEBOOK = pathlib.Path(__file__).resolve().parents[2] / "python" / "examples" / "study.ipynb"


def test_the_study_notebook_runs_and_shows_its_results(tmp_path):
    notebook = nbformat.read(NOTEBOOK, as_version=4)
    nbclient.NotebookClient(notebook, timeout=300, kernel_name="python3", resources={"metadata": {"path": tmp_path}}).execute()
    outputs = [output for cell in notebook.cells if cell.cell_type == "code" for output in cell.outputs]
    assert not [output for output in outputs if output.output_type == "error"]
    shown = [output.get("data", {}) for output in outputs]
    # The request and the run show as HTML, the figure as a PNG.
    assert any("<b>quorvan request</b>" in data.get("text/html", "") for data in shown)
    assert any("<b>Run 0 (K=3, N=100, L=3)</b>" in data.get("text/html", "") for data in shown)
    assert any("image/png" in data for data in shown)
    text = "".join(output.get("text", "") for output in outputs)
    assert "steps ~ " in text and "attack success ~ exp(-" in text
