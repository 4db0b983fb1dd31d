# A UDP peer for the engine's reliable datagrams, on 127.0.0.1, written with
# the standard library alone: it builds the wire format itself and checks
# what comes back with zlib's CRC-32 (the check word is the CRC register
# before its final inversion: zlib.crc32(bytes) ^ 0xFFFFFFFF).
#
# Wire format, little-endian: u32 check over the bytes after it, u8 type
# (0 unsequenced, 1 data, 2 acknowledgement), 3 zero bytes, u32 sequence
# number, then the payload (data) or the acknowledged sequence numbers.
#
# Argument: the engine socket's port. Prints its own port, then answers each
# command of standard input with one line:
#   send TYPE SEQUENCE PAYLOAD [corrupt]  one datagram (corrupt: last byte
#                                         changed after the check) -> "sent"
#   burst FIRST COUNT                     COUNT data datagrams "d" numbered
#                                         from FIRST -> "sent"
#   acks                                  every acknowledgement waiting, one
#                                         group of numbers each:
#                                         "acks 1,2;3" ("acks" when none);
#                                         "bad ..." for anything else
#   receive                               the next data datagram, acknowledged
#                                         -> "data SEQUENCE PAYLOAD"
#   check TEXT                            the check word of TEXT in hex
import select
import socket
import struct
import sys
import zlib


def check(data):
    return zlib.crc32(data) ^ 0xFFFFFFFF


def datagram(kind, sequence, payload):
    body = struct.pack("<B3xI", kind, sequence) + payload
    return struct.pack("<I", check(body)) + body


def parse(data):
    """(type, sequence, rest) of a datagram whose check holds, else None."""
    if len(data) < 12 or struct.unpack_from("<I", data)[0] != check(data[4:]):
        return None
    kind, sequence = struct.unpack_from("<B3xI", data, 4)
    return kind, sequence, data[12:]


def waiting(sock, first_wait):
    """Every datagram waiting: the first within first_wait seconds, the rest
    as long as more keep coming."""
    out = []
    wait = first_wait
    while select.select([sock], [], [], wait)[0]:
        out.append(sock.recv(65536))
        wait = 0.05
    return out


sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind(("127.0.0.1", 0))
engine = ("127.0.0.1", int(sys.argv[1]))
print(sock.getsockname()[1], flush=True)

for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    if words[0] == "send":
        d = bytearray(datagram(int(words[1]), int(words[2]), words[3].encode()))
        if "corrupt" in words[4:]:
            d[-1] ^= 1
        sock.sendto(bytes(d), engine)
        print("sent", flush=True)
    elif words[0] == "burst":
        first, count = int(words[1]), int(words[2])
        for sequence in range(first, first + count):
            sock.sendto(datagram(1, sequence, b"d"), engine)
        print("sent", flush=True)
    elif words[0] == "acks":
        groups = []
        for data in waiting(sock, 0.2):
            parsed = parse(data)
            if parsed is None or parsed[0] != 2 or len(parsed[2]) % 4:
                print("bad " + data.hex(), flush=True)
                break
            numbers = struct.unpack("<%dI" % (len(parsed[2]) // 4), parsed[2])
            groups.append(",".join(str(n) for n in numbers))
        else:
            print(("acks " + ";".join(groups)).strip(), flush=True)
    elif words[0] == "receive":
        got = waiting(sock, 5)
        parsed = parse(got[0]) if got else None
        if parsed is None or parsed[0] != 1:
            print("bad " + (got[0].hex() if got else "nothing"), flush=True)
            continue
        kind, sequence, payload = parsed
        sock.sendto(datagram(2, 1, struct.pack("<I", sequence)), engine)
        print("data %d %s" % (sequence, payload.decode("latin-1")), flush=True)
    elif words[0] == "check":
        print("%08X" % check(words[1].encode()), flush=True)
    else:
        print("unknown " + words[0], flush=True)
