"""Parquet files taken apart and put together again, so that a test or a seed
corpus can make a file lie: its footer and page headers decoded from Thrift's
compact protocol into plain structures (a struct: {field id: [type, value]}),
its column chunks into pages (a header and its stored bytes), and the whole
written back with every chunk's offsets and sizes laid out anew (the page
indexes and bloom filters, which point into the old layout, are dropped).

    f = ParquetFile.read(path)
    page = f.chunk(0, 0).pages[0]
    page.set(3, len(page.body) // 2)          # the compressed size halved
    f.write(other)

Field ids are the format's (PageHeader: 1 type, 2 uncompressed size,
3 compressed size, 5 data page, 7 dictionary page, 8 data page v2; each
page's own header: 1 num_values, ...).
"""
import struct

STOP, TRUE, FALSE, BYTE, I16, I32, I64, DOUBLE, BINARY, LIST, SET, MAP, STRUCT = range(13)

# PageHeader's page types.
DATA_PAGE, INDEX_PAGE, DICTIONARY_PAGE, DATA_PAGE_V2 = 0, 1, 2, 3


class Reader:
    def __init__(self, data, at=0):
        self.data, self.at = data, at

    def byte(self):
        b = self.data[self.at]
        self.at += 1
        return b

    def varint(self):
        value, shift = 0, 0
        while True:
            b = self.byte()
            value |= (b & 0x7F) << shift
            shift += 7
            if not b & 0x80:
                return value

    def zigzag(self):
        u = self.varint()
        return (u >> 1) ^ -(u & 1)

    def value(self, kind):
        if kind in (TRUE, FALSE):
            return kind == TRUE
        if kind == BYTE:
            return self.byte()
        if kind in (I16, I32, I64):
            return self.zigzag()
        if kind == DOUBLE:
            v = struct.unpack_from("<d", self.data, self.at)[0]
            self.at += 8
            return v
        if kind == BINARY:
            n = self.varint()
            v = bytes(self.data[self.at:self.at + n])
            self.at += n
            return v
        if kind in (LIST, SET):
            head = self.byte()
            n, element = head >> 4, head & 0x0F
            if n == 15:
                n = self.varint()
            items = []
            for _ in range(n):
                items.append(self.byte() == 1 if element in (TRUE, FALSE) else self.value(element))
            return [element, items]
        if kind == MAP:
            n = self.varint()
            if n == 0:
                return [0, 0, []]
            kinds = self.byte()
            pairs = [(self.value(kinds >> 4), self.value(kinds & 0x0F)) for _ in range(n)]
            return [kinds >> 4, kinds & 0x0F, pairs]
        if kind == STRUCT:
            return self.struct()
        raise ValueError(f"unknown compact type {kind}")

    def struct(self):
        fields, last = {}, 0
        while True:
            head = self.byte()
            kind = head & 0x0F
            if kind == STOP:
                return fields
            delta = head >> 4
            fid = last + delta if delta else self.zigzag()
            last = fid
            fields[fid] = [kind, self.value(kind)]


class Writer:
    def __init__(self):
        self.out = bytearray()

    def varint(self, v):
        v &= (1 << 64) - 1
        while True:
            if v < 0x80:
                self.out.append(v)
                return
            self.out.append((v & 0x7F) | 0x80)
            v >>= 7

    def zigzag(self, v):
        self.varint((v << 1) ^ (v >> 63))

    def value(self, kind, v):
        if kind in (TRUE, FALSE):
            return
        if kind == BYTE:
            self.out.append(v & 0xFF)
        elif kind in (I16, I32, I64):
            self.zigzag(v)
        elif kind == DOUBLE:
            self.out += struct.pack("<d", v)
        elif kind == BINARY:
            self.varint(len(v))
            self.out += v
        elif kind in (LIST, SET):
            element, items = v
            if len(items) < 15:
                self.out.append((len(items) << 4) | element)
            else:
                self.out.append(0xF0 | element)
                self.varint(len(items))
            for item in items:
                if element in (TRUE, FALSE):
                    self.out.append(1 if item else 2)
                else:
                    self.value(element, item)
        elif kind == MAP:
            kk, vk, pairs = v
            self.varint(len(pairs))
            if pairs:
                self.out.append((kk << 4) | vk)
                for a, b in pairs:
                    self.value(kk, a)
                    self.value(vk, b)
        elif kind == STRUCT:
            self.struct(v)

    def struct(self, fields):
        last = 0
        for fid in sorted(fields):
            kind, v = fields[fid]
            if kind in (TRUE, FALSE):
                kind = TRUE if v else FALSE
            if 0 < fid - last <= 15:
                self.out.append(((fid - last) << 4) | kind)
            else:
                self.out.append(kind)
                self.zigzag(fid)
            last = fid
            self.value(kind, v)
        self.out.append(STOP)


def encode(fields):
    w = Writer()
    w.struct(fields)
    return bytes(w.out)


class Page:
    def __init__(self, header, body):
        self.header, self.body = header, body

    @property
    def type(self):
        return self.header[1][1]

    def inner(self):
        """The page's own header (data page, dictionary page or v2)."""
        for fid in (5, 7, 8):
            if fid in self.header:
                return self.header[fid][1]
        raise KeyError("a page header without its page's header")

    def set(self, fid, value, inner=False):
        target = self.inner() if inner else self.header
        target[fid][1] = value


class Chunk:
    def __init__(self, meta, pages):
        self.meta, self.pages = meta, pages

    @property
    def column_meta(self):
        return self.meta[3][1]

    def data_pages(self):
        return [p for p in self.pages if p.type in (DATA_PAGE, DATA_PAGE_V2)]

    def dictionary(self):
        return next((p for p in self.pages if p.type == DICTIONARY_PAGE), None)


class ParquetFile:
    def __init__(self, footer, chunks):
        self.footer, self.chunks = footer, chunks

    @classmethod
    def read(cls, path):
        with open(path, "rb") as f:
            return cls.from_bytes(f.read())

    @classmethod
    def from_bytes(cls, data):
        size = struct.unpack_from("<I", data, len(data) - 8)[0]
        footer = Reader(data, len(data) - 8 - size).struct()
        chunks = {}
        for g, group in enumerate(footer[4][1][1]):
            for c, column in enumerate(group[1][1][1]):
                meta = column[3][1]
                start = meta[9][1]
                if 11 in meta and 0 < meta[11][1] < start:
                    start = meta[11][1]
                end = start + meta[7][1]
                r = Reader(data, start)
                pages = []
                while r.at < end:
                    header = r.struct()
                    body = bytes(data[r.at:r.at + header[3][1]])
                    r.at += header[3][1]
                    pages.append(Page(header, body))
                chunks[g, c] = Chunk(column, pages)
        return cls(footer, chunks)

    def chunk(self, group, column):
        return self.chunks[group, column]

    def groups(self):
        return self.footer[4][1][1]

    def set_rows(self, group, rows):
        """Row group `group` claims `rows` rows (and the footer their sum)."""
        self.groups()[group][3][1] = rows
        self.footer[3][1] = sum(g[3][1] for g in self.groups())

    def write(self, path):
        """The file, laid out anew."""
        with open(path, "wb") as f:
            f.write(self.to_bytes())
        return path

    def to_bytes(self):
        out = bytearray(b"PAR1")
        for (g, c), chunk in sorted(self.chunks.items()):
            meta = chunk.column_meta
            for fid in (4, 5, 6, 7):
                chunk.meta.pop(fid, None)
            for fid in (10, 14, 15):
                meta.pop(fid, None)
            start = len(out)
            meta.pop(11, None)
            first_data = None
            for page in chunk.pages:
                if page.type == DICTIONARY_PAGE and 11 not in meta:
                    meta[11] = [I64, len(out)]
                if page.type in (DATA_PAGE, DATA_PAGE_V2) and first_data is None:
                    first_data = len(out)
                out += encode(page.header) + page.body
            meta[9] = [I64, first_data if first_data is not None else start]
            meta[7] = [I64, len(out) - start]
            chunk.meta[2] = [I64, start]
        footer = encode(self.footer)
        out += footer + struct.pack("<I", len(footer)) + b"PAR1"
        return bytes(out)
