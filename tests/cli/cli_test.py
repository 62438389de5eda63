#!/usr/bin/env python3
"""End-to-end tests of the zabalko command line: pack, list, unpack, exit
statuses, passwords through standard input, and an interrupted run."""
import base64
import fcntl
import filecmp
import json
import os
import pty
import resource
import select
import shutil
import struct
import termios
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import format_reader  # noqa: E402  (beside this file)

ZABALKO = None
# Letters of the component's Czech texts that English never uses.
CZECH = '[ěščřžýůťďňĚŠČŘŽÝŮŤĎŇ]'


def cpu_ticks(pid):
    """The CPU time a process has spent, all its threads, in clock ticks; None once it is gone."""
    try:
        with open('/proc/%d/stat' % pid) as f:
            fields = f.read().rsplit(')', 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except (OSError, IndexError, ValueError):
        return None


class Working:
    """Says whether a process has spent CPU time within the last `patience` seconds: a wait for a
    phase of it fails when it has stopped working, not when a slow machine takes long."""

    def __init__(self, proc, patience=120):
        self.proc, self.patience = proc, patience
        self.last, self.since = cpu_ticks(proc.pid), time.monotonic()

    def __bool__(self):
        ticks = cpu_ticks(self.proc.pid)
        if ticks != self.last:
            self.last, self.since = ticks, time.monotonic()
        return time.monotonic() - self.since <= self.patience


def finish(proc, stdin=None, patience=120):
    """proc.communicate(stdin), failing only on a hang: when the process has spent no CPU time for
    `patience` seconds, however long it runs in all (a loaded machine is slow, not stuck)."""
    working = Working(proc, patience)
    while True:
        try:
            return proc.communicate(stdin, timeout=1)
        except subprocess.TimeoutExpired:
            stdin = None  # sent with the first call
        if not working:
            proc.kill()
            proc.communicate()
            raise AssertionError('the process did no work for %d s: %r' % (patience, proc.args))


def completed(argv, stdin=None, text=False, cwd=None, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
              preexec_fn=None, patience=120):
    """subprocess.run(argv, input=stdin) with its output, waited for as finish() waits."""
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE if stdin is not None else subprocess.DEVNULL,
                            stdout=stdout, stderr=stderr, text=text, cwd=cwd, preexec_fn=preexec_fn)
    out, err = finish(proc, stdin, patience)
    return subprocess.CompletedProcess(argv, proc.returncode, out, err)


def wait_working(proc, patience=120):
    """proc.wait(), failing only when the process has done no work for `patience` seconds."""
    working = Working(proc, patience)
    while True:
        try:
            return proc.wait(timeout=0.2)
        except subprocess.TimeoutExpired:
            pass
        if not working:
            proc.kill()
            proc.wait()
            raise AssertionError('the process did no work for %d s: %r' % (patience, proc.args))


def peak_memory(args, cwd=None):
    """Runs zabalko with `args`, waited for as finish() waits; gives its exit status, its standard
    error and the most memory it held at once (wait4's maximum resident set), in MiB."""
    proc = subprocess.Popen([ZABALKO, *args], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, cwd=cwd)
    working = Working(proc)
    err = b''
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            break
        if select.select([proc.stderr], [], [], 1)[0]:
            err += proc.stderr.read1(65536)
        if not working:
            proc.kill()
            raise AssertionError('the process did no work for %d s: %r' % (working.patience, args))
    proc.returncode = os.waitstatus_to_exitcode(status)  # reaped here, not by Popen
    err += proc.stderr.read()
    proc.stderr.close()
    return proc.returncode, err.decode(), usage.ru_maxrss / 1024


def appendable_archive(count, keys=b''):
    """The smallest appendable archive whose header and names record claim `count` entries: no
    entry, the names record's `keys` as given, the mark, and the checksum that makes its parts agree."""
    header = b'GRAVUL archive' + struct.pack('<iii', 0, count, 0)
    stream = b'\x78\x01\x00' + struct.pack('<HH', len(header), len(header) ^ 0xFFFF) + header
    tail_at = len(stream)
    names = b'ZBKNAMES' + struct.pack('<i', count) + keys + b'ZBKFOLDS' + struct.pack('<i', 0)
    deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
    stream += deflate.compress(names) + deflate.flush(zlib.Z_SYNC_FLUSH)
    mark = b'ZBKAPPND' + struct.pack('<qIq', len(header), 1, tail_at)
    stream += b'\x01' + struct.pack('<HH', len(mark), len(mark) ^ 0xFFFF) + mark
    return stream + struct.pack('>I', zlib.adler32(header + names + mark))


def run(*args, stdin=None, cwd=None):
    return completed([ZABALKO, *args], stdin=stdin, text=True, cwd=cwd)


def umask():
    mask = os.umask(0o22)
    os.umask(mask)
    return mask


def files_listed(listing):
    """The names of the files in a listing's lines (mode column '-'), without
    the folders and links that an archive of Unix file facts lists."""
    return [line.split('  ')[-1] for line in listing.splitlines() if line.startswith('-')]


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def tree(root):
    out = {}
    for base, _dirs, files in os.walk(root):
        for name in files:
            full = os.path.join(base, name)
            with open(full, 'rb') as f:
                out[os.path.relpath(full, root)] = f.read()
    return out


class Cli(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.src = os.path.join(self.dir, 'src')
        write(os.path.join(self.src, 'a.txt'), 'alpha')
        write(os.path.join(self.src, 'sub', 'žluťoučký kůň.txt'), 'kůň')
        write(os.path.join(self.src, 'sub', 'deeper', 'empty'), b'')
        write(os.path.join(self.src, 'noise.bin'), os.urandom(300000))
        # Folders of the usual mode, whatever the umask: an archive does not
        # record them (docs/format.md).
        for folder in ('', 'sub', 'sub/deeper'):
            os.chmod(os.path.join(self.src, folder), 0o755)

    def tearDown(self):
        for base, dirs, _files in os.walk(self.dir):
            for d in dirs:
                os.chmod(os.path.join(base, d), 0o755)
        leftovers = [n for _b, _d, files in os.walk(self.dir) for n in files if '.zbk-' in n]
        self.assertEqual(leftovers, [])
        self.tmp.cleanup()

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def test_a_file_named_twice_is_packed_once(self):
        archive = self.path('a.zlb')
        r = run('pack', archive, 'src/a.txt', 'src', './src/a.txt', 'src/', cwd=self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, ''))
        r = run('list', archive)
        names = files_listed(r.stdout)
        self.assertEqual(names, ['src/a.txt', 'src/noise.bin', 'src/sub/deeper/empty', 'src/sub/žluťoučký kůň.txt'])

    def test_archives_past_2_and_4_gib_and_names_in_any_script(self):
        # Sparse files at the fastest level: seconds, and a few MB of archive.
        sizes = {'big/a.bin': (2 << 30) + 5, 'big/文字/b.bin': (2 << 30) + 6, 'big/Ελληνικά.txt': 3}
        for name, size in sizes.items():
            write(self.path(name), b'')
            os.truncate(self.path(name), size)
        archive = self.path('big.zlb')
        r = run('pack', '--level', 'fastest', archive, self.path('big'))
        self.assertEqual((r.returncode, r.stderr), (0, ''))

        r = run('list', '--json', archive)
        self.assertEqual(r.returncode, 0)
        listed = {e['FullName']: e['Size'] for e in json.loads(r.stdout) if e['Kind'] == 'file'}
        self.assertEqual(listed, {'big\\a.bin': (2 << 30) + 5, 'big\\文字\\b.bin': (2 << 30) + 6,
                                  'big\\Ελληνικά.txt': 3})
        r = run('list', archive)
        self.assertRegex(r.stdout, r'(?m)^-\S+\s+2147483653  .*  big/a\.bin$')
        self.assertRegex(r.stdout, r'(?m)^-\S+\s+3  .*  big/Ελληνικά\.txt$')
        self.assertEqual(run('test', archive).returncode, 0)

    def test_encrypted_archive(self):
        write(self.path('src', 'payroll.txt'), 'salaries: secret\n')
        archive = self.path('s.zlb')
        cases = [
            # (name, arguments, password on standard input, exit status)
            ('encrypt_without_a_password', ['pack', '--encrypt', archive, 'src'], None, 2),
            ('encrypt_goes_with_pack', ['list', '--encrypt', '--password-stdin', archive], 'pw\n', 2),
            ('pack', ['pack', '--encrypt', '--password-stdin', archive, 'src'], 'pw\n', 0),
            ('list', ['list', '--password-stdin', archive], 'pw\n', 0),
            ('test', ['test', '--password-stdin', archive], 'pw\n', 0),
            ('wrong_password', ['test', '--password-stdin', archive], 'pW\n', 3),
            ('unpack', ['unpack', '--password-stdin', archive, 'out'], 'pw\n', 0),
        ]
        for name, args, password, status in cases:
            with self.subTest(name):
                r = run(*args, stdin=password, cwd=self.dir)
                self.assertEqual(r.returncode, status, r.stderr)
        with open(archive, 'rb') as f:
            whole = f.read()
        self.assertNotIn(b'salaries', whole)
        self.assertNotIn(b'payroll', whole)
        with self.assertRaises(zlib.error):
            zlib.decompress(whole)
        with open(self.path('out', 'src', 'payroll.txt')) as f:
            self.assertEqual(f.read(), 'salaries: secret\n')
        write(archive, whole + b'x')
        self.assertEqual(run('test', '--password-stdin', archive, stdin='pw\n').returncode, 4)

    def test_pack_list_unpack_round_trip(self):
        archive = self.path('a.zlb')
        r = run('pack', '--level', 'max', archive, 'src', cwd=self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, ''))

        r = run('list', archive)
        self.assertEqual(r.returncode, 0)
        names = files_listed(r.stdout)
        # The folder given keeps its name, as with tar and zip.
        self.assertEqual(names, ['src/a.txt', 'src/noise.bin', 'src/sub/deeper/empty', 'src/sub/žluťoučký kůň.txt'])
        self.assertRegex(r.stdout.splitlines()[0], r'^-rw-r--r--\s+5  \d{4}-\d\d-\d\d \d\d:\d\d:\d\d  ---A  src/a\.txt$')

        r = run('list', '--json', archive)
        self.assertEqual(r.returncode, 0)
        entries = json.loads(r.stdout)
        self.assertEqual(entries[3]['FullName'], 'src\\sub\\žluťoučký kůň.txt')
        # Beside the component's fields, a path with "/" and an ISO 8601 time.
        self.assertEqual(entries[3]['path'], 'src/sub/žluťoučký kůň.txt')
        self.assertRegex(entries[3]['mtime'], r'^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$')
        stored = os.path.getmtime(self.path('src', 'sub', 'žluťoučký kůň.txt')) // 2 * 2  # in 2-second steps
        self.assertEqual(entries[3]['mtime'], time.strftime('%Y-%m-%dT%H:%M:%S', time.localtime(stored)) +
                         time.strftime('%z', time.localtime(stored))[:3] + ':' +
                         time.strftime('%z', time.localtime(stored))[3:])
        self.assertEqual(entries[3]['Path'], 'src\\sub\\')
        self.assertEqual((entries[3]['Name'], entries[3]['Ext']), ('žluťoučký kůň', '.txt'))
        self.assertEqual((entries[1]['Size'], entries[1]['Attr']), (300000, 32))
        self.assertGreater(entries[0]['Time'], 40000)

        r = run('unpack', archive, self.path('out'))
        self.assertEqual((r.returncode, r.stderr), (0, ''))
        self.assertEqual(tree(self.path('out', 'src')), tree(self.src))

        with open(archive, 'rb') as f:
            content = zlib.decompress(f.read())
        self.assertTrue(content.startswith(b'GRAVUL archive\0\0\0\0'))

    def packed(self, *args, stdin=None):
        """Packs into a.zlb from the test's folder; the archive's path."""
        archive = self.path('a.zlb')
        r = run('pack', '-q', archive, *args, stdin=stdin, cwd=self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, ''))
        return archive

    def listed(self, archive, *names):
        r = run('list', archive, *names)
        return files_listed(r.stdout)

    def test_chosen_entries_are_unpacked_and_the_rest_read_past(self):
        write(self.path('src', 'photos', '2026', 'a.jpg'), 'jpeg a')
        write(self.path('src', 'photos', 'b.jpg'), 'jpeg b')
        archive = self.packed('src')
        cases = [
            # (name, NAMEs and options, files unpacked, exit status, standard error)
            ('exact_name', ['src/a.txt'], ['src/a.txt'], 0, []),
            ('backslash', ['src\\a.txt'], ['src/a.txt'], 0, []),
            ('folder', ['src/sub'], ['src/sub/deeper/empty', 'src/sub/žluťoučký kůň.txt'], 0, []),
            ('wildcard_across_folders', ['*.jpg'], ['src/photos/2026/a.jpg', 'src/photos/b.jpg'], 0, []),
            ('czech_name', ['src/sub/žluťoučký kůň.txt'], ['src/sub/žluťoučký kůň.txt'], 0, []),
            ('not_in_the_archive', ['src/a.txt', 'nic', '*.png'], ['src/a.txt'], 1,
             ['zabalko: not in the archive: nic', 'zabalko: not in the archive: *.png']),
            ('excluded', ['--exclude', '*.jpg', '--exclude', 'sub'], ['src/a.txt', 'src/noise.bin'], 0, []),
            ('everything_excluded', ['--exclude', '*'], [], 0, []),
        ]
        for name, args, files, status, stderr in cases:
            with self.subTest(name):
                out = self.path('out-' + name)
                r = run('unpack', '-q', archive, out, *args)
                self.assertEqual((r.returncode, r.stderr.splitlines()), (status, stderr))
                self.assertEqual(sorted(tree(out)) if os.path.exists(out) else [], files)
        with open(self.path('out-czech_name', 'src', 'sub', 'žluťoučký kůň.txt')) as f:
            self.assertEqual(f.read(), 'kůň')
        # A name that finds nothing leaves no target folder behind.
        r = run('unpack', archive, self.path('never', 'made'), 'nic')
        self.assertEqual(r.returncode, 1)
        self.assertFalse(os.path.exists(self.path('never')))

    def test_cat_writes_the_chosen_content_in_archive_order(self):
        archive = self.packed('src')
        r = completed([ZABALKO, 'cat', archive, 'src/sub/žluťoučký kůň.txt', 'src/a.txt'], cwd=self.dir)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, 'alphakůň'.encode(), b''))
        r = completed([ZABALKO, 'cat', archive, 'src/a.txt', 'nic'])
        self.assertEqual((r.returncode, r.stdout, r.stderr), (1, b'alpha', b'zabalko: not in the archive: nic\n'))
        with open(self.path('src', 'noise.bin'), 'rb') as f:
            noise = f.read()
        r = completed([ZABALKO, 'cat', archive, '*.bin'])
        self.assertEqual((r.returncode, r.stdout), (0, noise))
        self.assertEqual(sorted(os.listdir(self.dir)), ['a.zlb', 'src'])  # nothing on disk
        # A damaged archive is found to its end, also past the chosen entry.
        with open(archive, 'rb') as f:
            whole = f.read()
        write(archive, whole[:-1] + bytes([whole[-1] ^ 1]))
        r = completed([ZABALKO, 'cat', archive, 'src/a.txt'])
        self.assertEqual(r.returncode, 4, r.stderr)
        # A full standard output is a failure with its reason.
        with open('/dev/full', 'wb') as full:
            write(archive, whole)
            r = completed([ZABALKO, 'cat', archive], stdout=full)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b'No space left on device', r.stderr)

    def test_pack_keeps_the_folders_name_and_takes_c_and_lists(self):
        cases = [
            # (name, arguments, standard input, stored names)
            # A relative path is stored as given, as tar and zip store it.
            ('folder', ['src/sub'], None, ['src/sub/deeper/empty', 'src/sub/žluťoučký kůň.txt']),
            ('folders_content', ['src/sub/.'], None, ['deeper/empty', 'žluťoučký kůň.txt']),
            ('c', ['-C', 'src', 'a.txt', 'sub'], None, ['a.txt', 'sub/deeper/empty', 'sub/žluťoučký kůň.txt']),
            ('c_and_its_content', ['-C', 'src/sub', '.'], None, ['deeper/empty', 'žluťoučký kůň.txt']),
            ('exclude', ['src', '--exclude', '*.bin', '--exclude', 'deeper'], None,
             ['src/a.txt', 'src/sub/žluťoučký kůň.txt']),
            ('files_from_stdin', ['-T', '-'], 'src/a.txt\nsrc/sub/deeper\n', ['src/a.txt', 'src/sub/deeper/empty']),
            ('files_from_stdin_null', ['--null', '-T', '-'], 'src/a.txt\0./src/sub/žluťoučký kůň.txt\0',
             ['src/a.txt', 'src/sub/žluťoučký kůň.txt']),
            # An absolute path keeps its last part, and so does one that climbs.
            ('absolute', [os.path.join(self.dir, 'src', 'sub')], None, ['sub/deeper/empty', 'sub/žluťoučký kůň.txt']),
            ('climbing', ['src/../src/sub'], None, ['sub/deeper/empty', 'sub/žluťoučký kůň.txt']),
            ('files_from_a_file_after_c', ['-C', 'src', '-T', 'list.txt'], None, ['noise.bin']),
        ]
        write(self.path('list.txt'), 'noise.bin\n')  # read from where the command runs
        for name, args, stdin, names in cases:
            with self.subTest(name):
                self.assertEqual(self.listed(self.packed(*args, stdin=stdin)), names)
        # Unpacking gives the folder back, not its content spilled.
        archive = self.packed('src')
        self.assertEqual(run('unpack', archive, self.path('out')).returncode, 0)
        self.assertEqual(tree(self.path('out', 'src')), tree(self.src))

        refused = [
            # (name, arguments, exit status, first line of standard error)
            ('outside_c', ['-C', 'src/sub', 'deeper', '../a.txt'], 1,
             "zabalko: file '%s' does not lie in the archive's base folder" % self.path('src', 'a.txt')),
            ('two_c', ['-C', 'src', 'a.txt', '-C', 'src/sub', 'deeper'], 2, 'zabalko: -C may name one folder only'),
            ('everything_excluded', ['src', '--exclude', '*'], 1,
             'zabalko: nothing to pack: --exclude left out every file'),
            ('list_and_password_on_stdin', ['--password-stdin', '-T', '-'], 2,
             'zabalko: -T - and --password-stdin both read standard input'),
            ('missing_list', ['-T', 'nolist'], 1, "zabalko: cannot read 'nolist': No such file or directory"),
            ('c_with_test', None, 2, 'zabalko: -C goes with pack, add and unpack'),
        ]
        os.remove(archive)
        for name, args, status, line in refused:
            with self.subTest(name):
                if args is None:
                    r = run('test', '-C', 'src', archive, cwd=self.dir)
                else:
                    r = run('pack', '-q', archive, *args, stdin='pw\n', cwd=self.dir)
                self.assertEqual((r.returncode, r.stderr.splitlines()[0]), (status, line))
                self.assertFalse(os.path.exists(archive))

    def test_a_path_given_many_times_is_walked_once(self):
        for i in range(50):
            write(self.path('many', 'f%02d' % i), 'x')
        archive = self.path('m.zlb')
        proc = subprocess.Popen([ZABALKO, 'pack', '-q', archive, '-T', '-', 'many'], stdin=subprocess.PIPE,
                                stderr=subprocess.PIPE, cwd=self.dir)
        with proc.stdin:
            proc.stdin.write(b'many\n./many\nmany/\n' * 100000)  # 300,000 lines naming one folder
        _pid, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        with proc.stderr:
            self.assertEqual(proc.returncode, 0, proc.stderr.read())
        self.assertEqual(self.listed(archive), ['many/f%02d' % i for i in range(50)])
        # Kilobytes: memory for the distinct paths, not for every line (the lines alone are 3.3 MB,
        # and each walk of the folder holds 50 more paths).
        self.assertLess(usage.ru_maxrss, 64 << 10)

    def test_list_chosen_entries_and_keep_old_files(self):
        archive = self.packed('src')
        self.assertEqual(self.listed(archive, 'src/sub', '*.bin'),
                         ['src/noise.bin', 'src/sub/deeper/empty', 'src/sub/žluťoučký kůň.txt'])
        r = run('list', '--json', archive, '*kůň*', 'nic')
        self.assertEqual((r.returncode, r.stderr), (1, 'zabalko: not in the archive: nic\n'))
        self.assertEqual([e['path'] for e in json.loads(r.stdout)], ['src/sub/žluťoučký kůň.txt'])

        out = self.path('out')
        write(os.path.join(out, 'src', 'a.txt'), 'mine')
        write(os.path.join(out, 'src', 'noise.bin'), 'mine too')
        # As tar's --skip-old-files: one line of how many, and each with -v.
        r = run('unpack', '-q', '-k', '-v', archive, out)
        self.assertEqual((r.returncode, r.stderr.splitlines()), (0, ["zabalko: kept the existing '%s/src/a.txt'" % out,
                                                                     "zabalko: kept the existing '%s/src/noise.bin'" % out]))
        self.assertEqual(r.stdout.splitlines(), ['src/sub/deeper/empty', 'src/sub/žluťoučký kůň.txt'])
        r = run('unpack', '-q', '-k', archive, out)
        self.assertEqual((r.returncode, r.stderr, r.stdout), (0, 'zabalko: kept 4 existing files (not replaced)\n', ''))
        self.assertEqual((tree(out)['src/a.txt'], tree(out)['src/noise.bin']), (b'mine', b'mine too'))
        r = run('unpack', '-q', archive, out)  # without -k, today's replacing
        self.assertEqual((r.returncode, r.stderr), (0, ''))
        self.assertEqual(tree(out)['src/a.txt'], b'alpha')
        self.assertEqual(tree(out)['src/noise.bin'], tree(self.src)['noise.bin'])

    def test_habits_of_tar_and_unzip(self):
        archive = self.packed('src')
        # Without a folder, into the current one.
        os.makedirs(self.path('here'))
        r = run('unpack', '-q', archive, cwd=self.path('here'))
        self.assertEqual((r.returncode, r.stderr), (0, ''))
        self.assertEqual(tree(self.path('here', 'src')), tree(self.src))
        # NAMEs from a list, for unpack, cat and list alike.
        write(self.path('names.txt'), 'src/a.txt\nsrc/sub/deeper\n')
        write(self.path('names0'), 'src/a.txt\0src/sub/žluťoučký kůň.txt\0')
        self.assertEqual(self.listed(archive, '-T', self.path('names.txt')), ['src/a.txt', 'src/sub/deeper/empty'])
        self.assertEqual(self.listed(archive, '--null', '-T', self.path('names0')),
                         ['src/a.txt', 'src/sub/žluťoučký kůň.txt'])
        r = run('cat', archive, '-T', '-', stdin='src/a.txt\n')
        self.assertEqual((r.returncode, r.stdout), (0, 'alpha'))
        r = run('unpack', '-q', archive, self.path('listed'), '-T', self.path('names.txt'))
        self.assertEqual((r.returncode, sorted(tree(self.path('listed')))), (0, ['src/a.txt', 'src/sub/deeper/empty']))
        # -v names each file, on standard output, as it is stored.
        # Then the folders and links, as the archive stores them after the files.
        os.symlink('deeper', self.path('src', 'sub', 'link'))
        r = run('pack', '-q', '-v', self.path('v.zlb'), 'src/sub', cwd=self.dir)
        self.assertEqual((r.returncode, r.stdout.splitlines()),
                         (0, ['src/sub/deeper/empty', 'src/sub/žluťoučký kůň.txt', 'src/sub/deeper/', 'src/sub/link']))
        os.remove(self.path('src', 'sub', 'link'))
        r = run('unpack', '-q', '-v', self.path('v.zlb'), self.path('vout'))
        self.assertEqual((r.returncode, r.stdout.splitlines()), (0, ['src/sub/deeper/empty', 'src/sub/žluťoučký kůň.txt']))
        for args, line in [(['test', '-T', 'x', archive], 'zabalko: -T goes with pack, add, unpack, cat, list and delete'),
                           (['test', '-v', archive], 'zabalko: -v goes with pack, add, unpack and list')]:
            r = run(*args)
            self.assertEqual((r.returncode, r.stderr.splitlines()[0]), (2, line))

    def test_unpack_takes_names_as_tar_does(self):
        archive = self.packed('src')
        cases = [
            # (name, arguments after the archive, a folder 'src' in the working folder, files unpacked there)
            ('an_entry_is_a_name', ['src/a.txt'], False, ['src/a.txt']),
            ('names_with_c', ['-C', 'out', 'src/a.txt', 'src/sub/deeper'], False,
             ['out/src/a.txt', 'out/src/sub/deeper/empty']),
            ('a_pattern_is_a_name', ['*.bin'], False, ['src/noise.bin']),
            ('no_entry_is_a_folder', ['new', 'src/a.txt'], False, ['new/src/a.txt']),
            ('a_folder_here_is_the_folder', ['src', 'src/a.txt'], True, ['src/src/a.txt']),
            ('c_dot_takes_it_as_a_name', ['-C', '.', 'src/a.txt'], True, ['src/a.txt']),
        ]
        for name, args, folder_here, files in cases:
            with self.subTest(name):
                here = self.path('here_' + name)
                os.makedirs(os.path.join(here, 'src') if folder_here else here)
                r = run('unpack', '-q', archive, *args, cwd=here)
                self.assertEqual((r.returncode, r.stderr), (0, ''))
                self.assertEqual(sorted(tree(here)), files)
        # The rule is in the help.
        self.assertIn("'-C . NAME' takes a NAME that is also a folder here", run('--help').stdout)

    def test_modes_links_and_empty_folders_round_trip(self):
        home = self.path('home')
        write(self.path('secret.txt'), 'outside the packed folder')
        # (path, kind, mode on disk, mode unpacked, link text)
        rows = [
            ('run.sh', 'file', 0o755, 0o755, None),
            ('private', 'file', 0o700, 0o700, None),
            ('plain.txt', 'file', 0o644, 0o644, None),
            ('read-only.txt', 'file', 0o444, 0o444, None),
            ('setuid', 'file', 0o4755, 0o755, None),
            ('in-tree', 'link', None, None, 'plain.txt'),
            ('to-outside', 'link', None, None, '../secret.txt'),
            ('absolute', 'link', None, None, '/etc/passwd'),
            ('dangling', 'link', None, None, 'nowhere'),
            ('to-folder', 'link', None, None, 'sub'),
            ('sub', 'folder', 0o750, 0o750, None),
            ('sub/f.txt', 'file', 0o640, 0o640, None),
            ('aaa', 'folder', 0o700, 0o700, None),
            ('b', 'folder', 0o755, None, None),  # holds a file: made as the reader makes folders
            ('b/c.txt', 'file', 0o644, 0o644, None),
            ('empty', 'folder', 0o711, 0o711, None),
            ('empty/nested', 'folder', 0o755, 0o755, None),
        ]
        for name, kind, _mode, _back, link in rows:
            at = os.path.join(home, name)
            if kind == 'folder':
                os.makedirs(at, exist_ok=True)
            elif kind == 'link':
                os.symlink(link, at)
            else:
                write(at, 'content of ' + name)
        for name, kind, mode, _back, _link in rows:
            if kind != 'link':
                os.chmod(os.path.join(home, name), mode)
        os.chmod(home, 0o755)
        archive = self.path('home.zlb')
        r = run('pack', archive, 'home', cwd=self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, ''))

        # A reader written from docs/format.md alone sees the same.
        entries = {e['name']: e for e in format_reader.read_archive(archive)}
        expected = {}
        for name, kind, mode, back, link in rows:
            if kind != 'folder' or back is not None:
                expected['home/' + name] = (kind, 0o777 if kind == 'link' else mode, link,
                                            ('content of ' + name).encode() if kind == 'file' else b'')
        self.assertEqual({n: (e['kind'], e['mode'], e['link'], e['data']) for n, e in entries.items()}, expected)
        # Python's zlib reads it as one stream, and nothing of what the links
        # lead to is in it.
        with open(archive, 'rb') as f:
            content = zlib.decompress(f.read())
        self.assertNotIn(b'outside the packed folder', content)
        self.assertNotIn(b'root:', content)

        # The listing, as ls -l shows the same.
        listing = run('list', archive).stdout
        self.assertRegex(listing, r'(?m)^-rwsr-xr-x\s+\d+  \S+ \S+  ---A  home/setuid$')
        self.assertRegex(listing, r'(?m)^drwx------\s+0  \S+ \S+  ----  home/aaa$')
        self.assertRegex(listing, r'(?m)^lrwxrwxrwx\s+0  \S+ \S+  ---A  home/absolute -> /etc/passwd$')
        listed = {e['path']: (e['Kind'], e['Mode'], e['LinkTarget']) for e in json.loads(run('list', '--json', archive).stdout)}
        self.assertEqual(listed['home/to-outside'], ('link', 0o777, '../secret.txt'))
        self.assertEqual(listed['home/private'], ('file', 0o700, None))
        self.assertEqual(listed['home/empty/nested'], ('folder', 0o755, None))

        out = self.path('out')
        r = run('unpack', archive, out)
        self.assertEqual((r.returncode, r.stderr), (0, ''))
        for name, kind, _mode, back, link in rows:
            with self.subTest(name):
                at = os.path.join(out, 'home', name)
                is_link = os.path.islink(at)
                found = (is_link, os.readlink(at) if is_link else None, os.path.isdir(at) and not is_link,
                         None if is_link else os.lstat(at).st_mode & 0o7777)
                # A folder the archive does not record is made as every folder is.
                made = 0o777 & ~umask() if kind == 'folder' and back is None else back
                self.assertEqual(found, (kind == 'link', link, kind == 'folder', made))
        self.assertEqual(run('test', archive).returncode, 0)

    def test_no_archive_over_a_file_that_is_no_archive(self):
        write(self.path('run.sh'), '#!/bin/sh\necho mine\n')
        os.chmod(self.path('run.sh'), 0o755)
        archive = self.packed('src')
        # The arguments swapped: the script stays as it was.
        r = run('pack', self.path('run.sh'), archive)
        self.assertEqual((r.returncode, r.stderr),
                         (2, "zabalko: '%s' exists and is not an archive; nothing was packed (--force replaces it)\n"
                          % self.path('run.sh')))
        with open(self.path('run.sh')) as f:
            self.assertEqual(f.read(), '#!/bin/sh\necho mine\n')
        # An archive, classic or encrypted, and an empty file are replaced
        # as ever; --force replaces anything.
        write(self.path('empty.zlb'), b'')
        r = run('pack', '--encrypt', '--password-stdin', self.path('sealed.zlb'), 'src/a.txt', stdin='pw\n', cwd=self.dir)
        self.assertEqual(r.returncode, 0)
        for target, extra in [(archive, []), (self.path('sealed.zlb'), []), (self.path('empty.zlb'), []),
                              (self.path('run.sh'), ['--force'])]:
            with self.subTest(os.path.basename(target)):
                r = run('pack', *extra, target, 'src/a.txt', cwd=self.dir)
                self.assertEqual((r.returncode, r.stderr), (0, ''))
                self.assertEqual(files_listed(run('list', target).stdout), ['src/a.txt'])

    def test_the_archive_never_packs_itself(self):
        archive = self.path('src', 'self.zlb')
        for _ in range(2):
            r = run('pack', archive, '.', cwd=self.src)
        self.assertEqual((r.returncode, r.stderr), (0, "zabalko: 'self.zlb' is the archive itself; not packed\n"))
        self.assertNotIn('self.zlb', files_listed(run('list', archive).stdout))

    def test_a_link_is_stored_as_a_link_and_dereference_packs_what_it_leads_to(self):
        os.symlink('a.txt', os.path.join(self.src, 'link-to-a'))
        os.symlink('missing', os.path.join(self.src, 'dangling'))
        os.symlink('sub', os.path.join(self.src, 'link-to-sub'))
        os.symlink('/etc/passwd', os.path.join(self.src, 'pw'))
        archive = self.path('links.zlb')
        r = run('pack', archive, 'src', cwd=self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, ''))
        links = {e['path']: e['LinkTarget'] for e in json.loads(run('list', '--json', archive).stdout)
                 if e['Kind'] == 'link'}
        self.assertEqual(links, {'src/dangling': 'missing', 'src/link-to-a': 'a.txt', 'src/link-to-sub': 'sub',
                                 'src/pw': '/etc/passwd'})
        self.assertNotIn(b'root:', completed([ZABALKO, 'cat', archive]).stdout)
        # A link given by name is stored as a link too.
        r = run('pack', self.path('one.zlb'), 'src/pw', cwd=self.dir)
        self.assertEqual(r.returncode, 0)
        self.assertRegex(run('list', self.path('one.zlb')).stdout, r'^lrwxrwxrwx .*  src/pw -> /etc/passwd\n$')

        # With -L, as tar's -h: a link to a file packs the file's content
        # under the link's name; one that leads nowhere and one to a folder
        # add nothing, and are named.
        os.unlink(os.path.join(self.src, 'pw'))
        archive = self.path('l.zlb')
        r = run('pack', '-L', archive, 'src', cwd=self.dir)
        self.assertEqual(r.returncode, 0)
        # What was left out is said, as tar says it.
        self.assertEqual(r.stderr.splitlines(), [
            "zabalko: skipped '%s': a link that leads nowhere" % os.path.join(self.src, 'dangling'),
            "zabalko: skipped '%s': a link to a folder is not followed" % os.path.join(self.src, 'link-to-sub')])
        names = files_listed(run('list', archive).stdout)
        self.assertEqual(names, ['src/a.txt', 'src/link-to-a', 'src/noise.bin', 'src/sub/deeper/empty',
                                 'src/sub/žluťoučký kůň.txt'])
        self.assertEqual(run('unpack', archive, self.path('out')).returncode, 0)
        with open(self.path('out', 'src', 'link-to-a')) as f:
            self.assertEqual(f.read(), 'alpha')

    def test_exit_statuses(self):
        archive = self.path('a.zlb')
        self.assertEqual(run('pack', archive, self.src).returncode, 0)
        write(self.path('short.zlb'), 'GRAVUL')
        write(self.path('junk.zlb'), 'x' * 500)
        cut = open(archive, 'rb').read()
        write(self.path('cut.zlb'), cut[:len(cut) // 2])
        big = self.path('big.zlb')
        write(self.path('bigsrc', 'noise.bin'), os.urandom(3 << 20))
        self.assertEqual(run('pack', big, self.path('bigsrc')).returncode, 0)
        damaged = "zabalko: the archive's compressed data is damaged or cut short"
        os.mkfifo(self.path('pipe.zlb'))
        os.makedirs(self.path('folder.zlb'))
        write(self.path('protected', 'a.txt'), 'a')
        self.assertEqual(run('pack', '--password-stdin', self.path('protected.zlb'), self.path('protected'),
                             stdin='pw\n').returncode, 0)
        passwd = self.path('passwd')
        write(passwd, 'root:x:0:0:root:/root:/bin/bash\n' * 20)
        cases = [
            ('help', ['--help'], 0),
            ('no_command', [], 2),
            ('unknown_command', ['frob'], 2),
            ('unknown_option', ['list', '--frob', archive], 2),
            ('password_on_command_line', ['list', '--password=secret', archive], 2),
            ('bad_level', ['pack', '--level', 'huge', archive, self.src], 2),
            ('json_with_pack', ['pack', '--json', archive, self.src], 2),
            ('unpack_arguments', ['unpack'], 2),
            ('archive_to_change_on_a_pipe', ['add', '-', self.src], 2),
            ('password_and_archive_from_standard_input', ['list', '--password-stdin', '-'], 2),
            ('file_from_standard_input', ['pack', self.path('b.zlb'), '-'], 2),
            ('missing_file', ['pack', self.path('b.zlb'), self.path('nope.txt')], 1,
             'zabalko: %s: No such file or directory' % self.path('nope.txt')),
            ('missing_archive', ['list', self.path('nope.zlb')], 1,
             'zabalko: %s: No such file or directory' % self.path('nope.zlb')),
            ('invalid_archive', ['list', self.path('short.zlb')], 4, "zabalko: '%s' is not an archive" % self.path('short.zlb')),
            # The target it made goes again (checked below).
            ('not_zlib', ['unpack', self.path('junk.zlb'), self.path('o1', 'new')], 4,
             "zabalko: '%s' is not an archive" % self.path('junk.zlb')),
            ('a_text_file', ['list', passwd], 4, "zabalko: '%s' is not an archive" % passwd),
            ('archive_is_a_pipe', ['test', self.path('pipe.zlb')], 1,
             'zabalko: %s: not a regular file' % self.path('pipe.zlb')),
            ('archive_is_a_folder', ['list', self.path('folder.zlb')], 1,
             'zabalko: %s: not a regular file' % self.path('folder.zlb')),
            ('needs_a_password', ['unpack', self.path('protected.zlb'), self.path('o4')], 3,
             ["zabalko: '%s' is protected by a password: give it with --password or --password-stdin" %
              self.path('protected.zlb')]),
            ('damaged', ['unpack', self.path('cut.zlb'), self.path('o2')], 4, damaged),
            ('damaged_listing', ['list', self.path('cut.zlb')], 4, damaged),
            # A second line gives the system's reason.
            ('target_not_creatable', ['unpack', archive, os.path.join(archive, 'sub')], 1,
             'zabalko: %s: Not a directory' % os.path.join(archive, 'sub')),
            ('target_is_a_file', ['unpack', archive, passwd], 1, 'zabalko: %s: Not a directory' % passwd),
            # The system's own reason, not the missing folder that follows from it.
            ('target_refused_by_the_system', ['unpack', archive, '/sys/zabalko-test/out'], 1,
             'zabalko: /sys/zabalko-test/out: Operation not permitted'),
            ('archive_path_is_a_folder', ['pack', self.path('folder.zlb'), self.src], 1,
             'zabalko: %s: Is a directory' % self.path('folder.zlb')),
            ('unpack_write_fails', ['unpack', big, self.path('o3')], 1, 'zabalko: bigsrc/noise.bin: File too large', 1 << 20),
            ('pack_write_fails', ['pack', self.path('p.zlb'), self.path('bigsrc')], 1,
             'zabalko: p.zlb: File too large', 1 << 20),
        ]
        for name, args, status, *detail in cases:
            with self.subTest(name):
                limit = detail[1] if len(detail) > 1 else None

                def small_files():
                    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

                r = completed([ZABALKO, *args], text=True, preexec_fn=small_files if limit else None)
                self.assertEqual(r.returncode, status, r.stderr)
                if detail and isinstance(detail[0], list):
                    # The row gives every line.
                    self.assertEqual(r.stderr.splitlines(), detail[0])
                elif status in (1, 3, 4):
                    # What happened, in English, then why: the file with the system's reason.
                    lines = r.stderr.splitlines()
                    self.assertNotRegex(r.stderr, CZECH, 'the command line speaks English')
                    self.assertTrue(detail, 'a failure says why')
                    self.assertIn(len(lines), (1, 2), r.stderr)
                    self.assertTrue(lines[-1].startswith(detail[0]), r.stderr)
        # A failed unpack removes the target folders it made and left empty.
        self.assertFalse(os.path.exists(self.path('o1')))
        self.assertFalse(os.path.exists(self.path('o4')))
        self.assertIn('Usage:', run('--help').stdout)

    def test_completion_offers_what_each_command_takes(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'packaging',
                              'zabalko.bash-completion')

        def offered(*words):
            line = 'zabalko ' + ' '.join(words)
            program = ('source /usr/share/bash-completion/bash_completion; source "$1"; shift; '
                       'COMP_WORDS=(zabalko "$@"); COMP_CWORD=$#; COMP_LINE="$LINE"; COMP_POINT=${#COMP_LINE}; '
                       '_zabalko; printf "%s\\n" "${COMPREPLY[@]}"')
            path = os.path.dirname(os.path.abspath(ZABALKO)) + os.pathsep + os.environ.get('PATH', '')
            r = subprocess.run(['bash', '-c', program, 'bash', script, *words], capture_output=True, text=True,
                               env={**os.environ, 'LINE': line, 'PATH': path}, cwd=self.dir)
            return sorted(filter(None, r.stdout.split('\n')))

        common = ['--help', '--password', '--password-stdin', '--quiet', '-q']
        cases = [
            ('before_a_command', ['-'], ['--help', '--version']),
            ('commands', [''], ['add', 'cat', 'delete', 'list', 'pack', 'rename', 'test', 'unpack']),
            ('pack', ['pack', '-'], sorted(common + ['--level', '--encrypt', '--exclude', '-C', '--directory', '-T',
                                                     '--files-from', '--null', '-v', '--verbose', '-L',
                                                     '--dereference', '--force'])),
            ('list', ['list', '-'], sorted(common + ['--json', '--exclude', '-T', '--files-from', '--null', '-v',
                                                     '--verbose'])),
            ('unpack', ['unpack', '-'], sorted(common + ['--exclude', '-k', '--keep-old-files', '-C', '--directory',
                                                         '-T', '--files-from', '--null', '-v', '--verbose'])),
            ('cat', ['cat', '-'], sorted(common + ['--exclude', '-T', '--files-from', '--null'])),
            ('add', ['add', '-'], sorted(common + ['--level', '--encrypt', '--exclude', '-C', '--directory', '-T',
                                                   '--files-from', '--null', '-v', '--verbose', '-L',
                                                   '--dereference'])),
            ('delete', ['delete', '-'], sorted(common + ['-T', '--files-from', '--null'])),
            ('entries_to_delete', ['delete', 'a.zlb', 'src/a'], ['src/a.txt']),
            ('entries_to_rename', ['rename', 'a.zlb', 'src/a'], ['src/a.txt']),
            ('levels', ['pack', '--level', ''], ['default', 'fastest', 'max', 'none']),
            # The archive's own names, a folder level at a time, after the
            # target folder or -C; right after the archive, folders here and entries.
            ('entries_to_unpack', ['unpack', 'a.zlb', 'out', 'src/s'], ['src/sub/']),
            ('entries_a_level_down', ['unpack', 'a.zlb', 'out', 'src/sub/'], ['src/sub/deeper/',
                                                                               'src/sub/žluťoučký kůň.txt']),
            ('entries_after_c', ['unpack', 'a.zlb', '-C', 'out', 'src/'], ['src/a.txt', 'src/noise.bin', 'src/sub/']),
            ('folders_or_entries', ['unpack', 'a.zlb', 's'], ['src', 'src/']),
            ('entries_to_cat', ['cat', 'a.zlb', 'src/a'], ['src/a.txt']),
        ]
        self.packed('src')
        for name, words, expected in cases:
            with self.subTest(name):
                self.assertEqual(offered(*words), expected)

        # Names from someone else's archive are offered as they are and never run.
        hostile = ['$(touch ran1)', '`touch ran2`', '${IFS}x;touch ran3', '*', 'a b\\c', 'q"uote']
        body = b''.join(struct.pack('<i', len(n)) + n.encode() + struct.pack('<idi', 0x20, 0.0, 0) for n in hostile)
        write(self.path('evil.zlb'), zlib.compress(b'GRAVUL archive' + struct.pack('<iii', 0, len(hostile), 0) + body))
        # A folder level at a time: 'a b\\c' is first its folder 'a b/'.
        shown = [n.replace('\\', '/').replace('/c', '/') for n in hostile]
        for command, words in [('unpack', ['unpack', 'evil.zlb', 'out', '']), ('cat', ['cat', 'evil.zlb', '']),
                               ('list', ['list', 'evil.zlb', ''])]:
            with self.subTest('hostile_' + command):
                self.assertEqual(offered(*words), sorted(shown))
                for typed, expected in [('`', ['`touch ran2`']), ('a', ['a b/']), ("'a", ['a b/']), ("'a b/", ['a b/c']),
                                        ('"q', ['q"uote']), ('\\$(', ['$(touch ran1)'])]:
                    self.assertEqual(offered(*words[:-1], typed), expected, typed)
                self.assertEqual([n for n in os.listdir(self.dir) if n.startswith('ran')], [])

    def test_add_delete_and_rename_change_the_archive(self):
        write(self.path('more', 'new.txt'), 'new')
        write(self.path('more', 'src', 'a.txt'), 'replaced')
        archive = self.path('a.zlb')
        base = ['src/a.txt', 'src/noise.bin', 'src/sub/deeper/empty', 'src/sub/žluťoučký kůň.txt']
        less = lambda *gone: [n for n in base if n not in gone]  # noqa: E731
        steps = [
            ('add_a_new_name', [['add', archive, '-C', 'more', 'new.txt']], 0, '', base + ['new.txt']),
            ('add_a_name_in_the_archive', [['add', archive, '-C', 'more', 'src/a.txt']], 0, '', base),
            ('add_into_an_emptied_archive', [['delete', archive, 'src'], ['add', archive, '-C', 'more', 'new.txt']],
             0, '', ['new.txt']),
            ('delete_a_file', [['delete', archive, 'src/noise.bin']], 0, '', less('src/noise.bin')),
            ('delete_a_folder', [['delete', archive, 'src/sub']], 0, '',
             less('src/sub/deeper/empty', 'src/sub/žluťoučký kůň.txt')),
            ('delete_a_pattern', [['delete', archive, '*.txt']], 0, '', less('src/a.txt', 'src/sub/žluťoučký kůň.txt')),
            ('delete_a_name_not_there', [['delete', archive, 'nope', 'src/a.txt']], 1, 'not in the archive: nope',
             less('src/a.txt')),
            ('rename_a_file', [['rename', archive, 'src/a.txt', 'b.txt']], 0, '', ['b.txt'] + less('src/a.txt')),
            ('rename_a_folder', [['rename', archive, 'src/sub', 'lib']], 0, '',
             ['src/a.txt', 'src/noise.bin', 'lib/deeper/empty', 'lib/žluťoučký kůň.txt']),
            ('rename_onto_a_name_in_the_archive', [['rename', archive, 'src/a.txt', 'src/noise.bin']], 1,
             "'src/noise.bin' is already in the archive", base),
        ]
        def laid_out_as_documented(raw):
            # Every zlib tool reads it whole, and the layout is as documented.
            self.assertGreater(len(zlib.decompress(raw)), 0)
            self.assertTrue(format_reader.read_appendable(archive))

        def sealed(raw):
            self.assertTrue(raw.startswith(b'ZBKCRYPT'))

        kinds = [('classic', [], laid_out_as_documented), ('protected', ['--password-stdin'], laid_out_as_documented),
                 ('encrypted', ['--password-stdin', '--encrypt'], sealed)]
        for kind, options, check in kinds:
            for name, commands, status, error, names in steps:
                with self.subTest(kind + '_' + name):
                    stdin = 'heslo\n' if options else None
                    r = run('pack', '-q', *options, archive, 'src', stdin=stdin, cwd=self.dir)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    password = options[:1]
                    for command in commands:
                        r = run(command[0], '-q', *password, *command[1:], stdin=stdin, cwd=self.dir)
                    self.assertEqual(r.returncode, status, r.stderr)
                    self.assertIn(error, r.stderr)
                    r = run('list', *password, archive, stdin=stdin)
                    self.assertEqual(files_listed(r.stdout), names)
                    shutil.rmtree(self.path('out'), ignore_errors=True)
                    r = run('unpack', '-q', *password, archive, self.path('out'), stdin=stdin)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    out = tree(self.path('out'))
                    self.assertEqual(sorted(out), sorted(names))
                    expected_a = b'replaced' if name == 'add_a_name_in_the_archive' else b'alpha'
                    self.assertEqual(out.get('src/a.txt', out.get('b.txt', expected_a)), expected_a)
                    with open(archive, 'rb') as f:
                        check(f.read())

    def test_add_makes_an_archive_and_takes_no_file_for_one(self):
        made = self.path('made.zlb')
        r = run('add', made, 'src/a.txt', cwd=self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, ''))
        self.assertEqual(self.listed(made), ['src/a.txt'])
        write(self.path('notes.txt'), 'my notes')
        r = run('add', self.path('notes.txt'), 'src/a.txt', cwd=self.dir)
        self.assertEqual(r.returncode, 2)
        self.assertIn("'%s' exists and is not an archive; nothing was added" % self.path('notes.txt'), r.stderr)
        with open(self.path('notes.txt')) as f:
            self.assertEqual(f.read(), 'my notes')
        r = run('add', '--password-stdin', '--encrypt', made, 'src/a.txt', stdin='heslo\n', cwd=self.dir)
        self.assertEqual(r.returncode, 2)
        self.assertIn('--encrypt goes with a new archive', r.stderr)

    def test_an_update_across_2_gib_writes_the_header_again(self):
        # A sparse file at the fastest level: seconds, and a few MB of archive.
        big = self.path('big', 'a.bin')
        os.makedirs(os.path.dirname(big))
        with open(big, 'wb') as f:
            f.truncate((2 << 30) - 10)
        write(self.path('big', 'small.txt'), 'twenty bytes of text')
        archive = self.path('big.zlb')
        self.assertEqual(run('pack', '-q', '--level', 'fastest', archive, '-C', self.path('big'), 'a.bin').returncode, 0)
        for command, names in [(['add', '--level', 'fastest', archive, '-C', self.path('big'), 'small.txt'],
                                ['a.bin', 'small.txt']),
                               (['delete', archive, 'small.txt'], ['a.bin'])]:
            with self.subTest(command[0]):
                r = run(command[0], '-q', *command[1:])
                self.assertEqual((r.returncode, r.stderr), (0, ''))
                self.assertEqual(self.listed(archive), names)
                self.assertEqual(run('test', '-q', archive).returncode, 0)
                with open(archive, 'rb') as f:
                    total = struct.unpack_from('<i', zlib.decompressobj().decompress(f.read(64)), 22)[0]
                self.assertEqual(total, -1 if 'small.txt' in names else (2 << 30) - 10)

    def test_the_archive_through_a_pipe(self):
        # Packed to standard output, it is byte for byte the archive packed
        # to a file; unpacked from standard input, it gives the same files.
        piped = subprocess.run([ZABALKO, 'pack', '-', 'src'], capture_output=True, cwd=self.dir)
        self.assertEqual((piped.returncode, piped.stderr), (0, b''))
        self.assertEqual(run('pack', self.path('file.zlb'), 'src', cwd=self.dir).returncode, 0)
        with open(self.path('file.zlb'), 'rb') as f:
            self.assertEqual(piped.stdout, f.read())
        pack = subprocess.Popen([ZABALKO, 'pack', '-', 'src'], stdout=subprocess.PIPE, cwd=self.dir)
        unpack = subprocess.run([ZABALKO, 'unpack', '-', self.path('out')], stdin=pack.stdout, capture_output=True)
        pack.stdout.close()
        self.assertEqual((wait_working(pack), unpack.returncode, unpack.stderr), (0, 0, b''))
        self.assertEqual(tree(self.path('out')), {'src/' + k: v for k, v in tree(self.src).items()})

        # Every reader takes standard input, and gives its bytes the verdict
        # it gives the file.
        whole = piped.stdout
        flipped = bytearray(whole)
        flipped[len(whole) // 2] ^= 0x55
        cases = [
            ('list', ['list', '-'], whole, 0, 'src/a.txt'),
            ('test', ['test', '-'], whole, 0, '-: OK'),
            ('cat', ['cat', '-', 'src/a.txt'], whole, 0, 'alpha'),
            ('damaged_unpack', ['unpack', '-', self.path('bad')], bytes(flipped), 4, ''),
            ('damaged_test', ['test', '-'], bytes(flipped), 4, ''),
            ('cut', ['test', '-'], whole[:len(whole) // 3], 4, ''),
            ('short', ['list', '-'], b'GRAVUL', 4, ''),
            ('empty', ['list', '-'], b'', 4, ''),
        ]
        for name, args, data, status, out in cases:
            with self.subTest(name):
                write(self.path('input'), data)
                with open(self.path('input'), 'rb') as f:
                    by_file = subprocess.run([ZABALKO, args[0], self.path('input'), *args[2:]], capture_output=True)
                    r = subprocess.run([ZABALKO, *args], stdin=f, capture_output=True)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertEqual(r.returncode, by_file.returncode)
                self.assertIn(out.encode(), r.stdout)

        # A closed pipe ends the pack as it ends gzip and tar: by SIGPIPE,
        # leaving nothing behind.
        write(self.path('big', 'noise.bin'), os.urandom(8 << 20))
        proc = subprocess.Popen([ZABALKO, 'pack', '-', self.path('big')], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        proc.stdout.read(10)
        proc.stdout.close()
        self.assertEqual(wait_working(proc), -signal.SIGPIPE)

    def test_a_damaged_archive_replaces_no_good_file_and_names_the_damaged_one(self):
        # Unpacked once; a copy with one byte flipped in the middle of an
        # entry of noise (stored as it is) unpacked into the same folder:
        # exit 4, the entry and the byte named, and every file as the first
        # unpack left it. Through a pipe (no catalogue) the same: the files
        # that would replace others wait for the stream's checksum.
        names = ['a.bin', 'b.bin', 'c.bin']
        datas = {n: os.urandom(300000) for n in names}
        for n in names:
            write(self.path('src', n), datas[n])
        self.assertEqual(run('pack', '-q', self.path('t.zlb'), '-C', self.path('src'), *names).returncode, 0)
        self.assertEqual(run('unpack', '-q', self.path('t.zlb'), self.path('out')).returncode, 0)
        with open(self.path('t.zlb'), 'rb') as f:
            raw = bytearray(f.read())
        at = raw.find(datas['b.bin'][150000:150064]) + 32
        raw[at] ^= 0x40
        write(self.path('bad.zlb'), bytes(raw))
        for way in ('file', 'pipe'):
            with self.subTest(way=way):
                for n in names:
                    write(self.path('out', n), b'edited ' + n.encode())
                if way == 'file':
                    result = run('unpack', self.path('bad.zlb'), self.path('out'))
                else:
                    result = completed([ZABALKO, 'unpack', '-', self.path('out')], stdin=bytes(raw), text=False)
                    result.stderr = result.stderr.decode()
                self.assertEqual(result.returncode, 4, result.stderr)
                if way == 'file':
                    self.assertIn('the data of entry 2 does not match its checksum', result.stderr)
                    self.assertIn('b.bin', result.stderr)
                for n in names:
                    with open(self.path('out', n), 'rb') as f:
                        got = f.read()
                    # The first file checked before it took its name; the
                    # rest stay as the user left them.
                    first_checked = way == 'file' and n == 'a.bin'
                    self.assertEqual(got, datas[n] if first_checked else b'edited ' + n.encode(), n)

    def test_an_update_sizes_nothing_by_what_the_archive_claims(self):
        # A few dozen bytes that claim hundreds of millions of entries: the
        # update refuses them (beyond the limit), as every reader does,
        # without a table of that size, and leaves the archive as it was.
        write(self.path('x.txt'), 'x')
        write(self.path('none.zlb'), appendable_archive(0))
        status, err, _ = peak_memory(['add', self.path('none.zlb'), self.path('x.txt')])
        self.assertEqual(status, 0, err)  # the crafted layout is one an update takes
        for count in (200000000, 2 ** 31 - 1):
            with self.subTest(count=count):
                crafted = appendable_archive(count)
                write(self.path('claims.zlb'), crafted)
                status, err, peak = peak_memory(['add', self.path('claims.zlb'), self.path('x.txt')])
                self.assertEqual(status, 1, err)
                self.assertIn('more entries than this program reads', err)
                self.assertLess(peak, 200)
                with open(self.path('claims.zlb'), 'rb') as f:
                    self.assertEqual(f.read(), crafted)

    def test_a_deep_entry_costs_memory_by_its_folders_not_their_paths(self):
        # One entry as deep as a name goes, in a hundred-odd bytes: what the
        # unpack keeps of its folders grows with their number, not with the
        # square of it; the same holds for an archive with one folder.
        peaks = {}
        for depth in (1, 32766):
            with self.subTest(depth=depth):
                name = b'a\\' * depth + b'f'
                content = (b'GRAVUL archive' + struct.pack('<iii', 0, 1, 1) + struct.pack('<i', len(name)) + name +
                           struct.pack('<idi', 0x20, 0.0, 1) + b'x')
                write(self.path('deep.zlb'), zlib.compress(content, 9))
                status, err, peaks[depth] = peak_memory(['unpack', self.path('deep.zlb'), self.path('out%d' % depth)])
                self.assertEqual(status, 0, err)
        self.assertLess(peaks[32766], peaks[1] + 64)
        subprocess.run(['rm', '-rf', self.path('out32766')], check=True)

    def test_output_that_cannot_be_written_fails_the_command(self):
        # A full disk under standard output is the command's failure, with
        # its reason, whether the output is a line, a listing or content.
        archive = self.path('a.zlb')
        self.assertEqual(run('pack', archive, self.src).returncode, 0)
        cases = [
            ('list', ['list', archive]),
            ('list_json', ['list', '--json', archive]),
            ('test', ['test', archive]),
            ('cat', ['cat', archive, 'src/noise.bin']),
            ('unpack_names', ['unpack', '-v', archive, self.path('out')]),
            ('pack_names', ['pack', '-v', self.path('b.zlb'), self.src]),
            ('help', ['--help']),
            ('version', ['--version']),
        ]
        for name, args in cases:
            with self.subTest(name):
                with open('/dev/full', 'wb') as full:
                    r = completed([ZABALKO, *args], stdout=full, text=True)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn('No space left on device', r.stderr)

    def test_an_encrypted_archive_through_a_pipe_asks_its_password_on_the_terminal(self):
        archive = self.path('e.zlb')
        with open(archive, 'wb') as f:
            self.assertEqual(subprocess.run([ZABALKO, 'pack', '--password-stdin', '--encrypt', '-', 'src'],
                                            input=b'heslo\n', stdout=f, cwd=self.dir).returncode, 0)
        master, slave = pty.openpty()

        def on_the_terminal():
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

        with open(archive, 'rb') as f:
            proc = subprocess.Popen([ZABALKO, 'list', '--password', '-'], stdin=f, stdout=subprocess.PIPE,
                                    stderr=slave, preexec_fn=on_the_terminal)
            self.await_hidden_prompt(master, slave, b'', b'Password:')
            os.write(master, b'heslo\n')
            listing = proc.stdout.read().decode()
            proc.stdout.close()
            self.assertEqual(wait_working(proc), 0)
        os.close(slave)
        os.close(master)
        self.assertIn('src/a.txt', listing)
        # Onto a terminal, no archive is written.
        master, slave = pty.openpty()
        r = subprocess.run([ZABALKO, 'pack', '-', 'src'], stdout=slave, stderr=subprocess.PIPE, cwd=self.dir)
        os.close(slave)
        os.close(master)
        self.assertEqual(r.returncode, 2)
        self.assertIn(b'standard output is a terminal', r.stderr)

    def test_test_command(self):
        archive = self.path('t.zlb')
        self.assertEqual(run('pack', '--password-stdin', archive, self.src, stdin='heslo\n').returncode, 0)
        whole = open(archive, 'rb').read()
        flipped = bytearray(whole)
        flipped[-1] ^= 1
        cases = [
            ('whole', whole, 'heslo', 0, '', 't.zlb: OK\n'),
            ('flipped_checksum', bytes(flipped), 'heslo', 4, "the archive's compressed data is damaged", ''),
            ('appended', whole + b'\0', 'heslo', 4, 'data follows the end of the compressed stream', ''),
            ('cut', whole[:len(whole) // 2], 'heslo', 4, "the archive's compressed data is damaged or cut short", ''),
            ('wrong_password', whole, 'jine', 3, None, ''),
        ]
        for name, content, password, status, detail, out in cases:
            with self.subTest(name):
                write(archive, content)
                r = run('test', '--password-stdin', archive, stdin=password + '\n', cwd=self.dir)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertEqual(r.stdout, out.replace('t.zlb', archive))
                lines = r.stderr.splitlines()
                if status == 0:
                    self.assertEqual(lines, [])
                elif status == 3:
                    self.assertEqual(lines, ["zabalko: '%s': wrong password" % archive])
                else:
                    self.assertEqual(lines[0], 'zabalko: the archive is damaged')
                    self.assertTrue(lines[1].startswith('zabalko: ' + detail), r.stderr)
        self.assertEqual(sorted(os.listdir(self.dir)), ['src', 't.zlb'], 'a test writes nothing')

    def test_outcomes_in_english_with_their_exit_statuses(self):
        classic = self.path('classic.zlb')
        protected = self.path('protected.zlb')
        self.assertEqual(run('pack', classic, self.src).returncode, 0)
        self.assertEqual(run('pack', '--password-stdin', protected, self.src, stdin='pw\n').returncode, 0)
        odd = self.path('odd', 'a\\b.txt')
        write(odd, 'x')
        rows = [
            # (name, arguments, standard input, exit status, every line of standard error)
            ('unstorable_name', ['pack', self.path('u.zlb'), odd], None, 1,
             ["zabalko: the name of file '%s' cannot be stored in an archive" % odd,
              "zabalko: %s: its name holds a '\\' or is not valid UTF-8, which an archive cannot store" % odd]),
            ('wrong_password', ['list', '--password-stdin', protected], 'bad\n', 3,
             ["zabalko: '%s': wrong password" % protected]),
            ('no_password', ['test', protected], None, 3,
             ["zabalko: '%s' is protected by a password: give it with --password or --password-stdin" % protected]),
            ('not_in_archive', ['unpack', classic, self.path('o'), 'nope.txt', 'none/'], None, 1,
             ['zabalko: not in the archive: nope.txt', 'zabalko: not in the archive: none/']),
            ('password_not_needed', ['test', '-q', '--password-stdin', classic], 'pw\n', 0,
             ["zabalko: '%s' is not protected by a password: the password given was not needed" % classic]),
            ('password_needed', ['test', '-q', '--password-stdin', protected], 'pw\n', 0, []),
            # cat and list name their own job, not an unpack.
            ('damaged', ['cat', self.path('cut.zlb')], None, 4,
             ['zabalko: writing the entries out failed',
              "zabalko: the archive's compressed data is damaged or cut short (near byte 40 of the archive file)"]),
            ('damaged_listed', ['list', self.path('cut.zlb')], None, 4,
             ['zabalko: listing failed',
              "zabalko: the archive's compressed data is damaged or cut short (near byte 40 of the archive file)"]),
        ]
        whole = open(classic, 'rb').read()
        write(self.path('cut.zlb'), whole[:40])
        for name, args, stdin, status, lines in rows:
            with self.subTest(name):
                r = run(*args, stdin=stdin)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertEqual(r.stderr.splitlines(), lines)
        r = run('list', '--json', '--password-stdin', classic, stdin='pw\n')
        self.assertEqual({e['protection'] for e in json.loads(r.stdout)}, {'none'})
        r = run('list', '--json', '--password-stdin', protected, stdin='pw\n')
        self.assertEqual({e['protection'] for e in json.loads(r.stdout)}, {'password'})

    def test_every_command_gives_the_same_bytes_the_same_exit_status(self):
        def entry(name, data, size=None):
            return (struct.pack('<i', len(name)) + name + struct.pack('<idi', 0x20, 0.0, len(data) if size is None else size)
                    + data)

        def content(entries, count=None, total=None, trailer=b''):
            body = b''.join(entry(*e) for e in entries)
            n = len(entries) if count is None else count
            t = sum(len(e[1]) for e in entries) if total is None else total
            return b'GRAVUL archive' + struct.pack('<iii', 0, n, t) + body + trailer

        a, b = (b'a.txt', b'abc'), (b'b.txt', b'de')
        whole = zlib.compress(content([a, b]))
        rows = [
            ('whole', whole, 0),
            ('negative_count', zlib.compress(content([a], count=-3)), 4),
            ('count_past_the_limit', zlib.compress(content([a], count=1000001)), 1),
            ('negative_total', zlib.compress(content([a, b], total=-5)), 4),
            ('total_other_than_the_sizes', zlib.compress(content([a, b], total=999)), 0),
            ('content_after_the_last_entry', zlib.compress(content([a, b], trailer=b'more')), 0),
            ('bytes_after_the_stream', whole + b'junk', 4),
            ('cut', whole[:-3], 4),
            ('name_with_a_parent_part', zlib.compress(content([a, (b'..\\x.txt', b'evil')])), 4),
            ('name_with_a_nul', zlib.compress(content([a, (b'x\0y', b'n')])), 4),
            ('name_dot', zlib.compress(content([a, (b'.', b'n')])), 4),
            ('negative_size', zlib.compress(content([a, (b'b.txt', b'', -2)])), 4),
        ]
        archive = self.path('v.zlb')
        commands = [('list', ['list', archive]), ('test', ['test', archive]),
                    ('unpack', ['unpack', archive, self.path('out')]),
                    ('unpack_one', ['unpack', archive, self.path('out'), 'a.txt']),
                    ('cat', ['cat', archive]), ('cat_one', ['cat', archive, 'a.txt'])]
        for name, data, status in rows:
            write(archive, data)
            for command, args in commands:
                with self.subTest(name + ' ' + command):
                    shutil.rmtree(self.path('out'), ignore_errors=True)
                    r = run(*args)
                    self.assertEqual(r.returncode, status, r.stderr)
        self.assertFalse(os.path.exists(self.path('x.txt')))

    def test_password_through_standard_input(self):
        archive = self.path('p.zlb')
        r = run('pack', '--password-stdin', archive, self.src, stdin='Tajné heslo\n')
        self.assertEqual(r.returncode, 0, r.stderr)
        # Said once as the archive is made, not when it is read or encrypted.
        note = ('zabalko: note: without --encrypt the password only guards unpacking; '
                'the names and content stay readable with any zlib tool\n')
        self.assertEqual(r.stderr, note)
        self.assertEqual(run('pack', '-q', '--password-stdin', self.path('q.zlb'), self.src,
                             stdin='Tajné heslo\n').stderr, '')
        self.assertEqual(run('pack', '--encrypt', '--password-stdin', self.path('e.zlb'), self.src,
                             stdin='Tajné heslo\n').stderr, '')
        with open(archive, 'rb') as f:
            plain = zlib.decompress(f.read())
        self.assertNotIn(b'Tajn', plain)
        # The password hides nothing, and the help says so.
        with open(os.path.join(self.src, 'a.txt'), 'rb') as f:
            self.assertIn(f.read(), plain)
        self.assertIn('does NOT encrypt', run('--help').stdout)
        r = run('list', '--password-stdin', archive, stdin='Tajné heslo\n')
        self.assertEqual((r.returncode, r.stderr), (0, ''))
        r = run('unpack', '--password-stdin', archive, self.path('out'), stdin='tajné heslo\n')
        self.assertEqual(r.returncode, 3)
        self.assertEqual(r.stderr, "zabalko: '%s': wrong password\n" % archive)
        self.assertFalse(os.path.exists(self.path('out', 'a.txt')))
        self.assertEqual(run('list', archive).returncode, 3)
        r = run('unpack', '--password-stdin', archive, self.path('out'), stdin='Tajné heslo\n')
        self.assertEqual(r.returncode, 0)
        self.assertNotIn('Tajné', r.stdout + r.stderr)

    def test_interrupt_leaves_nothing_half_written(self):
        # Text that deflate works on at the best level (noise is stored, fast).
        write(self.path('big', 'big.bin'), base64.b64encode(os.urandom(48 << 20)))
        archive = self.path('a.zlb')
        write(archive, 'the earlier archive')
        master, slave = pty.openpty()
        proc = subprocess.Popen([ZABALKO, 'pack', '--force', '--level', 'max', archive, self.path('big')],
                                stderr=slave, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        os.close(slave)
        seen = b''
        working = Working(proc)
        while b'%' not in seen and working:
            ready, _, _ = select.select([master], [], [], 1)
            if ready:
                seen += os.read(master, 4096)
        self.assertIn(b'big.bin', seen, 'a progress line appeared')
        proc.send_signal(signal.SIGINT)
        status = wait_working(proc)
        try:
            while True:
                ready, _, _ = select.select([master], [], [], 0.2)
                if not ready:
                    break
                seen += os.read(master, 4096)
        except OSError:
            pass
        os.close(master)
        self.assertEqual(status, 130)
        self.assertIn(b'stopped', seen)
        with open(archive) as f:
            self.assertEqual(f.read(), 'the earlier archive')

    def open_paths(self, pid):
        """What the process has open: the paths its descriptors lead to."""
        paths = []
        try:
            for fd in os.listdir('/proc/%d/fd' % pid):
                try:
                    paths.append(os.readlink('/proc/%d/fd/%s' % (pid, fd)))
                except OSError:
                    pass  # closed meanwhile
        except OSError:
            pass  # ended
        return paths

    def held(self, pid):
        """Waits until every thread of the process is stopped (True) or the
        process has ended (False)."""
        deadline = time.monotonic() + 60
        while True:
            states = []
            for task in os.listdir('/proc/%d/task' % pid):
                try:
                    with open('/proc/%d/task/%s/stat' % (pid, task)) as f:
                        states.append(f.read().rsplit(')', 1)[1].split()[0])
                except OSError:
                    pass  # the thread ended meanwhile
            if any(state in 'ZX' for state in states):
                return False
            if all(state in 'tT' for state in states):
                return True
            self.assertLess(time.monotonic(), deadline, 'the process never stopped')
            time.sleep(0.001)  # polls for the stop that SIGSTOP brings

    def stop_in_phase(self, args, began, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL):
        """Starts zabalko, waits until `began(proc)` says the phase is under
        way, holds the process (SIGSTOP), sends SIGINT if it is still in the
        phase and lets it go on; returns (status, seconds from the release to
        the exit, stderr). A phase can end between the look and the hold: then
        the run is killed and tried again, a few times at most."""
        for _attempt in range(5):
            proc = subprocess.Popen([ZABALKO, *args], stdout=stdout, stderr=subprocess.PIPE, stdin=stdin)
            working = Working(proc)
            while not began(proc):
                self.assertIsNone(proc.poll(), 'ended before the phase began')
                self.assertTrue(working, 'the phase never began')
                time.sleep(0.001)  # polls for the phase; the signal waits for it
            os.kill(proc.pid, signal.SIGSTOP)
            if self.held(proc.pid) and began(proc):
                break
            proc.kill()
            proc.wait()
            for stream in (proc.stdin, proc.stdout, proc.stderr):
                if stream:
                    stream.close()
        else:
            self.fail('the phase was over by the time the process was held, five times')
        proc.send_signal(signal.SIGINT)
        released = time.monotonic()
        os.kill(proc.pid, signal.SIGCONT)
        try:
            status = wait_working(proc)
        finally:
            proc.kill()
            for stream in (proc.stdin, proc.stdout):
                if stream:
                    stream.close()
        with proc.stderr:
            return status, time.monotonic() - released, proc.stderr.read().decode()

    def empty_entries_archive(self, path, count, name=b'e'):
        entry = struct.pack('<i', len(name)) + name + struct.pack('<id', 0x20, 0.0) + struct.pack('<i', 0)
        z = zlib.compressobj(1)
        parts = [z.compress(b'GRAVUL archive' + struct.pack('<iii', 0, count, 0))]
        for start in range(0, count, 100000):
            parts.append(z.compress(entry * min(100000, count - start)))
        parts.append(z.flush())
        write(path, b''.join(parts))

    def test_a_stop_ends_every_phase_at_once(self):
        many = self.path('many.zlb')
        self.empty_entries_archive(many, 900000)
        # Testing reads a few GB a second: it takes this many, as many as an
        # archive may hold, with long names, to last.
        lots = self.path('lots.zlb')
        self.empty_entries_archive(lots, 1000000, b'e' * 1000)
        tree_dir = self.path('tree')
        for i in range(300):
            for j in range(100):
                write(os.path.join(tree_dir, 'd%03d' % i, 'f%03d.txt' % j), 'x')
        packed = self.path('t.zlb')

        def has_open(path):
            return lambda proc: path in self.open_paths(proc.pid)

        def archive_under_way(proc):
            # The archive is written as an anonymous file beside its name.
            return any(p.startswith(self.dir + '/#') or '.t.zlb.zbk-' in p for p in self.open_paths(proc.pid))

        def first_line_out(proc):
            return bool(select.select([proc.stdout], [], [], 0)[0])

        def reading_standard_input(proc):
            # The main thread waits in read(0, ...) for input that does not come.
            try:
                with open('/proc/%d/syscall' % proc.pid) as f:
                    return f.read().split()[:2] == ['0', '0x0']
            except OSError:
                return False

        def waiting_on(fd):
            # Some thread waits in a read or write of `fd`, or in the poll
            # that stands before one on a pipe.
            def waits(proc):
                for task in os.listdir('/proc/%d/task' % proc.pid):
                    try:
                        with open('/proc/%d/task/%s/syscall' % (proc.pid, task)) as f:
                            call = f.read().split()
                    except OSError:
                        continue  # the thread ended meanwhile
                    if call[:2] in (['0', hex(fd)], ['1', hex(fd)]) or call[:1] in (['7'], ['271']):
                        return True
                return False
            return waits

        noise_dir = self.path('noise')
        write(os.path.join(noise_dir, 'noise.bin'), os.urandom(4 << 20))

        cases = [
            # The stream ends only when every one of the 900,000 entries is read.
            ('list_while_reading', ['list', many], has_open(many), subprocess.DEVNULL),
            # The archive's writes wait on a pipe that nobody reads.
            ('pack_into_a_pipe_nobody_reads', ['pack', '-', noise_dir], waiting_on(1), subprocess.PIPE),
            # Nobody reads the lines: the writes wait on a full pipe.
            ('list_while_printing_into_a_full_pipe', ['list', many], first_line_out, subprocess.PIPE),
            ('test_of_many_empty_entries', ['test', lots], has_open(lots), subprocess.DEVNULL),
            ('unpack_of_many_empty_entries', ['unpack', many, self.path('out')],
             lambda proc: os.path.exists(self.path('out', 'e')), subprocess.DEVNULL),
            # The walk holds the top folder open from its first look to its last.
            ('pack_while_walking', ['pack', packed, tree_dir], has_open(tree_dir), subprocess.DEVNULL),
            ('pack_while_compressing_tiny_files', ['pack', packed, tree_dir], archive_under_way,
             subprocess.DEVNULL),
        ]
        # Standard input left open with nothing on it, as a terminal or a
        # pipe from a program that has not written yet.
        waiting = [
            ('pack_while_a_list_is_read', ['pack', packed, '-T', '-']),
            ('pack_while_a_password_is_read', ['pack', '--password-stdin', packed, tree_dir]),
            ('test_while_a_password_is_read', ['test', '--password-stdin', lots]),
        ]
        cases += [(name, args, reading_standard_input, subprocess.DEVNULL, subprocess.PIPE) for name, args in waiting]
        # The archive itself comes on a standard input that stalls.
        stalled = [
            ('list_of_a_stalled_pipe', ['list', '-']),
            ('test_of_a_stalled_pipe', ['test', '-']),
            ('unpack_of_a_stalled_pipe', ['unpack', '-', self.path('out')]),
        ]
        cases += [(name, args, waiting_on(0), subprocess.DEVNULL, subprocess.PIPE) for name, args in stalled]
        for name, args, began, stdout, *stdin in cases:
            with self.subTest(name):
                status, seconds, err = self.stop_in_phase(args, began, stdout, *stdin)
                self.assertEqual(status, 130, err)
                self.assertLess(seconds, 0.5)
                self.assertIn('stopped', err)
                self.assertFalse(os.path.exists(packed))

    def test_kill_leaves_no_hidden_file_and_the_old_files(self):
        write(self.path('big', 'big.bin'), os.urandom(96 << 20))
        # Noise is stored without a deflate, fast: packing is slowed by
        # base64 text, which deflate works on at the best level.
        write(self.path('slow', 'text.b64'), base64.b64encode(os.urandom(48 << 20)))
        archive = self.path('a.zlb')
        write(archive, 'the earlier archive')
        cases = [
            ('pack', ['pack', '--force', '--level', 'max', archive, self.path('slow')], archive, 'the earlier archive'),
            ('unpack', ['unpack', self.path('full.zlb'), self.path('out')], self.path('out', 'big.bin'), 'mine'),
        ]
        self.assertEqual(run('pack', '--level', 'none', self.path('full.zlb'), '-C', self.path('big'), '.').returncode, 0)
        write(self.path('out', 'big.bin'), 'mine')
        def writing_into(folder):
            # An anonymous file, or the hidden stand-in where there are none.
            return lambda pid: any(p.startswith(folder + '/#') or '.zbk-' in p for p in self.open_paths(pid))

        phases = {'pack': writing_into(self.dir), 'unpack': writing_into(self.path('out'))}
        for name, args, kept, content in cases:
            with self.subTest(name):
                proc = subprocess.Popen([ZABALKO, *args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                working = Working(proc)
                while not phases[name](proc.pid):
                    self.assertIsNone(proc.poll(), 'ended before it wrote')
                    self.assertTrue(working, 'it never wrote')
                    time.sleep(0.001)  # polls for the phase
                proc.kill()
                proc.wait()
                with open(kept) as f:
                    self.assertEqual(f.read(), content)
                hidden = [n for _b, _d, files in os.walk(self.dir) for n in files if '.zbk-' in n]
                self.assertEqual(hidden, [])

    def test_a_kill_at_any_phase_of_an_update_leaves_the_old_archive(self):
        # Text that deflate works on at the best level, so that each phase
        # lasts: the old entries read, the new archive written. Written and
        # compared a piece at a time: this process stays small, as the
        # memory of the programs it starts is measured elsewhere.
        def base64_noise(path, mib):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'wb') as f:
                for _ in range(mib):
                    f.write(base64.b64encode(os.urandom(786432)))

        base64_noise(self.path('slow', 'a.b64'), 24)
        base64_noise(self.path('slow', 'z.b64'), 24)
        base64_noise(self.path('more', 'big.b64'), 48)
        archive = self.path('a.zlb')
        self.assertEqual(run('pack', '-q', '--level', 'max', archive, '-C', self.path('slow'), '.').returncode, 0)
        shutil.copyfile(archive, self.path('more', 'old.zlb'))

        def reading(pid):
            paths = self.open_paths(pid)
            return archive in paths and not any(p.startswith(self.dir + '/#') or '.zbk-' in p for p in paths)

        def writing(pid):
            return any(p.startswith(self.dir + '/#') or '.zbk-' in p for p in self.open_paths(pid))

        cases = [
            ('delete_reading', ['delete', archive, 'a.b64'], reading),
            ('delete_writing', ['delete', archive, 'a.b64'], writing),
            ('add_writing', ['add', '--level', 'max', archive, '-C', self.path('more'), 'big.b64'], writing),
            ('replace_writing', ['add', '--level', 'max', archive, '-C', self.path('slow'), 'z.b64'], writing),
        ]
        for name, args, phase in cases:
            with self.subTest(name):
                proc = subprocess.Popen([ZABALKO, *args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                working = Working(proc)
                while not phase(proc.pid):
                    self.assertIsNone(proc.poll(), 'ended before the phase')
                    self.assertTrue(working, 'it never came to the phase')
                    time.sleep(0.001)  # polls for the phase
                proc.kill()
                proc.wait()
                self.assertTrue(filecmp.cmp(archive, self.path('more', 'old.zlb'), shallow=False))
                self.assertEqual(sorted(os.listdir(self.dir)), ['a.zlb', 'more', 'slow', 'src'])

    def test_what_another_user_may_not_read_or_write_is_named_with_the_reason(self):
        os.chmod(self.dir, 0o755)
        shared = self.path('shared')
        os.makedirs(shared, mode=0o777)
        os.chmod(shared, 0o777)
        write(os.path.join(shared, 'secret.txt'), 'root only')
        os.chmod(os.path.join(shared, 'secret.txt'), 0o600)
        write(os.path.join(shared, 'open', 'a.txt'), 'a')
        os.chmod(os.path.join(shared, 'open'), 0o777)
        os.chmod(os.path.join(shared, 'open', 'a.txt'), 0o644)
        archive = os.path.join(shared, 'a.zlb')
        self.assertEqual(run('pack', archive, os.path.join(shared, 'open')).returncode, 0)
        os.chmod(archive, 0o644)
        os.makedirs(os.path.join(shared, 'locked'), mode=0o755)

        def as_nobody():
            os.setgid(65534)
            os.setuid(65534)

        r = completed([ZABALKO, 'unpack', archive, os.path.join(shared, 'locked')], text=True, preexec_fn=as_nobody)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stderr.splitlines()[1:], ['zabalko: %s: Permission denied' % os.path.join(shared, 'locked')])

        # As tar and zip: a file that cannot be read is named and left out,
        # the rest is packed, and the command fails at its end.
        secret = os.path.join(shared, 'secret.txt')
        packed = os.path.join(shared, 'b.zlb')
        r = completed([ZABALKO, 'pack', '-C', shared, packed, 'open/a.txt', 'secret.txt'], text=True,
                      preexec_fn=as_nobody)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stderr.splitlines(), ["zabalko: '%s': Permission denied; not packed" % secret,
                                                 'zabalko: 1 file could not be read; the archive holds the rest'])
        self.assertEqual(self.listed(packed), ['open/a.txt'])
        # Nothing readable at all: nothing is written.
        os.remove(packed)
        r = completed([ZABALKO, 'pack', packed, secret], text=True, preexec_fn=as_nobody)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stderr.splitlines()[0], "zabalko: '%s': Permission denied; not packed" % secret)
        self.assertFalse(os.path.exists(packed))

    def test_a_folder_that_cannot_be_walked_fails_the_pack(self):
        for depth in range(24):
            write(self.path('deep', *['d%d' % i for i in range(depth)], 'f.txt'), 'x')
        os.chmod(self.dir, 0o755)
        os.makedirs(self.path('shared'), mode=0o777)
        os.chmod(self.path('shared'), 0o777)
        write(self.path('shared', 'tree', 'open', 'a.txt'), 'a')
        write(self.path('shared', 'tree', 'locked', 'b.txt'), 'b')
        os.chmod(self.path('shared', 'tree', 'locked'), 0o700)

        def as_nobody():
            os.setgid(65534)
            os.setuid(65534)

        def few_files():
            resource.setrlimit(resource.RLIMIT_NOFILE, (12, 12))

        cases = [
            ('unreadable_subfolder', self.path('shared', 'tree'), self.path('shared', 'tree', 'locked'), as_nobody),
            ('too_few_open_files', self.path('deep'), self.path('deep'), few_files),
        ]
        for name, folder, named, limit in cases:
            with self.subTest(name):
                archive = self.path('shared', name + '.zlb')
                r = completed([ZABALKO, 'pack', archive, folder], text=True, preexec_fn=limit)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn("zabalko: cannot read '" + named, r.stderr)
                self.assertFalse(os.path.exists(archive))

    def test_names_cannot_drive_the_terminal(self):
        nasty = 'a\x1b[31mred\nline\x81.txt'
        write(os.path.join(self.src, nasty), 'x')
        archive = self.path('n.zlb')
        self.assertEqual(run('pack', archive, os.path.join(self.src, nasty)).returncode, 0)
        r = run('list', archive)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout.split('  ')[-1], 'a\\u001b[31mred\\nline\\u0081.txt\n')
        r = run('unpack', archive, os.path.join(archive, 'sub'))
        self.assertNotIn('\x1b', r.stderr)

    def test_json_time_that_is_no_number_is_null(self):
        entry = struct.pack('<i', 1) + b'a' + struct.pack('<id', 0x20, float('nan')) + struct.pack('<i', 0)
        write(self.path('nan.zlb'), zlib.compress(b'GRAVUL archive' + struct.pack('<iii', 0, 1, 0) + entry))
        r = run('list', '--json', self.path('nan.zlb'))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIsNone(json.loads(r.stdout)[0]['Time'])

    def test_an_empty_password_is_refused(self):
        archive = self.path('e.zlb')
        r = run('pack', '--password-stdin', archive, self.src, stdin='\n')
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn('empty', r.stderr)
        self.assertFalse(os.path.exists(archive))

    def await_hidden_prompt(self, master, slave, seen, prompt):
        """Reads the terminal's output until `prompt` shows; echo is off by
        then. Returns what was read."""
        while prompt not in seen:
            ready, _, _ = select.select([master], [], [], 10)
            self.assertTrue(ready, seen)
            seen += os.read(master, 1024)
        self.assertFalse(termios.tcgetattr(slave)[3] & termios.ECHO)
        return seen

    def test_a_signal_at_the_password_prompt_restores_echo(self):
        archive = self.path('a.zlb')
        self.assertEqual(run('pack', archive, self.src).returncode, 0)
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig):
                master, slave = pty.openpty()
                proc = subprocess.Popen([ZABALKO, 'list', '--password', archive],
                                        stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
                self.await_hidden_prompt(master, slave, b'', b'Password:')
                proc.send_signal(sig)
                self.assertEqual(wait_working(proc), 130)
                self.assertTrue(termios.tcgetattr(slave)[3] & termios.ECHO, 'echo is back on')
                os.close(slave)
                os.close(master)

    def test_a_packing_password_typed_at_the_terminal_is_asked_twice(self):
        archive = self.path('twice.zlb')
        for name, typed, status in [('typo', [b'secret\n', b'secreT\n'], 2), ('same', [b'secret\n', b'secret\n'], 0)]:
            with self.subTest(name):
                master, slave = pty.openpty()
                proc = subprocess.Popen([ZABALKO, 'pack', '--password', archive, self.src],
                                        stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
                seen = b''
                for prompt, line in zip([b'Password:', b'Again:'], typed):
                    seen = self.await_hidden_prompt(master, slave, seen, prompt)
                    os.write(master, line)
                self.assertEqual(wait_working(proc), status)
                os.close(slave)
                os.close(master)
                self.assertEqual(os.path.exists(archive), status == 0)
        self.assertEqual(run('test', '--password-stdin', archive, stdin='secret\n').returncode, 0)

    def test_an_archive_that_needs_a_password_asks_for_it_on_a_terminal(self):
        archive = self.path('p.zlb')
        self.assertEqual(run('pack', '--password-stdin', archive, self.src, stdin='pw\n').returncode, 0)
        master, slave = pty.openpty()
        proc = subprocess.Popen([ZABALKO, 'list', archive], stdin=slave, stdout=slave, stderr=slave,
                                start_new_session=True)
        seen = self.await_hidden_prompt(master, slave, b'', b'Password:')
        os.write(master, b'pw\n')
        self.assertEqual(wait_working(proc), 0)
        while select.select([master], [], [], 0.2)[0]:
            seen += os.read(master, 4096)
        os.close(slave)
        os.close(master)
        self.assertIn(b'is protected by a password', seen)
        self.assertIn(b'a.txt', seen)

    def test_quiet_and_no_progress_without_a_terminal(self):
        r = run('pack', self.path('q.zlb'), self.src)
        self.assertEqual((r.returncode, r.stderr), (0, ''))


if __name__ == '__main__':
    ZABALKO = os.path.abspath(sys.argv.pop(1))
    # --shard K/N: the Kth of N shards (every Nth test), which ctest runs side by side.
    if len(sys.argv) > 1 and sys.argv[1].startswith('--shard='):
        k, n = (int(x) for x in sys.argv.pop(1)[len('--shard='):].split('/'))
        names = unittest.TestLoader().getTestCaseNames(Cli)
        shard = unittest.TestSuite(Cli(name) for i, name in enumerate(names) if i % n == k - 1)
        sys.exit(not unittest.TextTestRunner(verbosity=2).run(shard).wasSuccessful())
    unittest.main(verbosity=2)
