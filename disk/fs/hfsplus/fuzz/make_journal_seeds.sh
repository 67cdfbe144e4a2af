#!/usr/bin/env bash
# Regenerates the seeds of fuzz_hfsplus_journal:
#   disk/fs/hfsplus/fuzz/make_journal_seeds.sh
# Each seed is an option byte (1: the target signs the headers again) and a 64 KiB journal
# laid out as in Apple's TN1150 for the small volume the target builds: a pending block
# list holding the catalog leaf node 1 with a deleted file's record, the same across the
# end of the ring, an empty journal (start equal to end) whose padded block list lies
# before its end, and an expired block list behind the pending one. Needs python3 and xz.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out="$here/journal_seeds"
mkdir -p "$out"
python3 - "$out" <<'EOP'
import struct, sys, os
out = sys.argv[1]
SIZE, JHDR, BLHDR, NODE = 64 * 1024, 512, 4096, 4096

def cksum(b):
    c = 0
    for x in b:
        c = ((c << 8) ^ (c + x)) & 0xFFFFFFFF
    return (~c) & 0xFFFFFFFF

def leaf(name):
    n = bytearray(NODE)
    n[8] = 0xFF
    struct.pack_into('>H', n, 10, 2)
    recs = []
    # the root folder's thread
    recs.append(struct.pack('>HIH', 6, 2, 0) + struct.pack('>hHIH', 3, 0, 1, 3) + 'Vol'.encode('utf-16-be'))
    key = struct.pack('>HIH', 6 + 2 * len(name), 2, len(name)) + name.encode('utf-16-be')
    f = bytearray(248)
    struct.pack_into('>hHII', f, 0, 2, 0, 0, 77)
    struct.pack_into('>I', f, 12, 3700000000)
    struct.pack_into('>QII', f, 88, 5000, 0, 2)
    struct.pack_into('>II', f, 88 + 16, 20, 2)
    recs.append(key + bytes(f))
    off = 14
    for i, r in enumerate(recs):
        n[off:off + len(r)] = r
        struct.pack_into('>H', n, NODE - 2 * (i + 1), off)
        off += len(r)
    struct.pack_into('>H', n, NODE - 2 * (len(recs) + 1), off)
    return bytes(n)

def block_list(blocks):
    h = bytearray(b'\x5a' * BLHDR)
    h[0:32] = bytes(32)
    used = BLHDR + sum(len(d) for _, d in blocks)
    struct.pack_into('<HHiII', h, 0, 0x17FF, len(blocks) + 1, used, 0, 0)
    for i, (bnum, d) in enumerate(blocks):
        struct.pack_into('<QII', h, 16 + 16 * (i + 1), bnum, len(d), 0)
    struct.pack_into('<I', h, 8, cksum(h[:32]))
    return bytes(h) + b''.join(d for _, d in blocks)

def journal(lists, start, end):
    j = bytearray(SIZE)
    for pos, data in lists:
        for b in data:
            j[pos] = b
            pos += 1
            if pos == SIZE:
                pos = JHDR
    struct.pack_into('<IIQQQII', j, 0, 0x4A4E4C78, 0x12345678, start, end, SIZE, BLHDR, 0)
    struct.pack_into('<I', j, 40, JHDR)
    struct.pack_into('<I', j, 36, cksum(j[:44]))
    return bytes(j)

# catalog node 1 lies at block 3 (bytes 12288), sector 24 of 512 bytes
bl = block_list([(0xFFFFFFFFFFFFFFFF, bytes(512)), (2, bytes(512)), (24, leaf('deleted.txt'))])
seeds = {
    'pending': journal([(512, bl)], 512, 512 + len(bl)),
    'wrapped': journal([(SIZE - BLHDR, bl)], SIZE - BLHDR, JHDR + len(bl) - BLHDR),
    'empty': journal([(8192, block_list([(24, leaf('gone.txt'))]))], 8192 + 8192, 8192 + 8192),
    'expired': journal([(512, bl), (20480, block_list([(24, leaf('old.txt'))]))], 512, 512 + len(bl)),
}
for name, j in seeds.items():
    open(os.path.join(out, name + '.jnl'), 'wb').write(b'\x01' + j)
EOP
for f in "$out"/*.jnl; do xz -9 -f "$f"; done
