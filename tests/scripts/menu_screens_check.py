#!/usr/bin/python3
"""The hub menu's screens on a terminal that is not ours: each screen's bytes are fed to pyte's
80x24 screen, as a player's terminal would show them, and checked: the first line is the title
(nothing scrolled), no line reaches the 80th column (nothing wrapped), the cursor stands behind
the prompt on its last line, and the texts that the case expects (its entries "K) name", its
heading, its page) stand on the screen.

Usage: menu_screens_check.py FOLDER [CAPTURES]
FOLDER holds NAME.ans (a screen's bytes) and NAME.json (what it must show):
  {"label": "...", "title": "...", "entries": [["1", "Game 0001"], ...], "texts": ["page 1 of 2"],
   "capture": true}
CAPTURES, when given, receives the text of the screens whose case asks for a capture.
Exit status 0 when every screen passes; each failure is printed."""

import json
import os
import sys

import pyte

COLUMNS, LINES = 80, 24


def render(data):
    screen = pyte.Screen(COLUMNS, LINES)
    stream = pyte.ByteStream(screen)
    stream.feed(data)
    return screen


def check(name, data, want):
    screen = render(data)
    shown = screen.display
    faults = []
    feeds = data.count(b"\n")
    if screen.cursor.y != feeds:
        faults.append(f"the screen scrolled or wrapped: {feeds} line feeds, the cursor on line {screen.cursor.y + 1}")
    if not shown[0].strip().startswith(want["title"]):
        faults.append(f"the first line is not the title {want['title']!r}: {shown[0].rstrip()!r}")
    for y in range(LINES):
        if screen.buffer[y][COLUMNS - 1].data != " ":
            faults.append(f"line {y + 1} reaches the 80th column: {shown[y]!r}")
    prompt_line = shown[screen.cursor.y]
    if "Choose:" not in prompt_line and "Find a game by name:" not in prompt_line:
        faults.append(f"the cursor's line {screen.cursor.y + 1} is not the prompt: {prompt_line!r}")
    if screen.cursor.x >= COLUMNS - 1:
        faults.append(f"the cursor stands in column {screen.cursor.x + 1}")
    text = "\n".join(shown)
    for key, entry in want.get("entries", []):
        if f" {key}) {entry}" not in text:
            faults.append(f"no entry {key}) {entry!r} on the screen")
    for needle in want.get("texts", []):
        if needle not in text:
            faults.append(f"{needle!r} is not on the screen")
    for fault in faults:
        print(f"{name} ({want.get('label', '')}): {fault}")
    return not faults, shown


def main():
    folder = sys.argv[1]
    captures = []
    failed = 0
    names = sorted(n[:-4] for n in os.listdir(folder) if n.endswith(".ans"))
    for name in names:
        with open(os.path.join(folder, name + ".ans"), "rb") as f:
            data = f.read()
        with open(os.path.join(folder, name + ".json"), encoding="utf-8") as f:
            want = json.load(f)
        ok, shown = check(name, data, want)
        failed += not ok
        if want.get("capture"):
            border = "+" + "-" * COLUMNS + "+"
            captures.append("\n".join([want["label"], border] + ["|" + line + "|" for line in shown] + [border, ""]))
    if len(sys.argv) > 2:
        with open(sys.argv[2], "w", encoding="utf-8") as f:
            f.write("\n".join(captures))
    print(f"{len(names)} screens, {failed} failed")
    return 1 if failed or not names else 0


if __name__ == "__main__":
    sys.exit(main())
