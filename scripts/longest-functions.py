#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Lists the functions of the product's C++ and JavaScript sources by length, longest first.

A function's lines run from the first line of its signature to its closing brace; a lambda or
nested function counts within the function around it and on its own. Comments, strings,
character literals, template literals and regular expressions are read past, so a brace in
them does not count.

Usage: longest-functions.py [--over N] [--top N] [PATH...]
  PATH defaults to the product folders below the source tree. With --over, the status is 1
  when any function is longer than N lines.
"""

import argparse
import os
import re
import sys

PRODUCT = ["app", "audio", "cw", "frame", "obslog", "received", "report", "telemetry", "tools", "ui", "web", "window"]
ENDINGS = (".cpp", ".h", ".hpp", ".js", ".mjs", ".html")
CONTROL = re.compile(r"^(if|for|while|switch|catch|do|else|try|finally|with)\b")
CONTAINER = re.compile(
    r"^(template\s*<.*>\s*)?(export\s+)?((inline\s+)?namespace|class|struct|union|enum)\b|^extern\s*\"C\"$", re.S)
QUALIFIERS = re.compile(r"(\s*(const|noexcept(\s*\(.*?\))?|override|final|mutable|volatile|&&|&|async))*\s*$")


def code_of(text, javascript):
    """The text with comments, strings and literals blanked to spaces, line breaks kept."""
    out = list(text)
    i, n = 0, len(text)
    template_depth = []  # brace depth at which each open ${ of a template literal resumes
    depth = 0
    last = ""  # last significant character, to tell a regular expression from a division

    def blank(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if c == "/" and text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            blank(i, j)
            i = j
            continue
        if c == "/" and text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            blank(i, j)
            i = j
            continue
        if not javascript and c == "R" and text.startswith('R"', i) and (i == 0 or not text[i - 1].isalnum()):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if m:
                end = text.find(")" + m.group(1) + '"', i)
                j = n if end < 0 else end + len(m.group(1)) + 2
                blank(i + 1, j - 1)
                i, last = j, '"'
                continue
        if c in "\"'" or (javascript and c == "`"):
            j = i + 1
            while j < n and text[j] != c:
                if text[j] == "\\":
                    j += 1
                elif c == "`" and text.startswith("${", j):
                    break
                elif text[j] == "\n" and c != "`":
                    break
                j += 1
            if c == "`" and j < n and text.startswith("${", j):
                blank(i + 1, j)
                template_depth.append(depth)
                depth += 1
                i = j + 2
                continue
            blank(i + 1, j)
            i, last = j + 1, c
            continue
        if javascript and c == "/" and (last == "" or last in "(,=:[!&|?{};+-*%<>~^"):
            j = i + 1
            in_class = False
            while j < n and text[j] != "\n":
                if text[j] == "\\":
                    j += 1
                elif text[j] == "[":
                    in_class = True
                elif text[j] == "]":
                    in_class = False
                elif text[j] == "/" and not in_class:
                    break
                j += 1
            blank(i + 1, j)
            i, last = j + 1, "/"
            continue
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
            if template_depth and depth == template_depth[-1]:
                # back inside the template literal: read on to its end or its next ${
                template_depth.pop()
                out[i] = " "
                j = i + 1
                while j < n and text[j] != "`":
                    if text[j] == "\\":
                        j += 1
                    elif text.startswith("${", j):
                        break
                    j += 1
                if j < n and text.startswith("${", j):
                    blank(i, j)
                    template_depth.append(depth)
                    depth += 1
                    i = j + 2
                    continue
                blank(i, j)
                i, last = j + 1, "`"
                continue
        if not c.isspace():
            last = c
        i += 1
    return "".join(out)


def kind_of(header, javascript):
    """'function', 'container' or None for the block a header opens."""
    h = header.strip()
    h = re.sub(r"^(public|private|protected|signals|public slots|private slots|protected slots)\s*:", "", h).strip()
    if not h:
        return None
    if CONTAINER.match(h) or (javascript and re.match(r"^(export\s+)?(default\s+)?class\b", h)):
        return "container"
    if CONTROL.match(h) or re.search(r"(^|[;\s])(else|try|do|finally)$", h):
        return None
    if javascript and h.endswith("=>"):
        return "function"
    h = QUALIFIERS.sub("", h)
    h = re.sub(r"->\s*[\w:<>,\s*&]+$", "", h).strip()  # trailing return type
    if h.endswith(")") or h.endswith("]"):
        if not javascript and h.endswith("]") and not re.search(r"(=|\(|,|return)\s*\[[^\]]*\]$", h):
            return None  # an array declarator, not a lambda
        return "function"
    return None


def name_of(header):
    """The function's name: the word before the first parenthesis, or the variable it is given to."""
    h = " ".join(header.split())
    m = re.search(r"([\w:~<>]+|operator\s*\S+?)\s*\(", h)
    v = re.search(r"(?:const|let|var|auto|[\w>])\s+([\w]+)\s*=", h)
    if v and (not m or v.start() < m.start()):
        return v.group(1)
    if m:
        return m.group(1)
    return h[:40]


def functions(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    javascript = path.endswith((".js", ".mjs", ".html"))
    if path.endswith(".html"):
        # Only the page's scripts; the rest blanked with its line breaks kept.
        kept = re.sub(r"[^\n]", " ", text)
        for m in re.finditer(r"<script[^>]*>(.*?)</script>", text, re.S):
            kept = kept[: m.start(1)] + m.group(1) + kept[m.end(1):]
        text = kept
    code = code_of(text, javascript)
    found = []
    stack = []  # (kind, name, start line) of each open block
    header_start = 0
    keep_header = False
    parens = 0
    for i, c in enumerate(code):
        if c == "(":
            parens += 1
        elif c == ")":
            parens = max(0, parens - 1)
        elif c == ";" and parens == 0:
            header_start, keep_header = i + 1, False
        elif c == "{":
            header = code[header_start:i]
            inside_function = any(k == "function" for k, *_ in stack)
            kind = kind_of(header, javascript)
            if inside_function and not javascript and kind != "function":
                kind = "block"
            lead = len(header) - len(header.lstrip())
            line = code.count("\n", 0, header_start + lead) + 1
            stack.append((kind or "block", name_of(header), line))
            header_start = i + 1
        elif c == "}":
            if not stack:
                continue
            kind, name, line = stack.pop()
            end = code.count("\n", 0, i) + 1
            if kind == "function":
                found.append((end - line + 1, path, line, name))
            # A brace initializer in a constructor's list: the body's header goes on.
            after = code[i + 1:].lstrip()[:1]
            if kind == "block" and after in (",", "{") and not any(k == "function" for k, *_ in stack):
                keep_header = True
            if not keep_header:
                header_start = i + 1
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--over", type=int, help="list only functions longer than N lines; status 1 if any")
    parser.add_argument("--top", type=int, default=20, help="how many to list (default 20)")
    parser.add_argument("paths", nargs="*")
    args = parser.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    paths = args.paths or [os.path.join(root, p) for p in PRODUCT]
    files = []
    for p in paths:
        if os.path.isfile(p):
            files.append(p)
        for top, dirs, names in os.walk(p):
            dirs[:] = sorted(d for d in dirs if not d.startswith("build"))
            files += [os.path.join(top, name) for name in sorted(names) if name.endswith(ENDINGS)]
    found = sorted((f for path in files for f in functions(path)), key=lambda f: (-f[0], f[1], f[2]))
    if args.over is not None:
        found = [f for f in found if f[0] > args.over]
    for lines, path, line, name in found[: args.top if args.over is None else None]:
        print(f"{lines:5d}  {os.path.relpath(path, root)}:{line}  {name}")
    return 1 if args.over is not None and found else 0


if __name__ == "__main__":
    sys.exit(main())
