import pytest

import zelk_kernels_py as z


def pytest_addoption(parser):
    parser.addoption("--shard", default=None, metavar="I/N",
                     help="run only the I-th of N interleaved parts of the collected tests "
                          "(test k goes to part k mod N)")


def pytest_collection_modifyitems(config, items):
    shard = config.getoption("--shard")
    if shard is None:
        return
    try:
        index, count = (int(x) for x in shard.split("/"))
    except ValueError:
        raise pytest.UsageError(f"--shard takes I/N, not {shard!r}")
    if not 0 <= index < count:
        raise pytest.UsageError(f"--shard {shard}: I must be in [0, N)")
    keep = [item for k, item in enumerate(items) if k % count == index]
    drop = [item for k, item in enumerate(items) if k % count != index]
    config.hook.pytest_deselected(items=drop)
    items[:] = keep


@pytest.fixture(autouse=True)
def restore_pool():
    """Every test leaves the kernel library's pool at the size it found."""
    saved = z.pool()
    yield
    z.set_pool(saved)
