import datetime
import os
from typing import Any, Iterable, Mapping, Optional, Union

__version__: str

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
_Text = Union[str, bytes]
_Date = Union[datetime.date, str, None]
_Real = Union[float, int, None]
_Whole = Optional[int]
_Field = Union[_Text, _Date, _Real, _Whole]
_Record = Mapping[str, _Field]

class BadInput(ValueError):
    """Bad input; .place names where ("loans[3].MSP.F_Inicio"), .path the run file."""
    place: Optional[str]
    path: Optional[str]

class ModuleError(OSError):
    """The module cannot be found or loaded."""

class Result:
    """What one call of DRAVO gave for one loan."""
    @property
    def rows(self) -> list[tuple[str, float]]: ...
    @property
    def MSP(self) -> dict[str, Union[str, int]]: ...
    @property
    def trace(self) -> Optional[list[str]]: ...

class Run:
    """A payroll run in memory; usable from many threads at once."""
    def __init__(
        self,
        *,
        ANO: _Text,
        MES: _Text,
        CPR: Optional[_Record],
        TNM: Optional[_Record],
        CMP: Optional[_Record],
        system_variables: Optional[Mapping[_Text, Optional[_Text]]] = None,
        concept_variables: Optional[Mapping[_Text, Optional[Mapping[_Text, Optional[_Text]]]]] = None,
        module: Optional[_Path] = None,
    ) -> None: ...
    @property
    def module(self) -> str: ...
    def call(
        self, MSP: Optional[_Record], balance: _Real, *, CMP: Optional[_Record] = None, trace: bool = False
    ) -> Result: ...
    def explain(self, MSP: Optional[_Record], balance: _Real, *, CMP: Optional[_Record] = None) -> Result: ...
    def call_many(self, loans: Iterable[Mapping[str, Any]], *, threads: int = 1) -> list[Result]: ...

def run_file(
    path: _Path, *, threads: int = 1, module: Optional[_Path] = None, trace: Optional[_Path] = None
) -> dict[str, Any]: ...
