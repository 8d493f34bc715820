# SPDX-License-Identifier: GPL-3.0-or-later
"""Recordings for the page's tests: generated ones, the same in the formats the browsers
decode, made at test time with sox and opusenc, and hour-long silent ones of each kind, made cheaply, for
the page's bound on what a browser decodes at once."""

import os
import struct
import subprocess

# The kinds besides WAV, by extension.
FORMATS = ('flac', 'ogg', 'opus', 'mp3')

# The longest sound the page takes is an hour; these hold a little more.
LONG_SECONDS = 3720
# Files without a length in their header (MP3) are taken up to this many bytes.
LARGEST_UNMEASURED = 32 * 1024 * 1024


def make_recording(path, *settings):
    """Writes a seeded test recording with the project's generator; gives the frames sent, each
    as its start in seconds and its values."""
    out = subprocess.run([os.environ.get('KAVRIN_NODE', 'node'), os.environ['KAVRIN_MAKE_RECORDING'], path, *settings],
                         check=True, capture_output=True, text=True).stdout
    return [(float(start), text.split()[1:-1]) for start, text in (line.split('\t') for line in out.splitlines())]


def convert(wav, kind):
    """The WAV at `wav` written as `kind` beside it; gives the new file's path."""
    out = os.path.splitext(wav)[0] + '.' + kind
    if kind == 'opus':
        command = ['opusenc', '--quiet', wav, out]
    else:
        command = ['sox', wav] + (['-C', '128'] if kind == 'mp3' else []) + [out]
    subprocess.run(command, check=True, capture_output=True)
    return out


def _from_zeros(command, seconds, rate):
    """`command` run on `seconds` of 16-bit mono silence at `rate` on its input."""
    with subprocess.Popen(['head', '-c', str(seconds * rate * 2), '/dev/zero'], stdout=subprocess.PIPE) as zeros:
        subprocess.run(command, stdin=zeros.stdout, check=True, capture_output=True)


def _crc_table():
    table = []
    for n in range(256):
        crc = n << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7 if crc & 0x80000000 else crc << 1) & 0xFFFFFFFF
        table.append(crc)
    return table


_CRC = _crc_table()


def _ogg_crc(data):
    crc = 0
    for byte in data:
        crc = ((crc << 8) & 0xFFFFFFFF) ^ _CRC[(crc >> 24) ^ byte]
    return crc


def _ogg_pages(data):
    pages, at = [], 0
    while at < len(data):
        assert data[at:at + 4] == b'OggS', 'not an Ogg page at %d' % at
        segments = data[at + 26]
        lacing = data[at + 27:at + 27 + segments]
        end = at + 27 + segments + sum(lacing)
        pages.append(bytearray(data[at:end]))
        at = end
    return pages


def _page(page, granule, sequence, last):
    page = bytearray(page)
    page[5] = (page[5] & ~0x04) | (0x04 if last else 0)
    struct.pack_into('<q', page, 6, granule)
    struct.pack_into('<II', page, 18, sequence, 0)
    struct.pack_into('<I', page, 22, _ogg_crc(page))
    return bytes(page)


def _long_ogg(path, encode):
    """A minute of silence encoded, then one of its whole pages of sound repeated, each
    with its granule position, number and checksum, until the stream holds LONG_SECONDS."""
    short = path + '.short'
    _from_zeros(encode + [short], 60, 8000)
    with open(short, 'rb') as f:
        pages = _ogg_pages(f.read())
    os.remove(short)
    granule = lambda p: struct.unpack_from('<q', p, 6)[0]
    headers = [p for p in pages if granule(p) == 0]
    # A page that starts and ends on a packet's bounds, so that copies of it follow each other.
    whole = [k for k in range(len(headers) + 1, len(pages) - 1)
             if not pages[k][5] & 1 and pages[k][26 + pages[k][26]] < 255]
    k = whole[len(whole) // 2]
    step = granule(pages[k]) - granule(pages[k - 1])
    rate = 48000 if pages[0][28:36] == b'OpusHead' else struct.unpack_from('<I', pages[0], 28 + 12)[0]
    count = LONG_SECONDS * rate // step + 1
    with open(path, 'wb') as f:
        for n, p in enumerate(headers):
            f.write(_page(p, 0, n, False))
        for n in range(count):
            f.write(_page(pages[k], (n + 1) * step, len(headers) + n, n == count - 1))


def long_file(folder, kind):
    """A silent recording of `kind` ('wav' or one of FORMATS) too long for the page: over an
    hour by its header, or for MP3 (whose header gives no length) over the bytes the page
    takes; gives its path."""
    path = os.path.join(folder, 'long.' + kind)
    if kind == 'wav':
        data = LONG_SECONDS * 8000 * 2
        with open(path, 'wb') as f:
            f.write(b'RIFF' + struct.pack('<I', 36 + data) + b'WAVEfmt ' +
                    struct.pack('<IHHIIHH', 16, 1, 1, 8000, 16000, 2, 16) + b'data' + struct.pack('<I', data))
            f.truncate(44 + data)  # zeros, without writing them
    elif kind == 'flac':
        _from_zeros(['flac', '--silent', '--force-raw-format', '--endian=little', '--sign=signed', '--channels=1',
                     '--bps=16', '--sample-rate=8000', '-0', '--force', '-o', path, '-'], LONG_SECONDS, 8000)
    elif kind == 'ogg':
        _long_ogg(path, ['oggenc', '--quiet', '--raw', '--raw-rate=8000', '--raw-chan=1', '-', '-o'])
    elif kind == 'opus':
        _long_ogg(path, ['opusenc', '--quiet', '--raw', '--raw-rate', '8000', '--raw-chan', '1', '-'])
    else:
        short = path + '.short.mp3'
        subprocess.run(['sox', '-n', '-r', '44100', '-c', '2', '-C', '320', short, 'trim', '0', '10'],
                       check=True, capture_output=True)
        with open(short, 'rb') as f:
            piece = f.read()
        os.remove(short)
        with open(path, 'wb') as f:
            for _ in range(LARGEST_UNMEASURED // len(piece) + 2):
                f.write(piece)
    return path
