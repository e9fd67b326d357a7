import os
import sys

# The module is built into build/python/ at the repository root.
_build = os.environ.get("VONDREL_BUILD_DIR") or os.path.join(
    os.path.dirname(__file__), "..", "..", "..", "build")
sys.path.insert(0, os.path.join(os.path.abspath(_build), "python"))
