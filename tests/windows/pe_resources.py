#!/usr/bin/python3
"""Reading an executable's resources back: the list and raw bytes through icoutils' wrestool,
and a small reader of the version resource (VS_VERSIONINFO) on top."""

import re
import struct
import subprocess

WRESTOOL = "/usr/bin/wrestool"
RT_VERSION = 16
RT_MANIFEST = 24
LISTING = re.compile(r"--type=(\d+) --name=(\d+) --language=(\d+)")


def resources(exe):
    """(type, name, language) of every resource, all three numbers."""
    out = subprocess.run([WRESTOOL, "-l", str(exe)], capture_output=True, text=True,
                         check=True).stdout
    return sorted(tuple(map(int, m.groups())) for m in LISTING.finditer(out))


def resource_bytes(exe, kind, name, language):
    return subprocess.run([WRESTOOL, "--raw", "-x", f"--type={kind}", f"--name={name}",
                           f"--language={language}", str(exe)],
                          capture_output=True, check=True).stdout


def _align4(offset):
    return (offset + 3) & ~3


def _node(data, pos):
    """One block of a version resource: (key, value bytes, text?, children), and its end."""
    length, value_length, kind = struct.unpack_from("<HHH", data, pos)
    end = pos + length
    key_end = pos + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[pos + 6:key_end].decode("utf-16-le")
    cursor = _align4(key_end + 2)
    size = value_length * 2 if kind == 1 else value_length
    value = data[cursor:cursor + size]
    cursor = _align4(cursor + size)
    children = []
    while cursor < end:
        child, child_end = _node(data, cursor)
        children.append(child)
        cursor = _align4(child_end)
    return (key, value, kind == 1, children), end


def version_info(data):
    """The version resource as {"key", "fixed": {...}, "strings": {block: {name: text}},
    "translations": [(language, code page)], "other": [keys of unknown blocks]}."""
    (key, value, _, children), _ = _node(data, 0)
    fields = struct.unpack_from("<13I", value)
    fixed = dict(zip(("signature", "struct_version", "file_ms", "file_ls", "product_ms",
                      "product_ls", "flags_mask", "flags", "os", "type", "subtype", "date_ms",
                      "date_ls"), fields))
    info = {"key": key, "fixed": fixed, "strings": {}, "translations": [], "other": [],
            "fixed_size": len(value)}
    for child_key, _, _, grandchildren in children:
        if child_key == "StringFileInfo":
            for block, _, _, entries in grandchildren:
                info["strings"][block] = {
                    name: text.decode("utf-16-le").rstrip("\0")
                    for name, text, _, _ in entries}
        elif child_key == "VarFileInfo":
            for var_key, var_value, _, _ in grandchildren:
                if var_key == "Translation":
                    pairs = struct.unpack(f"<{len(var_value) // 2}H", var_value)
                    info["translations"] += list(zip(pairs[::2], pairs[1::2]))
                else:
                    info["other"].append(var_key)
        else:
            info["other"].append(child_key)
    return info


def version_numbers(ms, ls):
    """The four numbers of a version held in two DWORDs."""
    return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
