#!/usr/bin/env python3
"""Checks of Lumivane's artwork and platform resources (Python standard library only).

Usage: check_resources.py RES_DIR images|icon|desktop|metainfo|windows [--windres PATH]
       [--validator PATH] [--appstreamcli PATH]
Exit status 0 when every check of the group holds; otherwise each failure is printed.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zlib

ICON_SIZES = (256, 128, 64, 48, 32, 16)
APP_ID = 'org.lumivane.Lumivane'
DESKTOP_IN = APP_ID + '.desktop.in'
METAINFO = APP_ID + '.metainfo.xml'
PNG_SIGNATURE = b'\x89PNG\r\n\x1a\n'
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
SUPPORTED_OS = {
    '{e2011457-1546-43c5-a5fe-008deee3d3f0}',  # Vista
    '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}',  # 7
    '{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}',  # 8
    '{1f676c76-80e1-4239-95bb-83d0f6d0da78}',  # 8.1
    '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}',  # 10
}

failures = []


def check(cond, message):
    if not cond:
        failures.append(message)
    return cond


def align4(n):
    return (n + 3) & ~3


# --- PNG ----------------------------------------------------------------------

def decode_png(data):
    """(width, height, rows of RGBA tuples) of an 8-bit RGBA PNG; raises ValueError otherwise."""
    if not data.startswith(PNG_SIGNATURE):
        raise ValueError('not a PNG')
    pos, ihdr, idat = 8, None, b''
    while pos < len(data):
        (n,) = struct.unpack_from('>I', data, pos)
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        (crc,) = struct.unpack_from('>I', data, pos + 8 + n)
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            raise ValueError('bad CRC in %r chunk' % kind)
        if kind == b'IHDR':
            ihdr = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            idat += body
        elif kind == b'IEND':
            break
        pos += 12 + n
    if ihdr is None:
        raise ValueError('no IHDR')
    w, h, depth, colour, _, _, interlace = ihdr
    if (depth, colour, interlace) != (8, 6, 0):
        raise ValueError('not 8-bit non-interlaced RGBA (depth %d, colour type %d)' % (depth, colour))
    raw = zlib.decompress(idat)
    stride = w * 4
    if len(raw) != h * (stride + 1):
        raise ValueError('pixel data has %d bytes, expected %d' % (len(raw), h * (stride + 1)))
    rows, prev = [], bytearray(stride)
    for y in range(h):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b, c = prev[i], prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
            elif kind != 0:
                raise ValueError('unknown filter %d' % kind)
        rows.append([tuple(line[x * 4:x * 4 + 4]) for x in range(w)])
        prev = line
    return w, h, rows


def load_png(res, name, size):
    """Decoded rows of res/name if it is an RGBA PNG of the given (w, h); None after a failure."""
    path = os.path.join(res, name)
    if not check(os.path.isfile(path), '%s is missing' % name):
        return None
    try:
        w, h, rows = decode_png(open(path, 'rb').read())
    except (ValueError, zlib.error, struct.error) as e:
        check(False, '%s: %s' % (name, e))
        return None
    if not check((w, h) == size, '%s is %dx%d, expected %dx%d' % (name, w, h, size[0], size[1])):
        return None
    return rows


def check_images(res):
    banner = load_png(res, 'banner.png', (313, 78))
    if banner:
        check(all(p[3] == 255 for row in banner for p in row), 'banner.png has transparent pixels')
        right = {row[-1] for row in banner}
        check(right == {(0, 128, 128, 255)},
              'banner.png right edge does not meet the window teal #008080: %s' % sorted(right)[:3])
    for glyph in ('explore', 'aide', 'fermer'):
        rows = load_png(res, glyph + '.png', (24, 24))
        if rows:
            check(any(p[3] > 200 for row in rows for p in row), '%s.png is blank' % glyph)
    for n in ICON_SIZES:
        load_png(res, hicolor_name(n), (n, n))


def hicolor_name(n):
    return 'icons/hicolor/%dx%d/apps/lumivane.png' % (n, n)


# --- ICO ----------------------------------------------------------------------

def decode_dib(data, n):
    """Rows (top-down RGBA) of a 32-bit icon DIB of n x n pixels, checking its header and mask."""
    size, w, h, planes, bits, compression = struct.unpack_from('<IiiHHI', data, 0)
    if (size, w, h, planes, bits, compression) != (40, n, 2 * n, 1, 32, 0):
        raise ValueError('header is (size %d, %dx%d, planes %d, %d bpp, compression %d), expected '
                         '(40, %dx%d, 1, 32, 0)' % (size, w, h, planes, bits, compression, n, 2 * n))
    mask_stride = ((n + 31) // 32) * 4
    if len(data) != 40 + n * n * 4 + n * mask_stride:
        raise ValueError('%d bytes, expected %d' % (len(data), 40 + n * n * 4 + n * mask_stride))
    rows = []
    for y in range(n):
        src = 40 + (n - 1 - y) * n * 4
        mask = 40 + n * n * 4 + (n - 1 - y) * mask_stride
        row = []
        for x in range(n):
            b, g, r, a = data[src + x * 4:src + x * 4 + 4]
            transparent = bool(data[mask + x // 8] & (0x80 >> (x % 8)))
            if transparent != (a == 0):
                raise ValueError('AND mask disagrees with alpha at (%d, %d)' % (x, y))
            row.append((r, g, b, a))
        rows.append(row)
    return rows


def icon_images(data, what):
    """Check an icon directory of (size, bpp, image bytes) entries and decode each image."""
    check(len(data) > 0, '%s is empty' % what)
    sizes = [e[0] for e in data]
    check(sizes == list(ICON_SIZES), '%s holds sizes %s, expected %s' % (what, sizes, list(ICON_SIZES)))
    images = {}
    for n, bpp, image in data:
        check(bpp == 32, '%s: %d-pixel image is %d bpp, expected 32' % (what, n, bpp))
        try:
            if n == 256:
                check(image.startswith(PNG_SIGNATURE), '%s: 256-pixel image is not PNG' % what)
                w, h, rows = decode_png(image)
                check((w, h) == (256, 256), '%s: PNG image is %dx%d' % (what, w, h))
            else:
                check(not image.startswith(PNG_SIGNATURE),
                      '%s: %d-pixel image is PNG, expected a DIB' % (what, n))
                rows = decode_dib(image, n)
            images[n] = rows
        except (ValueError, zlib.error, struct.error) as e:
            check(False, '%s: %d-pixel image: %s' % (what, n, e))
    return images


def check_icon(res):
    path = os.path.join(res, 'Lumivane.ico')
    if not check(os.path.isfile(path), 'Lumivane.ico is missing'):
        return
    data = open(path, 'rb').read()
    reserved, kind, count = struct.unpack_from('<HHH', data, 0)
    if not check((reserved, kind) == (0, 1), 'Lumivane.ico has no icon header'):
        return
    entries = []
    for i in range(count):
        w, h, colours, _, planes, bpp, size, offset = struct.unpack_from('<BBBBHHII', data, 6 + 16 * i)
        n = w or 256
        check(h == w and colours == 0 and planes == 1,
              'Lumivane.ico entry %d: %dx%d, %d colours, %d planes' % (i, w, h, colours, planes))
        check(offset + size <= len(data), 'Lumivane.ico entry %d runs past the end of file' % i)
        entries.append((n, bpp, data[offset:offset + size]))
    images = icon_images(entries, 'Lumivane.ico')
    for n, rows in images.items():
        corner, centre = rows[0][0], rows[n // 2][n // 2]
        check(corner[3] == 0 and centre[3] == 255,
              'Lumivane.ico: %d-pixel image lacks its transparent corners (corner alpha %d, centre '
              'alpha %d)' % (n, corner[3], centre[3]))
        hicolor = load_png(res, hicolor_name(n), (n, n))
        if hicolor is not None:
            same = all(_close(p, q) for r1, r2 in zip(rows, hicolor) for p, q in zip(r1, r2))
            check(same, 'Lumivane.ico: %d-pixel image differs from the hicolor icon' % n)


def _close(p, q):
    """Equal pixels; colour is ignored where both are fully transparent."""
    return p == q or (p[3] == 0 and q[3] == 0)


# --- Desktop entry ----------------------------------------------------------------

def check_desktop(res, validator):
    path = os.path.join(res, DESKTOP_IN)
    if not check(os.path.isfile(path), '%s is missing' % DESKTOP_IN):
        return
    text = open(path, encoding='utf-8').read()
    lines = text.splitlines()
    check(lines and lines[0] == '[Desktop Entry]', '%s does not start with [Desktop Entry]' % DESKTOP_IN)
    keys = dict(l.split('=', 1) for l in lines[1:] if '=' in l and not l.startswith('#'))
    expected = {'Type': 'Application', 'Name': 'Lumivane', 'Name[fr]': 'Lumivane',
                'Exec': '@LUMIVANE_EXEC@ %f', 'MimeType': 'inode/directory;', 'Icon': 'lumivane', 'Path': '@LUMIVANE_HELP_DIR@',
                'Terminal': 'false', 'Categories': 'Graphics;Viewer;2DGraphics;'}
    for key, value in expected.items():
        check(keys.get(key) == value, 'desktop entry: %s=%r, expected %r' % (key, keys.get(key), value))
    for key in ('GenericName', 'Comment'):
        check(bool(keys.get(key)), 'desktop entry: %s is missing' % key)
    if validator:
        with tempfile.TemporaryDirectory() as tmp:
            configured = os.path.join(tmp, APP_ID + '.desktop')
            with open(configured, 'w', encoding='utf-8') as f:
                f.write(text.replace('@LUMIVANE_EXEC@', '/usr/bin/Lumivane')
                        .replace('@LUMIVANE_HELP_DIR@', '/usr/share/lumivane'))
            run = subprocess.run([validator, configured], capture_output=True, text=True)
            check(run.returncode == 0 and not run.stdout.strip(),
                  'desktop-file-validate: %s' % (run.stdout + run.stderr).strip())


# --- AppStream metainfo ---------------------------------------------------------

def check_metainfo(res, appstreamcli):
    path = os.path.join(res, METAINFO)
    if not check(os.path.isfile(path), '%s is missing' % METAINFO):
        return
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError as e:
        check(False, '%s is not well-formed XML: %s' % (METAINFO, e))
        return
    lang = '{http://www.w3.org/XML/1998/namespace}lang'
    check(root.findtext('id') == APP_ID, 'metainfo id is %r, expected %r' % (root.findtext('id'), APP_ID))
    launchable = root.find('launchable')
    check(launchable is not None and launchable.text == APP_ID + '.desktop',
          'metainfo does not launch %s.desktop' % APP_ID)
    check(root.findtext('provides/binary') == 'Lumivane', 'metainfo does not provide the binary Lumivane')
    for element in ('summary', 'description/p'):
        langs = {e.get(lang) for e in root.findall(element)}
        check({None, 'fr'} <= langs, 'metainfo %s: languages %s, expected English and French'
              % (element, sorted(l or 'en' for l in langs)))
    image = root.findtext('screenshots/screenshot/image') or ''
    check(image.startswith('https://'), 'metainfo screenshot %r is not an https address' % image)
    check(root.find('content_rating') is not None, 'metainfo has no content rating')
    check(root.find('releases/release') is not None, 'metainfo lists no release')
    check(os.path.isfile(os.path.join(res, 'screenshot.png')), 'res/screenshot.png is missing')
    found = appstreamcli and not appstreamcli.endswith('NOTFOUND')
    if not check(found, 'appstreamcli not found: install appstream'):
        return
    run = subprocess.run([appstreamcli, 'validate', '--no-net', '--no-color', path],
                         capture_output=True, text=True)
    check(run.returncode == 0, 'appstreamcli validate: %s' % (run.stdout + run.stderr).strip())


# --- Windows resource script --------------------------------------------------

def read_res(data):
    """Entries (type, name, data) of a 32-bit .res file; ids are ints, names upper-case strings."""
    def read_id(p):
        (w,) = struct.unpack_from('<H', data, p)
        if w == 0xFFFF:
            return struct.unpack_from('<H', data, p + 2)[0], p + 4
        end = p
        while data[end:end + 2] != b'\0\0':
            end += 2
        return data[p:end].decode('utf-16-le').upper(), end + 2

    entries, pos = [], 0
    while pos + 8 <= len(data):
        size, header = struct.unpack_from('<II', data, pos)
        kind, p = read_id(pos + 8)
        name, p = read_id(p)
        if not (size == 0 and kind == 0):
            entries.append((kind, name, data[pos + header:pos + header + size]))
        pos = align4(pos + header + size)
    return entries


def compile_rc(res, windres, defines=()):
    """The .res built from Lumivane.rc, or None after a failure."""
    if not windres or windres.endswith('NOTFOUND') or not os.path.isfile(windres):
        check(False, 'i686-w64-mingw32-windres not found: install binutils-mingw-w64-i686 '
                     '(it compiles res/Lumivane.rc for this check)')
        return None
    command = [windres]
    if not shutil.which('i686-w64-mingw32-gcc'):
        cpp = shutil.which('cpp')
        if not check(cpp is not None, 'windres needs a C preprocessor: neither '
                                      'i686-w64-mingw32-gcc nor cpp was found'):
            return None
        command.append('--preprocessor=' + cpp)
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, 'Lumivane.res')
        run = subprocess.run(command + ['-D' + d for d in defines]
                             + ['-I', res, '-O', 'res', os.path.join(res, 'Lumivane.rc'), out],
                             cwd=res, capture_output=True, text=True)
        if not check(run.returncode == 0, 'windres failed: %s' % (run.stdout + run.stderr).strip()):
            return None
        return open(out, 'rb').read()


def version_tree(data, pos=0):
    """(key, value, children) of one VS_VERSIONINFO block; text values are str."""
    length, value_len, kind = struct.unpack_from('<HHH', data, pos)
    end, p = pos + length, pos + 6
    key_end = data.index(b'\0\0', p)
    while (key_end - p) % 2:
        key_end = data.index(b'\0\0', key_end + 1)
    key = data[p:key_end].decode('utf-16-le')
    p = align4(key_end + 2)
    if kind == 1:
        text_end = p
        while text_end < end and data[text_end:text_end + 2] != b'\0\0':
            text_end += 2
        value = data[p:text_end].decode('utf-16-le')
        p = align4(text_end + 2) if value_len else p
    else:
        value = data[p:p + value_len]
        p = align4(p + value_len)
    children = []
    while p < end:
        child = version_tree(data, p)
        children.append(child[:3])
        p = align4(child[3])
    return key, value, children, end


def check_version(data):
    key, fixed, children, _ = version_tree(data)
    check(key == 'VS_VERSION_INFO', 'version record key is %r' % key)
    fields = struct.unpack_from('<13I', fixed) if len(fixed) == 52 else None
    if not check(fields and fields[0] == 0xFEEF04BD, 'version record has no fixed file info'):
        return
    names = ('FileVersion', 'ProductVersion', 'FileFlagsMask', 'FileFlags', 'FileOS', 'FileType',
             'FileSubtype')
    got = ((fields[2], fields[3]), (fields[4], fields[5])) + fields[6:11]
    want = ((0x00010000, 0), (0x00010000, 0), 0x3F, 0, 0x4, 0x1, 0)
    for name, g, w in zip(names, got, want):
        check(g == w, 'fixed file info %s is %r, expected %r' % (name, g, w))
    blocks = {k: c for k, _, c in children}
    tables = {k: c for k, _, c in blocks.get('StringFileInfo', [])}
    strings = {k: v for k, v, _ in tables.get('040C04E4', [])}
    check(bool(strings), 'no StringFileInfo table "040C04E4" (found %s)' % sorted(tables))
    for name, value in (('FileDescription', 'Lumivane'), ('ProductName', 'Lumivane'),
                        ('FileVersion', '1.0.0.0'), ('ProductVersion', '1.0.0.0')):
        check(strings.get(name) == value, 'version string %s is %r, expected %r'
              % (name, strings.get(name), value))
    var = {k: v for k, v, _ in blocks.get('VarFileInfo', [])}
    check(var.get('Translation') == struct.pack('<HH', 0x040C, 1252),
          'VarFileInfo Translation is %r, expected 0x040C, 1252' % var.get('Translation'))


def check_manifest(xml_bytes):
    try:
        root = ET.fromstring(xml_bytes)
    except ET.ParseError as e:
        check(False, 'manifest is not well-formed XML: %s' % e)
        return
    elements = list(root.iter())

    def local(e):
        return e.tag.rsplit('}', 1)[-1]

    deps = [e.attrib for e in elements if local(e) == 'assemblyIdentity'
            and e.get('name') == 'Microsoft.Windows.Common-Controls']
    want = {'type': 'win32', 'name': 'Microsoft.Windows.Common-Controls', 'version': '6.0.0.0',
            'processorArchitecture': '*', 'publicKeyToken': '6595b64144ccf1df', 'language': '*'}
    check(deps == [want], 'manifest Common-Controls dependency is %s, expected %s' % (deps, want))
    levels = [e.attrib for e in elements if local(e) == 'requestedExecutionLevel']
    check(levels == [{'level': 'asInvoker', 'uiAccess': 'false'}],
          'manifest requestedExecutionLevel is %s' % levels)
    oses = {e.get('Id', '').lower() for e in elements if local(e) == 'supportedOS'}
    check(oses == SUPPORTED_OS, 'manifest supportedOS ids are %s' % sorted(oses))
    dpi = [local(e) for e in elements if local(e).lower().startswith('dpiaware')]
    check(not dpi, 'manifest sets DPI awareness: %s' % dpi)


def check_windows(res, windres):
    # MinGW: the resource script carries the manifest.
    data = compile_rc(res, windres)
    if data is None:
        return
    entries = read_res(data)
    check_icon_and_version(entries)
    manifests = [(n, d) for k, n, d in entries if k == RT_MANIFEST]
    if check([n for n, _ in manifests] == [1], 'RT_MANIFEST resources %s, expected exactly one, '
             'numbered 1' % [n for n, _ in manifests]):
        check_manifest(manifests[0][1])
    # MSVC: its linker embeds the manifest, so the script must not.
    data = compile_rc(res, windres, ['LUMIVANE_LINKER_MANIFEST'])
    if data is None:
        return
    entries = read_res(data)
    check(not [n for k, n, _ in entries if k == RT_MANIFEST],
          'with LUMIVANE_LINKER_MANIFEST the script still embeds a manifest')
    check_icon_and_version(entries)


def check_icon_and_version(entries):
    by_key = {(k, n): d for k, n, d in entries}
    group = by_key.get((RT_GROUP_ICON, 'MAINICON'))
    if check(group is not None, 'no ICON group named MAINICON (resources: %s)'
             % [(k, n) for k, n, _ in entries]):
        _, kind, count = struct.unpack_from('<HHH', group, 0)
        icons = []
        for i in range(count):
            w, _, _, _, _, bpp, size, ident = struct.unpack_from('<BBBBHHIH', group, 6 + 14 * i)
            image = by_key.get((RT_ICON, ident), b'')
            check(len(image) == size, 'MAINICON entry %d: icon resource %d has %d bytes, expected %d'
                  % (i, ident, len(image), size))
            icons.append((w or 256, bpp, image))
        check(kind == 1 and count == 6, 'MAINICON group: type %d with %d entries' % (kind, count))
        icon_images(icons, 'MAINICON')
    versions = [d for k, _, d in entries if k == RT_VERSION]
    if check(len(versions) == 1, '%d VERSIONINFO resources, expected 1' % len(versions)):
        check_version(versions[0])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('res')
    parser.add_argument('group', choices=('images', 'icon', 'desktop', 'metainfo', 'windows'))
    parser.add_argument('--appstreamcli', default='')
    parser.add_argument('--windres', default='')
    parser.add_argument('--validator', default='')
    args = parser.parse_args()
    args.res = os.path.abspath(args.res)
    if args.group == 'images':
        check_images(args.res)
    elif args.group == 'icon':
        check_icon(args.res)
    elif args.group == 'desktop':
        check_desktop(args.res, args.validator)
    elif args.group == 'metainfo':
        check_metainfo(args.res, args.appstreamcli)
    else:
        check_windows(args.res, args.windres)
    for f in failures:
        print('FAIL: ' + f)
    print('%s: %s' % (args.group, 'failed' if failures else 'ok'))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
