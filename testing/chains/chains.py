"""A random differential of chains: chains of 2 to 4 operations of the dialect
over frames of every column kind (frames.py), through Parquet and CSV round
trips, each run as programs through `execute` with the pass pipeline and at
-O0 and compared with pandas by value, dtype, index and exception class.

    PYTHONPATH=build/python python testing/chains/chains.py run --seed 1 \\
        --chains 20000 --workers 4 --out /tmp/chains [--kinds 'Int*,category[*]']

A chain is made from (seed, number) alone: its column kind (the kinds taken
in turn), its frame and its steps. A step is a pandas call on the previous
answer: a method of the frame or of one column, an operator or flex method,
a group-by or a rolling window, a string or datetime accessor, or a round
trip through a file (to_parquet then read_parquet, to_csv then read_csv).
Each step becomes a program by the replay's translators (testing/replay/),
the previous step's table fed straight to the next: one program per run of
steps, a round trip ending one program with the file's writer and starting
the next with its reader. pandas runs the same calls; a call pandas refuses
ends the chain, and ours must refuse it with pandas' exception class.

Every chain ends in one of the replay's classes (agree, differ, refused where
pandas answers, answers where pandas raises, other exception class, pipeline
and -O0 disagree, crash or hang, not expressible by reason). A chain that
does not agree is shortened to its first step whose answer differs; its
sub-class is (class, column kind, that step's operation, what differs). The
report prints the counts by class and sub-class with one example each, and
writes under --out `summary.json`, `findings.json` and one reproducer per
sub-class (`repro/NNN.py`, a standalone script that prints pandas' answer
and ours). Chains run on worker processes under an address-space limit
(--memory-mb) and a time limit per chain (--seconds); a worker that dies or
overruns is a finding and is replaced.
"""
import argparse
import base64
import collections
import fnmatch
import os
import pickle
import sys
import tempfile
import time
import traceback
import warnings

import numpy as np
import pandas as pd

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
REPLAY = os.path.join(ROOT, "testing", "replay")
for _p in (HERE, REPLAY, os.path.join(ROOT, "vondrel", "python", "tests")):
    if _p not in sys.path:
        sys.path.insert(0, _p)

import compare  # noqa: E402
import frames  # noqa: E402

FLAGS = ("", "-O0")
TABLE = "!vondrel.table"


# ---------------------------------------------------------------------------
# Steps

def _scalar(fam, rng, kind):
    """A value of the column's family (for operators, fills, replaces)."""
    if fam == "number":
        if kind.startswith("u") or kind.startswith("U") or "Int" in kind and kind[0] == "U":
            return int(rng.choice([0, 1, 2, 7]))
        return rng.choice([0, 1, 2, -1, 2.5, 5]).item()
    if fam == "bool":
        return bool(rng.random() < 0.5)
    if fam == "text":
        return str(rng.choice(["a", "b", "x", ""]))
    if fam == "datetime":
        ts = pd.Timestamp(str(rng.choice(["2020-01-01", "2020-01-02 03:00", "2000-01-01"])))
        if ", " in kind:
            return ts.tz_localize(kind.split(", ")[1][:-1])
        return ts
    if fam == "timedelta":
        return pd.Timedelta(str(rng.choice(["1h", "1D", "0s"])))
    if fam == "period":
        return pd.Period("2020-01", freq="M") if "M" in kind else pd.Period("2020-01-02",
                                                                              freq="D")
    if fam == "interval":
        return pd.Interval(0, 1) if "int" in kind else pd.Interval(0.5, 1.0)
    raise ValueError(fam)


def _category_value(kind, rng):
    inner = kind[9:-1]
    return {"str": "b", "string": "b", "int": 2, "float": 1.5, "Int64": 2,
            "datetime": pd.Timestamp("2020-06-01"), "period": pd.Period("2020-02", "M"),
            "interval": pd.Interval(1, 2), "bool": True}[inner]


def _value(kind, rng):
    if kind.startswith("category["):
        return _category_value(kind, rng)
    return _scalar(frames.family(kind), rng, kind)


def _m(op, *args, **kwargs):
    return {"op": op, "args": args, "kwargs": kwargs}


_ARITH = {"number": ["add", "sub", "mul", "truediv", "floordiv", "mod", "pow", "radd", "rsub"],
          "bool": [], "text": ["add", "radd"], "datetime": ["sub"],
          "timedelta": ["add", "sub", "mul", "truediv", "floordiv"], "period": [],
          "interval": []}


def _operator_step(kind, fam, rng, series):
    """An operator or flex method with a scalar or the receiver itself."""
    owner = "Series" if series else "DataFrame"
    r = rng.random()
    if fam == "bool" and series and r < 0.4:
        verb = str(rng.choice(["and", "or", "xor"]))
        other = "self" if rng.random() < 0.5 else bool(rng.random() < 0.5)
        return _m(f"{owner}.__{verb}__", other)
    if r < 0.3 or not _ARITH[fam]:
        verb = str(rng.choice(["eq", "ne", "lt", "le", "gt", "ge"]))
        other = "self" if rng.random() < 0.3 else _value(kind, rng)
        return _m(f"{owner}.__{verb}__", other)
    verb = str(rng.choice(_ARITH[fam]))
    if fam == "datetime":
        other = pd.Timedelta("1h") if rng.random() < 0.5 else _scalar(fam, rng, kind)
        verb = "add" if isinstance(other, pd.Timedelta) and rng.random() < 0.5 else "sub"
    elif fam == "timedelta" and verb in ("mul", "floordiv"):
        other = int(rng.choice([2, 3]))
    elif fam == "timedelta" and verb == "truediv" and rng.random() < 0.5:
        other = int(rng.choice([2, 3]))
    else:
        other = "self" if rng.random() < 0.25 else _scalar(fam, rng, kind)
    if rng.random() < 0.35:
        kwargs = {}
        if rng.random() < 0.5 and other != "self":
            kwargs["fill_value"] = _scalar(fam, rng, kind) if fam != "datetime" else None
            if kwargs["fill_value"] is None:
                del kwargs["fill_value"]
        if not series and other == "self" and rng.random() < 0.3:
            kwargs["axis"] = "index"
        return _m(f"{owner}.{verb}", other, **kwargs)
    return _m(f"{owner}.__{verb}__", other)


def _columns_of(frame):
    return [c for c in ("a", "b") if c in frame.columns]


def _step(kind, rng, current, last):
    """A step on `current` (a DataFrame or Series); None when none fits."""
    fam = frames.family(kind)
    series = isinstance(current, pd.Series)
    owner = "Series" if series else "DataFrame"
    kind_cols = [] if series else _columns_of(current)
    choices = ["operator", "operator", "sort", "dropna", "fillna", "isna", "head", "shift",
               "isin", "replace", "astype", "drop_duplicates"]
    if not series and kind_cols:
        choices += ["select", "select", "groupby", "groupby", "groupby_kind", "project"]
        choices += ["parquet", "csv"]
    if series:
        choices += ["value_counts", "reduce", "unique_count", "to_frame"]
        if fam == "text" and not kind.startswith("category"):
            choices += ["str", "str"]
        if fam in ("datetime", "timedelta") and not kind.startswith("category"):
            choices += ["dt", "dt"]
    if fam == "number" and not kind.startswith("category"):
        choices += ["abs", "round", "diff", "rolling", "neg"]
    if fam == "bool" and series and not kind.startswith("category"):
        choices += ["invert"]
    if not last:
        choices = [c for c in choices if c not in ("reduce", "unique_count")]
    what = str(rng.choice(choices))
    if what == "operator":
        return _operator_step(kind, fam if not kind.startswith("category") else fam, rng, series) \
            if not kind.startswith("category") else _m(
                f"{owner}.__{rng.choice(['eq', 'ne', 'lt', 'ge'])}__", _category_value(kind, rng))
    if what == "sort":
        if series:
            return _m("Series.sort_values", ascending=bool(rng.random() < 0.7),
                      na_position=str(rng.choice(["last", "first"])), kind="stable")
        if rng.random() < 0.2:
            return _m("DataFrame.sort_index", ascending=bool(rng.random() < 0.5))
        by = ["a"] if rng.random() < 0.5 else ["k", "a"]
        by = [c for c in by if c in current.columns] or [current.columns[0]]
        return _m("DataFrame.sort_values", by, ascending=bool(rng.random() < 0.7), kind="stable")
    if what == "dropna":
        if series:
            return _m("Series.dropna")
        return _m("DataFrame.dropna", how=str(rng.choice(["any", "all"])))
    if what == "fillna":
        return _m(f"{owner}.fillna", _value(kind, rng))
    if what == "isna":
        return _m(f"{owner}.{rng.choice(['isna', 'notna'])}")
    if what == "head":
        return _m(f"{owner}.{rng.choice(['head', 'tail'])}", int(rng.choice([0, 1, 2, 3])))
    if what == "shift":
        return _m(f"{owner}.shift", int(rng.choice([1, -1, 2])))
    if what == "isin":
        return _m(f"{owner}.isin", [_value(kind, rng), _value(kind, rng)])
    if what == "replace":
        return _m(f"{owner}.replace", _value(kind, rng), _value(kind, rng))
    if what == "astype":
        target = str(rng.choice(["str", "float64", "object", "category", kind, "string",
                                 "Int64", "int64"]))
        return _m(f"{owner}.astype", target)
    if what == "drop_duplicates":
        if series:
            return _m("Series.drop_duplicates", keep=str(rng.choice(["first", "last"])))
        return _m("DataFrame.drop_duplicates", subset=["a"] if "a" in current.columns else None)
    if what == "select":
        return _m("DataFrame.__getitem__", str(rng.choice(kind_cols)))
    if what == "project":
        cols = [c for c in current.columns if c in ("k", "a") or rng.random() < 0.5]
        return _m("DataFrame.__getitem__", cols or ["a"])
    if what in ("groupby", "groupby_kind"):
        keys = ["k"] if what == "groupby" else ["a"]
        if keys[0] not in current.columns:
            return None
        funcs = ["sum", "mean", "min", "max", "count", "first", "last", "size", "nunique",
                 "median"]
        others = [c for c in current.columns if c not in keys]
        if not others:
            return None
        sel = None if rng.random() < 0.4 else str(rng.choice(others))
        func = str(rng.choice(funcs))
        step = _m(f"GroupBy.{func}")
        step["group"] = {"keys": keys, "selection": sel, "as_index": bool(rng.random() < 0.8),
                         "sort": bool(rng.random() < 0.8), "dropna": bool(rng.random() < 0.8),
                         "observed": False}
        return step
    if what == "parquet":
        return _m("roundtrip.parquet")
    if what == "csv":
        return _m("roundtrip.csv")
    if what == "value_counts":
        return _m("Series.value_counts", dropna=bool(rng.random() < 0.7))
    if what == "reduce":
        return _m(f"Series.{rng.choice(['min', 'max', 'count', 'nunique', 'sum', 'mean'])}")
    if what == "unique_count":
        return _m("Series.nunique")
    if what == "to_frame":
        return _m("Series.sort_index")
    if what == "str":
        name = str(rng.choice(["upper", "lower", "len", "strip", "isalpha", "startswith",
                               "contains"]))
        if name in ("startswith", "contains"):
            return _m(f"str.{name}", "a")
        return _m(f"str.{name}")
    if what == "dt":
        if fam == "timedelta":
            return _m("dt.total_seconds")
        return _m(f"dt.{rng.choice(['year', 'month', 'day', 'hour', 'dayofweek'])}")
    if what == "abs":
        return _m(f"{owner}.abs")
    if what == "neg":
        return _m(f"{owner}.__neg__")
    if what == "invert":
        return _m("Series.__invert__")
    if what == "round":
        return _m(f"{owner}.round", int(rng.choice([0, 1])))
    if what == "diff":
        return _m(f"{owner}.diff")
    if what == "rolling":
        step = _m(f"Rolling.{rng.choice(['sum', 'mean', 'min', 'max', 'count'])}")
        step["window"] = {"window": int(rng.choice([1, 2, 3])),
                          "min_periods": None if rng.random() < 0.6 else 1}
        return step
    raise AssertionError(what)


def make_chain(seed, number, kinds=None):
    """The chain (seed, number): its kind, input frame and 2 to 4 steps."""
    kinds = kinds or frames.KINDS
    kind = kinds[number % len(kinds)]
    rng = np.random.default_rng([seed, number])
    df = frames.frame(kind, rng)
    length = int(rng.integers(2, 5))
    steps, current = [], df
    for i in range(length * 3):
        if len(steps) == length:
            break
        step = _step(kind, rng, current, last=len(steps) == length - 1)
        if step is None:
            continue
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                nxt = pandas_step(step, current)
        except Exception:  # noqa: BLE001 - pandas refuses: the chain ends here
            steps.append(step)
            break
        steps.append(step)
        if not isinstance(nxt, (pd.DataFrame, pd.Series)):
            break
        current = nxt
    return {"seed": seed, "number": number, "kind": kind, "frame": df, "steps": steps}


# ---------------------------------------------------------------------------
# pandas' side

def _args(step, receiver):
    return tuple(receiver if isinstance(a, str) and a == "self" else a for a in step["args"])


def _group_src(step, receiver):
    g = step["group"]
    sel = g["selection"]
    return {"obj": receiver, "keys": g["keys"], "level": None, "as_index": g["as_index"],
            "sort": g["sort"], "dropna": g["dropna"], "observed": g["observed"],
            "group_keys": True, "selection": sel, "axis": 0,
            "series": sel is not None and not isinstance(sel, list)}


def _window_src(step, receiver):
    w = step["window"]
    return {"obj": receiver, "window": w["window"], "min_periods": w["min_periods"],
            "center": False, "win_type": None, "on": None, "closed": None, "step": None,
            "method": "single", "axis": 0, "kind": "Rolling"}


_SCRATCH = [None]


def scratch():
    if _SCRATCH[0] is None:
        _SCRATCH[0] = tempfile.mkdtemp(prefix="chains-")
    return _SCRATCH[0]


def _file(suffix):
    fd, path = tempfile.mkstemp(suffix=suffix, dir=scratch())
    os.close(fd)
    return path


def pandas_step(step, receiver):
    op = step["op"]
    owner, _, name = op.partition(".")
    args, kwargs = _args(step, receiver), step["kwargs"]
    if owner in ("DataFrame", "Series"):
        if name == "__getitem__":
            return receiver[args[0]]
        return getattr(receiver, name)(*args, **kwargs)
    if owner == "GroupBy":
        g = step["group"]
        gb = receiver.groupby(g["keys"], as_index=g["as_index"], sort=g["sort"],
                              dropna=g["dropna"], observed=g["observed"])
        if g["selection"] is not None:
            gb = gb[g["selection"]]
        return getattr(gb, name)(*args, **kwargs)
    if owner == "Rolling":
        w = step["window"]
        return getattr(receiver.rolling(w["window"], min_periods=w["min_periods"]), name)()
    if owner == "str":
        return getattr(receiver.str, name)(*args, **kwargs)
    if owner == "dt":
        attr = getattr(receiver.dt, name)
        return attr(*args, **kwargs) if callable(attr) else attr
    if op == "roundtrip.parquet":
        path = _file(".parquet")
        receiver.to_parquet(path)
        return pd.read_parquet(path)
    if op == "roundtrip.csv":
        path = _file(".csv")
        receiver.to_csv(path, index=False)
        return pd.read_csv(path)
    raise ValueError(op)


def pandas_answers(chain):
    """pandas' answer after each step: (answers, None) or (answers so far,
    (step number, exception))."""
    answers, current = [], chain["frame"]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for i, step in enumerate(chain["steps"]):
            try:
                current = pandas_step(step, current)
            except Exception as e:  # noqa: BLE001
                return answers, (i, e)
            answers.append(current)
    return answers, None


# ---------------------------------------------------------------------------
# Our side

def _body_class():
    import program_helper as ph

    class ChainBody(ph.Body):
        """A program whose table operands that are the previous step's answer
        are the previous step's table."""

        def __init__(self, start):
            super().__init__()
            self.subst = {}
            self.start = start
            self.other_inputs = 0

        def table(self, frame):
            key = id(frame)
            if key in self.subst:
                return self.subst[key]
            if frame is not self.start:
                self.other_inputs += 1
            return super().table(frame)

    return ChainBody


class NotExpressible(Exception):
    pass


def _translate(step, receiver):
    import translate as tr
    op = step["op"]
    owner, _, name = op.partition(".")
    args, kwargs = _args(step, receiver), step["kwargs"]
    try:
        if op == "DataFrame.__getitem__":
            return _getitem_plan(receiver, args[0])
        if owner == "GroupBy":
            return tr.translate(op, _group_src(step, receiver), args, kwargs)
        if owner == "Rolling":
            return tr.translate(op, _window_src(step, receiver), args, kwargs)
        return tr.translate(op, receiver, args, kwargs)
    except tr.NotExpressible as e:
        raise NotExpressible(f"{op}: {e}") from None


def _getitem_plan(frame, key):
    import translate as tr
    if isinstance(key, list):
        def build(body):
            body.force_series = False
            return [body.op("project", body.table(frame), key)]
        return tr.Plan(build)

    def build(body):
        body.force_series = True
        return [body.op("project", body.table(frame), [key])]
    return tr.Plan(build, tr.as_series())


def _reset(body):
    body.series = False
    body._tables = 0
    body.force_series = None


def run_ours(chain, answers, upto, flags):
    """Our answer after the steps [0, upto) with `flags`: (result, None) or
    (None, exception); NotExpressible when a step has no program."""
    import vondrel_ext as v
    ChainBody = _body_class()
    steps = chain["steps"][:upto]
    receivers = [chain["frame"]] + answers
    body = ChainBody(chain["frame"])
    handle = None  # the previous answer's table in `body`
    shape = None
    try:
        for i, step in enumerate(steps):
            receiver = receivers[i]
            if step["op"].startswith("roundtrip."):
                if not isinstance(receiver, pd.DataFrame):
                    raise NotExpressible("a round trip of a Series")
                t = handle if handle is not None else body.table(receiver)
                if step["op"] == "roundtrip.parquet":
                    path = _file(".parquet")
                    o = v.WriteParquetOptions()
                    o.preserve_index, o.keep_range = True, True
                    body.op("write_parquet", t, path, o)
                else:
                    path = _file(".csv")
                    body.op("write_csv", t, path, ",", "", header=True, index=False,
                            quoting_style=0)
                body.run_once(flags)
                nxt = receivers[i + 1] if i + 1 < len(receivers) else None
                body = ChainBody(nxt)
                if step["op"] == "roundtrip.parquet":
                    handle = body.op("read_parquet", path, [])
                else:
                    handle = body.op("read_csv", path, v.ReadCSVOptions())
                body.force_series = False
                shape = None
                if nxt is not None:
                    body.subst[id(nxt)] = handle
                continue
            plan = _translate(step, receiver)
            _reset(body)
            if handle is not None:
                body.subst[id(receiver)] = handle
            before = body.other_inputs
            try:
                outs = plan.build(body)
            except NotExpressible:
                raise
            except Exception as e:  # noqa: BLE001 - the program writer refuses
                import translate as tr
                if isinstance(e, tr.NotExpressible):
                    raise NotExpressible(f"{step['op']}: {e}") from None
                raise NotExpressible(f"{step['op']}: the program writer refuses "
                                     f"({compare.message_key(e, 60)})") from None
            if body.other_inputs != before:
                raise NotExpressible(f"{step['op']}: a step that takes its receiver as "
                                     "another frame")
            if i + 1 < len(steps):
                if len(outs) != 1 or body.types.get(outs[0]) != TABLE:
                    raise NotExpressible(f"{step['op']}: an answer that is not a table")
                handle = outs[0]
            else:
                for o in outs:
                    body.output(o)
                shape = plan.shape
        if not steps or steps[-1]["op"].startswith("roundtrip."):
            body.output(handle)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            result = body.run_once(flags)
        return (shape(result) if shape else result), None
    except NotExpressible:
        raise
    except Exception as e:  # noqa: BLE001 - compared with pandas
        if _writer_fault(e):
            raise NotExpressible(f"the program writer refuses ({compare.message_key(e, 60)})") \
                from None
        return None, e


def _writer_fault(e):
    """A TypeError or ValueError of the program helper before anything ran."""
    tb = traceback.extract_tb(e.__traceback__)
    return bool(tb) and tb[-1].filename.endswith("program_helper.py") and \
        "run_program" not in [f.name for f in tb]


# ---------------------------------------------------------------------------
# One chain

def _classify(ours, ours_error, theirs, theirs_error, tolerate=None):
    if theirs_error is not None:
        name = type(theirs_error).__name__
        if ours_error is None:
            return compare.ANSWERS, f"pandas {name}"
        if compare.same_class(ours_error, f"{type(theirs_error).__module__}."
                                          f"{type(theirs_error).__qualname__}"):
            return compare.AGREE, ""
        path = f"{type(theirs_error).__module__}.{type(theirs_error).__qualname__}"
        broader = " (a base class of pandas')" if compare.base_class(ours_error, path) else ""
        return compare.OTHER_CLASS, f"{type(ours_error).__name__} for pandas {name}{broader}"
    if ours_error is not None:
        return compare.REFUSED, f"{type(ours_error).__name__}: {compare.message_key(ours_error)}"
    try:
        diff = compare.difference(ours, theirs)
    except Exception as e:  # noqa: BLE001
        diff = ("uncomparable", type(e).__name__)
    if diff is None:
        return compare.AGREE, ""
    return compare.DIFFER, f"{diff[0]} ({diff[1]})"


def _outcome(chain, answers, error, upto):
    """The class of the chain's first `upto` steps."""
    runs = [run_ours(chain, answers, upto, f) for f in FLAGS]
    (r1, e1), (r2, e2) = runs
    if (e1 is None) != (e2 is None) or (e1 is not None and (
            type(e1) is not type(e2) or str(e1) != str(e2))) or (
            e1 is None and not compare.same_results(r1, r2)):
        what = "one refuses" if (e1 is None) != (e2 is None) else \
            "different errors" if e1 is not None else "different answers"
        return compare.DISAGREE, what, runs
    if error is not None and error[0] == upto - 1:
        theirs, theirs_error = None, error[1]
    else:
        theirs, theirs_error = answers[upto - 1], None
    cls, sub = _classify(r1, e1, theirs, theirs_error)
    return cls, sub, runs


def describe_step(step):
    parts = [compare.describe(a) if not isinstance(a, str) else repr(a) for a in step["args"]]
    parts += [f"{k}={v!r}" for k, v in step["kwargs"].items()]
    extra = ""
    if "group" in step:
        g = step["group"]
        extra = f"groupby({g['keys']}, as_index={g['as_index']}, sort={g['sort']}, " \
                f"dropna={g['dropna']})" + (f"[{g['selection']!r}]" if g["selection"] else "") + \
                "."
    if "window" in step:
        extra = f"rolling({step['window']['window']}, min_periods=" \
                f"{step['window']['min_periods']})."
    return f"{extra}{step['op']}({', '.join(parts)})"


def chain_text(chain):
    return " -> ".join(describe_step(s) for s in chain["steps"])


def run_chain(chain, locate=True):
    """The chain's class, sub-class and texts (the reply of a worker)."""
    steps = chain["steps"]
    if not steps:
        return {"class": compare.NOT_EXPRESSIBLE, "sub": "no steps"}
    answers, error = pandas_answers(chain)
    upto = len(steps) if error is None else error[0] + 1
    try:
        cls, sub, runs = _outcome(chain, answers, error, upto)
    except NotExpressible as e:
        return {"class": compare.NOT_EXPRESSIBLE, "sub": _reason(str(e))}
    reply = {"class": cls, "kind": chain["kind"], "call": chain_text(chain),
             "frame": compare.describe(chain["frame"])}
    (r1, e1), _ = runs
    reply["ours"] = compare.value_text(e1 if e1 is not None else r1)
    reply["pandas"] = compare.value_text(error[1] if error is not None and error[0] == upto - 1
                                         else answers[upto - 1])
    at = upto
    if cls != compare.AGREE and locate:
        # The first step whose answer differs names the sub-class.
        for k in range(1, upto):
            try:
                c, s, _ = _outcome(chain, answers, error, k)
            except NotExpressible:
                continue
            if c != compare.AGREE:
                cls, sub, at = c, s, k
                break
    step_op = steps[at - 1]["op"]
    reply.update({"class": cls, "step": at, "op": step_op,
                  "sub": f"{chain['kind']}: {step_op}: {sub}" if cls != compare.AGREE else ""})
    return reply


def _reason(text):
    return compare.message_key(text, 100)


# ---------------------------------------------------------------------------
# Reproducers

def reproducer(chain, reply):
    data = base64.b64encode(pickle.dumps(chain, protocol=5)).decode()
    lines = [data[i:i + 96] for i in range(0, len(data), 96)]
    return f'''"""A chain of the random differential: {reply.get('sub', '')}

    {reply.get('call', '')}

Run: PYTHONPATH=build/python python THIS_FILE (from the repository's root)."""
import base64
import os
import pickle
import sys

sys.path.insert(0, os.path.join(os.getcwd(), "testing", "chains"))
import chains  # noqa: E402

CHAIN = pickle.loads(base64.b64decode(
    {chr(10).join("    " + repr(x) for x in lines).lstrip()}))
chains.show(CHAIN, upto={reply.get('step', len(chain['steps']))})
'''


def show(chain, upto=None):
    """Prints the chain, its frame, pandas' answer and ours (both flags)."""
    upto = upto or len(chain["steps"])
    chain = dict(chain, steps=chain["steps"][:upto])
    print("kind:", chain["kind"])
    print("frame:\n", chain["frame"], "\n", chain["frame"].dtypes.to_dict())
    print("steps:", chain_text(chain))
    answers, error = pandas_answers(chain)
    if error is not None:
        print("pandas raises:", type(error[1]).__name__, error[1])
    else:
        print("pandas:\n", answers[-1], "\n", getattr(answers[-1], "dtypes", type(answers[-1])))
    for f in FLAGS:
        r, e = run_ours(chain, answers, len(answers) + (error is not None), f)
        if e is not None:
            print(f"ours {f or 'pipeline'} raises:", type(e).__name__, e)
        else:
            print(f"ours {f or 'pipeline'}:\n", r, "\n", getattr(r, "dtypes", type(r)))
    print("class:", run_chain(chain).get("sub") or "agree")


# ---------------------------------------------------------------------------
# The driver

def _worker_run(record):
    chain = make_chain(record["seed"], record["number"], record.get("kinds"))
    reply = run_chain(chain)
    if reply["class"] not in (compare.AGREE, compare.NOT_EXPRESSIBLE):
        reply["repro"] = reproducer(chain, reply)
    reply["kind"] = chain["kind"]
    return reply


def choose_kinds(spec):
    if not spec:
        return list(frames.KINDS)
    out = []
    for p in spec.split(","):
        out += [k for k in frames.KINDS if fnmatch.fnmatchcase(k, p.strip()) and k not in out]
    if not out:
        raise SystemExit(f"no column kind matches {spec!r}; the kinds: {', '.join(frames.KINDS)}")
    return out


def run(args):
    import replay
    kinds = choose_kinds(args.kinds)
    records = [{"seed": args.seed, "number": n, "kinds": kinds}
               for n in range(args.first, args.first + args.chains)]
    started = time.monotonic()
    replies = replay.run_all(records, args, script=os.path.abspath(__file__), progress=1000)
    seconds = time.monotonic() - started
    report(records, replies, args, seconds)


def report(records, replies, args, seconds):
    counts = collections.Counter()
    subs = collections.defaultdict(collections.Counter)
    by_kind = collections.defaultdict(collections.Counter)
    examples, findings = {}, []
    for rec, reply in zip(records, replies):
        cls, sub = reply["class"], reply.get("sub", "")
        if cls == compare.CRASH:
            sub = f"{sub} (chain {rec['number']})"
        counts[cls] += 1
        subs[cls][sub] += 1
        by_kind[reply.get("kind") or rec["kinds"][rec["number"] % len(rec["kinds"])]][cls] += 1
        entry = {"number": rec["number"], "class": cls, "sub": sub,
                 **{k: reply[k] for k in ("call", "frame", "ours", "pandas", "detail", "step")
                    if k in reply}}
        if cls not in (compare.AGREE, compare.NOT_EXPRESSIBLE):
            findings.append(entry)
        if (cls, sub) not in examples:
            examples[(cls, sub)] = dict(entry, repro=reply.get("repro"))
    os.makedirs(os.path.join(args.out, "repro"), exist_ok=True)
    lines = [f"ran {len(records)} chains (seed {args.seed}) in {seconds:.0f} s on "
             f"{args.workers} workers"]
    n = 0
    for cls in compare.CLASSES + ("runner", compare.NOT_EXPRESSIBLE):
        if not counts.get(cls):
            continue
        lines.append(f"\n{cls}: {counts[cls]}")
        if cls == compare.AGREE:
            continue
        shown = subs[cls].most_common(None if cls != compare.NOT_EXPRESSIBLE else args.reasons)
        for sub, k in shown:
            lines.append(f"  {k:6d}  {sub}")
            ex = examples[(cls, sub)]
            if cls == compare.NOT_EXPRESSIBLE:
                continue
            n += 1
            if ex.get("repro"):
                path = os.path.join(args.out, "repro", f"{n:03d}.py")
                with open(path, "w") as f:
                    f.write(ex["repro"])
                ex["repro_file"] = path
            lines.append(f"          e.g. chain {ex['number']}: {ex.get('call', '')}")
            for key in ("frame", "ours", "pandas", "detail", "repro_file"):
                if ex.get(key):
                    lines.append(f"            {key}: {compare._short(ex[key], 300)}")
    # The same sub-classes over every column kind: one line per operation
    # and what differs, with the kinds it was seen on.
    lines.append("\nby operation and what differs (over the column kinds):")
    merged = collections.defaultdict(collections.Counter)
    for cls in compare.CLASSES:
        for sub, k in subs.get(cls, {}).items():
            kind, _, rest = sub.partition(": ")
            merged[(cls, rest or sub)][kind] += k
    for (cls, rest), kinds in sorted(merged.items(), key=lambda x: -sum(x[1].values())):
        lines.append(f"  {sum(kinds.values()):6d}  {cls}: {rest}  [{', '.join(sorted(kinds))}]")
    lines.append("\nby column kind (" + ", ".join(c for c in compare.CLASSES) + ", not expr.):")
    for kind in sorted(by_kind):
        c = by_kind[kind]
        lines.append(f"  {kind:30s} " + " ".join(f"{c.get(x, 0):5d}" for x in compare.CLASSES +
                                                 (compare.NOT_EXPRESSIBLE,)))
    compare.write_report(
        args.out, lines, counts, findings,
        {"chains": len(records), "seed": args.seed, "seconds": round(seconds, 1),
         "counts": counts, "subclasses": {c: dict(s) for c, s in subs.items()},
         "merged": {f"{c} | {r}": dict(k) for (c, r), k in merged.items()},
         "by_kind": by_kind,
         "examples": {f"{c} | {s}": {k: v for k, v in e.items() if k != "repro"}
                      for (c, s), e in examples.items()}}, with_kind=True)


def worker(args):
    import replay
    import shutil
    try:
        replay.worker_main(args, runner=_worker_run)
    finally:
        if _SCRATCH[0]:
            shutil.rmtree(_SCRATCH[0], ignore_errors=True)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("command", choices=["run", "worker", "show"])
    p.add_argument("--out", default=os.path.join(tempfile.gettempdir(), "vondrel-chains"))
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--chains", type=int, default=1000)
    p.add_argument("--first", type=int, default=0, help="the first chain's number")
    p.add_argument("--kinds", default="", help="column kinds (globs, comma-separated)")
    p.add_argument("--workers", type=int, default=4)
    p.add_argument("--seconds", type=float, default=60, help="time limit of one chain")
    p.add_argument("--memory-mb", type=int, default=4096, help="address space of a worker")
    p.add_argument("--reasons", type=int, default=25, help="not-expressible reasons shown")
    args = p.parse_args(argv)
    if args.command == "worker":
        return worker(args)
    if args.command == "show":
        return show(make_chain(args.seed, args.first, choose_kinds(args.kinds)))
    os.makedirs(args.out, exist_ok=True)
    run(args)


if __name__ == "__main__":
    main()
