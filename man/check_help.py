#!/usr/bin/env python3
"""check_help.py PAGE PROGRAM [PAGE PROGRAM]...: the manual page is the
reference, --help the summary; they must not drift apart.

For each program, runs PROGRAM --help and checks against PAGE, the page's
scdoc source as the build fills it in:
  - every option that --help names (--name, -name, a lone --) is in the page;
  - the exit statuses that --help lists are those of the page's EXIT STATUS
    section, no more and no fewer;
  - every term listed under a heading of --help's "Commands:" and "The trace,
    one line each:" (a command, a kind of trace line) is a bold term of the
    page.
Prints each disagreement and exits 1 when there is one."""
import os
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w$-])(--?[A-Za-z][\w-]*|--)(?![\w-])")
# "Exit status: 0 done; 1 ..." and "Exit status:\n  0  ended ..." alike: a
# status opens the paragraph, a line or a clause.
STATUS = re.compile(r"(?:^|[:;]|\n)\s*(\d+)\b")
LISTS = ("Commands:", "The trace, one line each:")


def help_text(program):
    done = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, LC_ALL="C.UTF-8"))
    if done.returncode != 0:
        raise SystemExit(f"{program} --help: exit status {done.returncode}: {done.stderr.strip()}")
    return done.stdout


def paragraph_after(text, heading):
    """The text after `heading`, up to the next blank line."""
    at = text.find(heading)
    if at < 0:
        return ""
    rest = text[at + len(heading):]
    return rest.split("\n\n", 1)[0]


def listed_terms(text, heading):
    """The first word of each item of a list (its lines indented by two
    spaces; an item may name several, "in PORT BYTE, out PORT BYTE"), where
    it is a literal word: placeholders are in capitals ("CYCLE, ...")."""
    terms = []
    for line in paragraph_after(text, heading).splitlines():
        if not re.match(r"  \S", line):
            continue
        item = re.split(r"\s{2,}", line.strip())[0]
        words = (part.split()[0] for part in item.split(", "))
        terms += [word for word in words if re.fullmatch(r"[a-z][\w-]*", word)]
    return terms


def page_section(page, title):
    match = re.search(rf"^# {title}\n(.*?)(?=^# |\Z)", page, re.S | re.M)
    return match.group(1) if match else ""


def disagreements(page_path, program):
    with open(page_path, encoding="utf-8") as f:
        page = f.read()
    text = help_text(program)
    name = page_path.rsplit("/", 1)[-1]
    found = []

    page_options = set(OPTION.findall(page))
    for option in sorted(set(OPTION.findall(text)) - page_options):
        found.append(f"{name}: no {option}, which --help names")

    help_statuses = set(STATUS.findall(paragraph_after(text, "Exit status:")))
    page_statuses = set(re.findall(r"^\*(\d+)\*$", page_section(page, "EXIT STATUS"), re.M))
    if not help_statuses:
        found.append(f"{program} --help: no exit status listed")
    for status in sorted(help_statuses - page_statuses, key=int):
        found.append(f"{name}: EXIT STATUS has no {status}, which --help lists")
    for status in sorted(page_statuses - help_statuses, key=int):
        found.append(f"{program} --help: no exit status {status}, which {name} lists")

    for heading in LISTS:
        for term in listed_terms(text, heading):
            if not re.search(rf"\*{re.escape(term)}[*\s]", page):
                found.append(f"{name}: no bold {term}, which --help lists under \"{heading}\"")
    return found


def main(arguments):
    if not arguments or len(arguments) % 2:
        raise SystemExit("usage: check_help.py PAGE PROGRAM [PAGE PROGRAM]...")
    pairs = list(zip(arguments[0::2], arguments[1::2]))
    found = [line for page, program in pairs for line in disagreements(page, program)]
    for line in found:
        print(line)
    if not found:
        print(f"{len(pairs)} manual pages name every option and exit status of their program's --help")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
