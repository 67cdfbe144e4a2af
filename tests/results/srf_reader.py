"""A reader of saved scan-result files (".srf"), written from the format's description
alone, to check what our writer produces.

Layout (little-endian): "qxr00000", the scan mode as one ASCII digit; modes 1-5: a
520-byte UTF-16LE device path, the 8-byte device size, the 4-byte record count;
mode 6: a 4-byte source kind first, then the same three fields. Each record: a 4-byte
length L and L bytes, LZSS-packed (Okumura: 4096-byte ring of spaces, writes from 4078,
flag byte read lowest bit first, 1 = literal, 0 = two-byte match of 3..18 bytes) and
XORed with key[i % n], the low bytes of the UTF-16 units of the writer's program folder.
"""

import struct

MAGIC = b"qxr00000"
SAVED_FILE_BYTES = 2120
RAW_ITEM_BYTES = 317


def make_key(program_folder):
    units = program_folder.encode("utf-16-le")
    return bytes(units[i] for i in range(0, len(units), 2))


def lzss_decode(data):
    ring = bytearray(b" " * 4096)
    r = 4078
    out = bytearray()
    i = 0
    flags = 0
    while True:
        flags >>= 1
        if not flags & 0x100:
            if i >= len(data):
                break
            flags = data[i] | 0xFF00
            i += 1
        if flags & 1:
            if i >= len(data):
                break
            c = data[i]
            i += 1
            out.append(c)
            ring[r] = c
            r = (r + 1) & 4095
        else:
            if i + 1 >= len(data):
                break
            lo, hi = data[i], data[i + 1]
            i += 2
            pos = lo | ((hi & 0xF0) << 4)
            length = (hi & 0x0F) + 3
            for k in range(length):
                c = ring[(pos + k) & 4095]
                out.append(c)
                ring[r] = c
                r = (r + 1) & 4095
    return bytes(out)


def utf16_field(raw):
    text = raw.decode("utf-16-le", errors="surrogatepass")
    return text.split("\0", 1)[0]


def ansi_field(raw):
    return raw.split(b"\0", 1)[0].decode("latin-1")


def parse_saved_file(rec):
    names = [utf16_field(rec[k * 520:(k + 1) * 520]) for k in range(4)]
    size, file_id, part_offset, first_cluster, deleted, recoverable, fs_type = struct.unpack_from(
        "<QQQIiii", rec, 2080)
    return {
        "name": names[0], "path": names[1], "time": names[2], "type": names[3], "size": size,
        "file_id": file_id, "partition_offset": part_offset, "first_cluster": first_cluster,
        "deleted": deleted, "recoverable": recoverable, "fs_type": fs_type,
    }


def parse_raw_item(rec):
    plugin, start, offset, size = struct.unpack_from("<iQQQ", rec, 0)
    valid, checked = struct.unpack_from("<ii", rec, 288)
    return {
        "plugin": plugin, "start": start, "offset": offset, "size": size,
        "name": ansi_field(rec[28:288]), "valid": valid, "checked": checked,
        "extension": ansi_field(rec[296:317]),
    }


def read_file(path, program_folder):
    """Header fields, each record's stored length and the decoded records."""
    data = open(path, "rb").read()
    if data[:8] != MAGIC:
        raise ValueError("not a result file")
    mode = data[8] - ord("0")
    at = 9
    header = {"mode": mode}
    if mode == 6:
        header["source_kind"], = struct.unpack_from("<I", data, at)
        at += 4
    header["device_path"] = utf16_field(data[at:at + 520])
    at += 520
    header["device_size"], header["count"] = struct.unpack_from("<QI", data, at)
    at += 12
    key = make_key(program_folder)
    size = RAW_ITEM_BYTES if mode == 6 else SAVED_FILE_BYTES
    lengths, records = [], []
    for i in range(header["count"]):
        length, = struct.unpack_from("<I", data, at)
        at += 4
        packed = bytes(b ^ key[i % len(key)] for b in data[at:at + length])
        at += length
        rec = lzss_decode(packed)
        if len(rec) != size:
            raise ValueError("record %d unpacks to %d bytes" % (i, len(rec)))
        lengths.append(length)
        records.append(parse_raw_item(rec) if mode == 6 else parse_saved_file(rec))
    if at != len(data):
        raise ValueError("%d bytes after the last record" % (len(data) - at))
    return header, lengths, records
