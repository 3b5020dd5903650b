#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets to fuzz/corpus/<target>/.

Run it from anywhere; it replaces the corpus directories it writes. Each
seed is small and names what it holds, so a finding that starts from one of
them is easy to place.
"""
import os
import shutil
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def u32(value):
    return struct.pack("<I", value)


def header(name=b"a.bin", size=16, message=b""):
    return b"PATCH1" + u32(len(name)) + name + u32(size) + u32(len(message)) + message


def record(offset, original, patched, length=None):
    assert len(original) == len(patched)
    return u32(offset) + u32(len(original) if length is None else length) + original + patched


# The worked example of the format: a.bin, 16 bytes, one block at offset 4.
WORKED = header() + record(4, b"\x10\x20", b"\x11\x21")
assert len(WORKED) == 35
TARGET16 = bytes(range(0x40, 0x50))
UNPATCHED = TARGET16[:4] + b"\x10\x20" + TARGET16[6:]
PATCHED = TARGET16[:4] + b"\x11\x21" + TARGET16[6:]


def patch_seeds():
    two = header(size=64) + record(2, b"ab", b"xy") + record(40, b"cd", b"zw")
    return {
        "worked_example": WORKED,
        "header_only": header(),
        "with_message": header(message=b"Read me first.\r\n\x00binary") + record(0, b"A", b"B"),
        "empty_name_and_message": header(name=b"", size=0),
        "two_blocks": two,
        "cut_in_magic": b"PATC",
        "cut_in_name_length": b"PATCH1\x05\x00",
        "cut_in_name": b"PATCH1" + u32(5) + b"a.b",
        "cut_in_target_size": b"PATCH1" + u32(5) + b"a.bin\x10\x00",
        "cut_in_message_length": b"PATCH1" + u32(5) + b"a.bin" + u32(16) + b"\x03",
        "cut_in_message": header(message=b"hello")[:-2],
        "cut_in_offset": WORKED + b"\x01\x02",
        "cut_in_length": WORKED + u32(8) + b"\x01",
        "cut_in_original": WORKED + u32(8) + u32(3) + b"xy",
        "cut_in_patched": WORKED + u32(8) + u32(3) + b"xyz" + b"ab",
        "stray_seven_bytes": WORKED + b"1234567",
        "name_length_huge": b"PATCH1" + u32(0xFFFFFFFF) + b"a.bin" + u32(16) + u32(0),
        "message_length_huge": header()[:-4] + u32(0x7FFFFFFF),
        "block_length_huge": header() + u32(0) + u32(0xFFFFFFFF) + b"\x01\x02",
        "block_length_one_over": header() + u32(0) + u32(3) + b"abcxy",
        "zero_length_records": header() + record(0, b"", b"") * 20,
        "zero_length_record_at_end": WORKED + record(9, b"", b""),
        "equal_tail_trimmed": header() + record(3, b"abcXY", b"zbcXY"),
        "entirely_equal_record": header() + record(3, b"same", b"same"),
        "overlapping_blocks": header() + record(2, b"CDEF", b"cdef") + record(4, b"EFGH", b"efgh"),
        "descending_offsets": header() + record(12, b"MN", b"mn") + record(1, b"B", b"b"),
        "offset_at_the_top": header(size=0xFFFFFFFF) + record(0xFFFFFFFF, b"\x00", b"\x01"),
        "lower_case_magic": b"patch1" + WORKED[6:],
        "other_digit_magic": b"PATCH2" + WORKED[6:],
        "zero_in_magic": b"PATC\x001" + WORKED[6:],
    }


def digest(data):
    """XXH3-128 of `data` as `xxh128sum` (Debian's xxhash) gives it."""
    with tempfile.NamedTemporaryFile() as file:
        file.write(data)
        file.flush()
        out = subprocess.run(["xxh128sum", file.name], check=True, capture_output=True).stdout
    return bytes.fromhex(out.split()[0].decode())


def digest_record(original, patched):
    side = b"DIGEST:XXH3-128:" + digest(original) + digest(patched)
    return record(0, side, side)


def apply_input(patch, target, flags=0):
    return bytes([flags]) + struct.pack("<H", len(patch)) + patch + target


def apply_seeds():
    two = header(size=64) + record(2, b"ab", b"xy") + record(40, b"cd", b"zw")
    t64 = bytearray(b"." * 64)
    t64[2:4] = b"ab"
    t64[40:42] = b"cd"
    t64 = bytes(t64)
    overlapping = header() + record(2, TARGET16[2:6], b"cdef") + record(4, TARGET16[4:8], b"efgh")
    zero_sized_top = header(size=0xFFFFFFFF) + record(0xFFFFFFF0, b"\x00\x00", b"\x01\x02")
    wrap = header(size=0xFFFFFFFF) + record(0xFFFFFFFF, b"\x00\x00", b"\x01\x02")
    t64_patched = t64[:2] + b"xy" + t64[4:40] + b"zw" + t64[42:]
    with_digests = (header(size=64) + digest_record(t64, t64_patched) +
                    record(2, b"ab", b"xy") + record(40, b"cd", b"zw"))
    return {
        "worked_example": apply_input(WORKED, UNPATCHED),
        "worked_example_reverse": apply_input(WORKED, PATCHED, 1),
        "already_patched": apply_input(WORKED, PATCHED),
        "never_patched_reverse": apply_input(WORKED, UNPATCHED, 1),
        "data_mismatch": apply_input(WORKED, TARGET16),
        "size_mismatch": apply_input(WORKED, UNPATCHED + b"!"),
        "sized_by_header": apply_input(WORKED, UNPATCHED[:8], 2),
        "no_target": apply_input(WORKED, UNPATCHED, 4),
        "sync_fails": apply_input(WORKED, UNPATCHED, 8),
        "first_write_fails": apply_input(two, t64, 0x10),
        "second_write_fails": apply_input(two, t64, 0x20),
        "two_blocks": apply_input(two, t64),
        "mixed_sides": apply_input(two, t64[:40] + b"zw" + t64[42:]),
        "overlapping_blocks": apply_input(overlapping, TARGET16),
        "block_past_the_end": apply_input(header() + record(15, b"\x4f\x00", b"xy"), TARGET16),
        "near_4_gib_target": apply_input(zero_sized_top, b"", 2),
        "offset_wraps_at_4_gib": apply_input(wrap, b"", 2),
        "header_only": apply_input(header(), TARGET16),
        "zero_length_blocks_only": apply_input(header() + record(3, b"", b"") * 4, TARGET16),
        "entirely_equal_block": apply_input(header() + record(3, b"CD", b"CD") + WORKED[23:],
                                            UNPATCHED),
        "message_shown": apply_input(header(message=b"Hello.") + WORKED[23:], UNPATCHED),
        "not_a_patch": apply_input(b"patch1" + WORKED[6:], UNPATCHED),
        "cut_header": apply_input(WORKED[:17], UNPATCHED),
        "digests": apply_input(with_digests, t64),
        "digests_another_version": apply_input(with_digests, b"#" + t64[1:]),
        "digests_torn_block": apply_input(with_digests, t64[:2] + b"x" + t64[3:]),
        "digests_mixed_reverse": apply_input(with_digests, t64[:40] + b"zw" + t64[42:], 1),
        "digests_foreign_byte": apply_input(with_digests, t64[:2] + b"x?" + t64[4:]),
    }


def scan_input(a, b, piece=0, chunk=0):
    assert len(a) == len(b)
    return bytes([piece, chunk]) + a + bytes(x ^ y for x, y in zip(a, b))


def scan_seeds():
    original = bytes(range(0x41, 0x51))
    example1 = original[:2] + b"xy" + original[4:11] + b"z" + original[12:]
    example2 = original[:2] + b"xy" + original[4:12] + b"z" + original[13:]
    example3 = original[:5] + b"0" + original[6:15] + b"1"
    every = bytes(range(64))
    even = bytes((x ^ 0x55) if i % 2 == 0 else x for i, x in enumerate(every))
    gaps = bytearray(range(200))
    for p in (3, 11, 20, 30, 37, 47, 120, 127, 128, 136):
        gaps[p] ^= 0xFF
    long_original = bytes(i * 7 & 0xFF for i in range(4300))
    long_patched = bytearray(long_original)
    long_patched[5] ^= 1
    long_patched[4250] ^= 1
    long_patched = bytes(long_patched)
    return {
        "empty": scan_input(b"", b""),
        "identical": scan_input(original, original, 3, 5),
        "seven_equal_between": scan_input(original, example1),
        "eight_equal_between": scan_input(original, example2, 1, 1),
        "last_byte": scan_input(original, example3, 7, 4),
        "every_byte": scan_input(every, bytes(x ^ 1 for x in every), 9, 8),
        "even_positions": scan_input(every, even, 5, 3),
        "gaps_around_words": scan_input(bytes(range(200)), bytes(gaps), 13, 17),
        "gaps_whole": scan_input(bytes(range(200)), bytes(gaps)),
        # More than one stride of the wide compare between two changes.
        "long_equal_stretch": scan_input(long_original, long_patched, 0, 0),
    }


def image_with(tail_before, patch, offset=None):
    position = len(tail_before) if offset is None else offset
    return tail_before + patch + u32(position)


def trailer_input(tail, flags=0, prefix=None):
    if prefix is None:
        return bytes([flags]) + tail
    return bytes([flags | 1]) + u32(prefix) + tail


def signed_pe(carried, plus=False):
    """A PE image's headers, then `carried` (a patch and its trailer), signed
    the way a signing tool signs: zeros to an 8-byte boundary, then a
    certificate table that the security directory points at."""
    directories = 112 if plus else 96
    headers = bytearray(0x200)
    headers[0:2] = b"MZ"
    headers[0x3C:0x40] = u32(0x80)
    headers[0x80:0x84] = b"PE\x00\x00"
    headers[0x84 + 16:0x84 + 18] = (directories + 128).to_bytes(2, "little")
    headers[0x98:0x9A] = (0x20B if plus else 0x10B).to_bytes(2, "little")
    headers[0x98 + directories - 4:0x98 + directories] = u32(16)
    image = bytes(headers) + carried
    image += b"\x00" * (-len(image) % 8)
    table = u32(16) + b"\x00\x02\x02\x00" + b"c" * 8
    entry = 0x98 + directories + 32
    image = image[:entry] + u32(len(image)) + u32(len(table)) + image[entry + 8:]
    return image + table


def trailer_seeds():
    program = b"\x7fELF" + b"\x00" * 28
    good = image_with(program, WORKED)
    patch428 = WORKED + b"\x00" * (428 - len(WORKED))
    return {
        "worked_example_carried": trailer_input(good),
        "worked_sized_image": trailer_input(patch428 + u32(36864), prefix=36864),
        "trailer_zero": trailer_input(program + WORKED + u32(0)),
        "offset_at_trailer": trailer_input(image_with(program, WORKED, len(program) + 35)),
        "offset_past_trailer": trailer_input(image_with(program, WORKED, len(program) + 36)),
        "offset_top_bit": trailer_input(WORKED + u32(0x80000000), flags=2, prefix=0x40000000),
        "offset_top_bit_too_large": trailer_input(WORKED + u32(0xFFFFFF00), prefix=0x40000000),
        "magic_one_letter_off": trailer_input(image_with(program, b"PATCH2" + WORKED[6:])),
        "magic_lower_case": trailer_input(image_with(program, b"patch1" + WORKED[6:])),
        "magic_zero_byte": trailer_input(image_with(program, b"PATC\x001" + WORKED[6:])),
        "magic_into_trailer": trailer_input(b"PAT" + b"CH1x", prefix=0x78314843),
        "three_bytes": trailer_input(b"\x01\x02\x03"),
        "empty": trailer_input(b""),
        "no_temp_file": trailer_input(good, flags=8),
        "temp_write_fails": trailer_input(good, flags=16),
        "temp_close_fails": trailer_input(good, flags=32),
        "beyond_4_gib": trailer_input(WORKED + u32(0x100), flags=6, prefix=0x40000000),
        "signed_pe32": trailer_input(signed_pe(WORKED + u32(0x200))),
        "signed_pe32_plus": trailer_input(signed_pe(WORKED + b"xyz" + u32(0x200), plus=True)),
        "signed_without_patch": trailer_input(signed_pe(b"")),
    }


def main():
    for target, seeds in (("read_patch", patch_seeds()), ("apply_patch", apply_seeds()),
                          ("scan", scan_seeds()), ("embedded_trailer", trailer_seeds())):
        directory = os.path.join(HERE, "corpus", target)
        shutil.rmtree(directory, ignore_errors=True)
        os.makedirs(directory)
        for name, data in seeds.items():
            with open(os.path.join(directory, name), "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main()
