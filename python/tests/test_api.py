"""The package's names, docstrings, version and type stubs agree with what
it does."""
import ast
import inspect
import pathlib

import dravo
from conftest import dravo_run

STUB = pathlib.Path(dravo.__file__).with_name("__init__.pyi")


def stub_tree():
    return ast.parse(STUB.read_text(encoding="utf-8"))


def stub_parameters(function):
    """(name, kind, default) of a stub function, as inspect names them."""
    a = function.args
    out = []
    positional = a.posonlyargs + a.args
    defaults = [None] * (len(positional) - len(a.defaults)) + a.defaults
    for arg, default in zip(positional, defaults):
        out.append((arg.arg, "POSITIONAL_OR_KEYWORD", None if default is None else ast.literal_eval(default)))
    for arg, default in zip(a.kwonlyargs, a.kw_defaults):
        out.append((arg.arg, "KEYWORD_ONLY", "<required>" if default is None else ast.literal_eval(default)))
    return out


def runtime_parameters(function):
    out = []
    for p in inspect.signature(function).parameters.values():
        if p.name == "self":
            continue
        default = "<required>" if p.default is p.empty and p.kind is p.KEYWORD_ONLY else (
            None if p.default is p.empty else p.default)
        out.append((p.name, p.kind.name, default))
    return out


def test_every_public_name_is_in_the_stubs_with_the_same_signature():
    tree = stub_tree()
    top = {n.name: n for n in tree.body if isinstance(n, (ast.ClassDef, ast.FunctionDef))}
    assert set(top) | {"__version__"} == set(dravo.__all__)
    assert stub_parameters(top["run_file"]) == runtime_parameters(dravo.run_file)
    run_stub = {n.name: n for n in top["Run"].body if isinstance(n, ast.FunctionDef)}
    assert stub_parameters(run_stub["__init__"])[1:] == runtime_parameters(dravo.Run)
    public = {n for n in dir(dravo.Run) if not n.startswith("_")}
    assert public == set(run_stub) - {"__init__"}
    for name in public - {"module"}:
        assert stub_parameters(run_stub[name])[1:] == runtime_parameters(getattr(dravo.Run, name)), name
    result_stub = {n.name for n in top["Result"].body if isinstance(n, ast.FunctionDef)}
    assert result_stub == {n for n in dir(dravo.Result) if not n.startswith("_")}
    assert (STUB.parent / "py.typed").is_file()


def test_docstrings_and_version():
    objects = [dravo, dravo.run_file, dravo.Run, dravo.Result, dravo.BadInput, dravo.ModuleError]
    objects += [getattr(dravo.Run, n) for n in dir(dravo.Run) if not n.startswith("_")]
    objects += [getattr(dravo.Result, n) for n in dir(dravo.Result) if not n.startswith("_")]
    for obj in objects:
        assert obj.__doc__ and len(obj.__doc__.strip()) > 20, obj
    status, out, _ = dravo_run("--version")
    assert status == 0 and out.decode().split() == ["dravo-run", dravo.__version__]
    assert issubclass(dravo.BadInput, ValueError) and issubclass(dravo.ModuleError, OSError)
