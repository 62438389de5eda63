"""A reader of classic (unencrypted) archives written from docs/format.md
alone, without the program's code: the header, the entries with their
names in Windows-1250 or UTF-8, sizes past 2 GiB, the Unix mode in the
attributes, and the record of folders and links after the entries."""
import struct
import zlib

MAGIC = b'GRAVUL archive'
FACTS_MAGIC = b'ZBKFACTS'


class Damaged(Exception):
    pass


class _Content:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, n):
        if n < 0 or self.at + n > len(self.data):
            raise Damaged('the content ends inside a field')
        piece = self.data[self.at:self.at + n]
        self.at += n
        return piece

    def int32(self):
        return struct.unpack('<i', self.take(4))[0]

    def double(self):
        return struct.unpack('<d', self.take(8))[0]

    def size(self):
        value = self.int32()
        if value == -1:
            value = struct.unpack('<q', self.take(8))[0]
            if value <= 0x7FFFFFFF or value > 1 << 62:
                raise Damaged('a 64-bit size that fits an int32 or is past 2^62')
        elif value < 0:
            raise Damaged('a negative size')
        return value

    def name(self):
        length = self.int32()
        if abs(length) > 65535:
            raise Damaged('a name longer than 65535 bytes')
        raw = self.take(abs(length))
        text = raw.decode('utf-8') if length < 0 else raw.decode('cp1250', errors='surrogateescape')
        return text.replace('\\', '/')


def read_archive(path):
    """The entries of the archive at `path`, files first, then the folders
    and links: dicts with name, kind ('file', 'folder', 'link'), mode (the
    permission bits, or None), link and data."""
    with open(path, 'rb') as f:
        content = _Content(zlib.decompress(f.read()))
    if content.take(len(MAGIC)) != MAGIC:
        raise Damaged('no magic')
    verifier_length = content.int32()
    content.take(verifier_length)
    count = content.int32()
    content.size()  # the total
    entries = []
    for _ in range(count):
        name = content.name()
        attr = content.int32() & 0xFFFFFFFF
        content.double()
        size = content.size()
        mode = None
        if attr & 0x8000 and (attr >> 28) == 0x8:
            mode = (attr >> 16) & 0o7777
        entries.append({'name': name, 'kind': 'file', 'mode': mode, 'link': None, 'data': content.take(size)})
    if content.data[content.at:content.at + len(FACTS_MAGIC)] != FACTS_MAGIC:
        return entries
    content.take(len(FACTS_MAGIC))
    facts = content.int32()
    if facts < 0 or count + facts > 1000000:
        raise Damaged('a count of facts past the limit')
    for _ in range(facts):
        name = content.name()
        kind = content.int32()
        mode = content.int32()
        content.double()
        length = content.int32()
        if kind not in (1, 2) or not 0 <= mode <= 0o7777:
            raise Damaged('a fact of an unknown kind or mode')
        if (kind == 1 and length != 0) or (kind == 2 and not 1 <= length <= 4095):
            raise Damaged("a fact's text of the wrong length")
        link = content.take(length).decode('utf-8') if kind == 2 else None
        entries.append({'name': name, 'kind': 'folder' if kind == 1 else 'link', 'mode': mode, 'link': link,
                        'data': b''})
    return entries
