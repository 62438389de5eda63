#!/usr/bin/env python3
"""End-to-end tests of the zabalko command line: pack, list, unpack, exit
statuses, passwords through standard input, and an interrupted run."""
import json
import os
import pty
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

ZABALKO = None


def run(*args, stdin=None, cwd=None):
    return subprocess.run([ZABALKO, *args], input=stdin, capture_output=True, text=True, cwd=cwd, timeout=120)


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

    def tearDown(self):
        leftovers = [n for _b, _d, files in os.walk(self.dir) for n in files if '.zbk-' in n]
        self.assertEqual(leftovers, [])
        self.tmp.cleanup()

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def test_pack_list_unpack_round_trip(self):
        archive = self.path('a.zlb')
        r = run('pack', '--level', 'max', archive, 'src', cwd=self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, ''))

        r = run('list', archive)
        self.assertEqual(r.returncode, 0)
        names = [line.split('  ')[-1] for line in r.stdout.splitlines()]
        self.assertEqual(names, ['a.txt', 'noise.bin', 'sub/deeper/empty', 'sub/žluťoučký kůň.txt'])
        self.assertRegex(r.stdout.splitlines()[0], r'^\s+5  \d{4}-\d\d-\d\d \d\d:\d\d:\d\d  ---A  a\.txt$')

        r = run('list', '--json', archive)
        self.assertEqual(r.returncode, 0)
        entries = json.loads(r.stdout)
        self.assertEqual(entries[3]['FullName'], 'sub\\žluťoučký kůň.txt')
        self.assertEqual(entries[3]['Path'], 'sub\\')
        self.assertEqual((entries[3]['Name'], entries[3]['Ext']), ('žluťoučký kůň', '.txt'))
        self.assertEqual((entries[1]['Size'], entries[1]['Attr']), (300000, 32))
        self.assertGreater(entries[0]['Time'], 40000)

        r = run('unpack', archive, self.path('out'))
        self.assertEqual((r.returncode, r.stderr), (0, ''))
        self.assertEqual(tree(self.path('out')), tree(self.src))

        with open(archive, 'rb') as f:
            content = zlib.decompress(f.read())
        self.assertTrue(content.startswith(b'GRAVUL archive\0\0\0\0'))

    def test_exit_statuses(self):
        archive = self.path('a.zlb')
        self.assertEqual(run('pack', archive, self.src).returncode, 0)
        write(self.path('short.zlb'), 'GRAVUL')
        write(self.path('junk.zlb'), 'x' * 500)
        cut = open(archive, 'rb').read()
        write(self.path('cut.zlb'), cut[:len(cut) // 2])
        cases = [
            ('help', ['--help'], 0),
            ('no_command', [], 2),
            ('unknown_command', ['frob'], 2),
            ('unknown_option', ['list', '--frob', archive], 2),
            ('password_on_command_line', ['list', '--password=secret', archive], 2),
            ('bad_level', ['pack', '--level', 'huge', archive, self.src], 2),
            ('json_with_pack', ['pack', '--json', archive, self.src], 2),
            ('unpack_arguments', ['unpack', archive], 2),
            ('missing_file', ['pack', self.path('b.zlb'), self.path('nope.txt')], 1),
            ('missing_archive', ['list', self.path('nope.zlb')], 1),
            ('invalid_archive', ['list', self.path('short.zlb')], 4),
            ('not_zlib', ['unpack', self.path('junk.zlb'), self.path('o1')], 4),
            ('damaged', ['unpack', self.path('cut.zlb'), self.path('o2')], 4),
            ('target_not_creatable', ['unpack', archive, os.path.join(archive, 'sub')], 1),
        ]
        for name, args, status in cases:
            with self.subTest(name):
                r = run(*args)
                self.assertEqual(r.returncode, status, r.stderr)
                if status in (1, 3, 4):
                    lines = r.stderr.splitlines()
                    self.assertEqual(len(lines), 1, r.stderr)
                    self.assertTrue(lines[0].startswith('zabalko: Chyba při'), r.stderr)
        self.assertIn('Usage:', run('--help').stdout)

    def test_password_through_standard_input(self):
        archive = self.path('p.zlb')
        r = run('pack', '--password-stdin', archive, self.src, stdin='Tajné heslo\n')
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn(b'Tajn', zlib.decompress(open(archive, 'rb').read()))
        r = run('list', '--password-stdin', archive, stdin='Tajné heslo\n')
        self.assertEqual(r.returncode, 0)
        r = run('unpack', '--password-stdin', archive, self.path('out'), stdin='tajné heslo\n')
        self.assertEqual(r.returncode, 3)
        self.assertEqual(r.stderr, 'zabalko: Chyba při dekompresi: Špatné heslo.\n')
        self.assertFalse(os.path.exists(self.path('out', 'a.txt')))
        self.assertEqual(run('list', archive).returncode, 3)
        r = run('unpack', '--password-stdin', archive, self.path('out'), stdin='Tajné heslo\n')
        self.assertEqual(r.returncode, 0)
        self.assertNotIn('Tajné', r.stdout + r.stderr)

    def test_interrupt_leaves_nothing_half_written(self):
        write(self.path('big', 'big.bin'), os.urandom(64 << 20))
        archive = self.path('a.zlb')
        write(archive, 'the earlier archive')
        master, slave = pty.openpty()
        proc = subprocess.Popen([ZABALKO, 'pack', '--level', 'max', archive, self.path('big')],
                                stderr=slave, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        os.close(slave)
        seen = b''
        deadline = time.time() + 60
        while b'%' not in seen and time.time() < deadline:
            ready, _, _ = select.select([master], [], [], 1)
            if ready:
                seen += os.read(master, 4096)
        self.assertIn(b'big.bin', seen, 'a progress line appeared')
        proc.send_signal(signal.SIGINT)
        status = proc.wait(timeout=60)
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

    def test_quiet_and_no_progress_without_a_terminal(self):
        r = run('pack', self.path('q.zlb'), self.src)
        self.assertEqual((r.returncode, r.stderr), (0, ''))


if __name__ == '__main__':
    ZABALKO = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
