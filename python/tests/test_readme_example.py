"""The README's example of "From Python" runs and prints its sample."""
import os
import re
import subprocess
import sys

from conftest import SOURCE


def test_the_readme_example_prints_its_sample():
    readme = (SOURCE / "README.md").read_text(encoding="utf-8")
    section = readme[readme.index("\n## From Python\n"):]
    section = section[:section.index("\n## ", 1)]
    code, sample = re.search(r"```python\n(.*?)```\n\n```text\n(.*?)```", section, re.S).groups()
    done = subprocess.run([sys.executable, "-c", code], cwd=SOURCE, capture_output=True, text=True,
                          env=os.environ)
    assert done.returncode == 0, done.stderr
    assert done.stdout == sample
