"""Programs over pandas frames on the backend "zelk", for the frame tests."""
import vondrel_frames as vf
from program_helper import FRAME, FRAME_RESULT, from_pandas, program, to_pandas  # noqa: F401


def binop(name, op, table, rhs, chain):
    """`%name:2 = "vondrel.<op>"(...)`; op is "<verb>.<left>.<right>"."""
    rhs_type = "!vondrel.scalar" if op.endswith(".scalar") else "!vondrel.table"
    return (f'%{name}:2 = "vondrel.{op}"(%{table}, %{rhs}, %{chain}) : '
            f'(!vondrel.table, {rhs_type}, !tfrt.chain) -> (!vondrel.table, !tfrt.chain)')


ROUND_TRIP = program(FRAME + ["!tfrt.chain"], FRAME_RESULT,
                     [from_pandas("t", "arg0", "arg1"), to_pandas("o", "t", "arg2")],
                     ["%o#0", "%o#1", "%o#2"])


def round_trip(df, meta=None, flags=""):
    """The frame and metadata that come back from a frame sent through a table."""
    meta = vf.frame_metadata(df) if meta is None else meta
    frame, out, chain = vf.run_program(
        ROUND_TRIP, [("!vondrel.pyobj", df), ("!vondrel.metadata", meta), ("!tfrt.chain", None)],
        FRAME_RESULT, flags=flags)
    assert chain is None
    return frame, out


def binop_program(op):
    """main(frame, meta, rhs..., chain) -> (frame, meta, chain) running one operator;
    a table or vector right-hand side comes as a second frame and metadata."""
    if op.endswith(".scalar"):
        inputs = FRAME + ["!vondrel.scalar", "!tfrt.chain"]
        body = [from_pandas("t", "arg0", "arg1"), binop("r", op, "t", "arg2", "arg3")]
    else:
        inputs = FRAME + FRAME + ["!tfrt.chain"]
        body = [from_pandas("t", "arg0", "arg1"), from_pandas("u", "arg2", "arg3"),
                binop("r", op, "t", "u", "arg4")]
    body.append(to_pandas("o", "r#0", "r#1"))
    return program(inputs, FRAME_RESULT, body, ["%o#0", "%o#1", "%o#2"])


def run_binop(op, left, right, flags=""):
    """`left` <op> `right` through the backend, as the frame it stands for."""
    inputs = [("!vondrel.pyobj", left), ("!vondrel.metadata", vf.frame_metadata(left))]
    if op.endswith(".scalar"):
        inputs.append(("!vondrel.scalar", vf.scalar(right)))
    else:
        inputs += [("!vondrel.pyobj", right), ("!vondrel.metadata", vf.frame_metadata(right))]
    inputs.append(("!tfrt.chain", None))
    frame, meta, _ = vf.run_program(binop_program(op), inputs, FRAME_RESULT, flags=flags)
    return vf.apply_metadata(frame, meta)
