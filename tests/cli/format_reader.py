"""A reader of classic (unencrypted) archives written from docs/format.md
alone, without the program's code: the header, the entries with their
names in Windows-1250 or UTF-8, sizes past 2 GiB, the Unix mode in the
attributes, the record of folders and links after the entries, and the
layout of an appendable archive and its catalogue."""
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
        start = content.at
        name = content.name()
        attr = content.int32() & 0xFFFFFFFF
        content.double()
        size = content.size()
        mode = None
        if attr & 0x8000 and (attr >> 28) == 0x8:
            mode = (attr >> 16) & 0o7777
        header = content.data[start:content.at]
        entries.append({'name': name, 'kind': 'file', 'mode': mode, 'link': None, 'data': content.take(size),
                        'header': header, 'at': start})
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


NAMES_MAGIC = b'ZBKNAMES'
APPEND_MAGIC = b'ZBKAPPND'
FOLDERS_MAGIC = b'ZBKFOLDS'
CATALOGUE_MAGIC = b'ZBKCATLG'


def name_key(name):
    """FNV-1a (64 bits) of a name as UTF-8 text, '/' read as '\\'."""
    key = 0xcbf29ce484222325
    for byte in name.replace('/', '\\').encode('utf-8', errors='surrogateescape'):
        key = ((key ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return key


def read_appendable(path):
    """The layout of an appendable archive, each part checked against the
    content that any inflater gives: the header alone in a stored block,
    the mark in the last stored block, the tail that refers back to nothing
    before it, and a key per entry. Returns the mark's fields."""
    with open(path, 'rb') as f:
        raw = f.read()
    content = zlib.decompress(raw)
    if raw[2] != 0:
        raise Damaged('the header is not in a stored block of its own')
    length = raw[3] | raw[4] << 8
    if length ^ 0xFFFF != raw[5] | raw[6] << 8 or content[:length] != raw[7:7 + length]:
        raise Damaged('the stored header is not the content\'s header')
    closing = raw[-37:]
    if closing[:5] != bytes([1, 28, 0, 0xE3, 0xFF]) or closing[5:13] != APPEND_MAGIC:
        raise Damaged('no mark in a final stored block of 28 bytes')
    entries_end, adler, tail_at = struct.unpack('<qIq', closing[13:33])
    if zlib.adler32(content[length:entries_end]) != adler:
        raise Damaged("the mark's checksum is not the entries'")
    tail = zlib.decompressobj(-15).decompress(raw[tail_at:-37])
    if content[entries_end:-28] != tail or content[-28:] != closing[5:33]:
        raise Damaged('the tail does not inflate alone to the content after the entries')
    at = 0
    if tail[:8] == FACTS_MAGIC:
        rest = _Content(tail)
        rest.take(8)
        for _ in range(rest.int32()):
            rest.name()
            rest.take(16)
            rest.take(rest.int32())
        at = rest.at
    if tail[at:at + 8] != NAMES_MAGIC:
        raise Damaged('no names record')
    (count,) = struct.unpack_from('<i', tail, at + 8)
    keys = list(struct.unpack_from('<%dQ' % count, tail, at + 12))
    at += 12 + 8 * count
    if tail[at:at + 8] != FOLDERS_MAGIC:
        raise Damaged('no folders record after the names record')
    (count,) = struct.unpack_from('<i', tail, at + 8)
    folder_keys = list(struct.unpack_from('<%dQ' % count, tail, at + 12))
    at += 12 + 8 * count
    entries = [e for e in read_archive(path) if e['kind'] == 'file']
    catalogue = read_catalogue(raw, content, tail[at:], entries, length, entries_end, tail_at)
    files = [e['name'] for e in entries]
    if keys != [name_key(n) for n in files]:
        raise Damaged("the keys are not the entries' names'")
    folders = {name_key(n[:i]) for n in (f.replace('/', '\\') for f in files) for i, c in enumerate(n) if c == '\\'}
    if folder_keys != sorted(folders):
        raise Damaged("the folder keys are not those of the folders the entries lie in, in rising order")
    return {'entries_end': entries_end, 'tail_at': tail_at, 'keys': keys, 'folder_keys': folder_keys,
            'catalogue': catalogue}


def read_catalogue(raw, content, record, entries, header_end, entries_end, tail_at):
    """The catalogue at the end of the tail, checked against the entries
    and the stream: each entry's header, place and CRC-32, and each span
    between two access points inflated alone to the content between them.
    Returns the access points as (byte, offset) pairs."""
    if record[:8] != CATALOGUE_MAGIC:
        raise Damaged('no catalogue after the folders record')
    rest = _Content(record)
    rest.take(8)
    if rest.int32() != len(entries):
        raise Damaged("the catalogue's count is not the entries'")
    for entry in entries:
        header = rest.take(len(entry['header']))
        at, crc = struct.unpack('<qI', rest.take(12))
        if header != entry['header'] or at != entry['at'] or crc != zlib.crc32(entry['data']):
            raise Damaged('the catalogue does not say what entry %s is' % entry['name'])
    points = []
    for _ in range(rest.int32()):
        byte, offset, adler = struct.unpack('<qqI', rest.take(20))
        if zlib.adler32(content[header_end:offset]) != adler:
            raise Damaged("an access point's checksum is not the content's before it")
        points.append((byte, offset))
    (check,) = struct.unpack('<I', rest.take(4))
    if check != zlib.crc32(record[:rest.at - 4]) or rest.at != len(record):
        raise Damaged("the catalogue's own checksum does not match, or bytes follow it")
    if not points or points[0] != (7 + header_end, header_end):
        raise Damaged('the first access point is not where the entries begin')
    for (byte, offset), (end, end_offset) in zip(points, points[1:] + [(tail_at, entries_end)]):
        inflater = zlib.decompressobj(-15)
        span = inflater.decompress(raw[byte:end])
        if span != content[offset:end_offset] or inflater.eof or inflater.unconsumed_tail:
            raise Damaged('the span from byte %d does not inflate alone to its content' % byte)
        if end_offset - offset > 4 << 20:
            raise Damaged('a span holds more than 4 MiB')
    return points
