#!/usr/bin/env python3
"""The expected highlight of each [title, query] pair of a JSON file, found without a collator:
both sides decomposed (NFKD), combining marks dropped and case folded, each folded character
remembering the title character it came from. The range runs from the first to the last title
character of the match, then over the characters right after it that fold to nothing (further
marks), in UTF-16 units. Prints a JSON list of [location, length] or null per pair."""
import json
import sys
import unicodedata


def fold(ch):
    decomposed = unicodedata.normalize("NFKD", ch)
    return "".join(c for c in decomposed if unicodedata.combining(c) == 0).casefold()


def units(ch):
    return 2 if ord(ch) > 0xFFFF else 1


def find(title, query):
    query = "".join(fold(c) for c in query)
    if not query:
        return None
    folded, origin, offsets, at = "", [], [], 0
    for i, ch in enumerate(title):
        offsets.append(at)
        at += units(ch)
        f = fold(ch)
        folded += f
        origin += [i] * len(f)
    offsets.append(at)
    pos = folded.find(query)
    if pos < 0:
        return None
    first, last = origin[pos], origin[pos + len(query) - 1] + 1
    while last < len(title) and fold(title[last]) == "":
        last += 1
    return [offsets[first], offsets[last] - offsets[first]]


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        # Lone surrogates arrive as \\u escapes and stay single code points.
        pairs = json.load(f)
    print(json.dumps([find(title, query) for title, query in pairs]))


main()
