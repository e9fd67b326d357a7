"""A pandas frame through vondrel_ext and back.

Builds a frame with int, float, string, datetime and categorical columns (with
missing values), sends parts of it through one program of binary operators on the
backend "zelk", turns the results back into pandas frames and checks each
against pandas doing the same.

    PYTHONPATH=build/python python examples/pandas_example.py [--program]

With --program it prints the program text it sends to `execute` first.
"""
import sys

import numpy as np
import pandas as pd

import vondrel_ext as v
import vondrel_frames as vf

FRAME = ["!vondrel.pyobj", "!vondrel.metadata"]
RESULT = ["!vondrel.pyobj", "!vondrel.metadata", "!tfrt.chain"]


def main():
    df = pd.DataFrame(
        {
            "qty": [3, 1, 4, 1, 5],
            "price": [2.5, np.nan, 1.25, 8.0, 3.0],
            "name": ["apple", "pear", None, "plum", "fig"],
            "when": pd.to_datetime(["2024-01-01", "2024-01-03", None, "2024-02-01", "2024-01-02"]),
            "kind": pd.Categorical(["a", "b", None, "a", "b"]),
        },
        index=pd.Index([10, 20, 30, 40, 50], name="id"),
    )
    print("input frame:")
    print(df, end="\n\n")

    numbers = df[["qty", "price"]]
    # What each result should be, computed by pandas.
    expected = {
        "numbers * 2 + 1": numbers * 2 + 1,
        "name + '!'": df["name"] + "!",
        "when > '2024-01-02'": df["when"] > "2024-01-02",
        "kind == 'b'": df["kind"] == "b",
        "qty * price": df["qty"] * df["price"],
    }

    # One program over six frames and five scalars. Each input has a name; the
    # program refers to it as %<name>.
    frames = {"numbers": numbers, "name": df[["name"]], "when": df[["when"]],
              "kind": df[["kind"]], "qty": df[["qty"]], "price": df[["price"]]}
    scalars = {"two": 2, "one": 1, "bang": "!", "day": "2024-01-02", "b": "b"}
    inputs = []  # (name, type, value)
    for name, frame in frames.items():
        inputs += [(name, "!vondrel.pyobj", frame),
                   (name + "_meta", "!vondrel.metadata", vf.frame_metadata(frame))]
    inputs += [(name, "!vondrel.scalar", vf.scalar(value)) for name, value in scalars.items()]
    inputs.append(("chain", "!tfrt.chain", None))

    def table(name):
        return (f'%t_{name} = "vondrel.from_pandas.frame.metadata"(%{name}, %{name}_meta) : '
                "(!vondrel.pyobj, !vondrel.metadata) -> !vondrel.table")

    def op(out, kernel, left, right, chain_in):
        rhs_type = "!vondrel.scalar" if kernel.endswith(".scalar") else "!vondrel.table"
        return (f'%{out}:2 = "vondrel.{kernel}"(%{left}, %{right}, %{chain_in}) : '
                f"(!vondrel.table, {rhs_type}, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)")

    def to_pandas(out, table_value, chain_in):
        return (f'%{out}:3 = "vondrel.to_pandas.frame.metadata"(%{table_value}, %{chain_in}) : '
                "(!vondrel.table, !tfrt.chain) -> (!vondrel.pyobj, !vondrel.metadata, !tfrt.chain)")

    body = [table(name) for name in frames] + [
        op("m", "mul.table.scalar", "t_numbers", "two", "chain"),
        op("a", "add.table.scalar", "m#0", "one", "m#1"),
        op("s", "add.vector.scalar", "t_name", "bang", "a#1"),
        op("w", "gt.vector.scalar", "t_when", "day", "s#1"),
        op("c", "eq.vector.scalar", "t_kind", "b", "w#1"),
        op("p", "mul.vector.vector", "t_qty", "t_price", "c#1"),
        to_pandas("o1", "a#0", "p#1"), to_pandas("o2", "s#0", "o1#2"),
        to_pandas("o3", "w#0", "o2#2"), to_pandas("o4", "c#0", "o3#2"),
        to_pandas("o5", "p#0", "o4#2"),
    ]
    results = [f"%o{i}#{j}" for i in range(1, 6) for j in range(2)] + ["%o5#2"]
    result_types = ["!vondrel.pyobj", "!vondrel.metadata"] * 5 + ["!tfrt.chain"]
    types = [t for _, t, _ in inputs]
    args = ", ".join(f"%{name}: {t}" for name, t, _ in inputs)
    lines = "\n".join("    " + line for line in body)
    ir = f'''"builtin.module"() ({{
  "func.func"() <{{function_type = ({", ".join(types)}) -> ({", ".join(result_types)}), sym_name = "main"}}> ({{
  ^bb0({args}):
{lines}
    "tfrt.return"({", ".join(results)}) : ({", ".join(result_types)}) -> ()
  }}) : () -> ()
}}) : () -> ()
'''
    if "--program" in sys.argv[1:]:
        print("program:")
        print(ir)
    out = vf.run_program(ir, [(t, value) for _, t, value in inputs], result_types)

    ok = True
    for i, (title, want) in enumerate(expected.items()):
        got = vf.apply_metadata(out[2 * i], out[2 * i + 1])
        if isinstance(want, pd.Series):
            # A Series travels as a one-column table; its name is the host
            # layer's to keep, so only a Series result takes the expected name.
            got = got.iloc[:, 0].rename(want.name)
        same = got.equals(want) or _equal(got, want)
        ok &= same
        print(f"{title}:  {'equals pandas' if same else 'DIFFERS from pandas'}")
        print(got, end="\n\n")
    print("all results equal pandas" if ok else "some results differ from pandas")

    # A result is a frame of its own: it can be changed in place, and neither
    # the input nor another result changes with it.
    first = vf.apply_metadata(out[0], out[1])
    second = vf.apply_metadata(out[2], out[3]) if len(expected) > 1 else None
    kept = [frame.copy(deep=True) for frame in (df, second) if frame is not None]
    first.iloc[0, 0] = first.iloc[1, 0]
    private = all(frame.equals(copy) for frame, copy in zip((df, second), kept))
    print("a result changed in place leaves the input and the other results as they were"
          if private else "CHANGING A RESULT CHANGED ANOTHER FRAME")
    return 0 if ok and private else 1


def _equal(a, b):
    try:
        if isinstance(b, pd.Series):
            pd.testing.assert_series_equal(a, b)
        else:
            pd.testing.assert_frame_equal(a, b)
        return True
    except AssertionError as error:
        print(error)
        return False


if __name__ == "__main__":
    sys.exit(main())
