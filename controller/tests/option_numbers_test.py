#!/usr/bin/env python3
"""Morvane's numbered options: each range and default as the table in
options.h gives them (printed by option_numbers), and as --help, morvane(1)
and the service's options file state them. Both ways: every row must be
stated in each, exactly, and every option that states a range there must
have its row.
  option_numbers_test.py OPTION_NUMBERS MORVANE PAGE.scd OPTIONS_FILE"""
import re
import subprocess
import sys

RANGE = re.compile(r"\b(\d+) to (\d+)\b")
DEFAULT = re.compile(r"\bdefault:? (?:LPT)?(\d+)\b|\b(\d+) unless given\b|\bLPT(\d+) without it\b")


def paragraphs(lines, start, continues):
    """{option: its text in one line}: a paragraph begins at a line that
    `start` matches (group 1 the option) and goes on over the lines that
    `continues` matches (group 1 the text)."""
    found, option = {}, None
    for line in lines:
        begun = start.match(line)
        if begun:
            option = begun.group(1)
            # An option with two forms (--lpt N, --lpt /dev/parportN) has a
            # paragraph for each.
            found[option] = found.get(option, "") + " " + line[begun.end():]
        elif option and continues.match(line):
            found[option] += " " + continues.match(line).group(1)
        else:
            option = None
    return {name: " ".join(text.split()) for name, text in found.items()}


def stated(text):
    ranges = {(int(low), int(high)) for low, high in RANGE.findall(text)}
    defaults = {int(next(g for g in groups if g)) for groups in DEFAULT.findall(text)}
    return ranges, defaults


def main():
    table_program, morvane, page, options_file = sys.argv[1:5]
    table = {}
    for line in subprocess.run([table_program], capture_output=True, text=True, check=True).stdout.splitlines():
        name, low, high, default = line.split()
        table[name] = ({(int(low), int(high))}, set() if default == "-" else {int(default)})

    help_text = subprocess.run([morvane, "--help"], capture_output=True, text=True, check=True).stdout
    with open(page, encoding="utf-8") as f:
        page_lines = f.read().splitlines()
    with open(options_file, encoding="utf-8") as f:
        file_lines = f.read().splitlines()
    documents = {
        "morvane --help": paragraphs(help_text.splitlines(), re.compile(r"^      (--[a-z-]+)"),
                                     re.compile(r"^ {7,}(\S.*)")),
        "morvane(1)": paragraphs(page_lines, re.compile(r"^\*(--[a-z-]+)\*"), re.compile(r"^\t(.*)")),
        "the options file": paragraphs(file_lines, re.compile(r"^# (--[a-z-]+)"), re.compile(r"^# {3,}(\S.*)")),
    }

    failures = []
    for document, options in documents.items():
        for name, (ranges, defaults) in table.items():
            if name not in options:
                failures.append(f"{document}: no {name}")
                continue
            said_ranges, said_defaults = stated(options[name])
            if said_ranges != ranges:
                failures.append(f"{document}: {name} says {sorted(said_ranges)}, the table {sorted(ranges)}")
            if said_defaults != defaults:
                failures.append(f"{document}: {name}'s default is {sorted(said_defaults) or 'none'}, "
                                f"the table's {sorted(defaults) or 'none'}")
        for name, text in options.items():
            if name not in table and any(stated(text)):
                failures.append(f"{document}: {name} states a range or default, and has no row in numbered_options")
    for failure in failures:
        print(failure)
    print(f"{len(table)} numbered options against {len(documents)} documents: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
