"""The end-to-end programs: each one a whole data-frame program written once for
`execute` (with the program writer of vondrel/python/tests/program_helper.py)
and once for pandas, and, where the benchmark compares them, for pyarrow,
Polars and DuckDB.

Suites:
    groupby   the ten questions of the public group-by benchmark
    join      its five join questions
    tpch      decision-support queries over lineitem, orders, customer, part,
              supplier, partsupp, nation and region: date and string filters,
              joins of up to six tables, group-by with several aggregates,
              sorts with limits, isin, str.startswith / str.contains

A `Query` names its tables; `program(p, t)` writes the program on `p` (a `Prog`) over the
table values `t` and returns the result value; `pandas(d)` computes the same
with pandas over the frames `d`. `ordered` says whether the row order is part
of the answer (a sort); otherwise peers are compared as sets of rows (the
program is compared with pandas row for row in either case).

Peers take the Arrow tables: `polars(d)` gets Polars frames and `duckdb` is
SQL over tables named as the inputs; both are imported only by the caller.
"""
import dataclasses
import warnings
from typing import Callable, List, Optional

import numpy as np
import pandas as pd

import program_helper as ph

D = pd.Timestamp


class Prog:
    """A program being written: short forms of the operations the queries use,
    each the operation pandas' expression would be recorded as."""

    def __init__(self):
        self.b = ph.Body()

    def op(self, *args, **kw):
        return self.b.op(*args, **kw)

    def table(self, df):
        return self.b.table(df)

    def col(self, t, name):                          # t[name]
        return self.op("project", t, name)

    def cols(self, t, names):                        # t[[names]]
        return self.op("project", t, list(names))

    def cmp(self, how, t, name, value):              # t[name] <how> value
        return self.op(f"{how}.vector.scalar", self.col(t, name), value)

    def cmp2(self, how, t, a, b):                    # t[a] <how> t[b]
        return self.op(f"{how}.vector.vector", self.col(t, a), self.col(t, b))

    def both(self, *masks):                          # m1 & m2 & ...
        out = masks[0]
        for m in masks[1:]:
            out = self.op("and.vector.vector", out, m)
        return out

    def where(self, t, mask):                        # t[mask]
        return self.op("filter", t, mask, no_align=False)

    def between(self, t, name, lo, hi):              # t[name].between(lo, hi)
        return self.op("between", self.col(t, name), lo, hi, "both")

    def in_range(self, t, name, lo, hi):             # (t[name] >= lo) & (t[name] < hi)
        return self.both(self.cmp("ge", t, name, lo), self.cmp("lt", t, name, hi))

    def frame(self, t, names, **derived):
        """pd.DataFrame({n: t[n] for n in names} | derived): the columns a step
        goes on with, derived ones added (the frame is built from its columns,
        as a program that cannot assign a column in place would)."""
        cols = [self.col(t, n) for n in names] + list(derived.values())
        return self.op("create_table.from_columns", cols, list(names) + list(derived))

    def revenue(self, t):                            # t.l_extendedprice * (1 - t.l_discount)
        return self.op("mul.vector.vector", self.col(t, "l_extendedprice"),
                       self.op("rsub.vector.scalar", self.col(t, "l_discount"), 1))

    def merge(self, left, right, on=(), left_on=(), right_on=(), how="inner"):
        return self.op("join", left, right, how, list(on), list(left_on), list(right_on),
                       "_x", "_y", leftIndex=False, rightIndex=False)

    def agg(self, t, keys, named, as_index=False, dropna=True, sort=False):
        """t.groupby(keys, ...).agg(**named), named: {out: (column, func)}."""
        return self.op("groupby_agg", t, list(keys), [f for _, f in named.values()],
                       [c for c, _ in named.values()], list(named), as_index=as_index,
                       dropna=dropna, sort=sort)

    def sort(self, t, keys, ascending=None, ignore_index=False):
        ascending = [True] * len(keys) if ascending is None else list(ascending)
        return self.op("sort_values", t, list(keys), ascending, ignore_index=ignore_index,
                       is_series=False, na_pos=True, stable=False)

    def head(self, t, n):                            # t.head(n)
        return self.op("slice", t, 0, n, 1)

    def isin(self, t, name, values):                 # t[name].isin(values)
        return self.op("isin", self.col(t, name), list(values))


@dataclasses.dataclass
class Query:
    name: str
    suite: str
    tables: List[str]
    program: Callable
    pandas: Callable
    ordered: bool = False
    polars: Optional[Callable] = None
    duckdb: Optional[str] = None
    pyarrow: Optional[Callable] = None
    keys: tuple = ()            # the group keys (group-by questions)
    series: bool = False        # the result is a Series (a reduction over columns)


QUERIES = []


def query(**kw):
    def add(fns):
        q = Query(program=fns["program"], pandas=fns["pandas"], polars=fns.get("polars"),
                  pyarrow=fns.get("pyarrow"), **kw)
        QUERIES.append(q)
        return q
    return add


def by_suite(suite):
    return [q for q in QUERIES if q.suite == suite]


def rev(df):
    return df["l_extendedprice"] * (1 - df["l_discount"])


def frame(df, names, **derived):
    return pd.DataFrame({**{n: df[n] for n in names}, **derived})


# ---------------------------------------------------------------------------
# Decision-support queries

def _q1():
    cut = D("1998-09-02")
    named = {"sum_qty": ("l_quantity", "sum"), "sum_base_price": ("l_extendedprice", "sum"),
             "sum_disc_price": ("disc_price", "sum"), "sum_charge": ("charge", "sum"),
             "avg_qty": ("l_quantity", "mean"), "avg_price": ("l_extendedprice", "mean"),
             "avg_disc": ("l_discount", "mean"), "count_order": ("l_quantity", "count")}
    keys = ["l_returnflag", "l_linestatus"]

    def program(p, t):
        li = p.where(t["lineitem"], p.cmp("le", t["lineitem"], "l_shipdate", cut))
        dp = p.revenue(li)
        li = p.frame(li, keys + ["l_quantity", "l_extendedprice", "l_discount"], disc_price=dp,
                     charge=p.op("mul.vector.vector", dp,
                                 p.op("add.vector.scalar", p.col(li, "l_tax"), 1)))
        return p.sort(p.agg(li, keys, named), keys)

    def pandas(d):
        li = d["lineitem"]
        li = li[li["l_shipdate"] <= cut]
        dp = rev(li)
        li = frame(li, keys + ["l_quantity", "l_extendedprice", "l_discount"], disc_price=dp,
                   charge=dp * (1 + li["l_tax"]))
        return li.groupby(keys, as_index=False, sort=False).agg(**named).sort_values(keys)

    def polars(d):
        import polars as pl
        c = pl.col
        dp = c("l_extendedprice") * (1 - c("l_discount"))
        return (d["lineitem"].lazy().filter(c("l_shipdate") <= cut).group_by(keys).agg(
            c("l_quantity").sum().alias("sum_qty"), c("l_extendedprice").sum().alias("sum_base_price"),
            dp.sum().alias("sum_disc_price"), (dp * (1 + c("l_tax"))).sum().alias("sum_charge"),
            c("l_quantity").mean().alias("avg_qty"), c("l_extendedprice").mean().alias("avg_price"),
            c("l_discount").mean().alias("avg_disc"), c("l_quantity").count().alias("count_order"))
            .sort(keys).collect())
    return dict(program=program, pandas=pandas, polars=polars)


query(name="q1", suite="tpch", tables=["lineitem"], ordered=True, duckdb="""
    SELECT l_returnflag, l_linestatus, sum(l_quantity) AS sum_qty,
      sum(l_extendedprice) AS sum_base_price,
      sum(l_extendedprice * (1 - l_discount)) AS sum_disc_price,
      sum(l_extendedprice * (1 - l_discount) * (1 + l_tax)) AS sum_charge,
      avg(l_quantity) AS avg_qty, avg(l_extendedprice) AS avg_price, avg(l_discount) AS avg_disc,
      count(l_quantity) AS count_order
    FROM lineitem WHERE l_shipdate <= TIMESTAMP '1998-09-02'
    GROUP BY l_returnflag, l_linestatus ORDER BY l_returnflag, l_linestatus""")(_q1())


def _q3():
    cut = D("1995-03-15")
    keys = ["l_orderkey", "o_orderdate", "o_shippriority"]

    def program(p, t):
        c = p.where(t["customer"], p.cmp("eq", t["customer"], "c_mktsegment", "BUILDING"))
        o = p.where(t["orders"], p.cmp("lt", t["orders"], "o_orderdate", cut))
        li = p.where(t["lineitem"], p.cmp("gt", t["lineitem"], "l_shipdate", cut))
        j = p.merge(p.merge(c, o, left_on=["c_custkey"], right_on=["o_custkey"]), li,
                    left_on=["o_orderkey"], right_on=["l_orderkey"])
        j = p.frame(j, keys, revenue=p.revenue(j))
        g = p.agg(j, keys, {"revenue": ("revenue", "sum")})
        return p.head(p.sort(g, ["revenue", "o_orderdate"], [False, True]), 10)

    def pandas(d):
        c, o, li = d["customer"], d["orders"], d["lineitem"]
        c = c[c["c_mktsegment"] == "BUILDING"]
        o = o[o["o_orderdate"] < cut]
        li = li[li["l_shipdate"] > cut]
        j = c.merge(o, left_on="c_custkey", right_on="o_custkey").merge(
            li, left_on="o_orderkey", right_on="l_orderkey")
        j = frame(j, keys, revenue=rev(j))
        g = j.groupby(keys, as_index=False, sort=False).agg(revenue=("revenue", "sum"))
        return g.sort_values(["revenue", "o_orderdate"], ascending=[False, True]).head(10)

    def polars(d):
        import polars as pl
        c = pl.col
        j = (d["customer"].lazy().filter(c("c_mktsegment") == "BUILDING")
             .join(d["orders"].lazy().filter(c("o_orderdate") < cut), left_on="c_custkey",
                   right_on="o_custkey")
             .join(d["lineitem"].lazy().filter(c("l_shipdate") > cut), left_on="o_orderkey",
                   right_on="l_orderkey"))
        return (j.group_by(["o_orderkey", "o_orderdate", "o_shippriority"])
                .agg((c("l_extendedprice") * (1 - c("l_discount"))).sum().alias("revenue"))
                .sort(["revenue", "o_orderdate"], descending=[True, False]).head(10).collect())
    return dict(program=program, pandas=pandas, polars=polars)


query(name="q3", suite="tpch", tables=["customer", "orders", "lineitem"], ordered=True, duckdb="""
    SELECT l_orderkey, o_orderdate, o_shippriority,
      sum(l_extendedprice * (1 - l_discount)) AS revenue
    FROM customer, orders, lineitem
    WHERE c_mktsegment = 'BUILDING' AND c_custkey = o_custkey AND l_orderkey = o_orderkey
      AND o_orderdate < TIMESTAMP '1995-03-15' AND l_shipdate > TIMESTAMP '1995-03-15'
    GROUP BY l_orderkey, o_orderdate, o_shippriority
    ORDER BY revenue DESC, o_orderdate LIMIT 10""")(_q3())


def _q4():
    lo, hi = D("1993-07-01"), D("1993-10-01")

    def program(p, t):
        o = p.where(t["orders"], p.in_range(t["orders"], "o_orderdate", lo, hi))
        li = p.where(t["lineitem"], p.cmp2("lt", t["lineitem"], "l_commitdate", "l_receiptdate"))
        late = p.op("drop_duplicates", p.cols(li, ["l_orderkey"]), [], "first",
                    ignore_index=False, keep_org_index_when_no_dup=False)
        j = p.merge(o, late, left_on=["o_orderkey"], right_on=["l_orderkey"])
        g = p.agg(j, ["o_orderpriority"], {"order_count": ("o_orderkey", "count")})
        return p.sort(g, ["o_orderpriority"])

    def pandas(d):
        o, li = d["orders"], d["lineitem"]
        o = o[(o["o_orderdate"] >= lo) & (o["o_orderdate"] < hi)]
        li = li[li["l_commitdate"] < li["l_receiptdate"]]
        late = li[["l_orderkey"]].drop_duplicates()
        j = o.merge(late, left_on="o_orderkey", right_on="l_orderkey")
        g = j.groupby("o_orderpriority", as_index=False, sort=False).agg(
            order_count=("o_orderkey", "count"))
        return g.sort_values("o_orderpriority")

    def polars(d):
        import polars as pl
        c = pl.col
        late = (d["lineitem"].lazy().filter(c("l_commitdate") < c("l_receiptdate"))
                .select("l_orderkey").unique())
        return (d["orders"].lazy().filter((c("o_orderdate") >= lo) & (c("o_orderdate") < hi))
                .join(late, left_on="o_orderkey", right_on="l_orderkey")
                .group_by("o_orderpriority").agg(c("o_orderkey").count().alias("order_count"))
                .sort("o_orderpriority").collect())
    return dict(program=program, pandas=pandas, polars=polars)


query(name="q4", suite="tpch", tables=["orders", "lineitem"], ordered=True, duckdb="""
    SELECT o_orderpriority, count(*) AS order_count FROM orders
    WHERE o_orderdate >= TIMESTAMP '1993-07-01' AND o_orderdate < TIMESTAMP '1993-10-01'
      AND EXISTS (SELECT * FROM lineitem WHERE l_orderkey = o_orderkey
                  AND l_commitdate < l_receiptdate)
    GROUP BY o_orderpriority ORDER BY o_orderpriority""")(_q4())


def _q5():
    lo, hi = D("1994-01-01"), D("1995-01-01")

    def program(p, t):
        r = p.where(t["region"], p.cmp("eq", t["region"], "r_name", "ASIA"))
        n = p.merge(t["nation"], r, left_on=["n_regionkey"], right_on=["r_regionkey"])
        c = p.merge(t["customer"], n, left_on=["c_nationkey"], right_on=["n_nationkey"])
        o = p.where(t["orders"], p.in_range(t["orders"], "o_orderdate", lo, hi))
        j = p.merge(p.merge(c, o, left_on=["c_custkey"], right_on=["o_custkey"]), t["lineitem"],
                    left_on=["o_orderkey"], right_on=["l_orderkey"])
        j = p.merge(j, t["supplier"], left_on=["l_suppkey", "c_nationkey"],
                    right_on=["s_suppkey", "s_nationkey"])
        j = p.frame(j, ["n_name"], revenue=p.revenue(j))
        g = p.agg(j, ["n_name"], {"revenue": ("revenue", "sum")})
        return p.sort(g, ["revenue"], [False])

    def pandas(d):
        r = d["region"][d["region"]["r_name"] == "ASIA"]
        n = d["nation"].merge(r, left_on="n_regionkey", right_on="r_regionkey")
        c = d["customer"].merge(n, left_on="c_nationkey", right_on="n_nationkey")
        o = d["orders"]
        o = o[(o["o_orderdate"] >= lo) & (o["o_orderdate"] < hi)]
        j = c.merge(o, left_on="c_custkey", right_on="o_custkey").merge(
            d["lineitem"], left_on="o_orderkey", right_on="l_orderkey")
        j = j.merge(d["supplier"], left_on=["l_suppkey", "c_nationkey"],
                    right_on=["s_suppkey", "s_nationkey"])
        j = frame(j, ["n_name"], revenue=rev(j))
        g = j.groupby("n_name", as_index=False, sort=False).agg(revenue=("revenue", "sum"))
        return g.sort_values("revenue", ascending=False)

    def polars(d):
        import polars as pl
        c = pl.col
        n = (d["nation"].lazy().join(d["region"].lazy().filter(c("r_name") == "ASIA"),
                                     left_on="n_regionkey", right_on="r_regionkey"))
        j = (d["customer"].lazy().join(n, left_on="c_nationkey", right_on="n_nationkey")
             .join(d["orders"].lazy().filter((c("o_orderdate") >= lo) & (c("o_orderdate") < hi)),
                   left_on="c_custkey", right_on="o_custkey")
             .join(d["lineitem"].lazy(), left_on="o_orderkey", right_on="l_orderkey")
             .join(d["supplier"].lazy(), left_on=["l_suppkey", "c_nationkey"],
                   right_on=["s_suppkey", "s_nationkey"]))
        return (j.group_by("n_name").agg((c("l_extendedprice") * (1 - c("l_discount"))).sum()
                                         .alias("revenue")).sort("revenue", descending=True)
                .collect())
    return dict(program=program, pandas=pandas, polars=polars)


query(name="q5", suite="tpch", tables=["region", "nation", "customer", "orders", "lineitem",
                                       "supplier"], ordered=True, duckdb="""
    SELECT n_name, sum(l_extendedprice * (1 - l_discount)) AS revenue
    FROM customer, orders, lineitem, supplier, nation, region
    WHERE c_custkey = o_custkey AND l_orderkey = o_orderkey AND l_suppkey = s_suppkey
      AND c_nationkey = s_nationkey AND s_nationkey = n_nationkey AND n_regionkey = r_regionkey
      AND r_name = 'ASIA' AND o_orderdate >= TIMESTAMP '1994-01-01'
      AND o_orderdate < TIMESTAMP '1995-01-01'
    GROUP BY n_name ORDER BY revenue DESC""")(_q5())


def _q6():
    lo, hi = D("1994-01-01"), D("1995-01-01")

    def program(p, t):
        li = t["lineitem"]
        li = p.where(li, p.both(p.in_range(li, "l_shipdate", lo, hi),
                                p.cmp("ge", li, "l_discount", 0.05),
                                p.cmp("le", li, "l_discount", 0.07),
                                p.cmp("lt", li, "l_quantity", 24.0)))
        li = p.frame(li, [], revenue=p.op("mul.vector.vector", p.col(li, "l_extendedprice"),
                                          p.col(li, "l_discount")))
        return p.op("aggregate", li, "sum", ph.v.AggregateOptions(), axis=0)

    def pandas(d):
        li = d["lineitem"]
        li = li[(li["l_shipdate"] >= lo) & (li["l_shipdate"] < hi)
                & (li["l_discount"] >= 0.05) & (li["l_discount"] <= 0.07)
                & (li["l_quantity"] < 24.0)]
        return frame(li, [], revenue=li["l_extendedprice"] * li["l_discount"]).sum()

    def polars(d):
        import polars as pl
        c = pl.col
        return (d["lineitem"].lazy().filter((c("l_shipdate") >= lo) & (c("l_shipdate") < hi)
                                            & c("l_discount").is_between(0.05, 0.07)
                                            & (c("l_quantity") < 24.0))
                .select((c("l_extendedprice") * c("l_discount")).sum().alias("revenue"))
                .collect())
    return dict(program=program, pandas=pandas, polars=polars)


query(name="q6", suite="tpch", tables=["lineitem"], ordered=True, series=True, duckdb="""
    SELECT sum(l_extendedprice * l_discount) AS revenue FROM lineitem
    WHERE l_shipdate >= TIMESTAMP '1994-01-01' AND l_shipdate < TIMESTAMP '1995-01-01'
      AND l_discount BETWEEN 0.05 AND 0.07 AND l_quantity < 24""")(_q6())


def _q9():
    keys = ["n_name", "o_year"]

    def program(p, t):
        part = p.where(t["part"], p.op("str_contains", p.col(t["part"], "p_name"), "green",
                                       ignore_case=False, na=-1, regex=False))
        j = p.merge(part, t["lineitem"], left_on=["p_partkey"], right_on=["l_partkey"])
        j = p.merge(j, t["partsupp"], left_on=["l_suppkey", "l_partkey"],
                    right_on=["ps_suppkey", "ps_partkey"])
        j = p.merge(j, t["supplier"], left_on=["l_suppkey"], right_on=["s_suppkey"])
        j = p.merge(j, t["orders"], left_on=["l_orderkey"], right_on=["o_orderkey"])
        j = p.merge(j, t["nation"], left_on=["s_nationkey"], right_on=["n_nationkey"])
        cost = p.op("mul.vector.vector", p.col(j, "ps_supplycost"), p.col(j, "l_quantity"))
        j = p.frame(j, ["n_name"], o_year=p.op("datetime_extract", p.col(j, "o_orderdate"), "year"),
                    amount=p.op("sub.vector.vector", p.revenue(j), cost))
        g = p.agg(j, keys, {"sum_profit": ("amount", "sum")})
        return p.sort(g, keys, [True, False])

    def pandas(d):
        part = d["part"][d["part"]["p_name"].str.contains("green", regex=False)]
        j = part.merge(d["lineitem"], left_on="p_partkey", right_on="l_partkey")
        j = j.merge(d["partsupp"], left_on=["l_suppkey", "l_partkey"],
                    right_on=["ps_suppkey", "ps_partkey"])
        j = j.merge(d["supplier"], left_on="l_suppkey", right_on="s_suppkey")
        j = j.merge(d["orders"], left_on="l_orderkey", right_on="o_orderkey")
        j = j.merge(d["nation"], left_on="s_nationkey", right_on="n_nationkey")
        j = frame(j, ["n_name"], o_year=j["o_orderdate"].dt.year,
                  amount=rev(j) - j["ps_supplycost"] * j["l_quantity"])
        g = j.groupby(keys, as_index=False, sort=False).agg(sum_profit=("amount", "sum"))
        return g.sort_values(keys, ascending=[True, False])

    def polars(d):
        import polars as pl
        c = pl.col
        j = (d["part"].lazy().filter(c("p_name").str.contains("green", literal=True))
             .join(d["lineitem"].lazy(), left_on="p_partkey", right_on="l_partkey")
             .join(d["partsupp"].lazy(), left_on=["l_suppkey", "p_partkey"],
                   right_on=["ps_suppkey", "ps_partkey"])
             .join(d["supplier"].lazy(), left_on="l_suppkey", right_on="s_suppkey")
             .join(d["orders"].lazy(), left_on="l_orderkey", right_on="o_orderkey")
             .join(d["nation"].lazy(), left_on="s_nationkey", right_on="n_nationkey"))
        amount = c("l_extendedprice") * (1 - c("l_discount")) - c("ps_supplycost") * c("l_quantity")
        return (j.group_by([c("n_name"), c("o_orderdate").dt.year().alias("o_year")])
                .agg(amount.sum().alias("sum_profit"))
                .sort(keys, descending=[False, True]).collect())
    return dict(program=program, pandas=pandas, polars=polars)


query(name="q9", suite="tpch", tables=["part", "lineitem", "partsupp", "supplier", "orders",
                                       "nation"], ordered=True, duckdb="""
    SELECT n_name, year(o_orderdate) AS o_year,
      sum(l_extendedprice * (1 - l_discount) - ps_supplycost * l_quantity) AS sum_profit
    FROM part, supplier, lineitem, partsupp, orders, nation
    WHERE s_suppkey = l_suppkey AND ps_suppkey = l_suppkey AND ps_partkey = l_partkey
      AND p_partkey = l_partkey AND o_orderkey = l_orderkey AND s_nationkey = n_nationkey
      AND contains(p_name, 'green')
    GROUP BY n_name, o_year ORDER BY n_name, o_year DESC""")(_q9())


def _q10():
    lo, hi = D("1993-10-01"), D("1994-01-01")
    keys = ["c_custkey", "c_name", "c_acctbal", "c_phone", "n_name", "c_address", "c_comment"]

    def program(p, t):
        o = p.where(t["orders"], p.in_range(t["orders"], "o_orderdate", lo, hi))
        li = p.where(t["lineitem"], p.cmp("eq", t["lineitem"], "l_returnflag", "R"))
        j = p.merge(p.merge(t["customer"], o, left_on=["c_custkey"], right_on=["o_custkey"]), li,
                    left_on=["o_orderkey"], right_on=["l_orderkey"])
        j = p.merge(j, t["nation"], left_on=["c_nationkey"], right_on=["n_nationkey"])
        j = p.frame(j, keys, revenue=p.revenue(j))
        g = p.agg(j, keys, {"revenue": ("revenue", "sum")})
        return p.head(p.sort(g, ["revenue"], [False]), 20)

    def pandas(d):
        o = d["orders"]
        o = o[(o["o_orderdate"] >= lo) & (o["o_orderdate"] < hi)]
        li = d["lineitem"][d["lineitem"]["l_returnflag"] == "R"]
        j = d["customer"].merge(o, left_on="c_custkey", right_on="o_custkey").merge(
            li, left_on="o_orderkey", right_on="l_orderkey")
        j = j.merge(d["nation"], left_on="c_nationkey", right_on="n_nationkey")
        j = frame(j, keys, revenue=rev(j))
        g = j.groupby(keys, as_index=False, sort=False).agg(revenue=("revenue", "sum"))
        return g.sort_values("revenue", ascending=False).head(20)

    def polars(d):
        import polars as pl
        c = pl.col
        j = (d["customer"].lazy()
             .join(d["orders"].lazy().filter((c("o_orderdate") >= lo) & (c("o_orderdate") < hi)),
                   left_on="c_custkey", right_on="o_custkey")
             .join(d["lineitem"].lazy().filter(c("l_returnflag") == "R"), left_on="o_orderkey",
                   right_on="l_orderkey")
             .join(d["nation"].lazy(), left_on="c_nationkey", right_on="n_nationkey"))
        return (j.group_by(keys).agg((c("l_extendedprice") * (1 - c("l_discount"))).sum()
                                     .alias("revenue"))
                .sort("revenue", descending=True).head(20).collect())
    return dict(program=program, pandas=pandas, polars=polars)


query(name="q10", suite="tpch", tables=["customer", "orders", "lineitem", "nation"], ordered=True,
      duckdb="""
    SELECT c_custkey, c_name, c_acctbal, c_phone, n_name, c_address, c_comment,
      sum(l_extendedprice * (1 - l_discount)) AS revenue
    FROM customer, orders, lineitem, nation
    WHERE c_custkey = o_custkey AND l_orderkey = o_orderkey
      AND o_orderdate >= TIMESTAMP '1993-10-01' AND o_orderdate < TIMESTAMP '1994-01-01'
      AND l_returnflag = 'R' AND c_nationkey = n_nationkey
    GROUP BY c_custkey, c_name, c_acctbal, c_phone, n_name, c_address, c_comment
    ORDER BY revenue DESC LIMIT 20""")(_q10())


def _q12():
    lo, hi = D("1994-01-01"), D("1995-01-01")

    def program(p, t):
        li = t["lineitem"]
        li = p.where(li, p.both(p.isin(li, "l_shipmode", ["MAIL", "SHIP"]),
                                p.cmp2("lt", li, "l_commitdate", "l_receiptdate"),
                                p.cmp2("lt", li, "l_shipdate", "l_commitdate"),
                                p.in_range(li, "l_receiptdate", lo, hi)))
        j = p.merge(t["orders"], li, left_on=["o_orderkey"], right_on=["l_orderkey"])
        j = p.frame(j, ["l_shipmode"], high=p.isin(j, "o_orderpriority", ["1-URGENT", "2-HIGH"]))
        g = p.agg(j, ["l_shipmode"], {"high_line_count": ("high", "sum"),
                                      "line_count": ("high", "count")})
        return p.sort(g, ["l_shipmode"])

    def pandas(d):
        li = d["lineitem"]
        li = li[li["l_shipmode"].isin(["MAIL", "SHIP"])
                & (li["l_commitdate"] < li["l_receiptdate"])
                & (li["l_shipdate"] < li["l_commitdate"])
                & (li["l_receiptdate"] >= lo) & (li["l_receiptdate"] < hi)]
        j = d["orders"].merge(li, left_on="o_orderkey", right_on="l_orderkey")
        j = frame(j, ["l_shipmode"], high=j["o_orderpriority"].isin(["1-URGENT", "2-HIGH"]))
        g = j.groupby("l_shipmode", as_index=False, sort=False).agg(
            high_line_count=("high", "sum"), line_count=("high", "count"))
        return g.sort_values("l_shipmode")

    def polars(d):
        import polars as pl
        c = pl.col
        li = d["lineitem"].lazy().filter(
            c("l_shipmode").is_in(["MAIL", "SHIP"]) & (c("l_commitdate") < c("l_receiptdate"))
            & (c("l_shipdate") < c("l_commitdate")) & (c("l_receiptdate") >= lo)
            & (c("l_receiptdate") < hi))
        return (d["orders"].lazy().join(li, left_on="o_orderkey", right_on="l_orderkey")
                .group_by("l_shipmode").agg(
                    c("o_orderpriority").is_in(["1-URGENT", "2-HIGH"]).sum()
                    .alias("high_line_count"), pl.len().alias("line_count"))
                .sort("l_shipmode").collect())
    return dict(program=program, pandas=pandas, polars=polars)


query(name="q12", suite="tpch", tables=["orders", "lineitem"], ordered=True,
      duckdb="""
    SELECT l_shipmode,
      sum(CASE WHEN o_orderpriority IN ('1-URGENT', '2-HIGH') THEN 1 ELSE 0 END) AS high_line_count,
      count(*) AS line_count
    FROM orders, lineitem
    WHERE o_orderkey = l_orderkey AND l_shipmode IN ('MAIL', 'SHIP')
      AND l_commitdate < l_receiptdate AND l_shipdate < l_commitdate
      AND l_receiptdate >= TIMESTAMP '1994-01-01' AND l_receiptdate < TIMESTAMP '1995-01-01'
    GROUP BY l_shipmode ORDER BY l_shipmode""")(_q12())


def _q14():
    lo, hi = D("1995-09-01"), D("1995-10-01")

    def program(p, t):
        li = p.where(t["lineitem"], p.in_range(t["lineitem"], "l_shipdate", lo, hi))
        j = p.merge(li, t["part"], left_on=["l_partkey"], right_on=["p_partkey"])
        r = p.revenue(j)
        promo = p.op("str_startswith", p.col(j, "p_type"), "PROMO", na=-1)
        j = p.frame(j, [], promo_revenue=p.op("mul.vector.vector", r, promo), revenue=r)
        return p.op("aggregate", j, "sum", ph.v.AggregateOptions(), axis=0)

    def pandas(d):
        li = d["lineitem"]
        li = li[(li["l_shipdate"] >= lo) & (li["l_shipdate"] < hi)]
        j = li.merge(d["part"], left_on="l_partkey", right_on="p_partkey")
        r = rev(j)
        return frame(j, [], promo_revenue=r * j["p_type"].str.startswith("PROMO"),
                     revenue=r).sum()

    def polars(d):
        import polars as pl
        c = pl.col
        r = c("l_extendedprice") * (1 - c("l_discount"))
        return (d["lineitem"].lazy().filter((c("l_shipdate") >= lo) & (c("l_shipdate") < hi))
                .join(d["part"].lazy(), left_on="l_partkey", right_on="p_partkey")
                .select((r * c("p_type").str.starts_with("PROMO")).sum().alias("promo_revenue"),
                        r.sum().alias("revenue")).collect())
    return dict(program=program, pandas=pandas, polars=polars)


query(name="q14", suite="tpch", tables=["lineitem", "part"], ordered=True, series=True, duckdb="""
    SELECT sum(CASE WHEN starts_with(p_type, 'PROMO')
                    THEN l_extendedprice * (1 - l_discount) ELSE 0 END) AS promo_revenue,
      sum(l_extendedprice * (1 - l_discount)) AS revenue
    FROM lineitem, part
    WHERE l_partkey = p_partkey AND l_shipdate >= TIMESTAMP '1995-09-01'
      AND l_shipdate < TIMESTAMP '1995-10-01'""")(_q14())


def _q18(limit=300.0):
    keys = ["c_name", "c_custkey", "o_orderkey", "o_orderdate", "o_totalprice"]

    def program(p, t):
        s = p.agg(t["lineitem"], ["l_orderkey"], {"sum_qty": ("l_quantity", "sum")})
        big = p.cols(p.where(s, p.cmp("gt", s, "sum_qty", limit)), ["l_orderkey"])
        j = p.merge(t["orders"], big, left_on=["o_orderkey"], right_on=["l_orderkey"])
        j = p.merge(j, t["lineitem"], on=["l_orderkey"])
        j = p.merge(t["customer"], j, left_on=["c_custkey"], right_on=["o_custkey"])
        g = p.agg(j, keys, {"sum_qty": ("l_quantity", "sum")})
        return p.head(p.sort(g, ["o_totalprice", "o_orderdate"], [False, True]), 100)

    def pandas(d):
        li = d["lineitem"]
        s = li.groupby("l_orderkey", as_index=False, sort=False).agg(
            sum_qty=("l_quantity", "sum"))
        big = s[s["sum_qty"] > limit][["l_orderkey"]]
        j = d["orders"].merge(big, left_on="o_orderkey", right_on="l_orderkey")
        j = j.merge(li, on="l_orderkey")
        j = d["customer"].merge(j, left_on="c_custkey", right_on="o_custkey")
        g = j.groupby(keys, as_index=False, sort=False).agg(sum_qty=("l_quantity", "sum"))
        return g.sort_values(["o_totalprice", "o_orderdate"], ascending=[False, True]).head(100)

    def polars(d):
        import polars as pl
        c = pl.col
        li = d["lineitem"].lazy()
        big = (li.group_by("l_orderkey").agg(c("l_quantity").sum().alias("sum_qty"))
               .filter(c("sum_qty") > limit).select("l_orderkey"))
        j = (d["orders"].lazy().join(big, left_on="o_orderkey", right_on="l_orderkey")
             .join(li, left_on="o_orderkey", right_on="l_orderkey")
             .join(d["customer"].lazy(), left_on="o_custkey", right_on="c_custkey"))
        return (j.group_by([c("c_name"), c("o_custkey").alias("c_custkey"), "o_orderkey",
                            "o_orderdate", "o_totalprice"])
                .agg(c("l_quantity").sum().alias("sum_qty"))
                .sort(["o_totalprice", "o_orderdate"], descending=[True, False]).head(100)
                .collect())
    return dict(program=program, pandas=pandas, polars=polars)


query(name="q18", suite="tpch", tables=["customer", "orders", "lineitem"], ordered=True,
      duckdb="""
    SELECT c_name, c_custkey, o_orderkey, o_orderdate, o_totalprice, sum(l_quantity) AS sum_qty
    FROM customer, orders, lineitem
    WHERE o_orderkey IN (SELECT l_orderkey FROM lineitem GROUP BY l_orderkey
                         HAVING sum(l_quantity) > 300)
      AND c_custkey = o_custkey AND o_orderkey = l_orderkey
    GROUP BY c_name, c_custkey, o_orderkey, o_orderdate, o_totalprice
    ORDER BY o_totalprice DESC, o_orderdate LIMIT 100""")(_q18())


# ---------------------------------------------------------------------------
# The group-by benchmark's questions over the table "x" (data.groupby_table).
# Groups in order of first appearance, missing keys kept as groups; results
# named r0, r1, ... as bench/groupby_questions.py names them, whose pyarrow,
# Polars and DuckDB forms are the peers (the table is "tbl" there).

GB = dict(dropna=False, sort=False)
GB_QUESTIONS = {
    "q1": (["id1"], {"r0": ("v1", "sum")}),
    "q2": (["id1", "id2"], {"r0": ("v1", "sum")}),
    "q3": (["id3"], {"r0": ("v1", "sum"), "r1": ("v3", "mean")}),
    "q4": (["id4"], {"r0": ("v1", "mean"), "r1": ("v2", "mean"), "r2": ("v3", "mean")}),
    "q5": (["id6"], {"r0": ("v1", "sum"), "r1": ("v2", "sum"), "r2": ("v3", "sum")}),
    "q6": (["id4", "id5"], {"r0": ("v3", "median"), "r1": ("v3", "std")}),
    "q7": (["id3"], {"r0": ("v1", "max"), "r1": ("v2", "min")}),
    "q10": (["id1", "id2", "id3", "id4", "id5", "id6"], {"r0": ("v3", "sum"),
                                                         "r1": ("v1", "size")}),
}


def _gb_agg(q):
    keys, named = GB_QUESTIONS[q]

    def program(p, t):
        g = p.agg(t["x"], keys, named, **GB)
        if q == "q7":
            g = p.frame(g, keys, r0=p.op("sub.vector.vector", p.col(g, "r0"), p.col(g, "r1")))
        return g

    def pandas(d):
        g = d["x"].groupby(keys, as_index=False, observed=True, **GB).agg(**named)
        if q == "q7":
            g = frame(g, keys, r0=g["r0"] - g["r1"])
        return g
    return dict(program=program, pandas=pandas)


def _gb_q8():
    def program(p, t):
        x = t["x"]
        x = p.cols(p.where(x, p.op("invert", p.op("isnull", p.col(x, "v3")))), ["id6", "v3"])
        x = p.sort(x, ["v3"], [False])
        return p.op("groupby_head", x, ["id6"], [], 2, dropna=False, with_selector=False)

    def pandas(d):
        x = d["x"]
        x = x[~x["v3"].isna()][["id6", "v3"]].sort_values("v3", ascending=False)
        return x.groupby("id6", dropna=False).head(2)
    return dict(program=program, pandas=pandas)


def _gb_q9():
    keys = ["id2", "id4"]

    def program(p, t):
        x = t["x"]
        g = p.op("groupby_corrwith", x, keys, ["v1"], p.col(x, "v2"), as_index=False,
                 dropna=False, sort=False, with_selector=True)
        return p.frame(g, keys, r0=p.op("pow.vector.scalar", p.col(g, "v1"), 2))

    def pandas(d):
        x = d["x"]
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            g = x.groupby(keys, as_index=False, dropna=False, sort=False)[["v1"]].corrwith(x["v2"])
        return frame(g, keys, r0=g["v1"] ** 2)
    return dict(program=program, pandas=pandas)


for _q in ["q1", "q2", "q3", "q4", "q5", "q6", "q7", "q8", "q9", "q10"]:
    _keys = GB_QUESTIONS[_q][0] if _q in GB_QUESTIONS else (["id6"] if _q == "q8" else ["id2", "id4"])
    _fns = _gb_q8() if _q == "q8" else _gb_q9() if _q == "q9" else _gb_agg(_q)
    query(name=_q, suite="groupby", tables=["x"], keys=tuple(_keys))(_fns)


# ---------------------------------------------------------------------------
# The join benchmark's questions over x and its right sides (data.join_tables).

JOIN_QUESTIONS = {
    "q1": ("small", "id1", "inner"),
    "q2": ("medium", "id2", "inner"),
    "q3": ("medium", "id2", "left"),
    "q4": ("medium", "id5", "inner"),
    "q5": ("big", "id3", "inner"),
}


def _join(q):
    right, key, how = JOIN_QUESTIONS[q]

    def program(p, t):
        return p.merge(t["x"], t[right], on=[key], how=how)

    def pandas(d):
        return d["x"].merge(d[right], on=key, how=how)

    def polars(d):
        return d["x"].join(d[right], on=key, how=how, suffix="_y", coalesce=True)

    def pyarrow(d):
        return d["x"].join(d[right], keys=key, join_type="left outer" if how == "left" else "inner",
                           right_suffix="_y", use_threads=True)
    return dict(program=program, pandas=pandas, polars=polars, pyarrow=pyarrow)


def _join_sql(q):
    right, key, how = JOIN_QUESTIONS[q]
    return (f"SELECT * FROM x {'LEFT' if how == 'left' else 'INNER'} JOIN {right} "
            f"USING ({key})")


for _q in JOIN_QUESTIONS:
    query(name=_q, suite="join", tables=["x", JOIN_QUESTIONS[_q][0]], duckdb=_join_sql(_q))(_join(_q))


# ---------------------------------------------------------------------------
# Running

class File:
    """A table the program reads itself: a Parquet or CSV file, with the
    metadata the host would have asked for beforehand (`file_metadata`)."""

    def __init__(self, path, options=None):
        self.path = str(path)
        self.options = options  # ReadCSVOptions for a CSV file, None for Parquet
        self.metadata = file_metadata(self.path, options)

    def read(self, p):
        if self.options is None:
            return p.op("read_parquet_with_metadata", self.path, [], self.metadata)
        return p.op("read_csv_with_metadata", self.path, self.options, self.metadata)

    def pandas(self):
        if self.options is None:
            return pd.read_parquet(self.path)
        return pd.read_csv(self.path, parse_dates=[c for c in pd.read_csv(self.path, nrows=0)
                                                   if c.endswith("date")])


def file_metadata(path, options=None):
    b = ph.Body()
    if options is None:
        b.outputs.append(((b.op("read_parquet_metadata", str(path), []),), "!vondrel.metadata"))
    else:
        b.outputs.append(((b.op("read_csv_metadata", str(path), options),), "!vondrel.metadata"))
    return b.run_once("-O0")


def body(q, frames):
    """The program of `q` over `frames`: per table a pandas frame or a `File`
    (a ph.Body)."""
    p = Prog()
    t = {name: frames[name].read(p) if isinstance(frames[name], File) else p.table(frames[name])
         for name in q.tables}
    p.b.output(q.program(p, t))
    if q.series:
        p.b.force_series = True
    return p.b


def run(q, frames, flags=""):
    """`q` through execute with the compile flags `flags`: its pandas result."""
    return body(q, frames).run_once(flags)
