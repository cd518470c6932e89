#!/usr/bin/python3
"""Checks the option reference of the README against the option tables the programs print.

  check_readme.py <voflash> <README.md>

- every option that --help prints (the standard table, and those of --ecuClass KES2 and DRO) is named
  in the README's section "Option reference";
- every option that a row of that section's tables names in its option cells (the cells before
  "what it does") is one that --help prints.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

from check_install import help_options, named

SECTION = "## Option reference"
# Fewer options than the three tables hold means the section or the help text was not read.
LEAST_OPTIONS = 50


def section(readme):
    lines = readme.splitlines()
    if SECTION not in lines:
        return None
    start = lines.index(SECTION) + 1
    end = next((i for i in range(start, len(lines)) if lines[i].startswith("## ")), len(lines))
    return "\n".join(lines[start:end])


def row_options(text):
    """The options of the leading cells of each table row that hold options alone (backticked names,
    commas and a class in brackets), as (option, row) pairs."""
    found = []
    for line in text.splitlines():
        if not line.startswith("| `"):
            continue
        for cell in line.strip("|").split(" | "):
            if re.sub(r"`[^`]*`|\((?:DRO|KES2)\)|,|\s", "", cell):
                break
            for quoted in re.findall(r"`([^`]*)`", cell):
                found.extend((option, line) for option in re.findall(r"(?<![\w-])(--?[A-Za-z][\w-]*)", quoted))
    return found


def main():
    voflash, readme_path = sys.argv[1], sys.argv[2]
    scratch = tempfile.mkdtemp(prefix="voflash-readme-")
    lock_prefix = f"{os.environ.get('VOFLASH_MUTEX_PREFIX', 'readme')}-{os.getpid()}"
    env = dict(os.environ)
    env.update({"VOFLASH_MUTEX_PREFIX": lock_prefix, "VOFLASH_BUS_DIR": os.path.join(scratch, "bus"),
                "VOFLASH_XL_CONFIG": os.path.join(scratch, "xl.cfg")})
    with open(env["VOFLASH_XL_CONFIG"], "w") as config:
        config.write("VN1640 Channel 1, 59, 0, 0, CAN+LIN, 40001, readme\n")
    failures = []
    try:
        options = set()
        # The KES2 and DRO programs go on after their help and find no interface; their table is what
        # counts here.
        for extra in [[], ["--ecuClass", "KES2"], ["--ecuClass", "DRO"]]:
            answer = subprocess.run([voflash, *extra, "--help"], env=env, capture_output=True, text=True,
                                    stdin=subprocess.DEVNULL, timeout=60)
            options |= help_options(answer.stdout)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
        for lock in glob.glob(f"/dev/shm/{lock_prefix}.*"):
            os.remove(lock)
    text = section(open(readme_path).read())
    if text is None:
        print(f"FAIL: {readme_path} has no section \"{SECTION}\"")
        return 1
    if len(options) < LEAST_OPTIONS:
        failures.append(f"only {len(options)} options read from the --help texts: {sorted(options)}")
    for option in sorted(options):
        if not named(text, option):
            failures.append(f"{option}, which --help prints, is not in the option reference")
    for option, row in row_options(text):
        if option not in options:
            failures.append(f"the row \"{row[:80]}...\" names {option}, which --help does not print")
    for failure in failures:
        print("FAIL: " + failure)
    if failures:
        return 1
    print(f"the option reference names all {len(options)} options of the --help texts")
    return 0


if __name__ == "__main__":
    sys.exit(main())
