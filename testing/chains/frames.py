"""Frames of every column kind for the random chains (chains.py): NumPy numbers
and bools, pandas' nullable widths, Arrow-backed kinds, both storages of
pandas' nullable text, object text, categoricals of every category kind
(nullable categories among them), periods, intervals, zoned times, naive
times and durations; frames of several chunks (Arrow columns of several
chunks, frames of several blocks), empty frames and all-missing columns.

A frame is made from (kind, seed) alone: `frame(kind, rng)`. Every frame has
a small integer key "k", two columns "a" and "b" of the kind and, half the
time, a float column "f".
"""
import numpy as np
import pandas as pd
import pyarrow as pa

NUMPY = ["int64", "int32", "int8", "uint8", "uint64", "float64", "float32", "bool"]
NULLABLE = ["Int8", "Int16", "Int32", "Int64", "UInt8", "UInt16", "UInt32", "UInt64",
            "Float32", "Float64", "boolean"]
ARROW = ["int64[pyarrow]", "double[pyarrow]", "bool[pyarrow]", "timestamp[ns][pyarrow]",
         "large_string[pyarrow]"]
TEXT = ["object", "string[python]", "string[pyarrow]"]
CATEGORICAL = ["category[str]", "category[int]", "category[float]", "category[datetime]",
               "category[Int64]", "category[string]", "category[period]",
               "category[interval]", "category[bool]"]
TIMES = ["datetime64[ns]", "datetime64[us]", "datetime64[ns, Europe/Berlin]",
         "datetime64[ns, UTC]", "timedelta64[ns]", "period[M]", "period[D]",
         "interval[int64]", "interval[float64]"]
KINDS = NUMPY + NULLABLE + ARROW + TEXT + CATEGORICAL + TIMES

_TEXTS = ["a", "b", "c", "", "é", "a b", "B"]
_DATES = pd.to_datetime(["2020-01-01 00:00", "2020-01-02 03:00", "2021-03-28 02:30",
                         "1999-12-31 00:00", "2020-01-01 00:00"])


def family(kind):
    """The values a kind holds: number, bool, text, datetime, timedelta,
    period, interval (a categorical by its categories)."""
    if kind.startswith("category["):
        inner = kind[9:-1]
        return {"str": "text", "string": "text", "int": "number", "float": "number",
                "Int64": "number", "datetime": "datetime", "period": "period",
                "interval": "interval", "bool": "bool"}[inner]
    if kind in ("bool", "boolean", "bool[pyarrow]"):
        return "bool"
    if kind in TEXT or kind == "large_string[pyarrow]":
        return "text"
    if kind.startswith("datetime") or kind.startswith("timestamp"):
        return "datetime"
    if kind.startswith("timedelta"):
        return "timedelta"
    if kind.startswith("period"):
        return "period"
    if kind.startswith("interval"):
        return "interval"
    return "number"


def _numbers(kind, rng, n):
    if kind in ("uint8", "uint64", "UInt8", "UInt16", "UInt32", "UInt64"):
        return rng.choice([0, 1, 2, 3, 7, 200], n).tolist()
    if kind.startswith("float") or kind.startswith("Float") or kind.startswith("double"):
        return rng.choice([0.0, 1.5, -2.25, 3.0, 1e10, -0.5], n).tolist()
    return rng.choice([0, 1, -1, 2, 5, 100, -7], n).tolist()


def _with_missing(values, rng, share, missing):
    return [missing if rng.random() < share else v for v in values]


def column(kind, rng, n, missing_share=0.2, all_missing=False, chunks=1):
    """A Series of `kind` with `n` values, some missing (or all)."""
    share = 1.0 if all_missing else missing_share
    fam = family(kind)
    if kind in NUMPY:
        if kind == "bool":
            return pd.Series(rng.random(n) < 0.5, dtype=bool)
        values = _numbers(kind, rng, n)
        if kind.startswith("float"):
            values = _with_missing(values, rng, share, np.nan)
        return pd.Series(values, dtype=kind)
    if kind in NULLABLE:
        values = (rng.random(n) < 0.5).tolist() if kind == "boolean" else _numbers(kind, rng, n)
        return pd.Series(_with_missing(values, rng, share, pd.NA), dtype=kind)
    if kind in ARROW:
        if kind == "int64[pyarrow]":
            values, t = _numbers("int64", rng, n), pa.int64()
        elif kind == "double[pyarrow]":
            values, t = _numbers("float64", rng, n), pa.float64()
        elif kind == "bool[pyarrow]":
            values, t = (rng.random(n) < 0.5).tolist(), pa.bool_()
        elif kind == "timestamp[ns][pyarrow]":
            values, t = [_DATES[i] for i in rng.integers(0, len(_DATES), n)], pa.timestamp("ns")
        else:
            values, t = [_TEXTS[i] for i in rng.integers(0, len(_TEXTS), n)], pa.large_string()
        values = _with_missing(values, rng, share, None)
        cut = n // 2 if chunks > 1 and n > 1 else n
        parts = [pa.array(values[:cut], type=t), pa.array(values[cut:], type=t)]
        arr = pa.chunked_array([p for p in parts if len(p)] or [pa.array([], type=t)], type=t)
        return pd.Series(pd.arrays.ArrowExtensionArray(arr))
    if kind in TEXT:
        values = [_TEXTS[i] for i in rng.integers(0, len(_TEXTS), n)]
        if kind == "object":
            return pd.Series(_with_missing(values, rng, share, None), dtype=object)
        return pd.Series(_with_missing(values, rng, share, pd.NA), dtype=kind)
    if kind.startswith("category["):
        inner = kind[9:-1]
        cats = {"str": pd.Index(["a", "b", "c"]), "string": pd.Index(["a", "b", "c"],
                                                                     dtype="string"),
                "int": pd.Index([1, 2, 5]), "float": pd.Index([0.5, 1.5, 2.0]),
                "Int64": pd.Index([1, 2, 5], dtype="Int64"),
                "datetime": pd.DatetimeIndex(["2020-01-01", "2020-06-01", "2021-01-01"]),
                "period": pd.period_range("2020-01", periods=3, freq="M"),
                "interval": pd.interval_range(0, 3), "bool": pd.Index([False, True])}[inner]
        codes = rng.integers(0, len(cats), n)
        codes = np.where(rng.random(n) < share, -1, codes)
        ordered = bool(rng.random() < 0.3)
        return pd.Series(pd.Categorical.from_codes(codes, dtype=pd.CategoricalDtype(
            cats, ordered=ordered)))
    if fam == "datetime":
        values = [_DATES[i] for i in rng.integers(0, len(_DATES), n)]
        s = pd.Series(_with_missing(values, rng, share, pd.NaT), dtype="datetime64[ns]")
        if ", " in kind:
            tz = kind.split(", ")[1][:-1]
            return s.dt.tz_localize(tz, ambiguous="NaT", nonexistent="NaT")
        return s.astype(kind)
    if fam == "timedelta":
        values = [pd.Timedelta(str(x)) for x in rng.choice(["0s", "1h", "1D", "-3min", "90s"], n)]
        return pd.Series(_with_missing(values, rng, share, pd.NaT), dtype=kind)
    if fam == "period":
        freq = kind[7:-1]
        base = pd.period_range("2020-01-01", periods=4, freq=freq)
        values = [base[i] for i in rng.integers(0, 4, n)]
        return pd.Series(pd.array(_with_missing(values, rng, share, pd.NaT),
                                  dtype=pd.PeriodDtype(freq)))
    if fam == "interval":
        subtype = kind[9:-1]
        bounds = pd.interval_range(0, 4) if subtype == "int64" else pd.interval_range(0.0, 2.0,
                                                                                       freq=0.5)
        values = [bounds[i] for i in rng.integers(0, 4, n)]
        if share and subtype == "float64":
            values = _with_missing(values, rng, share, np.nan)
        return pd.Series(pd.arrays.IntervalArray(values, dtype=pd.IntervalDtype(subtype)))
    raise ValueError(kind)


def frame(kind, rng, n=None):
    """A frame of `kind` (see the module's text)."""
    shape = rng.random()
    if n is None:
        n = 0 if shape < 0.06 else int(rng.choice([1, 2, 3, 5, 8, 13]))
    all_missing = rng.random() < 0.08
    chunks = 2 if rng.random() < 0.3 else 1
    data = {"k": pd.Series(rng.integers(0, 3, n), dtype="int64"),
            "a": column(kind, rng, n, all_missing=all_missing, chunks=chunks),
            "b": column(kind, rng, n, chunks=chunks)}
    if rng.random() < 0.5:
        data["f"] = pd.Series(_with_missing(rng.choice([0.5, 1.0, -2.0], n).tolist(), rng,
                                            0.2, np.nan), dtype="float64")
    df = pd.DataFrame(data)
    r = rng.random()
    if r < 0.15 and n:
        df.index = pd.Index(rng.permutation(n) * 10, dtype="int64")
    elif r < 0.22 and n:
        df.index = pd.Index([f"r{i}" for i in rng.permutation(n)], dtype=object)
    if chunks > 1 and n > 1:
        # several blocks of one dtype, and several row pieces put together
        half = n // 2
        df = pd.concat([df.iloc[:half], df.iloc[half:]])
        df["a"] = df["a"].copy()
    return df
