"""The dravo payroll module, called in-process from Python.

The module computes, for one employee loan in one payroll period, the rows
(concept code, amount) of the loan's interest, installment and additional
charge. This package hosts it in the Python process through the project's
reference host, with the same reader, checks and output as ``dravo-run``:

- :func:`run_file` runs a payroll run file and returns the document that
  ``dravo-run`` writes as JSON;
- :class:`Run` is a payroll run in memory (globals, records, settings) whose
  :meth:`Run.call`, :meth:`Run.explain` and :meth:`Run.call_many` call the
  module for loans given as dicts and return :class:`Result` objects.

Bad input raises :class:`BadInput` (a ``ValueError``) naming its place; a
module that cannot be loaded raises :class:`ModuleError` (an ``OSError``).
"""

from dravo._dravo import BadInput, ModuleError, Result, Run, __version__, run_file

__all__ = ["BadInput", "ModuleError", "Result", "Run", "__version__", "run_file"]
