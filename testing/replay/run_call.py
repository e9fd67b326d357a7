"""One recorded call in a replay worker: translated, run with the pass pipeline
and at -O0, and compared with pandas' recorded answer. `run(record)` gives
the call's class, sub-class and the short texts of the report."""
import pickle
import re

import compare
import program_helper as ph
import translate as tr

FLAGS = ("", "-O0")
_INPUT_REFUSAL = re.compile(r"a column of (objects of several kinds|dtype \S+) is not supported")


def _run_once(plan, flags):
    """(result, None) or (None, exception) of one run; a refusal of the
    program helper before anything runs is raised as NotExpressible."""
    body = ph.Body()
    try:
        outs = plan.build(body)
        for o in outs:
            body.output(o)
    except tr.NotExpressible:
        raise
    except (TypeError, ValueError) as e:
        raise tr.NotExpressible(f"the program writer refuses: {compare.message_key(e, 70)}") \
            from None
    try:
        return plan.shape(body.run_once(flags)), None
    except Exception as e:  # noqa: BLE001 - compared with pandas below
        return None, e


def _class_of_refusal(e):
    return f"{type(e).__name__}: {compare.message_key(e)}"


_SECTION = []


def _named_refusal(e, op=""):
    """Our error is a NotImplementedError whose text a row of the README's
    "What it does not do" names (or an `INTENDED` refusal names, with its
    row's reason): a limit the call meets before pandas' own error (a column
    the table cannot hold, refused as it comes in)."""
    if type(e).__name__ != "NotImplementedError":
        return False
    import listed
    if not _SECTION:
        _SECTION.append(listed.readme_section())
    key = _class_of_refusal(e)
    return listed.refusal_in_readme(key, _SECTION[0]) or \
        listed.intended(compare.REFUSED, "", op, key) is not None


def run(record, check_tolerate=True):
    op = record["op"]
    try:
        receiver, args, kwargs = pickle.loads(record["inputs"])
        outcome = pickle.loads(record["outcome"])
    except Exception as e:  # noqa: BLE001 - a class this environment lacks
        return {"class": compare.NOT_EXPRESSIBLE,
                "sub": f"{op}: inputs that do not load ({type(e).__name__})"}
    try:
        plan = tr.translate(op, receiver, args, kwargs)
    except tr.NotExpressible as e:
        return {"class": compare.NOT_EXPRESSIBLE, "sub": f"{op}: {e}"}
    call = compare.call_text(op, receiver, args, kwargs)
    try:
        runs = [_run_once(plan, f) for f in FLAGS]
    except tr.NotExpressible as e:
        return {"class": compare.NOT_EXPRESSIBLE, "sub": f"{op}: {e}"}
    (r1, e1), (r2, e2) = runs
    reply = {"call": call}
    # The pipeline and -O0 first: they must give the same answer.
    if (e1 is None) != (e2 is None) or (e1 is not None and (
            type(e1) is not type(e2) or str(e1) != str(e2))) or (
            e1 is None and not compare.same_results(r1, r2)):
        what = "one refuses" if (e1 is None) != (e2 is None) else \
            "different errors" if e1 is not None else "different answers"
        reply.update({"class": compare.DISAGREE, "sub": f"{op}: {what}",
                      "ours": compare.value_text(e1 if e1 is not None else r1),
                      "pandas": "-O0: " + compare.value_text(e2 if e2 is not None else r2)})
        return reply
    ours_error, ours = e1, r1
    if outcome[0] == "raise":
        _, cls_path, text = outcome
        theirs_text = f"{cls_path.rpartition('.')[2]}: {text}"
        reply["pandas"] = compare._short(theirs_text, 300)
        if ours_error is None:
            reply.update({"class": compare.ANSWERS, "ours": compare.value_text(ours),
                          "sub": f"{op}: pandas {cls_path.rpartition('.')[2]}"})
            return reply
        reply["ours"] = compare.value_text(ours_error)
        if compare.same_class(ours_error, cls_path):
            reply.update({"class": compare.AGREE, "sub": ""})
            return reply
        broader = " (a base class of pandas')" if compare.base_class(ours_error, cls_path) else ""
        if not broader and _INPUT_REFUSAL.match(str(ours_error)):
            # A frame no table holds is refused as it comes in, before the
            # step where pandas fails: the refusal's text tells it.
            broader = f" (refused as it comes in: {compare.message_key(ours_error, 60)})"
        elif not broader and _named_refusal(ours_error, op):
            broader = " (a refusal the README names)"
        reply.update({"class": compare.OTHER_CLASS,
                      "sub": f"{op}: {type(ours_error).__name__} for pandas "
                             f"{cls_path.rpartition('.')[2]}{broader}"})
        return reply
    expected = outcome[1]
    reply["pandas"] = compare.value_text(expected)
    if ours_error is not None:
        reply.update({"class": compare.REFUSED, "ours": compare.value_text(ours_error),
                      "sub": f"{op}: {_class_of_refusal(ours_error)}"})
        return reply
    reply["ours"] = compare.value_text(ours)
    try:
        diff = compare.difference(ours, expected)
    except Exception as e:  # noqa: BLE001 - values that do not compare
        diff = ("uncomparable", type(e).__name__)
    if diff is not None and plan.tolerate is not None and check_tolerate:
        try:
            if compare.difference(ours, plan.tolerate()) is None:
                diff = None
        except Exception:  # noqa: BLE001
            pass
    if diff is None:
        reply.update({"class": compare.AGREE, "sub": ""})
        return reply
    aspect, detail = diff
    reply.update({"class": compare.DIFFER, "sub": f"{op}: {aspect} ({detail})"})
    return reply
