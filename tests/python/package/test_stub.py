"""The _velmora stub against the module: classes, keywords (names, order, kinds), members and
docstrings."""

import ast
import inspect
from pathlib import Path

import _velmora
import pytest

STUB = Path(__file__).parents[3] / "python" / "_velmora.pyi"
TREE = ast.parse(STUB.read_text())
CLASSES = {node.name: node for node in TREE.body if isinstance(node, ast.ClassDef)}


def stub_parameters(function):
    a = function.args
    params = ([(x.arg, inspect.Parameter.POSITIONAL_ONLY) for x in a.posonlyargs]
              + [(x.arg, inspect.Parameter.POSITIONAL_OR_KEYWORD) for x in a.args]
              + [(x.arg, inspect.Parameter.KEYWORD_ONLY) for x in a.kwonlyargs])
    return params[1:]  # cls / self


def test_stub_lists_exactly_the_module_classes():
    assert sorted(CLASSES) == sorted(_velmora.__all__)
    declared = next(n for n in TREE.body if isinstance(n, ast.AnnAssign) and n.target.id == "__all__")
    assert ast.literal_eval(declared.value) == _velmora.__all__


@pytest.mark.parametrize("name", _velmora.__all__)
def test_stub_class_matches_module(name):
    cls, node = getattr(_velmora, name), CLASSES[name]
    assert inspect.cleandoc(ast.get_docstring(node, clean=False)) == inspect.cleandoc(cls.__doc__)
    members = {n.name: n for n in node.body if isinstance(n, ast.FunctionDef)}
    real = [(p.name, p.kind) for p in inspect.signature(cls).parameters.values()]
    assert stub_parameters(members.pop("__new__")) == real
    public = {k: v for k, v in vars(cls).items() if not k.startswith("__")}
    assert sorted(members) == sorted(public)
    for member, stub in members.items():
        assert inspect.cleandoc(ast.get_docstring(stub, clean=False)) == inspect.cleandoc(public[member].__doc__)
        is_property = any(isinstance(d, ast.Name) and d.id == "property" for d in stub.decorator_list)
        assert is_property == inspect.isdatadescriptor(public[member])
        if not is_property:
            real = [(p.name, p.kind) for p in inspect.signature(public[member]).parameters.values()][1:]
            assert stub_parameters(stub) == real
