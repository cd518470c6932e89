#!/usr/bin/python3
"""Installs a build into a scratch prefix and checks what a user of the installed tool gets.

  check_install.py <cmake> <build-dir> pages|examples

pages:
- cmake --install puts voflash, ecu-sim, xl-bus-dump and xl-bus-send into bin/ and the manual pages
  voflash.1 and ecu-sim.1 into share/man/man1/, and each program answers --help;
- each page renders with man -l at a fixed width, with no warning from man or groff, and has the
  sections a manual page needs;
- every option that --help prints (voflash's standard, KES2 and DRO tables, ecu-sim's) is in the
  rendered page, and every option an OPTIONS entry names is one that --help prints;
examples:
- the commands of each page's EXAMPLES run as written, one shell per page, against the installed
  programs, and end with exit status 0.
"""
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

PROGRAMS = ["voflash", "ecu-sim", "xl-bus-dump", "xl-bus-send"]
PAGES = {"voflash": "voflash.1", "ecu-sim": "ecu-sim.1"}
SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES",
            "SEE ALSO"]
MAN_WIDTH = "80"
# The examples read back what they flash; far more than they need on a loaded machine.
EXAMPLES_TIMEOUT_S = 240

failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text)


def run(command, env):
    return subprocess.run(command, env=env, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          timeout=120)


def help_options(text):
    """The options of a help text: boost's "  -h [ --help ] arg" and "  --lin" rows, and ecu-sim's
    "  --class C" rows (two blanks before the option; deeper lines are descriptions)."""
    options = set()
    for line in text.splitlines():
        match = re.match(r"^  (?:-(\w) \[ )?(--[\w-]+)", line)
        if match:
            options.add(match.group(2))
            if match.group(1):
                options.add("-" + match.group(1))
    return options


def named(text, option):
    """Whether option stands in text as a whole word (--t is not found in --txId)."""
    return re.search(r"(?<![\w-])" + re.escape(option) + r"(?![\w-])", text) is not None


def rendered_sections(text):
    return [line for line in text.splitlines() if re.match(r"^[A-Z][A-Z ]*$", line)]


def source_section(source, name):
    """The source lines of one section of a page, its heading excluded."""
    lines = source.splitlines()
    start = lines.index(".SH " + name) + 1
    end = next((i for i in range(start, len(lines)) if lines[i].startswith(".SH ")), len(lines))
    return lines[start:end]


def entry_tags(lines):
    """The tags of the tagged paragraphs (.TP) among lines, without their fonts and escapes."""
    tags = []
    for i, line in enumerate(lines[:-1]):
        if line == ".TP":
            tag = re.sub(r"^\.[A-Z]+ ", "", lines[i + 1])
            tags.append(re.sub(r"\\f[BIRP]", "", tag).replace("\\-", "-").replace('"', ""))
    return tags


ROFF_ESCAPES = {"(aq": "'", "(dq": '"', "e": "\\", "-": "-", "&": "", "fB": "", "fI": "", "fR": "", "fP": ""}


def unescape(line):
    def replace(match):
        return ROFF_ESCAPES[match.group(1)]

    text = re.sub(r"\\(\(aq|\(dq|fB|fI|fR|fP|e|-|&)", replace, line)
    # An escape the table does not know would reach the shell as it stands.
    if re.search(r"\\(?!$)", text.replace("\\n", "")):
        raise ValueError("unknown escape in example line: " + line)
    return text


def example_script(source):
    """The no-fill blocks of the EXAMPLES section of a page's source, as shell lines."""
    lines = source.splitlines()
    start = lines.index(".SH EXAMPLES")
    end = next(i for i in range(start + 1, len(lines)) if lines[i].startswith(".SH "))
    script = []
    inside = False
    for line in lines[start:end]:
        if line == ".nf":
            inside = True
        elif line == ".fi":
            inside = False
        elif inside:
            script.append(unescape(line))
    return "\n".join(script) + "\n"


def run_examples(name, source, folder, env):
    script = example_script(source)
    if "voflash" not in script and "ecu-sim" not in script:
        fail(f"{name}: EXAMPLES holds no command")
        return
    os.makedirs(folder)
    with open(os.path.join(folder, "examples.sh"), "w") as out:
        out.write("set -e\n" + script)
    # A session of its own, so that whatever the examples leave running is ended with it; the output
    # goes to a file, since a simulator left running would hold a pipe open.
    log_path = os.path.join(folder, "examples.log")
    with open(log_path, "w") as log:
        process = subprocess.Popen(["bash", "examples.sh"], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            code = process.wait(timeout=EXAMPLES_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            code = "time-out"
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()
    output = open(log_path, errors="replace").read()
    if code != 0:
        fail(f"{name}: the EXAMPLES script ended with {code}:\n{script}\n--- output ---\n{output[-6000:]}")


def check_page(name, page, options, env):
    source = open(page).read()
    groff = run(["groff", "-man", "-ww", "-z", "-Tutf8", page], env)
    if groff.returncode != 0 or groff.stderr:
        fail(f"{name}: groff -man -ww reports: {groff.stderr.strip()} (exit {groff.returncode})")
    man = run(["man", "--warnings", "-l", page], env)
    if man.returncode != 0 or man.stderr or not man.stdout:
        fail(f"{name}: man -l gives exit {man.returncode}: {man.stderr.strip()}")
        return
    # Overstruck bold and underline, should man keep them.
    text = re.sub(r".\x08", "", man.stdout)
    headings = rendered_sections(text)
    for wanted in SECTIONS:
        if wanted not in headings:
            fail(f"{name}: no section {wanted} (sections: {', '.join(headings)})")
    for option in sorted(options):
        if not named(text, option):
            fail(f"{name}: {option}, which --help prints, is not in the page")
    if ".SH OPTIONS" in source:
        for tag in entry_tags(source_section(source, "OPTIONS")):
            for option in re.findall(r"(?<![\w-])(--?[A-Za-z][\w-]*)", tag):
                if option not in options:
                    fail(f"{name}: the OPTIONS entry \"{tag}\" names {option}, which --help does not print")


def check_installed(prefix, env):
    """The programs, their help and the pages rendered."""
    helps = {}
    for program in PROGRAMS:
        path = os.path.join(prefix, "bin", program)
        if not os.access(path, os.X_OK):
            fail(f"{path} is not installed as a program")
            continue
        answer = run([path, "--help"], env)
        if answer.returncode != 0 or not answer.stdout:
            fail(f"{program} --help: exit {answer.returncode}\n{answer.stdout}{answer.stderr}")
        helps[program] = answer.stdout
    # The KES2 and DRO programs go on after their help and find no interface; their table is what
    # counts here.
    family = {}
    for ecu_class in ["KES2", "DRO"]:
        answer = run([os.path.join(prefix, "bin", "voflash"), "--ecuClass", ecu_class, "--help"], env)
        family[ecu_class] = help_options(answer.stdout)
    voflash_options = help_options(helps.get("voflash", "")) | family["KES2"] | family["DRO"]
    sim_options = help_options(helps.get("ecu-sim", "")) | {"--help"}
    counts = {"voflash": len(help_options(helps.get("voflash", ""))), "KES2": len(family["KES2"]),
              "DRO": len(family["DRO"]), "ecu-sim": len(sim_options)}
    # A help text this reader no longer understands must not pass as one without options.
    if min(counts.values()) < 20 or not family["DRO"] > family["KES2"]:
        fail(f"option tables read from --help look wrong: {counts}")
    for name, options in [("voflash", voflash_options), ("ecu-sim", sim_options)]:
        page = os.path.join(prefix, "share", "man", "man1", PAGES[name])
        if not os.path.isfile(page):
            fail(f"{page} is not installed")
            continue
        check_page(name, page, options, env)


def main():
    cmake, build, mode = sys.argv[1], sys.argv[2], sys.argv[3]
    scratch = tempfile.mkdtemp(prefix="voflash-install-")
    prefix = os.path.join(scratch, "prefix")
    # Locks of this test's runs only: its own prefix, removed at the end.
    lock_prefix = f"{os.environ.get('VOFLASH_MUTEX_PREFIX', 'install')}-{os.getpid()}"
    env = dict(os.environ)
    env.update({
        "PATH": os.path.join(prefix, "bin") + os.pathsep + env.get("PATH", ""),
        "MANWIDTH": MAN_WIDTH, "MANPAGER": "cat", "PAGER": "cat", "LC_ALL": "C.UTF-8",
        "VOFLASH_MUTEX_PREFIX": lock_prefix,
        "VOFLASH_BUS_DIR": os.path.join(scratch, "bus"),
        "VOFLASH_XL_CONFIG": os.path.join(scratch, "xl.cfg"),
    })
    for variable in ["MAN_KEEP_FORMATTING", "MANOPT", "VOFLASH_BUS_TIMING", "NO_COLOR"]:
        env.pop(variable, None)
    with open(env["VOFLASH_XL_CONFIG"], "w") as config:
        config.write("VN1640 Channel 1, 59, 0, 0, CAN+LIN, 40001, help\n")
    try:
        installed = run([cmake, "--install", build, "--prefix", prefix], env)
        if installed.returncode != 0:
            fail(f"cmake --install: exit {installed.returncode}\n{installed.stdout}{installed.stderr}")
            return 1
        if mode == "examples":
            for name, page in PAGES.items():
                source = open(os.path.join(prefix, "share", "man", "man1", page)).read()
                run_examples(name, source, os.path.join(scratch, "examples-" + name), env)
        else:
            check_installed(prefix, env)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
        for lock in glob.glob(f"/dev/shm/{lock_prefix}.*"):
            os.remove(lock)
    if failures:
        print(f"{len(failures)} failure(s)")
        return 1
    print("installed programs and manual pages as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
