"""Sums up the JUnit reports of the pytest suites that ctest ran.

Prints, per suite, its passed, skipped and failed counts, then each distinct
skip reason with how often it occurred, then one closing line
"pytest: N passed, N failed, N skipped". Exits non-zero when a suite failed
or wrote no report.
"""
import collections
import os
import sys
import xml.etree.ElementTree as ET


def main(folder):
    if not os.path.isdir(folder):
        print(f"pytest: no reports in {folder}")
        return 1
    totals = collections.Counter()
    reasons = collections.Counter()
    rows = []
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".xml"):
            continue
        counts = collections.Counter()
        for case in ET.parse(os.path.join(folder, name)).getroot().iter("testcase"):
            skipped = case.find("skipped")
            if case.find("failure") is not None or case.find("error") is not None:
                counts["failed"] += 1
            elif skipped is not None:
                counts["skipped"] += 1
                reason = skipped.get("message", "").strip() or "(no reason given)"
                reasons[f"{name[:-4]}: {reason[:160]}"] += 1
            else:
                counts["passed"] += 1
        rows.append((name[:-4], counts))
        totals.update(counts)
    if not rows:
        print(f"pytest: no reports in {folder}")
        return 1
    width = max(len(r[0]) for r in rows)
    for suite, c in rows:
        print(f"  {suite:<{width}}  {c['passed']:6d} passed {c['skipped']:5d} skipped"
              f" {c['failed']:4d} failed")
    if reasons:
        print("skipped, by reason:")
        for reason, n in sorted(reasons.items()):
            print(f"  {n:5d}  {reason}")
    print(f"pytest: {totals['passed']} passed, {totals['failed']} failed, "
          f"{totals['skipped']} skipped")
    return 1 if totals["failed"] else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
