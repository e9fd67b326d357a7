import pyarrow  # noqa: F401  (loads the Arrow libraries the module links against)
import vondrel_ext


def test_module_imports():
    assert vondrel_ext.__name__ == "vondrel_ext"
