# Sphinx's settings for Quorvan's manual, built by `make docs` (docs/CMakeLists.txt)
# from a copy of this folder beside the generated reference pages.
import os

project = "Quorvan"
author = "the Quorvan developers"
copyright = "the Quorvan developers"
release = os.environ.get("QUORVAN_VERSION", "")

extensions = ["myst_parser", "sphinx.ext.autodoc"]
source_suffix = {".md": "markdown"}
myst_enable_extensions = ["colon_fence", "deflist"]
myst_heading_anchors = 3
exclude_patterns = ["tools", "html", "_build"]
# Options such as --runs stay two hyphens, quotes as typed.
smartquotes = False
html_theme = "furo"
html_title = "Quorvan manual"
html_static_path = []
autodoc_member_order = "bysource"

# The parts of the manual, each a list of pages in reading order. A page of
# docs/manual/ or docs/reference/ that is not here yet is added by the branch
# that writes it; one that is listed but absent is left out until it comes,
# so that the parts fill up as the pages land. A page in no part is refused.
PARTS = [
    ("Getting started", ["manual/install"]),
    ("The window and the lecture mode", ["manual/window", "manual/lecture"]),
    ("Lab guide", ["manual/lab-guide", "manual/lab-outputs", "manual/outputs-and-stops", "manual/merge",
                   "manual/columns", "manual/lab-cluster"]),
    ("Lab reference", ["reference/lab"]),
    ("Research notes", ["manual/research-notes", "manual/figures-and-fits", "manual/dynamics", "manual/queries"]),
    ("Python", ["manual/python", "manual/python-guide", "manual/study", "reference/python"]),
    ("Performance", ["manual/performance", "manual/speed", "manual/memory"]),
    ("Developer guide", ["manual/developer", "manual/run-listeners"]),
]


def add_parts(app, docname, source):
    if docname != app.config.root_doc:
        return
    found = app.env.found_docs
    placed = {page for _, pages in PARTS for page in pages}
    stray = sorted(doc for doc in found if doc.split("/")[0] in ("manual", "reference") and doc not in placed)
    if stray:
        raise RuntimeError(f"pages in no part of the manual (docs/conf.py PARTS): {', '.join(stray)}")
    for caption, pages in PARTS:
        present = [page for page in pages if page in found]
        if present:
            source[0] += "\n```{toctree}\n:caption: " + caption + "\n:maxdepth: 2\n\n" + "\n".join(present) + "\n```\n"


# The signatures of the compiled part as its stubs (_core.pyi) give them,
# with their types, rather than as pybind11 describes them to autodoc.
def stub_signatures():
    import ast

    import quorvan

    stub = os.path.join(os.path.dirname(quorvan.__file__), "_core.pyi")
    with open(stub) as text:
        tree = ast.parse(text.read())
    functions = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            functions.update({f"{node.name}.{f.name}": f for f in node.body if isinstance(f, ast.FunctionDef)})
        elif isinstance(node, ast.FunctionDef):
            functions[node.name] = node
    signatures = {}
    for name, function in functions.items():
        if function.args.args and function.args.args[0].arg == "self":
            function.args.args = function.args.args[1:]
        arguments = ast.unparse(function.args)
        returns = ast.unparse(function.returns) if function.returns is not None else None
        signatures[name.removesuffix(".__init__")] = (f"({arguments})", None if name.endswith("__init__") else returns)
    return signatures


def stub_signature(app, what, name, obj, options, signature, return_annotation):
    if what in ("class", "method", "function"):
        return STUBS.get(name.removeprefix("quorvan."), (signature, return_annotation))
    return None


STUBS = stub_signatures()


# The module's docstrings are plain text, as help() shows them: bars (|w|,
# the norm) are not reStructuredText's substitutions.
def plain_bars(app, what, name, obj, options, lines):
    lines[:] = [line.replace("|", "\\|") for line in lines]


# The study notebook of python/examples, run as a reader runs it, as a page
# of the manual: its text, its code and what each cell gave, figures as PNG.
def render_notebook(app):
    import base64

    import nbformat
    from nbclient import NotebookClient

    # The kernel's debugger warns of frozen modules on standard error, for nothing a reader needs.
    os.environ.setdefault("PYDEVD_DISABLE_FILE_VALIDATION", "1")
    notebook = nbformat.read(os.path.join(app.srcdir, "examples", "study.ipynb"), as_version=4)
    NotebookClient(notebook, timeout=600, kernel_name="python3",
                   resources={"metadata": {"path": app.srcdir}}).execute()
    page = []
    for cell in notebook.cells:
        if cell.cell_type == "markdown":
            page += [cell.source, ""]
            continue
        page += ["```python", cell.source, "```", ""]
        for output in cell.get("outputs", []):
            data = output.get("data", {})
            if "image/png" in data:
                name = f"study-{len(page)}.png"
                with open(os.path.join(app.srcdir, "manual", name), "wb") as image:
                    image.write(base64.b64decode(data["image/png"]))
                page += [f"![A figure of the notebook]({name})", ""]
                continue
            text = output.get("text") if output.output_type == "stream" else data.get("text/plain")
            if text:
                page += ["```text", text.rstrip("\n"), "```", ""]
    with open(os.path.join(app.srcdir, "manual", "study.md"), "w") as out:
        out.write("(python-study)=\n" + "\n".join(page))


def setup(app):
    app.connect("builder-inited", render_notebook)
    app.connect("source-read", add_parts)
    app.connect("autodoc-process-docstring", plain_bars)
    app.connect("autodoc-process-signature", stub_signature)
