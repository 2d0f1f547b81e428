"""CPU sets as Python sees them: frozensets of processor numbers 0..1023,
and the library's text form of a set, which the tools print and read.

The text form is the library's own (written by header-only C code, so it
is written again here): 32-bit words as 8 hex digits, most significant
first, separated by commas; leading zero words left out, a zero word
below the highest one as an empty field, and word 0 as "0" when it is zero.
"""

import re

MAX_CPUS = 1024
_WORDS = 32
_CHUNK = re.compile(r"(?:0[xX](?=[0-9a-fA-F]))?([0-9a-fA-F]*)\Z")


def checked_numbers(values, what="cpus", limit=MAX_CPUS):
    """The numbers of an iterable (or of a plix object's processors) as a
    frozenset, after checking that each is an int in 0..limit-1."""
    cpus = getattr(values, "cpus", values)
    if isinstance(cpus, (str, bytes, bytearray)) or not hasattr(cpus, "__iter__"):
        raise TypeError("%s must be an iterable of ints, not %s" % (what, type(values).__name__))
    checked = set()
    for number in cpus:
        if isinstance(number, bool) or not isinstance(number, int):
            raise TypeError("%s must hold ints, not %s" % (what, type(number).__name__))
        if number < 0 or number >= limit:
            raise ValueError("%s: %d is not in 0..%d" % (what, number, limit - 1))
        checked.add(number)
    return frozenset(checked)


def cpuset_text(cpus):
    """The text form of a set of processors, as plix_cpuset_snprintf writes it."""
    words = [0] * _WORDS
    for cpu in checked_numbers(cpus):
        words[cpu // 32] |= 1 << (cpu % 32)
    top = max((i for i in range(_WORDS) if words[i]), default=0)
    fields = []
    for i in range(top, -1, -1):
        if words[i]:
            fields.append("%08x" % words[i])
        else:
            fields.append("0" if i == 0 else "")
    return ",".join(fields)


def parse_cpuset(text):
    """The processors of a set in the text form. Leading and trailing white
    space is ignored; each comma-separated field is empty (a zero word) or
    up to 8 hex digits with an optional 0x; the last field is word 0. Text
    that the library would read only in part (a stray character, a word
    past 32 bits, more than 32 fields) raises ValueError."""
    if not isinstance(text, str):
        raise TypeError("parse_cpuset needs a str, not %s" % type(text).__name__)
    fields = text.strip().split(",")
    if len(fields) > _WORDS:
        raise ValueError("a CPU set has at most %d words: %r" % (_WORDS, text))
    cpus = []
    for position, field in enumerate(reversed(fields)):
        match = _CHUNK.match(field)
        if not match:
            raise ValueError("not a CPU set word: %r in %r" % (field, text))
        digits = match.group(1).lstrip("0")
        if len(digits) > 8:
            raise ValueError("a CPU set word has 32 bits: %r in %r" % (field, text))
        word = int(digits or "0", 16)
        cpus.extend(position * 32 + bit for bit in range(32) if word >> bit & 1)
    return frozenset(cpus)
