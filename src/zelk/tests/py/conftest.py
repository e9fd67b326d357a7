import pytest

import zelk_kernels_py as z


@pytest.fixture(autouse=True)
def restore_pool():
    """Every test leaves the kernel library's pool at the size it found."""
    saved = z.pool()
    yield
    z.set_pool(saved)
