#!/usr/bin/env python3
"""Writes a manual page from its template, with the SETTINGS section read
from the commented example settings file.

usage: settings_section.py TEMPLATE SETTINGS_FILE OUTPUT

The template holds the comment line '.\\" KEYS OF THE SETTINGS FILE' where
the keys go.  In the
settings file, "# --- TITLE ---" starts a subsection; the comment lines
before a key line describe it; a commented line "# key value" (one or two
words after the key) directly before a blank line, or right after a key
line, is a key shown as an example; a comment paragraph followed by a blank line stays a paragraph of
its own.  So a key added to the example file, with its comment, appears in
the page without touching the page.
"""
import re
import sys

MARK = '.\\" KEYS OF THE SETTINGS FILE\n'
KEY = re.compile(r"^([a-z][a-z0-9_]*)(\s+\S+){1,2}\s*$")
HEADING = re.compile(r"^#\s*-{3}\s*(.*?)\s*-*\s*$")


def roff(text):
    """Escapes text for troff: backslashes, and control characters at the
    start of a line."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


def section(lines):
    out = []
    pending = []  # comment lines not yet attached
    last_was_key = False

    def flush_paragraph():
        if pending:
            out.append(".PP")
            out.extend(roff(p) if p else ".PP" for p in pending)
            pending.clear()

    def key_entry(text):
        nonlocal last_was_key
        if last_was_key and not pending:
            out.append(".TQ")
        else:
            out.append(".TP")
        out.append(".B " + roff(text))
        out.extend(roff(p) if p else ".IP" for p in pending)
        pending.clear()
        last_was_key = True

    for i, raw in enumerate(lines):
        line = raw.rstrip("\n").rstrip()
        following = lines[i + 1].strip() if i + 1 < len(lines) else ""
        if not line:
            flush_paragraph()
            last_was_key = False
            continue
        heading = HEADING.match(line)
        if heading:
            flush_paragraph()
            out.append(".SS " + roff(heading.group(1)))
            last_was_key = False
            continue
        if line.startswith("#"):
            body = line[1:].strip()
            example = KEY.match(body) and (not following or last_was_key)
            if example:
                key_entry(body)
                continue
            pending.append(body)
            last_was_key = False
            continue
        key_entry(line.split("#", 1)[0].strip())
    flush_paragraph()
    return out


def main():
    template, settings, output = sys.argv[1:4]
    with open(settings, encoding="utf-8") as f:
        body = section(f.readlines())
    with open(template, encoding="utf-8") as f:
        page = f.read()
    page = page.replace(MARK, "\n".join(body) + "\n")
    with open(output, "w", encoding="utf-8") as f:
        f.write(page)


if __name__ == "__main__":
    main()
