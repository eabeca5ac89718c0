"""Sphinx configuration of the velmora documentation (built by `make docs`)."""

from __future__ import annotations

import os
import re
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
GENERATED = HERE / "_generated"

project = "velmora"
author = "the velmora developers"
copyright = "the velmora developers, GPL-3.0-or-later"

import velmora  # noqa: E402 - the version comes from the package being documented

release = velmora.__version__
version = release

extensions = [
    "sphinx.ext.autodoc",
    "sphinx.ext.mathjax",
    "sphinx.ext.viewcode",
    "numpydoc",
    "sphinx_gallery.gen_gallery",
]

html_theme = "pydata_sphinx_theme"
html_title = f"velmora {release}"
html_theme_options = {
    "navigation_with_keys": False,
    "show_toc_level": 2,
}
html_show_sourcelink = False

# The gallery's settings hold a function (its figure scraper), which Sphinx cannot cache: every
# build reads the configuration anew, as it would anyway after a change.
suppress_warnings = ["config.cache"]

exclude_patterns = ["_build", "examples/GALLERY_HEADER.rst"]
templates_path: list[str] = []

autodoc_member_order = "bysource"
autodoc_typehints = "none"  # the signatures and the numpydoc sections say it
autodoc_default_options = {"members": True, "show-inheritance": False}
numpydoc_show_class_members = False
numpydoc_xref_param_type = False



def _detached_figure_scraper(block: object, block_vars: dict, gallery_conf: dict, **kwargs: object) -> str:
    """Images of the matplotlib figures made outside pyplot (as velmora's figure functions make
    them) that a code block assigned to a name; pyplot's figures are the matplotlib scraper's."""
    from matplotlib.figure import Figure
    from sphinx_gallery.scrapers import figure_rst

    seen = block_vars.setdefault("velmora_figures_seen", set())
    paths = []
    for value in list(block_vars["example_globals"].values()):
        if isinstance(value, Figure) and id(value) not in seen and not getattr(value.canvas, "manager", None):
            seen.add(id(value))
            path = next(block_vars["image_path_iterator"])
            value.savefig(path, dpi=90)
            paths.append(path)
    return figure_rst(paths, gallery_conf["src_dir"]) if paths else ""


sphinx_gallery_conf = {
    "image_scrapers": ("matplotlib", _detached_figure_scraper),
    "ignore_repr_types": r"matplotlib\.(text|axes|figure)",
    "examples_dirs": "examples",
    "gallery_dirs": "auto_examples",
    "filename_pattern": r"/plot_",
    "download_all_examples": False,
    "remove_config_comments": True,
    "within_subsection_order": "FileNameSortKey",
    "show_memory": False,
    "plot_gallery": "True",
}

# -- pages generated from the command line itself ------------------------------------------


def _velmora(*arguments: str) -> str:
    """The output of ``python -m velmora ARGUMENTS`` (the command line as a user runs it)."""
    result = subprocess.run([sys.executable, "-m", "velmora", *arguments], check=True, capture_output=True,
                            text=True, env={**os.environ, "COLUMNS": "100"})
    return result.stdout


GENERATED.mkdir(exist_ok=True)
(GENERATED / "example.toml").write_text(_velmora("example"))
for command in ("", "run", "info", "example", "ims"):
    name = command or "velmora"
    (GENERATED / f"help-{name}.txt").write_text(_velmora(*([command] if command else []), "--help"))

# -- docstrings ----------------------------------------------------------------------------

# A pair of bars around text reads as a substitution in reStructuredText; in the docstrings they
# are absolute values (max|u|, |X[k]|), so they are escaped outside literals.
_LITERAL = re.compile(r"(``.*?``|`[^`]*`)")


def _escape_bars(app: object, what: str, name: str, obj: object, options: object, lines: list[str]) -> None:
    for i, line in enumerate(lines):
        if "|" in line and not line.lstrip().startswith(("|", "+")):
            parts = _LITERAL.split(line)
            lines[i] = "".join(p if k % 2 else p.replace("|", r"\|") for k, p in enumerate(parts))


def _indent(line: str) -> int:
    return len(line) - len(line.lstrip())


def _end_blocks(app: object, what: str, name: str, obj: object, options: object, lines: list[str]) -> None:
    """A blank line wherever text returns to a shallower indent straight after an indented
    block ("name: text" entries whose text runs onto indented lines, then the next entry):
    reStructuredText needs it to end the block."""
    i = 1
    while i < len(lines):
        before, line = lines[i - 1], lines[i]
        if line.strip() and before.strip() and _indent(line) < _indent(before):
            lines.insert(i, "")
            i += 1
        i += 1


def setup(app: object) -> None:
    app.connect("autodoc-process-docstring", _escape_bars, priority=100)  # type: ignore[attr-defined]
    # After numpydoc (priority 500) has turned its sections into reStructuredText.
    app.connect("autodoc-process-docstring", _end_blocks, priority=600)  # type: ignore[attr-defined]
