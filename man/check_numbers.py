#!/usr/bin/env python3
"""The programs' numbers: each range, default, capacity, period kept
("every", in milliseconds) and first adapter's base by default ("base") as
the constants give them (printed by option_numbers), and as each program's
--help, its manual page and, for Morvane, the example of the service's
options file state them. Both ways: every fact must be stated in each,
exactly, and every option, command or paragraph there that states a number
must have its facts in the table.
  check_numbers.py OPTION_NUMBERS PAGE PROGRAM [PAGE PROGRAM]... [--options-file FILE]"""
import os
import re
import subprocess
import sys

RANGE = re.compile(r"\b(\d+) to (\d+)\b")
DEFAULT = re.compile(r"\bdefault:? (?:LPT)?(\d+)\b|\b(\d+) unless given\b|\bLPT(\d+) without it\b")
COUNT = re.compile(r"\b(?:latest|first|at most) (\d+)\b")
# A period that is kept, in milliseconds: "at least every 10 s", "at least
# every 10 seconds".
EVERY = re.compile(r"\bat least every (\d+) ?(ms|s|seconds)\b")
# The first adapters' bases by default: "lpt1 0x378", "COM1 0x3F8", "LPT1 is 0x378".
BASE = re.compile(r"\b(?:lpt|com)1 (?:is )?(0x[0-9a-f]+)\b", re.I)
KINDS = ("range", "default", "count", "every", "base")

# Where a document states its numbers: paragraphs, each begun by a line that
# the first pattern matches (group 1 names it) and going on over the lines
# that the second matches (group 1 the text).
KEEPS = (r"^The machine (keeps) ", r"^(\S.*)")
HELP = [(r"^ {2,6}(--[a-z][a-z-]*|[a-z][a-z-]*)\b", r"^ {7,}(\S.*)"), KEEPS]
PAGE = [(r"^\*(--[a-z][a-z-]*|[a-z][a-z-]*)\*", r"^\t(.*)"), KEEPS]
OPTIONS_FILE = [(r"^# (--[a-z-]+)", r"^# {3,}(\S.*)")]


def paragraphs(lines, start, continues):
    """{name: its text in one line}: a paragraph begins at a line that
    `start` matches (group 1 the name) and goes on over the lines that
    `continues` matches (group 1 the text)."""
    found, name = {}, None
    for line in lines:
        begun = start.match(line)
        if begun:
            name = begun.group(1)
            # An option with two forms (--lpt N, --lpt /dev/parportN), or a
            # command with two (trace, trace --last N), has a paragraph for each.
            found[name] = found.get(name, "") + " " + line[begun.end():]
        elif name and continues.match(line):
            found[name] += " " + continues.match(line).group(1)
        else:
            name = None
    return found


def document(text, styles):
    found = {}
    for start, continues in styles:
        for name, said in paragraphs(text.splitlines(), re.compile(start), re.compile(continues)).items():
            found[name] = found.get(name, "") + " " + said
    return {name: " ".join(said.split()) for name, said in found.items()}


def stated(text):
    return {
        "range": {(int(low), int(high)) for low, high in RANGE.findall(text)},
        "default": {int(next(g for g in groups if g)) for groups in DEFAULT.findall(text)},
        "count": {int(n) for n in COUNT.findall(text)},
        "every": {int(n) * (1 if unit == "ms" else 1000) for n, unit in EVERY.findall(text)},
        "base": {int(n, 16) for n in BASE.findall(text)},
    }


def read_table(program):
    table = {}
    for line in subprocess.run([program], capture_output=True, text=True, check=True).stdout.splitlines():
        name, key, kind, *numbers = line.split()
        facts = table.setdefault(name, {}).setdefault(key, {k: set() for k in KINDS})
        facts[kind].add(tuple(map(int, numbers)) if kind == "range" else int(numbers[0]))
    return table


def help_text(program):
    return subprocess.run([program, "--help"], capture_output=True, text=True, check=True, timeout=60,
                          env=dict(os.environ, LC_ALL="C.UTF-8")).stdout


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def main(arguments):
    table_program, rest = arguments[0], arguments[1:]
    if "--options-file" in rest:
        at = rest.index("--options-file")
        options_file, rest = rest[at + 1], rest[:at] + rest[at + 2:]
    else:
        options_file = None
    table = read_table(table_program)
    documents = {}  # program: {document: ({key: text}, the kinds it states)}
    for page, program in zip(rest[0::2], rest[1::2]):
        name = os.path.basename(program)
        documents[name] = {f"{name} --help": (document(help_text(program), HELP), KINDS),
                           os.path.basename(page).removesuffix(".scd"): (document(read(page), PAGE), KINDS)}
    if options_file:
        # The options' numbers alone: what Morvane keeps is told elsewhere.
        documents["morvane"]["the options file"] = (document(read(options_file), OPTIONS_FILE), ("range", "default"))

    failures = [f"{name}: numbers in the table, but no page and program given" for name in table if name not in documents]
    for name, program_documents in documents.items():
        facts = table.get(name, {})
        for label, (keys, kinds) in program_documents.items():
            for key, want in facts.items():
                if not any(want[kind] for kind in kinds):
                    continue
                if key not in keys:
                    failures.append(f"{label}: no {key}")
                    continue
                said = stated(keys[key])
                for kind in kinds:
                    if said[kind] != want[kind]:
                        failures.append(f"{label}: {key}'s {kind} {sorted(said[kind]) or 'none'}, "
                                        f"the table's {sorted(want[kind]) or 'none'}")
            for key, text in keys.items():
                if key not in facts and any(stated(text)[kind] for kind in kinds):
                    failures.append(f"{label}: {key} states a number, and the table has none for it")
    for failure in failures:
        print(failure)
    facts = sum(len(v) for keys in table.values() for kinds in keys.values() for v in kinds.values())
    print(f"{facts} numbers of {len(documents)} programs against "
          f"{sum(len(d) for d in documents.values())} documents: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
