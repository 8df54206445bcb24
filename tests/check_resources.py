#!/usr/bin/env python3
"""Reads the version information and the application manifest back from a
built Windows executable, with a reader of the PE format of its own.

Usage: check_resources.py EXE VERSION
"""
import struct
import sys
import xml.etree.ElementTree as ElementTree

RT_VERSION, RT_MANIFEST = 16, 24


def pe_headers(image):
    """The COFF header's symbol table (offset, count), the optional header's
    offset, and each section as (name, rva, size, file offset)."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    assert image[pe:pe + 4] == b"PE\0\0", "not a PE file"
    count, symbols_at, symbols, optional_size = struct.unpack_from("<2xH4xIIH", image, pe + 4)
    optional = pe + 24
    sections = []
    for i in range(count):
        entry = optional + optional_size + 40 * i
        virtual_size, rva, raw_size, raw = struct.unpack_from("<IIII", image, entry + 8)
        sections.append((image[entry:entry + 8].rstrip(b"\0"), rva, max(virtual_size, raw_size),
                         raw))
    return (symbols_at, symbols), optional, sections


def resources(image):
    """{type id: data of its first entry} from the resource section."""
    _, optional, sections = pe_headers(image)
    assert struct.unpack_from("<H", image, optional)[0] == 0x20B, "not a 64-bit image"
    table_rva, table_size = struct.unpack_from("<II", image, optional + 112 + 2 * 8)
    assert table_size, "no resources"
    layout = [(rva, size, raw) for _, rva, size, raw in sections]

    def offset(rva):
        for start, size, raw in layout:
            if start <= rva < start + size:
                return rva - start + raw
        raise ValueError("address outside the image: %#x" % rva)

    base = offset(table_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", image, base + directory + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", image, base + directory + 16 + 8 * i)
            yield name, target

    found = {}
    for kind, names in entries(0):
        for _, languages in entries(names & 0x7FFFFFFF):
            for _, leaf in entries(languages & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", image, base + leaf)
                found.setdefault(kind, image[offset(rva):offset(rva) + size])
    return found


def version_strings(block):
    """The fixed file version and the string table of a VS_VERSIONINFO."""
    strings, fixed = {}, None

    def walk(at, end, depth):
        nonlocal fixed
        while at < end:
            length, value_length, kind = struct.unpack_from("<HHH", block, at)
            key_end = block.index(b"\0\0", at + 6)
            while (key_end - at - 6) % 2:
                key_end = block.index(b"\0\0", key_end + 1)
            key = block[at + 6:key_end].decode("utf-16-le")
            value = (key_end + 2 + 3) & ~3
            if depth == 0:
                fixed = struct.unpack_from("<13I", block, value)
                value += value_length
            elif kind == 1 and depth == 3:
                strings[key] = block[value:value + 2 * value_length].decode(
                    "utf-16-le").rstrip("\0")
                value += 2 * value_length
            else:
                value += value_length
            if key in ("VS_VERSION_INFO", "StringFileInfo") or depth == 2:
                walk((value + 3) & ~3, at + length, depth + 1)
            at = (at + length + 3) & ~3

    walk(0, len(block), 0)
    return fixed, strings


def main():
    exe, version = sys.argv[1], sys.argv[2]
    with open(exe, "rb") as f:
        found = resources(f.read())
    missing = [name for kind, name in ((RT_VERSION, "version"), (RT_MANIFEST, "manifest"))
               if kind not in found]
    if missing:
        print("no resource:", ", ".join(missing))
        sys.exit(1)
    problems = []
    fixed, strings = version_strings(found[RT_VERSION])
    if fixed[0] != 0xFEEF04BD:
        problems.append("no fixed file information")
    numbers = [int(part) for part in version.split(".")] + [0]
    if (fixed[2] >> 16, fixed[2] & 0xFFFF, fixed[3] >> 16, fixed[3] & 0xFFFF) != tuple(numbers[:4]):
        problems.append("file version %#x %#x, not %s" % (fixed[2], fixed[3], version))
    for key, expected in (("ProductName", "matice"), ("ProductVersion", version),
                          ("FileVersion", version), ("OriginalFilename", "matice.exe")):
        if strings.get(key) != expected:
            problems.append("%s is %r, not %r" % (key, strings.get(key), expected))
    if not strings.get("FileDescription"):
        problems.append("no FileDescription")

    manifest = ElementTree.fromstring(found[RT_MANIFEST])
    spaces = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
              "c": "urn:schemas-microsoft-com:compatibility.v1",
              "ws": "http://schemas.microsoft.com/SMI/2016/WindowsSettings"}
    level = manifest.find(".//v3:requestedExecutionLevel", spaces)
    if level is None or level.get("level") != "asInvoker":
        problems.append("not asInvoker")
    systems = {os.get("Id") for os in manifest.findall(".//c:supportedOS", spaces)}
    if "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" not in systems:
        problems.append("Windows 10 and 11 not among the supported systems")
    aware = manifest.find(".//ws:longPathAware", spaces)
    if aware is None or aware.text.strip() != "true":
        problems.append("not longPathAware")
    print("version:", strings)
    print("manifest: asInvoker, supportedOS", sorted(systems), "longPathAware",
          aware is not None and aware.text)
    if problems:
        print("\n".join(problems))
        sys.exit(1)


if __name__ == "__main__":
    main()
