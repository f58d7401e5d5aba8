#!/usr/bin/env python3
"""The manual page and the bash and zsh completions name every option the
tool's parser takes, each under the commands that take it.

usage: manual_check.py --tool PATH --manual DIR --work DIR

What the parser takes is learnt from the tool itself: the options its help
lists for each command, each tried on the command line (the parser must
know it there). The page is rendered with man -l; the completions are run
in bash (also found through bash-completion's loader) and in zsh (also
found through compinit). Every failure is reported as "case: have X,
want Y"; the exit status is 1 if any case failed.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

failures = []


def check(ok, case, have=None, want=None):
    if not ok:
        failures.append(f"{case}: have {have!r}, want {want!r}")
    return ok


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=60, **kw)


def commands_of(tool):
    """The commands the general help lists."""
    text = run([tool, "--help"]).stdout
    block = text.split("commands:\n", 1)[1].split("\n\n", 1)[0]
    return [line.split()[0] for line in block.splitlines()]


OPTION_LINE = re.compile(r"^  (?:(-\w+), )?\s*(--[\w-]+)")


def options_of(tool, command):
    """The option names help COMMAND lists."""
    names = set()
    for line in run([tool, "help", command]).stdout.splitlines():
        m = OPTION_LINE.match(line)
        if m:
            names.update(n for n in m.groups() if n)
    return names


def parser_knows(tool, command, option):
    """Whether the parser takes option after command: it may then want a
    value or an input, but never calls it unknown or another command's."""
    err = run([tool, command, option], stdin=subprocess.DEVNULL).stderr
    return "unknown option" not in err and "goes with" not in err


def man_sections(page):
    """The rendered page's OPTIONS section, as {option name: commands}."""
    env = dict(os.environ, LC_ALL="C", MANWIDTH="250")
    r = run(["man", "--warnings", "-l", page], env=env)
    check(r.returncode == 0 and r.stderr == "", "man -l renders without warnings",
          (r.returncode, r.stderr[:300]), (0, ""))
    text = r.stdout
    options = text.split("\nOPTIONS\n", 1)[1].split("\nEXIT STATUS\n", 1)[0]
    taken = {}
    names = []
    for line in options.splitlines():
        tag = re.match(r"^ {7}(-[-\w]*(?:, --[-\w]+)?)(?:\s|$)", line)
        if tag:
            names = [n for n in tag.group(1).split(", ")]
        words = re.match(r"^\s+\(([a-z ,]+|every command)\)$", line)
        if words and names:
            for n in names:
                taken.setdefault(n, set()).update(words.group(1).replace(" and ", ", ").split(", "))
            names = []
    return text, taken


def bash_complete(script, words, env=None, cwd=None):
    """What the bash completion offers for the last of words."""
    line = " ".join(f"'{w}'" for w in words)
    code = (f"source '{script}'; COMP_WORDS=({line}); COMP_CWORD={len(words) - 1}; "
            "_tgafilter; printf '%s\\n' \"${COMPREPLY[@]}\"")
    r = run(["bash", "--norc", "-c", code], env=env, cwd=cwd)
    return set(r.stdout.split()), r.stderr


def zsh_specs(script, command, before=()):
    """The option names the zsh completion hands _arguments for a command
    (after the words before it), with the completion system's functions
    stood in for."""
    words = ["tgafilter", *before, command, "''"]
    code = ("_arguments() { print -rl -- \"$@\" }; _describe() { print -rl -- describe }; "
            "_files() { }; "
            f"words=({' '.join(words)}); CURRENT={len(words)}; source '{script}'")
    r = run(["zsh", "-f", "-c", code])
    names = set()
    for entry in r.stdout.splitlines():
        m = re.match(r"^(-[-\w]*?)=?\[", entry)
        if m:
            names.add(m.group(1))
    return names, r.stderr


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tool", required=True)
    ap.add_argument("--manual", required=True)
    ap.add_argument("--work", required=True)
    a = ap.parse_args()
    tool, manual, work = os.path.abspath(a.tool), os.path.abspath(a.manual), os.path.abspath(a.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    page = os.path.join(manual, "tgafilter.1")
    bash_script = os.path.join(manual, "bash", "tgafilter")
    zsh_script = os.path.join(manual, "zsh", "_tgafilter")

    commands = [c for c in commands_of(tool) if c != "help"]
    check(set(commands) >= {"info", "decode", "encode", "convert"}, "the help lists the commands",
          commands, "info, decode, encode, convert")
    # The probe itself can tell an option the parser does not know.
    check(not parser_knows(tool, "decode", "--no-such-option"), "an unknown option is told apart",
          "taken", "unknown option")
    rendered, man_options = man_sections(page)
    every = set()
    for command in commands:
        options = options_of(tool, command)
        every |= options
        check(len(options) > 3, f"help {command} lists options", sorted(options), "its options")
        for option in sorted(options):
            check(parser_knows(tool, command, option), f"the parser takes {command} {option}",
                  "unknown", "known")
            check(command in man_options.get(option, set()) or "every command" in man_options.get(option, set()),
                  f"the page lists {option} for {command}", sorted(man_options.get(option, [])), command)
        check(f"\n   {command}\n" in rendered, f"the page has a section for {command}", "none", command)
        offered, err = bash_complete(bash_script, ["tgafilter", command, "-"])
        check(offered == options, f"bash offers the options of {command}",
              sorted(offered ^ options), "no difference", )
        check(err == "", f"bash loads the completion for {command}", err[:300], "")
        specs, err = zsh_specs(zsh_script, command)
        check(specs == options, f"zsh hands _arguments the options of {command}",
              sorted(specs ^ options), "no difference")
        check(err == "", f"zsh runs the completion for {command}", err[:300], "")
    # The values offered for an option are values the parser takes (in an
    # empty folder, so that no file name is offered).
    empty = os.path.join(work, "empty")
    os.makedirs(empty)
    offered_values = {}
    for command in commands:
        for line in run([tool, "help", command]).stdout.splitlines():
            m = re.match(r"^  (?:-\w+, )?\s*(--[\w-]+) [A-Z]+", line)
            if not m:
                continue
            values, _ = bash_complete(bash_script, ["tgafilter", command, m.group(1), ""], cwd=empty)
            offered_values[(command, m.group(1))] = values
            for value in sorted(values):
                err = run([tool, command, m.group(1), value], stdin=subprocess.DEVNULL).stderr
                check(" takes " not in err, f"{command} {m.group(1)} {value}: offered and taken", err.strip(), "taken")
    for key, want in ((("encode", "--depth"), {"8", "16", "24", "32"}),
                      (("decode", "--format"), {"png", "jpeg", "bmp", "pam", "ppm", "pgm", "pnm"})):
        check(offered_values.get(key) == want, f"bash offers the values of {' '.join(key)}",
              sorted(offered_values.get(key, [])), sorted(want))

    # Options may come before the command, a value among them.
    offered, _ = bash_complete(bash_script, ["tgafilter", "-j", "4", "-q", "encode", "-"])
    check(offered == options_of(tool, "encode"), "bash finds the command after options",
          sorted(offered ^ options_of(tool, "encode")), "no difference")
    specs, _ = zsh_specs(zsh_script, "encode", ["--jobs", "4", "-q"])
    check(specs == options_of(tool, "encode"), "zsh finds the command after options",
          sorted(specs ^ options_of(tool, "encode")), "no difference")
    check(set(man_options) == every, "the page lists no option the help does not",
          sorted(set(man_options) ^ every), "no difference")
    offered, _ = bash_complete(bash_script, ["tgafilter", ""])
    check(offered >= set(commands) | {"help"}, "bash offers the commands", sorted(offered), commands)

    # Found where the shells look, as cmake --install lays them out.
    user_dir = os.path.join(work, "bash-completion")
    os.makedirs(os.path.join(user_dir, "completions"))
    shutil.copy(bash_script, os.path.join(user_dir, "completions", "tgafilter"))
    loader = "/usr/share/bash-completion/bash_completion"
    r = run(["bash", "--norc", "-c",
             f"source {loader}; __load_completion tgafilter || _completion_loader tgafilter; complete -p tgafilter"],
            env=dict(os.environ, BASH_COMPLETION_USER_DIR=user_dir, XDG_DATA_DIRS=work))
    check("-F _tgafilter" in r.stdout, "bash-completion loads it from completions/tgafilter",
          (r.stdout.strip(), r.stderr[:200]), "complete -F _tgafilter tgafilter")
    fpath = os.path.join(work, "zsh")
    os.makedirs(fpath)
    shutil.copy(zsh_script, fpath)
    r = run(["zsh", "-f", "-c",
             f"fpath=('{fpath}' $fpath); autoload -Uz compinit; compinit -u -d '{work}/zcompdump'; "
             "print -r -- $_comps[tgafilter]"])
    check(r.stdout.strip() == "_tgafilter", "compinit binds _tgafilter to tgafilter",
          (r.stdout.strip(), r.stderr[:200]), "_tgafilter")

    for f in failures:
        print("FAIL", f)
    print(f"manual and completions: {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
