#!/usr/bin/env python3
"""Runs the one-host part of docs/batch.md as written there.

usage: batch_recipe.py --tool PATH --samples DIR --doc docs/batch.md --work DIR

Takes the `convert-list` block out of the document, runs it over a tree of
samples with awkward names and a damaged file, runs it again after an
output is removed, converts the results back with `encode`, runs the Slurm
task script by hand as each task of the array, and runs the GNU parallel
`--pipe` form with this machine as the only worker. Every
failure is reported as "case: have X, want Y"; exit status 1 if any case
failed, 77 (skipped) if GNU parallel is missing and all else passed.
"""

import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys

from PIL import Image

import doc_blocks

failures = []


def check(ok, case, have=None, want=None):
    if not ok:
        failures.append(f"{case}: have {have!r}, want {want!r}")
    return ok


# Inputs by their path in the tree; the sample each is a copy of.
TREE = {
    "a/b/truecolor24.tga": "truecolor24.tga",
    "a/two words.tga": "truecolor32-alpha.tga",
    "a/it's (1).tga": "colormapped-map24.tga",
    "-dash.tga": "grey8.tga",
    "c/truecolor16-rle.tga": "truecolor16-rle.tga",
}
DAMAGED = "c/damaged.tga"


def make_tree(samples, src):
    for rel, sample in TREE.items():
        os.makedirs(os.path.dirname(os.path.join(src, rel)), exist_ok=True)
        shutil.copy(os.path.join(samples, sample), os.path.join(src, rel))
    with open(os.path.join(samples, "truecolor24.tga"), "rb") as f:
        data = f.read()
    with open(os.path.join(src, DAMAGED), "wb") as f:
        f.write(data[: len(data) // 2])
    with open(os.path.join(src, "c", "notes.txt"), "w") as f:
        f.write("not an image\n")


def pixels(path):
    with Image.open(path) as im:
        return im.size, im.convert("RGBA").tobytes()


def outputs(folder):
    found = []
    for root, _, names in os.walk(folder):
        found += [os.path.relpath(os.path.join(root, n), folder) for n in names]
    return sorted(found)


def png_name(rel):
    return os.path.splitext(rel)[0] + ".png"


def check_tree(case, dst, refs):
    want = sorted(png_name(rel) for rel in TREE)
    have = outputs(dst)
    check(have == want, f"{case}: outputs", have, want)
    for rel in TREE:
        out = os.path.join(dst, png_name(rel))
        if os.path.exists(out):
            check(pixels(out) == refs[rel], f"{case}: pixels of {out}", "other pixels", f"those of {rel}")


def run(command, cwd, env):
    return subprocess.run(command, shell=True, cwd=cwd, env=env, capture_output=True, text=True, timeout=120)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--tool", required=True)
    p.add_argument("--samples", required=True)
    p.add_argument("--doc", required=True)
    p.add_argument("--work", required=True)
    a = p.parse_args()

    work = os.path.abspath(a.work)
    shutil.rmtree(work, ignore_errors=True)
    src, ref = os.path.join(work, "src"), os.path.join(work, "ref")
    os.makedirs(ref)
    make_tree(a.samples, src)
    script = os.path.join(work, "convert-list")
    with open(script, "w") as f:
        f.write(doc_blocks.block(a.doc, "convert-list"))
    os.chmod(script, 0o755)
    env = dict(os.environ, TGAFILTER=os.path.abspath(a.tool), JOBS="3", CL=script)

    # What the tool gives for each file on its own is what the recipe must give.
    refs = {}
    for i, rel in enumerate(TREE):
        out = os.path.join(ref, f"{i}.png")
        subprocess.run([a.tool, "decode", "-q", "-o", out, "--", os.path.join(src, rel)], check=True, timeout=60)
        refs[rel] = pixels(out)

    dst = os.path.join(work, "png")
    r = run("find . -type f -name '*.tga' -print0 | \"$CL\" \"$DST\"", src, dict(env, DST=dst))
    check(r.returncode == 69 and not os.path.exists(dst), "one host: no output folder: status, and none made",
          (r.returncode, os.path.exists(dst)), (69, False))
    check(r.stderr.count("\n") == 1 and dst in r.stderr, "one host: no output folder: one line naming it",
          r.stderr, dst)
    # The document's one-host lines, its folders moved here.
    one_host = doc_blocks.block(a.doc, "one-host")
    for old, new in (("/data/png", dst), ("/data/tga", src)):
        one_host = doc_blocks.replace(one_host, old, shlex.quote(new), "one-host")
    env["PATH"] = work + os.pathsep + env["PATH"]
    r = run(one_host, src, dict(env, DST=dst))
    check(r.returncode == 123, "one host: exit status (one damaged file)", r.returncode, 123)
    check("damaged.tga" in r.stderr, "one host: the damaged file named on stderr", r.stderr, "damaged.tga")
    check_tree("one host", dst, refs)

    # A second run converts only what is missing and leaves the rest alone.
    again = png_name("a/two words.tga")
    os.remove(os.path.join(dst, again))
    before = {rel: os.stat(os.path.join(dst, rel)).st_mtime_ns for rel in outputs(dst)}
    r = run(one_host, src, dict(env, DST=dst))
    check(r.returncode == 123, "second run: exit status", r.returncode, 123)
    check_tree("second run", dst, refs)
    after = {rel: os.stat(os.path.join(dst, rel)).st_mtime_ns for rel in outputs(dst) if rel != again}
    check(after == before, "second run: finished outputs untouched", after, before)

    # Back to TGA with encode: the same tree under another folder.
    tga = os.path.join(work, "tga")
    os.makedirs(tga)
    r = run("find . -type f -name '*.png' -print0 | \"$CL\" \"$DST\" encode", dst, dict(env, DST=tga))
    check(r.returncode == 0, "encode: exit status", (r.returncode, r.stderr), 0)
    have = outputs(tga)
    want = sorted(os.path.splitext(png_name(rel))[0] + ".tga" for rel in TREE)
    check(have == want, "encode: outputs", have, want)
    for rel in TREE:
        out = os.path.join(tga, os.path.splitext(rel)[0] + ".tga")
        if os.path.exists(out):
            check(pixels(out) == refs[rel], f"encode: pixels of {out}", "other pixels", f"those of {rel}")

    for args, case in (("", "no folder"), ("\"$DST\" resize", "unknown command")):
        r = run(f"\"$CL\" {args} < /dev/null", src, dict(env, DST=dst))
        check(r.returncode == 64, f"usage: {case}", r.returncode, 64)

    # The Slurm array's task script, its /shared paths moved into the work
    # folder, run by hand as each task of the array: together they convert
    # every file.
    shared = os.path.join(work, "shared")
    os.makedirs(os.path.join(shared, "bin"))
    os.makedirs(os.path.join(shared, "png"))
    shutil.copytree(src, os.path.join(shared, "tga"))
    shutil.copy(script, os.path.join(shared, "bin"))
    task_script = doc_blocks.replace(doc_blocks.block(a.doc, "convert.sbatch"), "/shared", shared, "convert.sbatch")
    with open(os.path.join(shared, "convert.sbatch"), "w") as f:
        f.write(task_script)
    slices = int(re.search(r"^slices=(\d+)$", task_script, re.M).group(1))
    run("find . -type f -name '*.tga' -print0 > ../tga-list", os.path.join(shared, "tga"), env)
    statuses = []
    for task in range(slices):
        r = run("sh ../convert.sbatch", os.path.join(shared, "tga"),
                dict(env, PATH=os.path.join(shared, "bin") + os.pathsep + env["PATH"],
                     SLURM_ARRAY_TASK_ID=str(task), SLURM_CPUS_PER_TASK="2"))
        statuses.append(r.returncode)
    check(sorted(set(statuses)) == [0, 123] and statuses.count(123) == 1,
          "slurm: exit status of each task (one has the damaged file)", statuses, "0, and 123 once")
    check_tree("slurm", os.path.join(shared, "png"), refs)

    if shutil.which("parallel") is None:
        print("batch_recipe: GNU parallel not installed (scripts/setup installs it): its form not run")
        skipped = True
    else:
        skipped = False
        workers = os.path.join(work, "workers.txt")
        with open(workers, "w") as f:
            f.write(":\n")
        dst = os.path.join(work, "png-parallel")
        os.makedirs(dst)
        joblog = os.path.join(work, "convert.joblog")
        r = run("find . -type f -name '*.tga' -print0 | parallel --pipe --recend '\\0' -N 2 "
                "--sshloginfile \"$WORKERS\" -j1 "
                "--joblog \"$JOBLOG\" --retries 2 'cd \"$SRC\" && \"$CL\" \"$DST\"'",
                src, dict(env, DST=dst, SRC=src, WORKERS=workers, JOBLOG=joblog))
        check(r.returncode == 1, "parallel: exit status (the slice with the damaged file)", (r.returncode, r.stderr), 1)
        check_tree("parallel", dst, refs)
        with open(joblog) as f:
            exits = sorted(int(line.split("\t")[6]) for line in f.read().splitlines()[1:])
        # Six names in slices of two: the slice with the damaged file fails
        # however often it is tried.
        check(exits == [0, 0, 123], "parallel: exit status of each slice in the job log", exits, [0, 0, 123])

    for f in failures:
        print(f)
    if failures:
        return 1
    print("batch_recipe: all cases passed")
    return 77 if skipped else 0


if __name__ == "__main__":
    sys.exit(main())
