"""The installed Python package: imported from PACKAGE_DIR (where the
installed tree puts it), with the module it finds by itself, runs RUN.json
and gives the document of EXPECTED.json.

    python_check.py PACKAGE_DIR RUN.json EXPECTED.json
"""
import json
import os
import sys

package_dir, run, expected = sys.argv[1:4]
import dravo  # noqa: E402  (found through PYTHONPATH or the system's path)

where = os.path.dirname(os.path.realpath(dravo.__file__))
if where != os.path.realpath(os.path.join(package_dir, "dravo")):
    sys.exit(f"dravo was imported from {where}, not from {package_dir}")
for name in ("__init__.pyi", "py.typed"):
    if not os.path.isfile(os.path.join(where, name)):
        sys.exit(f"the installed package lacks {name}")
with open(expected) as f:
    want = json.load(f)
got = dravo.run_file(run, threads=2)
if got != want:
    sys.exit(f"dravo.run_file({run}) differs from {expected}")
