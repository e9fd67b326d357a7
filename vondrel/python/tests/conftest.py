import os
import subprocess
import sys

import pytest

# The test modules sit in folders by family below this one; the helpers they
# share (program_helper.py, programs.py, ...) sit here.
_here = os.path.dirname(os.path.abspath(__file__))
# The module is built into build/python/ at the repository root.
_build = os.environ.get("VONDREL_BUILD_DIR") or os.path.join(_here, "..", "..", "..", "build")
BUILD_PYTHON = os.path.join(os.path.abspath(_build), "python")
# The stand-in host package `vondrel` (see pystub/vondrel/__init__.py).
PYSTUB = os.path.join(_here, "pystub")
sys.path.insert(0, _here)
sys.path.insert(0, BUILD_PYTHON)
sys.path.insert(0, PYSTUB)


def run_python(code, env=None, timeout=120, folder=None):
    """Runs `code` in a fresh interpreter that finds the module, the stub, the
    shared helpers and the modules of the test's own folder."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    full_env["PYTHONPATH"] = os.pathsep.join([PYSTUB, BUILD_PYTHON, _here] + ([folder] if folder else []))
    return subprocess.run([sys.executable, "-c", code], env=full_env, capture_output=True,
                          text=True, timeout=timeout)


@pytest.fixture
def python_subprocess(request):
    folder = os.path.dirname(str(request.path))

    def run(code, env=None, timeout=120):
        return run_python(code, env=env, timeout=timeout, folder=folder)
    return run
