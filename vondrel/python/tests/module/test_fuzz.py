"""Random requests for execute (fuzz_execute.py) in a subprocess: every request
ends in a result or a Python exception, never a crash."""
import os

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))


@pytest.mark.parametrize("seed", [11, 12])
def test_random_requests_never_crash(python_subprocess, seed):
    code = f"import sys; sys.argv = ['fuzz', '{seed}', '4000']; exec(open({os.path.join(HERE, 'fuzz_execute.py')!r}).read())"
    proc = python_subprocess(code, timeout=600)
    assert proc.returncode == 0, f"seed {seed}: exit {proc.returncode}\n{proc.stderr[-3000:]}"
    total, ran, raised, later = map(int, proc.stdout.split())
    assert total == 4000 and ran + raised == total
    assert ran > 50 and raised > 50
    # Uses of values defined later in an inner region are among the requests.
    assert later > 20
