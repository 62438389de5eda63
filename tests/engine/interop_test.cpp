// Interoperability with a standard zlib outside our code: Python's zlib reads
// and parses what the run writes, and an archive Python writes unpacks.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "format/ole_date.h"
#include "platform/platform.h"
#include "test_support.h"

using namespace zabalko;
using namespace ztest;

namespace {

// Returns what the script printed, with its error output mixed in. A failed assert in Python thus
// reaches the caller as a traceback in the compared text. The script's path goes into a shell
// command unquoted, so it must hold no spaces or shell characters.
std::string RunPython(const std::string& script, const std::string& scriptPath)
{
    WriteFile(scriptPath, script);
    std::string out;
    FILE* p = ::popen(("python3 " + scriptPath + " 2>&1").c_str(), "r");
    if (!p)
        return "popen failed";
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // pclose gives a wait status, not the bare exit code: a script that exits with 1 shows up here
    // as 256. Zero still means a normal exit with code 0.
    const int status = ::pclose(p);
    if (status != 0)
        out += "\nexit status " + std::to_string(status);
    return out;
}

class Interop : public EngineTest {};

// The script walks the decompressed content with one running position, so a field of the wrong
// length makes a later assert fail.
TEST_F(Interop, PythonZlibReadsAndParsesOurArchive)
{
    WriteFile(scratch / "src/a.txt", Bytes(200000, true));
    WriteFile(scratch / "src/sub/kůň.bin", Bytes(100000, false));
    WriteFile(scratch / "src/empty", "");
    z.SetArchiveFile(scratch / "a.zlb");
    z.SetFilesToCompress({scratch / "src/a.txt", scratch / "src/sub/kůň.bin", scratch / "src/empty"});
    ASSERT_EQ(Pack(z), crOK);
    // The fixed header takes 14 + 4 + 8 = 26 bytes when L is 0, so the first entry starts at 26.
    // The header of a.txt takes 4 + 5 + 16 = 25 bytes, and the catalogue repeats those bytes
    // followed by 12 more: the entry's start and the CRC-32 of its data. Window bits of -15 select
    // raw deflate with no zlib header, as each point lies inside the stream.
    const std::string script = R"(
import struct, zlib, sys
raw = open(sys.argv[1] if len(sys.argv) > 1 else ')" + scratch / "a.zlb" + R"(', 'rb').read()
d = zlib.decompressobj()
content = d.decompress(raw) + d.flush()
assert d.eof and d.unused_data == b'', 'one complete stream, checksum verified'
assert content[:14] == b'GRAVUL archive'
pos = 14
(L,) = struct.unpack_from('<i', content, pos); pos += 4 + L
n, t = struct.unpack_from('<ii', content, pos); pos += 8
out = []
entries = []
for _ in range(n):
    start = pos
    (m,) = struct.unpack_from('<i', content, pos); pos += 4
    name = content[pos:pos + m].decode('cp1250'); pos += m
    attr, time, size = struct.unpack_from('<idi', content, pos); pos += 16
    entries.append((content[start:pos], start, zlib.crc32(content[pos:pos + size])))
    pos += size
    out.append('%s|%d|%d|%s' % (name, attr, size, 'time' if time > 40000 else 'no'))
assert content[pos:pos + 8] == b'ZBKNAMES' and struct.unpack_from('<i', content, pos + 8)[0] == n, 'a key per name'
pos += 12 + 8 * n
assert content[pos:pos + 8] == b'ZBKFOLDS', 'the folders the names lie in'
pos += 12 + 8 * struct.unpack_from('<i', content, pos + 8)[0]
assert content[pos:pos + 8] == b'ZBKCATLG' and struct.unpack_from('<i', content, pos + 8)[0] == n, 'the catalogue'
begin = pos
pos += 12
for header, start, crc in entries:
    assert content[pos:pos + len(header)] == header, 'each entry as it stands'
    assert struct.unpack_from('<qI', content, pos + len(header)) == (start, crc), 'its place and CRC-32'
    pos += len(header) + 12
(p,) = struct.unpack_from('<i', content, pos); pos += 4
for _ in range(p):
    byte, offset, adler = struct.unpack_from('<qqI', content, pos); pos += 20
    piece = zlib.decompressobj(-15).decompress(raw[byte:], 65536)
    assert piece == content[offset:offset + len(piece)], 'an inflater starts at each point'
assert struct.unpack_from('<I', content, pos)[0] == zlib.crc32(content[begin:pos]), "the catalogue's checksum"
pos += 4
assert content[pos:pos + 8] == b'ZBKAPPND' and pos + 28 == len(content), 'the mark ends the content'
print(L, n, t)
print('\n'.join(out))
)";
    const std::string out = RunPython(script, scratch / "check.py");
    // L is 0 as no password was set, and 300000 is 200000 + 100000 + 0. Names are relative to the
    // folder the three files share, with a backslash between parts, and 32 is the attribute 0x20.
    EXPECT_EQ(out, "0 3 300000\na.txt|32|200000|time\nsub\\kůň.bin|32|100000|time\nempty|32|0|time\n");
}

// This archive ends right after its last entry, with none of the sections that the script above
// finds behind the entries, so unpacking and listing must manage without them.
TEST_F(Interop, AnArchiveWrittenByPythonUnpacks)
{
    const std::string archive = scratch / "py.zlb";
    // The third number in the header is the sum of the data sizes. The names are stored in code
    // page 1250, while the first entry's data is UTF-8 text that must come back byte for byte.
    const std::string script = R"(
import struct, zlib
entries = [('dokumenty\\žluťoučký kůň.txt', 0x20, 45000.5, 'Příliš žluťoučký kůň'.encode('utf-8')),
           ('prázdný', 0x21, 45001.25, b''),
           ('data\\x.bin', 0x20, 0.0, bytes(range(256)) * 300)]
body = b''
for name, attr, time, data in entries:
    raw = name.encode('cp1250')
    body += struct.pack('<i', len(raw)) + raw + struct.pack('<idi', attr, time, len(data)) + data
content = b'GRAVUL archive' + struct.pack('<iii', 0, len(entries), sum(len(e[3]) for e in entries)) + body
open(')" + archive + R"(', 'wb').write(zlib.compress(content, 9))
print('ok')
)";
    ASSERT_EQ(RunPython(script, scratch / "make.py"), "ok\n");
    z.SetArchiveFile(archive);
    z.SetExtractDir(scratch / "out");
    ASSERT_EQ(Unpack(z), drOK);
    EXPECT_EQ(ReadFile(scratch / "out/dokumenty/žluťoučký kůň.txt"), "Příliš žluťoučký kůň");
    // The time counts days, so the .5 is noon and the tolerance of 1e-9 is less than a tenth of a
    // millisecond.
    EXPECT_NEAR(*zabalko::FileAge(scratch / "out/dokumenty/žluťoučký kůň.txt"), 45000.5, 1e-9);
    EXPECT_EQ(ReadFile(scratch / "out/prázdný"), "");
    // 0x21 is 0x20 with the read-only bit 0x01 added, which unpacking turns into a file its owner
    // cannot write.
    EXPECT_FALSE(OwnerWritable(scratch / "out/prázdný"));
    EXPECT_EQ(ReadFile(scratch / "out/data/x.bin").size(), 256u * 300);

    TFilesSpec list;
    ASSERT_EQ(z.ReadArchiveInfo(list), irOK);
    ASSERT_EQ(list.size(), 3u);
    // The path keeps its closing backslash, and the name comes without its ".txt".
    EXPECT_EQ(list[0].Path, "dokumenty\\");
    EXPECT_EQ(list[0].Name, "žluťoučký kůň");
    EXPECT_EQ(list[1].Attr, 0x21);
}

}  // namespace
