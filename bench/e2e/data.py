"""Seeded data for the end-to-end suites, made with numpy (no downloads).

    groupby_table(rows, variant)   the group-by benchmark table: id1..id6, v1..v3
                                   (K = 100; variants "str", "cat", "na" with 5 %
                                   missing in every column)
    join_tables(rows)              the join benchmark's x and its right sides
                                   small, medium and big
    tpch_tables(sf)                the eight decision-support tables at scale
                                   factor `sf` (lineitem has about 6 * 10^6 * sf
                                   rows)
    cached(name, make, directory)  a {name: pyarrow.Table} dict written once as
                                   Parquet files under `directory` and read back
                                   on later calls

Every generator is deterministic for its arguments.
"""
import os

import numpy as np
import pyarrow as pa
import pyarrow.compute as pc
import pyarrow.parquet as pq

K = 100


# ---------------------------------------------------------------------------
# Group-by table

def groupby_table(rows, variant="str", k=K):
    rng = np.random.default_rng(20260611)
    n, nk = rows, max(1, rows // k)
    small = pa.array([f"id{i:03d}" for i in range(1, k + 1)])
    large = pa.array([f"id{i:010d}" for i in range(1, nk + 1)])
    cols = {
        "id1": pc.take(small, rng.integers(0, k, n)),
        "id2": pc.take(small, rng.integers(0, k, n)),
        "id3": pc.take(large, rng.integers(0, nk, n)),
        "id4": pa.array(rng.integers(1, k + 1, n)),
        "id5": pa.array(rng.integers(1, k + 1, n)),
        "id6": pa.array(rng.integers(1, nk + 1, n)),
        "v1": pa.array(rng.integers(1, 6, n)),
        "v2": pa.array(rng.integers(1, 16, n)),
        "v3": pa.array(np.round(rng.uniform(0, 100, n), 6)),
    }
    if variant == "cat":
        for c in ["id1", "id2", "id3"]:
            cols[c] = pc.dictionary_encode(cols[c])
    if variant == "na":
        for c in list(cols):
            mask = pa.array(rng.random(n) < 0.05)
            cols[c] = pc.if_else(mask, pa.scalar(None, cols[c].type), cols[c])
    # Chunked as a reader would hand them over.
    table = pa.table(cols)
    return pa.Table.from_batches(table.to_batches(max_chunksize=1 << 20))


# ---------------------------------------------------------------------------
# Join tables

def split_xlr(rng, n):
    key = rng.permutation(int(n * 1.1)) + 1
    return key[: int(n * 0.9)], key[int(n * 0.9): n], key[n: int(n * 1.1)]


def sample_all(rng, x, size):
    y = np.concatenate([x, rng.choice(x, size=max(size - len(x), 0), replace=True)])
    return rng.permutation(y)


def id_strings(values):
    return pa.array(np.char.add("id", values.astype(str)))


def join_tables(rows, rng=None):
    """x (`rows` rows: int keys id1..id3, string keys id4..id6, v1) and the
    right sides small, medium and big with unique keys, 90 % of x's keys
    matching. `rng` (default seeded) goes on to make further variants."""
    rng = np.random.default_rng(20260523) if rng is None else rng
    n = rows
    k1 = split_xlr(rng, max(n // 10**6, 10))
    k2 = split_xlr(rng, max(n // 10**3, 10))
    k3 = split_xlr(rng, n)
    id1 = sample_all(rng, np.concatenate([k1[0], k1[1]]), n)
    id2 = sample_all(rng, np.concatenate([k2[0], k2[1]]), n)
    id3 = sample_all(rng, np.concatenate([k3[0], k3[1]]), n)
    x = pa.table({
        "id1": id1, "id2": id2, "id3": id3,
        "id4": id_strings(id1), "id5": id_strings(id2), "id6": id_strings(id3),
        "v1": np.round(rng.uniform(0, 100, n), 6),
    })

    def right(size, with_id3):
        a = sample_all(rng, np.concatenate([k1[0], k1[2]]), size)
        b = (sample_all(rng, np.concatenate([k2[0], k2[2]]), size)
             if size >= len(k2[0]) + len(k2[2]) else None)
        cols = {"id1": a}
        if b is not None:
            cols["id2"] = b
        if with_id3:
            cols["id3"] = sample_all(rng, np.concatenate([k3[0], k3[2]]), size)
        cols["id4"] = id_strings(a)
        if b is not None:
            cols["id5"] = id_strings(b)
        if with_id3:
            cols["id6"] = id_strings(cols["id3"])
        cols["v2"] = np.round(rng.uniform(0, 100, size), 6)
        return pa.table(cols)

    small = right(len(k1[0]) + len(k1[2]), False)
    medium = right(len(k2[0]) + len(k2[2]), False)
    big = right(len(k3[0]) + len(k3[2]), True)
    return {"x": x, "small": small, "medium": medium, "big": big}


# ---------------------------------------------------------------------------
# Decision-support tables

NATIONS = [("ALGERIA", 0), ("ARGENTINA", 1), ("BRAZIL", 1), ("CANADA", 1), ("EGYPT", 4),
           ("ETHIOPIA", 0), ("FRANCE", 3), ("GERMANY", 3), ("INDIA", 2), ("INDONESIA", 2),
           ("IRAN", 4), ("IRAQ", 4), ("JAPAN", 2), ("JORDAN", 4), ("KENYA", 0), ("MOROCCO", 0),
           ("MOZAMBIQUE", 0), ("PERU", 1), ("CHINA", 2), ("ROMANIA", 3), ("SAUDI ARABIA", 4),
           ("VIETNAM", 2), ("RUSSIA", 3), ("UNITED KINGDOM", 3), ("UNITED STATES", 1)]
REGIONS = ["AFRICA", "AMERICA", "ASIA", "EUROPE", "MIDDLE EAST"]
SEGMENTS = ["AUTOMOBILE", "BUILDING", "FURNITURE", "HOUSEHOLD", "MACHINERY"]
PRIORITIES = ["1-URGENT", "2-HIGH", "3-MEDIUM", "4-NOT SPECIFIED", "5-LOW"]
SHIPMODES = ["AIR", "FOB", "MAIL", "RAIL", "REG AIR", "SHIP", "TRUCK"]
INSTRUCTIONS = ["COLLECT COD", "DELIVER IN PERSON", "NONE", "TAKE BACK RETURN"]
TYPE_1 = ["ECONOMY", "LARGE", "MEDIUM", "PROMO", "SMALL", "STANDARD"]
TYPE_2 = ["ANODIZED", "BRUSHED", "BURNISHED", "PLATED", "POLISHED"]
TYPE_3 = ["BRASS", "COPPER", "NICKEL", "STEEL", "TIN"]
CONTAINER_1 = ["JUMBO", "LG", "MED", "SM", "WRAP"]
CONTAINER_2 = ["BAG", "BOX", "CAN", "CASE", "DRUM", "JAR", "PACK", "PKG"]
COLOURS = ["almond", "antique", "aquamarine", "azure", "beige", "bisque", "black", "blanched",
           "blue", "blush", "brown", "burlywood", "burnished", "chartreuse", "chiffon",
           "chocolate", "coral", "cornflower", "cornsilk", "cream", "cyan", "dark", "deep",
           "dim", "dodger", "drab", "firebrick", "floral", "forest", "frosted", "gainsboro",
           "ghost", "goldenrod", "green", "grey", "honeydew", "hot", "indian", "ivory", "khaki",
           "lace", "lavender", "lawn", "lemon", "light", "lime", "linen", "magenta", "maroon",
           "medium", "metallic", "midnight", "mint", "misty", "moccasin", "navajo", "navy",
           "olive", "orange", "orchid", "pale", "papaya", "peach", "peru", "pink", "plum",
           "powder", "puff", "purple", "red", "rose", "rosy", "royal", "saddle", "salmon",
           "sandy", "seashell", "sienna", "sky", "slate", "smoke", "snow", "spring", "steel",
           "tan", "thistle", "tomato", "turquoise", "violet", "wheat", "white", "yellow"]
WORDS = ["furiously", "quickly", "carefully", "blithely", "slyly", "fluffily", "regular",
         "final", "special", "pending", "express", "ironic", "bold", "even", "silent", "unusual",
         "packages", "requests", "accounts", "deposits", "foxes", "ideas", "theodolites",
         "pinto", "beans", "instructions", "dependencies", "excuses", "platelets", "asymptotes",
         "courts", "dolphins", "sleep", "wake", "are", "haggle", "nag", "use", "boost", "detect",
         "integrate", "cajole", "among", "across", "above", "according", "to", "the", "about",
         "Customer", "Complaints", "Recommends"]
START = np.datetime64("1992-01-01")
END = np.datetime64("1998-12-31")
CURRENT = np.datetime64("1995-06-17")


def _pick(rng, values, n):
    return pc.take(pa.array(values), pa.array(rng.integers(0, len(values), n)))


def _text(rng, n, words=3):
    """`words` random words from the vocabulary, separated by spaces."""
    parts = [_pick(rng, WORDS, n) for _ in range(words)]
    return pc.binary_join_element_wise(*parts, " ")


def _numbered(prefix, keys, width=9):
    return pa.array(np.char.add(prefix, np.char.zfill(keys.astype(str), width)))


def _phones(rng, nation):
    digits = [rng.integers(100, 1000, len(nation)) for _ in range(2)]
    return pa.array(np.char.add(np.char.add(np.char.add(
        (nation + 10).astype(str), "-"), digits[0].astype(str)),
        np.char.add("-", digits[1].astype(str))))


def _money(rng, lo, hi, n):
    return np.round(rng.uniform(lo, hi, n), 2)


def _dates(days):
    return pa.array(days.astype("datetime64[D]").astype("datetime64[ns]"))


def tpch_tables(sf):
    """region, nation, supplier, customer, part, partsupp, orders, lineitem."""
    rng = np.random.default_rng(19920101)
    n_supp = max(int(10_000 * sf), 10)
    n_cust = max(int(150_000 * sf), 30)
    n_part = max(int(200_000 * sf), 40)
    n_orders = max(int(1_500_000 * sf), 300)
    tables = {}
    tables["region"] = pa.table({
        "r_regionkey": np.arange(5, dtype=np.int64), "r_name": REGIONS,
        "r_comment": _text(rng, 5)})
    tables["nation"] = pa.table({
        "n_nationkey": np.arange(25, dtype=np.int64), "n_name": [n for n, _ in NATIONS],
        "n_regionkey": np.array([r for _, r in NATIONS], dtype=np.int64),
        "n_comment": _text(rng, 25)})
    sk = np.arange(1, n_supp + 1, dtype=np.int64)
    s_nation = rng.integers(0, 25, n_supp)
    s_comment = _text(rng, n_supp, 4)
    # A few suppliers with complaints on record.
    complaints = rng.random(n_supp) < 0.0005
    s_comment = pc.if_else(pa.array(complaints),
                           pc.binary_join_element_wise(s_comment, "Customer Complaints", " "),
                           s_comment)
    tables["supplier"] = pa.table({
        "s_suppkey": sk, "s_name": _numbered("Supplier#", sk),
        "s_address": _text(rng, n_supp, 2), "s_nationkey": s_nation,
        "s_phone": _phones(rng, s_nation), "s_acctbal": _money(rng, -999.99, 9999.99, n_supp),
        "s_comment": s_comment})
    ck = np.arange(1, n_cust + 1, dtype=np.int64)
    c_nation = rng.integers(0, 25, n_cust)
    tables["customer"] = pa.table({
        "c_custkey": ck, "c_name": _numbered("Customer#", ck),
        "c_address": _text(rng, n_cust, 2), "c_nationkey": c_nation,
        "c_phone": _phones(rng, c_nation), "c_acctbal": _money(rng, -999.99, 9999.99, n_cust),
        "c_mktsegment": _pick(rng, SEGMENTS, n_cust), "c_comment": _text(rng, n_cust, 4)})
    pk = np.arange(1, n_part + 1, dtype=np.int64)
    name = pc.binary_join_element_wise(*[_pick(rng, COLOURS, n_part) for _ in range(5)], " ")
    mfgr = rng.integers(1, 6, n_part)
    brand = mfgr * 10 + rng.integers(1, 6, n_part)
    p_type = pc.binary_join_element_wise(_pick(rng, TYPE_1, n_part), _pick(rng, TYPE_2, n_part),
                                         _pick(rng, TYPE_3, n_part), " ")
    container = pc.binary_join_element_wise(_pick(rng, CONTAINER_1, n_part),
                                            _pick(rng, CONTAINER_2, n_part), " ")
    retail = np.round((90000 + (pk // 10) % 20001 + 100 * (pk % 1000)) / 100.0, 2)
    tables["part"] = pa.table({
        "p_partkey": pk, "p_name": name,
        "p_mfgr": pa.array(np.char.add("Manufacturer#", mfgr.astype(str))),
        "p_brand": pa.array(np.char.add("Brand#", brand.astype(str))), "p_type": p_type,
        "p_size": rng.integers(1, 51, n_part), "p_container": container,
        "p_retailprice": retail, "p_comment": _text(rng, n_part, 2)})
    # Four suppliers per part.
    ps_part = np.repeat(pk, 4)
    ps_supp = (ps_part + np.tile(np.arange(4), n_part) * (n_supp // 4 + (ps_part - 1) // n_supp)) \
        % n_supp + 1
    tables["partsupp"] = pa.table({
        "ps_partkey": ps_part, "ps_suppkey": ps_supp,
        "ps_availqty": rng.integers(1, 10_000, len(ps_part)),
        "ps_supplycost": _money(rng, 1.0, 1000.0, len(ps_part)),
        "ps_comment": _text(rng, len(ps_part), 4)})
    # Orders: sparse keys (8 of every 32), customers not divisible by 3.
    ok = (np.arange(n_orders, dtype=np.int64) // 8) * 32 + np.arange(n_orders) % 8 + 1
    cust = rng.integers(1, n_cust + 1, n_orders)
    cust = np.where(cust % 3 == 0, np.maximum(cust - 1, 1), cust)
    span = int((END - START).astype(int)) - 151
    odate = START + rng.integers(0, span, n_orders).astype("timedelta64[D]")
    lines = rng.integers(1, 8, n_orders)
    n_li = int(lines.sum())
    l_order = np.repeat(ok, lines)
    l_odate = np.repeat(odate, lines)
    starts = np.repeat(np.cumsum(lines) - lines, lines)
    l_number = np.arange(n_li) - starts + 1
    l_part = rng.integers(1, n_part + 1, n_li)
    l_supp = (l_part + rng.integers(0, 4, n_li) * (n_supp // 4 + (l_part - 1) // n_supp)) \
        % n_supp + 1
    qty = rng.integers(1, 51, n_li).astype(np.float64)
    price = np.round(qty * retail[l_part - 1], 2)
    discount = rng.integers(0, 11, n_li) / 100.0
    tax = rng.integers(0, 9, n_li) / 100.0
    ship = l_odate + rng.integers(1, 122, n_li).astype("timedelta64[D]")
    commit = l_odate + rng.integers(30, 91, n_li).astype("timedelta64[D]")
    receipt = ship + rng.integers(1, 31, n_li).astype("timedelta64[D]")
    returned = receipt <= CURRENT
    flag = np.where(returned, np.where(rng.random(n_li) < 0.5, "R", "A"), "N")
    status = np.where(ship > CURRENT, "O", "F")
    tables["lineitem"] = pa.table({
        "l_orderkey": l_order, "l_partkey": l_part, "l_suppkey": l_supp,
        "l_linenumber": l_number, "l_quantity": qty, "l_extendedprice": price,
        "l_discount": discount, "l_tax": tax, "l_returnflag": pa.array(flag),
        "l_linestatus": pa.array(status), "l_shipdate": _dates(ship),
        "l_commitdate": _dates(commit), "l_receiptdate": _dates(receipt),
        "l_shipinstruct": _pick(rng, INSTRUCTIONS, n_li), "l_shipmode": _pick(rng, SHIPMODES, n_li),
        "l_comment": _text(rng, n_li, 2)})
    # An order's status and total follow from its lines.
    per_order = np.cumsum(lines) - 1
    f_count = np.add.reduceat((status == "F").astype(np.int64), np.cumsum(lines) - lines)
    o_status = np.where(f_count == lines, "F", np.where(f_count == 0, "O", "P"))
    total = np.add.reduceat(price * (1 + tax) * (1 - discount), np.cumsum(lines) - lines)
    del per_order
    clerks = rng.integers(1, max(int(1000 * sf), 2) + 1, n_orders)
    tables["orders"] = pa.table({
        "o_orderkey": ok, "o_custkey": cust, "o_orderstatus": pa.array(o_status),
        "o_totalprice": np.round(total, 2), "o_orderdate": _dates(odate),
        "o_orderpriority": _pick(rng, PRIORITIES, n_orders),
        "o_clerk": _numbered("Clerk#", clerks), "o_shippriority": np.zeros(n_orders, np.int64),
        "o_comment": _text(rng, n_orders, 3)})
    return tables


# ---------------------------------------------------------------------------
# Cache

def cached(name, make, directory):
    """`make()`'s tables, written to `directory`/`name`/<table>.parquet on the
    first call and read from there afterwards."""
    folder = os.path.join(directory, name)
    done = os.path.join(folder, "_complete")
    if not os.path.exists(done):
        os.makedirs(folder, exist_ok=True)
        tables = make()
        for t, table in tables.items():
            pq.write_table(table, os.path.join(folder, t + ".parquet"))
        open(done, "w").close()
        return tables
    return {f[:-8]: pq.read_table(os.path.join(folder, f))
            for f in sorted(os.listdir(folder)) if f.endswith(".parquet")}
