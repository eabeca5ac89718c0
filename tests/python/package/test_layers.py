"""The package's imports point one way: each module imports only modules of its own or a lower
layer, and no two modules import each other, directly or around a loop (imports made only for
type checking excluded)."""

import ast
from pathlib import Path

import velmora

ROOT = Path(velmora.__file__).parent

# Lowest first; a module's layer is that of its longest listed prefix.
LAYERS = [
    {"velmora._version", "velmora._optional", "velmora._files", "velmora.constants", "velmora.defaults",
     "velmora.seeds", "velmora.measures"},
    {"velmora.scaling"},
    {"velmora.geometry"},
    {"velmora.model"},
    {"velmora.engine"},
    {"velmora.scenario"},
    {"velmora.records"},
    {"velmora.run", "velmora.realisations"},
    {"velmora.analysis"},
    {"velmora.distributed"},
    {"velmora.cli", "velmora.broadband", "velmora.__main__", "velmora.compare", "velmora.plot", "velmora.report",
     "velmora"},
]


def _module_name(path: Path) -> str:
    parts = path.relative_to(ROOT.parent).with_suffix("").parts
    return ".".join(parts[:-1] if parts[-1] == "__init__" else parts)


def _layer(name: str) -> int:
    best, level = -1, None
    for k, members in enumerate(LAYERS):
        for m in members:
            if (name == m or name.startswith(m + ".")) and len(m) > best:
                best, level = len(m), k
    assert level is not None, f"{name} is in no layer: add it to LAYERS"
    return level


def _runtime_imports(path: Path, name: str) -> set[str]:
    tree = ast.parse(path.read_text())
    package = name if path.name == "__init__.py" else name.rpartition(".")[0]
    skip: set[int] = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.If) and "TYPE_CHECKING" in ast.unparse(node.test):
            skip.update(id(n) for n in ast.walk(node))
    out = set()
    for node in ast.walk(tree):
        if id(node) in skip:
            continue
        if isinstance(node, ast.Import):
            out.update(a.name for a in node.names if a.name.startswith("velmora"))
        elif isinstance(node, ast.ImportFrom):
            if node.level:
                base = package.split(".")
                base = base[: len(base) - node.level + 1]
                target = ".".join(base + ([node.module] if node.module else []))
            else:
                target = node.module or ""
            if not target.startswith("velmora"):
                continue
            for alias in node.names:  # "from . import x" may name a submodule
                sub = f"{target}.{alias.name}"
                out.add(sub if (ROOT.parent / sub.replace(".", "/")).exists()
                        or (ROOT.parent / (sub.replace(".", "/") + ".py")).exists() else target)
    return out


def _graph() -> dict[str, set[str]]:
    return {_module_name(p): _runtime_imports(p, _module_name(p)) for p in sorted(ROOT.rglob("*.py"))}


# Upward imports made inside a function, at call time, for a convenience method of a lower
# layer: `Records.report()` hands the records to the analysis layer's report.
CALL_TIME_UPWARD = {("velmora.records.records", "velmora.analysis.report")}


def test_imports_point_down_the_layers():
    upward = [(m, t) for m, targets in _graph().items() for t in targets
              if m != "velmora" and _layer(t) > _layer(m) and (m, t) not in CALL_TIME_UPWARD]
    assert upward == []


def test_no_import_cycles():
    graph = _graph()
    state: dict[str, int] = {}
    cycles = []

    def visit(node, stack):
        state[node] = 1
        for t in sorted(graph.get(node, ())):
            if t == node or t not in graph:
                continue
            if state.get(t) == 1:
                cycles.append(stack[stack.index(t):] + [t])
            elif t not in state:
                visit(t, [*stack, t])
        state[node] = 2

    for n in graph:
        if n not in state:
            visit(n, [n])
    assert cycles == []
