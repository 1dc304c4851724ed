#!/usr/bin/env python3
"""Writes unicode_width_table.inc from the Unicode Character Database (Debian's unicode-data package).

Widths of single code points, chosen to agree with the C library's wcwidth():
  0: nonspacing and enclosing marks (Mn, Me), format characters (Cf) except SOFT HYPHEN and the prepended
     concatenation marks (which show), and the Hangul medial and final jamo;
  2: East Asian Wide and Fullwidth characters that are assigned, and, as the C library has them, the
     circled numbers on black squares (U+3248..U+324F) and the Yijing hexagrams (U+4DC0..U+4DFF);
  1: everything else, unassigned code points included.
Also the code points older tables do not know (unassigned, or new in Unicode 14.0 or later), the grapheme
cluster break property of every code point (UAX #29; the Hangul syllables are computed,
not listed), Extended_Pictographic, and the characters that have an emoji presentation with U+FE0F.

Run: python3 src/tui/gen_width_table.py [UCD directory] > src/tui/unicode_width_table.inc
"""
import os
import re
import sys

UCD = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"


def data_lines(path):
    with open(os.path.join(UCD, path), encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def code_range(field):
    if ".." in field:
        a, b = field.split("..")
        return int(a, 16), int(b, 16)
    return int(field, 16), int(field, 16)


def general_categories():
    """Category of every assigned code point (unassigned ones are absent)."""
    cats = {}
    first = None
    for fields in data_lines("UnicodeData.txt"):
        cp, name, cat = int(fields[0], 16), fields[1], fields[2]
        if name.endswith(", First>"):
            first = cp
        elif name.endswith(", Last>"):
            for c in range(first, cp + 1):
                cats[c] = cat
        else:
            cats[cp] = cat
    return cats


def property_ranges(path, wanted=None):
    out = {}
    for fields in data_lines(path):
        a, b = code_range(fields[0])
        value = fields[1]
        if wanted is None or value == wanted:
            for c in range(a, b + 1):
                out[c] = value
    return out


def ranges(members):
    out, start, prev = [], None, None
    for cp in sorted(members):
        if start is None:
            start = prev = cp
        elif cp == prev + 1:
            prev = cp
        else:
            out.append((start, prev))
            start = prev = cp
    if start is not None:
        out.append((start, prev))
    return out


def valued_ranges(values):
    out = []
    for cp in sorted(values):
        v = values[cp]
        if out and out[-1][1] == cp - 1 and out[-1][2] == v:
            out[-1] = (out[-1][0], cp, v)
        else:
            out.append((cp, cp, v))
    return out


def emit(name, items, fmt):
    print(f"inline constexpr {name}[] = {{")
    line = " "
    for item in items:
        text = " " + fmt(item) + ","
        if len(line) + len(text) > 108:
            print(line)
            line = " "
        line += text
    print(line)
    print("};")


cats = general_categories()
eaw = property_ranges("EastAsianWidth.txt")


def hangul_jamo_medial_final(cp):
    return 0x1160 <= cp <= 0x11FF or 0xD7B0 <= cp <= 0xD7FF


concatenation_marks = property_ranges("PropList.txt", "Prepended_Concatenation_Mark")
zero = [cp for cp, cat in cats.items()
        if cp >= 0xA0 and ((cat in ("Mn", "Me", "Cf") and cp != 0xAD and cp not in concatenation_marks)
                           or hangul_jamo_medial_final(cp))]
zero_set = set(zero)
wide_as_libc = set(range(0x3248, 0x3250)) | set(range(0x4DC0, 0x4E00))
wide = [cp for cp in cats
        if (eaw.get(cp) in ("W", "F") or cp in wide_as_libc) and cp not in zero_set and cats[cp] != "Cs"]

gcb_names = {
    "CR": "CR", "LF": "LF", "Control": "Control", "Extend": "Extend", "ZWJ": "Zwj",
    "Regional_Indicator": "RegionalIndicator", "Prepend": "Prepend", "SpacingMark": "SpacingMark",
    "L": "L", "V": "V", "T": "T",
}
gcb = {cp: gcb_names[v] for cp, v in property_ranges("auxiliary/GraphemeBreakProperty.txt").items()
       if v in gcb_names}
pictographic = property_ranges("emoji/emoji-data.txt", "Extended_Pictographic")
emoji_style = set()
for fields in data_lines("emoji/emoji-variation-sequences.txt"):
    seq = fields[0].split()
    if len(seq) == 2 and seq[1] == "FE0F" and fields[1] == "emoji style":
        emoji_style.add(int(seq[0], 16))

# Code points that older tables do not know: unassigned, or assigned in Unicode 14.0 or later (the C
# library of Debian 12 has 14.0's widths at best; terminals often older ones).
old = set()
for fields in data_lines("DerivedAge.txt"):
    a, b = code_range(fields[0])
    major, minor = (int(x) for x in fields[1].split("."))
    if (major, minor) < (14, 0):
        old.update(range(a, b + 1))
recent = [cp for cp in range(0xA0, 0x110000) if cp not in old and not 0xD800 <= cp <= 0xDFFF]

version = "unknown"
with open(os.path.join(UCD, "DerivedAge.txt"), encoding="utf-8") as f:
    m = re.search(r"DerivedAge-(\d+\.\d+\.\d+)\.txt", f.readline())
    if m:
        version = m.group(1)

print(f"// Generated by gen_width_table.py from the Unicode Character Database {version}. Do not edit.")
emit("Range kZeroWidth", ranges(zero), lambda r: f"{{0x{r[0]:X}, 0x{r[1]:X}}}")
emit("Range kWide", ranges(wide), lambda r: f"{{0x{r[0]:X}, 0x{r[1]:X}}}")
emit("BreakRange kGraphemeBreak", valued_ranges(gcb), lambda r: f"{{0x{r[0]:X}, 0x{r[1]:X}, Gcb::{r[2]}}}")
emit("Range kExtendedPictographic", ranges(pictographic), lambda r: f"{{0x{r[0]:X}, 0x{r[1]:X}}}")
emit("Range kRecentOrUnassigned", ranges(recent), lambda r: f"{{0x{r[0]:X}, 0x{r[1]:X}}}")
emit("Range kEmojiStyleBase", ranges(emoji_style), lambda r: f"{{0x{r[0]:X}, 0x{r[1]:X}}}")
