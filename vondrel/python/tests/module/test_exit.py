"""The interpreter exits cleanly with module objects and cached Python handles
still alive (checked in subprocesses)."""
import pytest

EXIT_CODE = """
import datetime as dt, gc, sys
import pandas as pd
import vondrel_ext as v
from programs import *
S = v.Scalar
keep = [S.make_datetime(dt.datetime(2020, 1, 1)).to_pandas(), S.make_timedelta(pd.Timedelta(1)),
        make_scalar("date32:1::3").to_pandas(), make_scalar("time64:1:us:3").to_pandas(),
        make_scalar("duration:1:ms:3").to_pandas()]
table = make_table([1, 2], v.Metadata([], [], v.ColumnName.none(), False))
keep += [table, v.VondrelContext(), v.tracing.push_tracing_scope(v.tracing.TracingLevel.NONE, "open")]
class Frame:
    def __len__(self):
        raise ValueError("inside a kernel")
try:
    make_table(Frame(), v.Metadata([], [], v.ColumnName.none(), False))
except ValueError:
    pass
v.tracing.enable_tracing(v.tracing.TracingLevel.Default)  # left on at exit
print("done")
{ending}
"""

@pytest.mark.parametrize("ending", ["", "sys.exit(0)", "del keep, table; gc.collect()"])
def test_clean_exit(python_subprocess, ending):
    proc = python_subprocess(EXIT_CODE.format(ending=ending))
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == "done\n"
    assert proc.stderr == ""
