"""Well-typed random programs for `vondrel_ext.execute` over every operation of
the dialect (the generator of op_fuzz.py).

A case is made from (seed, index) alone, so the driver can make it again. Its
operation lines are written by the test helper's `Body` from the dialect's own
signatures (build/python/vondrel_op_signatures.json); this module chooses the
values: small frames of every column kind (extreme integers, NaN and infinity,
text with missing, empty and non-ASCII values, datetimes with NaT and time
zones, durations, booleans, categoricals, nullable kinds, empty and one-row
frames, repeated and multi-level labels), scalars, labels taken from the frame
or unknown, texts from each operand's own vocabulary or any Arrow compute
function's name, and integers from small to +-2**62 and the int64 bounds.
Chains of one to three operations feed each table result to the next
operation; a share of the cases is a valid program mutated (an operation
swapped for another of the same signature, constants, texts and attributes
replaced).

A case holds the program text, its inputs as plain data (frames pickled,
metadata, option records, scalars and functions as recipes; see `materialize`)
and the files it reads, so that op_replay.reproducer writes a standalone
script (`Case.record` is that plain data).

With `extremes` (op_fuzz.py --extremes), a share of every integer operand
and attribute (constants, scalar inputs, positions, repeats, option fields)
takes an extreme value (the bounds of its width, -1, 0, 1, 2**31, 2**32,
the frame's lengths +-1), and a share of the texts that name a choice (a
side, a join's how, a method, a field) an unknown word; some first tables
come as a table an earlier call returned, and some have 2**16 rows or more
(the kernel library's parallel paths; fewer rows run on the calling thread).
"""
import datetime
import os
import pickle
import random
import re
import sys

import numpy as np
import pandas as pd

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(_HERE, "..", "vondrel", "python", "tests"))
sys.path.insert(0, _HERE)

import program_helper as ph  # noqa: E402
from op_frames import INT64_MAX, INT64_MIN, TEXTS, TZS, Frames  # noqa: E402,F401
import vondrel_ext as v  # noqa: E402
import vondrel_frames as vf  # noqa: E402

TABLE = "!vondrel.table"
CHAIN = "!tfrt.chain"
RETURNABLE = {"!vondrel.scalar", "!vondrel.shape", "!vondrel.metadata", "!tfrt.string",
              "!vondrel.pyobj"}

# Operations the helper writes for operands (constructors) and the operations
# the generator calls only through them.
CONSTRUCTORS = ("make_scalar.", "make_null_scalar.", "make_column_name", "make_vector_or_scalar_of",
                "make_tuple.", "make_optional.", "make_nullopt.", "from_pandas.frame.metadata",
                "to_pandas.frame.metadata")
# Written by hand (the helper writes no tuple result of a count it does not know).
TUPLE_FROM_VECTOR = "vondrel.make_tuple_from_vector_or_scalar_of_column_name"

HUGE = [2**62, -2**62, INT64_MAX, INT64_MIN, 2**31, -2**31 - 1, 2**32, 10**9, 10**12,
        INT64_MAX - 1, INT64_MIN + 1]
# Extreme integers (a share of every integer operand and attribute, see
# Generator.extreme_int): each width's bounds and one inside them, -1, 0, 1,
# the 32-bit edges; lengths and widths +-1 of the frame at hand join them.
INT32_MIN, INT32_MAX = -2**31, 2**31 - 1
EXTREME_INTS = [INT64_MIN, INT64_MAX, INT64_MIN + 1, INT64_MAX - 1, -1, 0, 1, 2**31, 2**31 - 1,
                -2**31, -2**31 - 1, 2**32, 2**32 - 1, -2**32, 2**53 + 1, 2**62]
# Texts that name a choice (a side, a join's how, a method, a field...) and
# words none of them accepts.
ENUM_NAMES = {"side", "how", "method", "keep", "inclusive", "interpolation", "naOption", "field",
              "func", "funcs", "dtype", "dtypes", "typeNames", "locale", "format"}
UNKNOWN_WORDS = ["nosuch", "LEFT", "Left", "left ", " both", "", "none", "None", "0", "-1", "é",
                 "x" * 64, "left\x00", "inner\n", "*"]

AGG = ["sum", "mean", "min", "max", "count", "size", "std", "var", "sem", "median", "prod",
       "first", "last", "nunique", "any", "all", "skew", "kurt", "idxmin", "idxmax", "nth",
       "quantile", "cumsum", "cummax", "rank", "shift", "diff", "ohlc", "mode", "value_counts"]
UNARY = ["abs", "round", "sqrt", "floor", "ceil", "exp", "log", "log10", "negate", "invert",
         "isnull", "notnull", "fillna", "cos", "sin", "trunc", "sign", "isna"]
STR_METHODS = ["len", "lower", "upper", "capitalize", "title", "swapcase", "strip", "reverse",
               "isalnum", "isalpha", "isdigit", "isspace", "istitle", "isupper", "islower",
               "isnumeric", "isdecimal", "is_ascii", "center"]
RANK = ["average", "min", "max", "first", "dense"]
CORR = ["pearson", "kendall", "spearman"]
FIELDS = ["year", "month", "day", "hour", "minute", "second", "microsecond", "nanosecond",
          "dayofweek", "weekday", "day_of_week", "dayofyear", "day_of_year", "quarter",
          "is_leap_year", "days_in_month", "daysinmonth", "date", "time", "week", "weekofyear",
          "is_month_start", "is_month_end", "is_year_start", "subsecond", "tz"]
DTYPES = ["int64", "int32", "int16", "int8", "uint8", "uint64", "float64", "float32", "bool",
          "str", "object", "string", "category", "datetime64[ns]", "datetime64[s]",
          "datetime64[ms]", "timedelta64[ns]", "Int64", "Float64", "boolean", "UInt8",
          "datetime64[ns, UTC]", "complex128", "int", "float", ""]
FORMATS = ["%Y", "%m", "%d", "%H", "%Y%m", "%Y-%m-%d", "%d/%m/%Y %H:%M", "%Y-%m-%d %H:%M:%S", "%s", "%", "", "%H:%M:%S.%f",
           "%Y-%m-%dT%H:%M:%S%z", "%Q", "%Y%m%d", "%b %d %Y", "%Z", "%%", "%f"]
PATTERNS = ["a", "", ".", "\\d+", "(", "[a-", "^", "$", ".*", "a|", "é", " ", "(?i)A", "\\",
            "b*", "x*", "|", "(a)(b)", "\\s", "日", "aa", "\x00", "[[:alpha:]]", "(?P<n>a)"]
SEPARATORS = [",", "", "|", "\t", "ab", "é", "\n", '"', " ", "::"]

WORDS = {
    "func": UNARY + AGG,
    "funcs": AGG,
    "method": RANK + CORR + STR_METHODS + ["round", "fillna", "abs", "ffill"],
    "how": ["inner", "left", "right", "outer", "cross", "any", "all", "left_anti"],
    "keep": ["first", "last", "none", "False", "all", "False"],
    "inclusive": ["both", "neither", "left", "right"],
    "interpolation": ["linear", "lower", "higher", "midpoint", "nearest"],
    "side": ["left", "right", "both"],
    "naOption": ["keep", "top", "bottom"],
    "field": FIELDS,
    "format": FORMATS,
    "locale": ["", "C", "en_US.UTF-8", "xx_YY", "de_DE", "C.UTF-8"],
    "typeNames": DTYPES,
    "dtypes": DTYPES,
    "dtype": DTYPES,
    "sep": SEPARATORS,
    "prefixSep": SEPARATORS,
    "naRep": ["", "NA", "é", "\n"],
    "pattern": PATTERNS,
    "prefix": PATTERNS,
    "suffix": PATTERNS,
    "replacement": ["", "x", "\\1", "\\g<0>", "$1", "é", "\\"],
    "chars": ["", " ", "a", "ab", "é", "\x00"],
    "fillchar": [" ", "", "ab", "é", "*"],
}



def _arrow_functions():
    import pyarrow.compute as pc
    return sorted(pc.list_functions())


ARROW_FUNCTIONS = _arrow_functions()


# ---------------------------------------------------------------------------
# Cases

class Case:
    FIELDS = ("seed", "index", "ir", "inputs", "output_types", "output_kinds", "files", "ops",
              "targets", "mutated")

    def __init__(self, seed, index):
        self.seed, self.index = seed, index
        self.ir = ""
        self.inputs = []        # (type, recipe)
        self.output_types = []
        self.output_kinds = []  # per output: its kind ("!vondrel.table" takes two values)
        self.files = {}         # path -> bytes written before the run
        self.ops = []           # the dialect operations the program holds
        self.targets = []       # the operations chosen (not the constructors)
        self.mutated = False

    def record(self, pool, flags):
        """The case as plain data (what op_replay writes and replays): no
        class of this module or of the module under test is needed to read it."""
        out = {k: getattr(self, k) for k in self.FIELDS}
        out.update(pool=pool, flags=list(flags))
        return out

    def op_names(self):
        return sorted(set(re.findall(r'"vondrel\.([A-Za-z0-9_.]+)"', self.ir)))


# The program that makes a table of a frame and returns it to the caller: a
# table input of a later call ("table" recipes).
TABLE_MAKER = ph.program(["!vondrel.pyobj", "!vondrel.metadata"], [TABLE],
                         [ph.from_pandas("t", "arg0", "arg1")], ["%t"])
# Rows at and past the size from which the kernel library splits a column
# over the CPU pool (zelk's kMinRowsForPool, 2**16).
PARALLEL_ROWS = [2**16, 2**16 + 1, 70001, 2**17 + 3]


def materialize(recipe):
    kind = recipe[0]
    if kind == "none":
        return None
    if kind == "table":  # a table an earlier call made and returned
        frame = pickle.loads(recipe[1])
        return vf.run_program(recipe[2], [("!vondrel.pyobj", frame),
                                          ("!vondrel.metadata", vf.frame_metadata(frame))],
                              [TABLE])[0]
    if kind == "obj":
        return pickle.loads(recipe[1])
    if kind == "meta":
        return vf.frame_metadata(pickle.loads(recipe[1]))
    if kind == "scalar":
        return vf.scalar(pickle.loads(recipe[1]))
    if kind == "eval":
        return eval(recipe[1])  # noqa: S307 - the generator's own function texts
    if kind in ("csv_options", "agg_options", "parquet_options"):
        cls = {"csv_options": v.ReadCSVOptions, "agg_options": v.AggregateOptions,
               "parquet_options": v.WriteParquetOptions}[kind]
        out = cls()
        for name, value in recipe[1].items():
            if name == "column_types":
                for column, dtype in value:
                    out.set_column_type(column, dtype)
            else:
                setattr(out, name, value)
        return out
    raise ValueError(kind)


class Generator:
    def __init__(self, seed, index, files_dir, mutate_share=0.2, only=None, extremes=0.0):
        self.rng = random.Random(f"{seed}:{index}")
        # The share of integer operands and attributes given an extreme value
        # and of texts naming a choice given an unknown word: half, once or
        # twice the asked share per case, so that some cases meet several.
        # At 0 the rng draws exactly as without it.
        self.extremes = 0.0
        if extremes:
            self.extremes = min(0.9, extremes * self.rng.choice([0.5, 1, 2]))
        self.current = None  # the frame of the operation being written
        self.frames = Frames(self.rng)
        self.case = Case(seed, index)
        self.files_dir = files_dir
        self.recipes = {}
        self.keep = []
        self.mutate_share = mutate_share
        self.only = only

    # -- recipes for the inputs --------------------------------------------
    def remember(self, obj, recipe):
        self.recipes[id(obj)] = recipe
        self.keep.append(obj)
        return obj

    def recipe_of(self, type_text, value):
        if value is None:
            return ("none",)
        if id(value) in self.recipes:
            return self.recipes[id(value)]
        if isinstance(value, (pd.DataFrame, pd.Series)):
            return ("obj", pickle.dumps(value))
        if isinstance(value, v.Metadata):
            raise TypeError("metadata without a recipe")
        return ("obj", pickle.dumps(value))

    # -- values ------------------------------------------------------------
    def extreme(self):
        return bool(self.extremes) and self.rng.random() < self.extremes

    def extreme_int(self, lo=INT64_MIN, hi=INT64_MAX):
        """An extreme integer within [lo, hi]: a bound (mostly), one inside
        it, -1, 0, 1, the 32-bit edges, the rows or columns of the frame at
        hand +-1 and negated."""
        bounds = [lo, hi, lo + 1, hi - 1] * 3 + [-1, 0, 1] * 2
        lengths = []
        df = self.current
        if df is not None:
            n, m = len(df), df.shape[1]
            lengths = [n - 1, n, n + 1, -n, -n - 1, m - 1, m + 1, -m]
        return self.rng.choice([x for x in bounds + EXTREME_INTS + lengths if lo <= x <= hi])

    def small_int(self, name=""):
        r = self.rng
        if self.extreme():
            return self.extreme_int()
        if r.random() < 0.22:
            return r.choice(HUGE)
        if name in ("width",):
            return r.choice([0, 1, 3, 5, 10, -1])
        return r.choice([0, 1, 1, 2, 3, -1, -2, 5, 10, -10])

    def scalar_value(self, like=None):
        r = self.rng
        if self.extreme() and r.random() < 0.5:
            return self.extreme_int()
        k = r.random()
        if like is not None and k < 0.35 and len(like) and like.shape[1]:
            col = like.iloc[:, r.randrange(like.shape[1])]
            x = col.iloc[r.randrange(len(col))]
            if isinstance(x, (np.integer,)):
                return int(x)
            if isinstance(x, (np.floating,)):
                return float(x)
            if isinstance(x, (bool, np.bool_)):
                return bool(x)
            if isinstance(x, str):
                return x
            if isinstance(x, pd.Timestamp) and x.tz is None:
                try:
                    x.value
                    return x
                except OverflowError:
                    pass
            if isinstance(x, pd.Timedelta):
                return x
        choices = [
            lambda: r.choice([0, 1, -1, 2, 7, 100]),
            lambda: r.choice(HUGE),
            lambda: 2**64 - 1,
            lambda: r.choice([0.0, -0.0, 1.5, np.nan, np.inf, -np.inf, 1e308]),
            lambda: r.choice(TEXTS),
            lambda: r.choice([True, False]),
            lambda: None,
            lambda: pd.Timestamp(r.choice(["2020-01-31", "1970-01-01", "2262-04-11"])),
            lambda: pd.Timedelta(r.choice(["1D", "-1ns", "0s"])),
            lambda: datetime.time(r.randrange(24), r.randrange(60)),
            lambda: np.int32(r.choice([0, 5, -2**31])),
            lambda: np.float32(r.choice([0.5, np.nan])),
            lambda: ph.null(r.choice(["f32", "f64", "timestamp_ns", "duration_ns"])),
            lambda: b"\xff" if r.random() < 0.5 else b"a",
            lambda: self.tz_scalar(),
        ]
        weights = [6, 2, 1, 4, 4, 2, 2, 2, 1, 1, 1, 1, 2, 1, 1]
        return r.choices(choices, weights)[0]()

    def table_input(self, frame):
        """The table of `frame` as an earlier call returned it (a table input)."""
        recipe = ("table", pickle.dumps(frame), TABLE_MAKER)
        try:
            return self.remember(materialize(recipe), recipe)
        except Exception:  # noqa: BLE001 - a frame pandas-in refuses comes in as a frame
            return frame

    def tz_scalar(self):
        value = pd.Timestamp("2020-03-29 01:30", tz=self.rng.choice(TZS))
        return self.remember(vf.scalar(value), ("scalar", pickle.dumps(value)))

    def label(self, df):
        r = self.rng
        if df is not None and df.shape[1] and r.random() < 0.85:
            label = df.columns[r.randrange(df.shape[1])]
            if isinstance(df.columns, pd.MultiIndex):
                if r.random() < 0.8:
                    return ph.levels(*label)
                return label[0]
            if isinstance(label, (np.integer,)):
                label = int(label)
            return label
        if df is not None and df.index.nlevels and r.random() < 0.3:
            names = [n for n in df.index.names if n is not None]
            if names:
                return r.choice(names)
        return r.choice(["nope", "", 0, -1, "é", ("a", "b"), ph.levels("a", "x"), None, 2**62])

    def labels(self, df, lo=0, hi=3):
        return [self.label(df) for _ in range(self.rng.randint(lo, hi))]

    def text(self, name):
        r = self.rng
        k = r.random()
        words = WORDS.get(name)
        if name == "path":
            return self.path()
        if name in ENUM_NAMES and self.extreme():
            return r.choice(UNKNOWN_WORDS)
        if words and k < 0.7:
            return r.choice(words)
        if k < 0.85:
            return r.choice(ARROW_FUNCTIONS)
        return r.choice(["", "nope", "é", "\x00", "x" * 300, "SUM", " sum", "sum ", "None"])

    def texts(self, name, lo=0, hi=3):
        return [self.text(name) for _ in range(self.rng.randint(lo, hi))]

    def funcs(self):
        r = self.rng
        out = []
        for _ in range(r.randint(1, 3)):
            if r.random() < 0.7:
                out.append(self.text("funcs"))
            else:
                out.append(self.texts("funcs", 0, 3))
        return out

    def path(self):
        r = self.rng
        k = r.random()
        if k < 0.1:
            return r.choice(["", "/nonexistent/x", self.files_dir, "/dev/null", "\x00"])
        df = self.frames.frame()
        kind = r.choice(["csv", "parquet", "feather", "json"])
        path = os.path.join(self.files_dir, f"in{len(self.case.files)}.{kind}")
        try:
            if kind == "csv":
                data = df.to_csv(index=r.random() < 0.5, sep=r.choice([",", ","])).encode()
            elif kind == "json":
                data = df.reset_index(drop=True).to_json(
                    orient=r.choice(["records", "columns", "split"])).encode()
            else:
                import io
                buf = io.BytesIO()
                if kind == "parquet":
                    df.to_parquet(buf)
                else:
                    df.reset_index(drop=True).to_feather(buf)
                data = buf.getvalue()
        except Exception:  # noqa: BLE001 - a frame the writer refuses: any small file
            data = b"a,b\n1,x\n,\n"
        if r.random() < 0.15 and data:  # damaged
            cut = r.randrange(len(data))
            data = data[:cut] + bytes([r.randrange(256)]) + data[cut + 1:]
        self.case.files[path] = data
        return path

    def csv_options(self):
        r = self.rng
        fields = {}
        if r.random() < 0.3:
            fields["names"] = r.choice([["a", "b"], [], ["x"] * 3])
        if r.random() < 0.3:
            fields["index_col"] = r.choice([[0], [5], ["c0"], []]) if False else r.choice(
                [[], ["c0"], ["nope"]])
        if r.random() < 0.2:
            fields["include_columns"] = r.choice([["c0"], ["nope"], []])
        if r.random() < 0.2:
            fields["default_dtype"] = r.choice(DTYPES)
        if r.random() < 0.2:
            fields["delimiter"] = r.choice([",", ";", "\t", "ab", ""])
        if r.random() < 0.2:
            fields["skiprows"] = r.choice([0, 1, 5, 10**6])
            if self.extreme():  # pandas' reader lists every row skipped
                fields["skiprows"] = self.extreme_int(INT32_MIN, 10**6)
        if r.random() < 0.2:
            fields["autogenerate_column_names"] = r.random() < 0.5
        if r.random() < 0.1:
            fields["comment"] = r.choice(["#", "", "ab"])
        if r.random() < 0.2:
            fields["column_types"] = [("c0", r.choice(DTYPES))]
        recipe = ("csv_options", fields)
        try:
            return self.remember(materialize(recipe), recipe)
        except Exception:  # noqa: BLE001 - a field the record refuses
            recipe = ("csv_options", {})
            return self.remember(materialize(recipe), recipe)

    def agg_options(self):
        ddof = self.rng.choice([0, 1, 1, 2, -1, 2**31 - 1])
        if self.extreme():
            ddof = self.extreme_int()
        recipe = ("agg_options", {"ddof": ddof})
        try:
            return self.remember(materialize(recipe), recipe)
        except Exception:  # noqa: BLE001 - a value the record's field does not hold
            recipe = ("agg_options", {"ddof": 1})
            return self.remember(materialize(recipe), recipe)

    def parquet_options(self):
        r = self.rng
        fields = {"preserve_index": r.random() < 0.5, "keep_range": r.random() < 0.5}
        if r.random() < 0.5:
            fields["compression"] = r.choice(["snappy", "none", "gzip", "zstd", "nope", ""])
        recipe = ("parquet_options", fields)
        try:
            return self.remember(materialize(recipe), recipe)
        except Exception:  # noqa: BLE001
            recipe = ("parquet_options", {})
            return self.remember(materialize(recipe), recipe)

    def metadata(self, df):
        r = self.rng
        if df is None or r.random() < 0.3:
            df = self.frames.frame()
        return self.remember(vf.frame_metadata(df), ("meta", pickle.dumps(df)))

    FUNCTIONS = ["lambda row: row", "lambda row: row.iloc[0] if len(row) else None",
                 "lambda row: 1", "lambda row: 1 / 0", "lambda row: [1, 2]",
                 "lambda row: str(row)", "lambda row: row * 2"]

    def function(self):
        text = self.rng.choice(self.FUNCTIONS)
        return self.remember(eval(text), ("eval", text))  # noqa: S307

    def table_operand(self, name, primary, op):
        """A second table for `op`: mostly shaped like the primary one."""
        r = self.rng
        f = self.frames
        if primary is None or isinstance(primary, str):
            return f.frame()
        k = r.random()
        if name in ("mask", "cond", "leftMask", "rightMask"):
            if k < 0.7:
                return f.one_column(primary, r.choice(["bool", "bool", "boolean", "object_bool"]))
            if k < 0.85:
                return f.like(primary, "bool")
            return f.frame()
        if name in ("rowIds", "positions", "repeats"):
            n = len(primary)
            vals = [r.choice([0, 1, -1, n, n - 1, 2**62]) for _ in range(r.randint(0, 5))]
            if name == "repeats":
                vals = [r.choice([0, 1, 2, -1, 2**40]) for _ in range(n)]
            vals = [self.extreme_int() if self.extreme() else x for x in vals]
            return pd.DataFrame({0: pd.Series(vals, dtype="int64")})
        if name in ("labels",):
            return pd.DataFrame({0: list(primary.index[:2]) + [r.choice([0, "a", 99])]})
        if k < 0.4:
            return f.like(primary)
        if k < 0.75:
            return f.one_column(primary)
        if k < 0.85:
            return primary.copy()
        return f.frame()

    def operand(self, op, name, type_text, primary, table_name):
        """A Python value for one operand (or a program value name)."""
        r = self.rng
        f = self.frames
        df = primary if isinstance(primary, pd.DataFrame) else None
        self.current = df
        if type_text == TABLE:
            return self.table_operand(name, df, op)
        if type_text == "!vondrel.scalar":
            if name in ("stop",) and r.random() < 0.5:
                return r.choice([None, 0, 1, 2, -1, 2**62, INT64_MAX])
            return self.scalar_value(df)
        if type_text in ("!vondrel.column_name", "!vondrel.column_name_element"):
            if name in ("varName", "valueName", "name") and r.random() < 0.5:
                return r.choice(["v", "value", 0, None, "c0"])
            label = self.label(df)
            if type_text.endswith("_element") and isinstance(label, ph.levels):
                label = label[0]
            return label
        if type_text == "!vondrel.vector_or_scalar_of_column_name":
            if r.random() < 0.3:
                return self.label(df)
            return self.labels(df, 0, 3)
        if type_text == "tuple<!vondrel.column_name...>":
            if name in ("relabels",):
                return self.labels(None, 0, 2) if r.random() < 0.3 else []
            return self.labels(df, 0 if r.random() < 0.3 else 1, 3)
        if type_text == "!tfrt.string":
            return self.text(name)
        if type_text == "tuple<!tfrt.string...>":
            n = df.shape[1] if df is not None and r.random() < 0.6 else r.randint(0, 3)
            return [self.text(name) for _ in range(n)]
        if type_text == "!vondrel.vector_or_scalar_of_str":
            if name == "funcs" or name == "func":
                return self.text("funcs") if r.random() < 0.5 else self.texts("funcs", 0, 3)
            return self.text(name) if r.random() < 0.5 else self.texts(name)
        if type_text == "tuple<!vondrel.vector_or_scalar_of_str...>":
            return self.funcs()
        if type_text == "!vondrel.vector_or_scalar_of_scalar":
            if name == "quantiles":
                vals = [r.choice([0.0, 0.5, 1.0, -0.1, 1.5, np.nan]) for _ in range(r.randint(0, 3))]
                return vals if r.random() < 0.7 else r.choice([0.5, 2])
            if name == "positions":
                return [self.extreme_int() if self.extreme() else r.choice([0, 1, -1, 5, 2**62])
                        for _ in range(r.randint(0, 3))]
            if name == "orders":
                return [r.choice([True, False]) for _ in range(r.randint(0, 3))]
            if r.random() < 0.3:
                return self.scalar_value(df)
            return [self.scalar_value(df) for _ in range(r.randint(0, 3))]
        if type_text == "tuple<!vondrel.scalar...>":
            if name == "repeats":
                n = len(df) if df is not None else 1
                return [self.extreme_int() if self.extreme() else r.choice([0, 1, 2, -1, 2**40])
                        for _ in range(r.choice([1, n, n]))]
            return [self.scalar_value(df) for _ in range(r.randint(0, 4))]
        if type_text == "tuple<i1...>":
            return [r.random() < 0.5 for _ in range(r.randint(0, 3))]
        if type_text == "tuple<!vondrel.table...>":
            if op == "vondrel.create_table.from_columns":
                return [f.one_column(df) if df is not None else f.frame(width=1)
                        for _ in range(r.randint(1, 3))]
            tables = [primary] if primary is not None else []
            tables += [f.like(df) if df is not None and r.random() < 0.5 else f.frame()
                       for _ in range(r.randint(0 if tables else 1, 2))]
            return tables
        if type_text == "!vondrel.optional<!tfrt.string>":
            return None if r.random() < 0.4 else self.rng.choice(["_x", "", "_y", "é"])
        if type_text == "!vondrel.optional<!vondrel.table>":
            return None if r.random() < 0.5 or df is None else self.table_operand("mask", df, op)
        if type_text == "i64":
            return self.small_int(name)
        if type_text == "i32":
            if self.extreme():
                return self.extreme_int(INT32_MIN, INT32_MAX)
            return r.choice([0, 1, -1, 2**31 - 1, -2**31])
        if type_text == "ui64":
            if self.extreme():
                return self.extreme_int(0, 2**64 - 1)
            return r.choice([0, 1, 2**64 - 1, 2**63])
        if type_text == "i1":
            return r.random() < 0.5
        if type_text in ("f64", "f32"):
            return r.choice([0.0, 0.5, 1.0, -0.5, 2.0, np.nan, np.inf, 0.25])
        if type_text == "!vondrel.pyobj":
            if name == "func":
                return self.function()
            if op.endswith(".series"):
                s = f.frame(width=1).iloc[:, 0]
                return s if r.random() < 0.85 else f.frame()
            return f.frame()
        if type_text == "!vondrel.metadata":
            return self.metadata(df if df is not None else self.extra_frame)
        if type_text == "!vondrel.read_csv_options":
            return self.csv_options()
        if type_text == "!vondrel.aggregate_options":
            return self.agg_options()
        if type_text == "!vondrel.write_parquet_options":
            return self.parquet_options()
        raise TypeError(f"no value for {type_text}")

    def attribute(self, name, kind):
        r = self.rng
        if kind == "i1":
            return r.random() < 0.5
        if kind in ("i32", "ui32") and self.extreme():
            return self.extreme_int(*((INT32_MIN, INT32_MAX) if kind == "i32" else (0, 2**32 - 1)))
        if name in ("op0", "op1", "binop2_id"):
            return r.choice([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 15, -1, 99])
        if name == "thresh":
            return r.choice([0, 1, 2, -1, 2**31 - 1, -2**31])
        if kind == "ui32":
            return r.choice([0, 1, 2, 5, 2**32 - 1])
        return r.choice([0, 0, 1, 1, 2, -1, 3, 2**31 - 1, -2**31])

    # -- programs ------------------------------------------------------------
    NUMERIC = ["int64", "int64", "float64", "float64", "int32", "uint8", "Int64", "Float64",
               "bool", "float32", "uint64", "int8"]
    PREFERRED = [
        ("str_", ["object_str", "object_str", "string", "category", "list"]),
        ("datetime_total_seconds", ["timedelta"]),
        ("datetime_", ["datetime", "datetime_tz", "datetime_us", "timedelta"]),
        ("strftime", ["datetime", "datetime_tz", "datetime_us"]),
        ("extract_as_formatted", ["datetime", "datetime_tz", "datetime_us"]),
        ("to_datetime", ["object_str", "int64", "float64", "datetime"]),
        ("cat_", ["category"]),
        ("and.", ["bool", "boolean", "object_bool", "int64"]),
        ("or.", ["bool", "boolean", "object_bool", "int64"]),
        ("xor.", ["bool", "boolean", "object_bool", "int64"]),
        ("invert", ["bool", "boolean", "int64", "int8"]),
        ("explode", ["list", "int64"]),
        ("round", ["float64", "float32", "int64", "Float64"]),
        ("unary_op", NUMERIC),
        ("column_wise_apply", NUMERIC),
        ("rolling_aggregate", NUMERIC),
        ("quantile", NUMERIC + ["datetime"]),
        ("table_corr", NUMERIC),
        ("series_corr", NUMERIC),
        ("describe", NUMERIC),
        ("diff", NUMERIC + ["datetime", "timedelta"]),
    ]
    ARITHMETIC = ("add.", "sub.", "mul.", "truediv.", "floordiv.", "mod.", "pow.", "radd.",
                  "rsub.", "rmul.", "rtruediv.", "rfloordiv.", "rmod.", "rpow.", "negate",
                  "binop2", "eq.", "ne.", "lt.", "le.", "gt.", "ge.", "between")

    def primary_frame(self, op):
        r = self.rng
        short = op[len("vondrel."):]
        if r.random() < 0.65:
            pref = None
            for prefix, kinds in self.PREFERRED:
                if short.startswith(prefix):
                    pref = kinds
                    break
            if pref is None and short.startswith(self.ARITHMETIC):
                pref = self.NUMERIC + ["datetime", "timedelta"]
            if pref is not None:
                width = 1 if ".vector" in short or r.random() < 0.5 else r.randint(1, 3)
                return self.frames.frame(kinds=[r.choice(pref) for _ in range(width)],
                                         width=width)
        if ".vector" in short and r.random() < 0.7:
            return self.frames.frame(width=1)
        return self.frames.frame()

    def choose_op(self, table_input):
        sigs = ph.signatures()
        names = [n for n in sorted(sigs) if (self.only is None or n in self.only) and
                 not n[len("vondrel."):].startswith(CONSTRUCTORS)]
        if table_input:
            names = [n for n in names if any(t == TABLE for _, t, _ in sigs[n]["operands"])
                     and sigs[n]["operands"][0][1] == TABLE and not sigs[n]["operands"][0][2]]
        return self.rng.choice(names) if names else None

    def body(self):
        r = self.rng
        sigs = ph.signatures()
        b = ph.Body()
        self.extra_frame = None
        length = r.choice([1, 1, 1, 2, 2, 3])
        current, current_frame = None, None
        returned = []
        for step in range(length):
            op = self.choose_op(table_input=current is not None)
            if op is None:
                break
            sig = sigs[op]
            self.case.targets.append(op[len("vondrel."):])
            if op == TUPLE_FROM_VECTOR:
                current, current_frame = self.tuple_from_vector(b, current, current_frame)
                if current is None:
                    break
                continue
            operands = []
            named = {}
            primary_frame = current_frame
            for i, (name, t, var) in enumerate(sig["operands"]):
                if t == CHAIN:
                    continue
                if var:  # the variadic constructors: one to three items
                    items = [self.operand(op, name, t, primary_frame, None)
                             for _ in range(r.randint(1, 3))]
                    operands.extend(items)
                    continue
                if i == 0 and t == TABLE:
                    if current is not None:
                        operands.append(current)
                        continue
                    frame = self.primary_frame(op)
                    if self.extremes and r.random() < 0.04:
                        frame = self.frames.tile(frame, r.choice(PARALLEL_ROWS))
                    if r.random() < 0.15:
                        frame = frame.iloc[:, 0]  # a Series in
                    primary_frame = frame if isinstance(frame, pd.DataFrame) else frame.to_frame()
                    if self.extremes and r.random() < 0.15:
                        frame = self.table_input(primary_frame)
                    operands.append(frame)
                    continue
                named[name] = len(operands)
                operands.append(self.operand(op, name, t, primary_frame, None))
            if r.random() < 0.75:
                self.consistent(op[len("vondrel."):], operands, named, primary_frame)
            attrs = {}
            for name, kind, optional in sig["attributes"]:
                if optional and r.random() < 0.8:
                    continue
                attrs[name] = self.attribute(name, kind)
            results = b.op(op, *operands, **attrs)
            results = results if isinstance(results, list) else [results]
            results = [x for x in results if isinstance(x, str)]
            current = None
            for res in results:
                t = b.types[res]
                if t == TABLE and current is None:
                    current = res
                elif t == "!vondrel.read_csv_options":
                    # Options reach the caller only through a read.
                    current = b.op("read_csv", self.path(), res)
                    self.case.targets.append("read_csv")
                elif t in RETURNABLE:
                    returned.append(res)
                elif t == TABLE:
                    returned.append(res)
            # The next operation sees the same labels (most operations keep them).
            current_frame = primary_frame
            if current is None:
                break
        if current is not None:
            returned.append(current)
        for res in returned:
            b.output(res)
        return b

    def consistent(self, op, operands, named, df):
        """Makes the operands of `op` agree with each other (lengths of the
        lists that go together, one way of naming join keys), so that most
        programs get past the checks into the kernels."""
        r = self.rng

        def get(name):
            return operands[named[name]] if name in named else None

        def put(name, value):
            if name in named:
                operands[named[name]] = value

        def same_length(a, b, make):
            if a in named and b in named and isinstance(get(a), list):
                put(b, [make() for _ in get(a)])

        if op.startswith(("groupby_agg", "groupby_select_agg", "groupby_transform",
                          "groupby_select_transform", "aggregate_specified")):
            if r.random() < 0.5:
                put("columns", [])
            else:
                same_length("funcs", "columns", lambda: self.label(df))
            put("relabels", [] if r.random() < 0.7 else [self.label(None) for _ in get("funcs")])
            if op.startswith("aggregate_specified") and r.random() < 0.7:
                same_length("funcs", "columns", lambda: self.label(df))
        if op.startswith(("sort_values", "groupby_sorted_head")):
            key = "keys" if op.startswith("sort_values") else "sortKeys"
            same_length(key, "orders", lambda: r.random() < 0.5)
        if op in ("cast", "fillna_scalar"):
            same_length("columns", "typeNames" if op == "cast" else "dtypes",
                        lambda: r.choice(DTYPES))
        if op == "rename" and df is not None and r.random() < 0.8:
            put("names", [self.label(None) if r.random() < 0.5 else f"n{i}"
                          for i in range(df.shape[1])])
        if op == "rename_specified":
            same_length("fromNames", "toNames", lambda: r.choice(["n", "c0", 0, ""]))
        if op == "set_index_names" and df is not None:
            put("names", [r.choice(["i", None, 0, "c0"]) for _ in range(df.index.nlevels)])
        if op.startswith("join"):
            if "right" in named and df is not None and r.random() < 0.7:
                right = self.frames.like(df) if r.random() < 0.6 else df.copy()
                put("right", right)
            mode = r.random()
            if mode < 0.4:
                put("leftOn", [])
                put("rightOn", [])
            elif mode < 0.8:
                put("on", [])
                same_length("leftOn", "rightOn", lambda: self.label(df))
            if op == "join_with_mask" and r.random() < 0.6:
                put("leftMask", None)
                put("rightMask", None)
        if op == "quantile" and r.random() < 0.7:
            put("quantiles", [r.choice([0.0, 0.25, 0.5, 1.0]) for _ in range(r.randint(1, 3))])
        if op == "set_index" and df is not None and r.random() < 0.6:
            put("arrays", self.frames.frame(n=0, width=0) if r.random() < 0.5 else
                self.frames.one_column(df))
            put("arrayNames", [] if r.random() < 0.5 else [r.choice(["a", None, 0])])
        if op in ("take_rows",) and df is not None and r.random() < 0.6:
            n = len(df)
            put("rowIds", pd.DataFrame({0: pd.Series([r.randrange(-n, n) if n else 0
                                                      for _ in range(r.randint(0, 4))],
                                                     dtype="int64")}))
        if op in ("filter", "where.table", "where.scalar", "mask_assignment_with_vector",
                  "if_else_assignment_with_vector", "loc_setter_with_scalar") and df is not None:
            key = "cond" if op.startswith("where") else "mask"
            if r.random() < 0.7:
                put(key, self.frames.one_column(df, "bool") if r.random() < 0.6 else
                    self.frames.like(df, "bool"))
            if "values" in named and r.random() < 0.7:
                put("values", self.frames.like(df))
            if "other" in named and op == "where.table" and r.random() < 0.7:
                put("other", self.frames.like(df))
        if op in ("setitem", "assign.scalar") and df is not None and r.random() < 0.5:
            if op == "setitem":
                put("value", self.frames.one_column(df))
                put("columns", self.label(df) if r.random() < 0.5 else "new")
            else:
                cols = get("columns")
                if isinstance(cols, list):
                    put("values", [self.scalar_value(df) for _ in cols])
        if op in ("column_dict_map",) and df is not None and r.random() < 0.6:
            keys = [x for x in df.iloc[:, 0].tolist()[:3]] if df.shape[1] and len(df) else [1]
            try:
                put("other", pd.DataFrame({0: pd.Series(list(range(len(keys))))},
                                          index=pd.Index(keys)))
            except Exception:  # noqa: BLE001
                pass
        if op == "create_table.from_columns":
            same_length("tables", "names", lambda: r.choice(["a", "b", 0, "a"]))
        if op == "isin.vector" and df is not None and r.random() < 0.6:
            put("values", df.iloc[:, :1].copy() if df.shape[1] else df)
        if op == "to_datetime":
            # The format is a scalar (or None); the errors mode is a text.
            put("errors", r.choice(["raise", "coerce", "ignore", "raise"]))
            put("format", None if r.random() < 0.5 else r.choice(FORMATS))
        if op == "series_corr" and df is not None and r.random() < 0.6:
            put("other", self.frames.one_column(df, r.choice(["float64", "int64"])))

    def tuple_from_vector(self, b, current, frame):
        """The keys of a sort made from a vector of labels."""
        r = self.rng
        if current is None:
            frame = self.frames.frame()
            current = b.value(TABLE, frame)
        labels = self.labels(frame, 1, 3)
        vector = b.value("!vondrel.vector_or_scalar_of_column_name", labels)
        names = b._line(TUPLE_FROM_VECTOR, [vector], "",
                        [f"tuple<{', '.join(['!vondrel.column_name'] * len(labels))}>"])[0]
        self.case.targets.append("sort_values")
        out = b.op("sort_values", current, names, [r.random() < 0.5 for _ in labels],
                   ignore_index=r.random() < 0.5, is_series=False, na_pos=r.random() < 0.5,
                   stable=True)
        return out, frame

    def make(self):
        b = self.body()
        ir, types = b.text()
        case = self.case
        case.ir = ir
        case.output_types = types
        case.output_kinds = [t for _, t in b.outputs]
        case.inputs = []
        for i, (t, value) in enumerate(b.inputs):
            if isinstance(value, v.Metadata) and id(value) not in self.recipes:
                # Body.table: the frame's description follows the frame.
                recipe = ("meta", pickle.dumps(b.inputs[i - 1][1]))
            else:
                recipe = self.recipe_of(t, value)
            case.inputs.append((t, recipe))
        if self.rng.random() < self.mutate_share:
            case.ir = self.mutate(case.ir)
            case.mutated = True
        case.ops = case.op_names()
        return case

    # -- mutations of a valid program ----------------------------------------
    def _same_signature(self):
        groups = {}
        for name, sig in ph.signatures().items():
            key = (tuple((t, var) for _, t, var in sig["operands"]),
                   tuple(t for _, t in sig["results"]))
            groups.setdefault(key, []).append(name)
        out = {}
        for names in groups.values():
            for n in names:
                out[n] = names
        return out

    def mutate(self, ir):
        r = self.rng
        same = self._same_signature()
        for _ in range(r.randint(1, 3)):
            k = r.random()
            if k < 0.3:  # an operation swapped for another of the same signature
                ops = re.findall(r'"(vondrel\.[A-Za-z0-9_.]+)"', ir)
                ops = [o for o in ops if len(same.get(o, [])) > 1 and not o.startswith(
                    "vondrel.make_") and "pandas" not in o]
                if ops:
                    old = r.choice(ops)
                    new = r.choice([x for x in same[old] if x != old])
                    ir = ir.replace(f'"{old}"', f'"{new}"', 1)
                    self.case.targets.append(new[len("vondrel."):])
            elif k < 0.5:  # an integer constant
                consts = list(re.finditer(r"value = (-?\d+) : (i64|i32)", ir))
                if consts:
                    m = r.choice(consts)
                    bits = 64 if m.group(2) == "i64" else 32
                    val = r.choice([x for x in HUGE if -2**(bits - 1) <= x < 2**(bits - 1)] +
                                   [0, -1, 1])
                    if self.extreme():
                        val = self.extreme_int(-2**(bits - 1), 2**(bits - 1) - 1)
                    ir = ir[:m.start(1)] + str(val) + ir[m.end(1):]
            elif k < 0.7:  # a text
                strings = list(re.finditer(r'"vond\.get_string"\(\) <\{value = "([^"]*)"\}>', ir))
                if strings:
                    m = r.choice(strings)
                    word = r.choice(ARROW_FUNCTIONS + PATTERNS + DTYPES + AGG + ["", "x" * 500])
                    ir = ir[:m.start(1)] + ph._escape(word.encode()) + ir[m.end(1):]
            elif k < 0.93:  # an attribute
                attrs = list(re.finditer(r"(\w+) = (-?\d+) : (i32|ui32)", ir))
                bools = list(re.finditer(r"(\w+) = (true|false)", ir))
                if attrs and (not bools or r.random() < 0.6):
                    m = r.choice(attrs)
                    val = r.choice([-1, 0, 1, 2, 7, 2**31 - 1, -2**31, 100])
                    if m.group(3) == "ui32":
                        val = abs(val)
                    if self.extreme():
                        val = self.extreme_int(*((INT32_MIN, INT32_MAX) if m.group(3) == "i32"
                                                 else (0, 2**32 - 1)))
                    ir = ir[:m.start(2)] + str(val) + ir[m.end(2):]
                elif bools:
                    m = r.choice(bools)
                    ir = ir[:m.start(2)] + ("false" if m.group(2) == "true" else "true") + \
                        ir[m.end(2):]
            else:  # a line repeated or dropped (mostly refused by the verifier)
                lines = ir.split("\n")
                body = [i for i, line in enumerate(lines) if line.startswith("    %")]
                if body:
                    i = r.choice(body)
                    if r.random() < 0.5:
                        del lines[i]
                    else:
                        lines.insert(i, lines[i])
                ir = "\n".join(lines)
        return ir


def make_case(seed, index, files_dir, mutate_share=0.2, only=None, extremes=0.0):
    return Generator(seed, index, files_dir, mutate_share, only, extremes).make()
