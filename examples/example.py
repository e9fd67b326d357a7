"""Smallest end-to-end use of the native core: import the module."""
import pyarrow  # noqa: F401
import vondrel_ext

print("vondrel_ext loaded:", vondrel_ext.__doc__)
