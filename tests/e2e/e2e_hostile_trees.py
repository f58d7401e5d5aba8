"""The tool under attack, second part: trees of links under -r, outputs that
are not plain files, batches stopped by signals or killed outright, offsets
past 2 and 4 GiB, and messages that must name their real cause."""

import hashlib
import stat

import e2e_support as given
from e2e_support import *  # noqa: F401,F403


def sanitized():
    return b"__asan_init" in open(given.TOOL, "rb").read()


def unprivileged():
    """The command prefix that runs the tool as a user whom permissions bind,
    or None (with the reason) where there is none."""
    if os.geteuid() != 0:
        return [], ""
    if shutil.which("setpriv") is None:
        return None, "running as root, and no setpriv to drop the privileges"
    prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    # A checkout under a folder closed to others (mktemp -d makes them 0700)
    # leaves the tool out of that user's reach.
    probe = subprocess.run(prefix + [given.TOOL, "--version"], capture_output=True)
    if probe.returncode != 0:
        return None, f"the unprivileged user cannot run {given.TOOL} (a folder on its path is closed to others)"
    return prefix, ""


def run(args, prefix=(), **kw):
    return subprocess.run([*prefix, given.TOOL, *args], capture_output=True, text=True, timeout=120, **kw)


def plant(root, tree):
    """Makes tree under root: path -> bytes of a file, or ("link", target)."""
    for path, what in tree.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        if isinstance(what, tuple):
            os.symlink(what[1], full)
        else:
            with open(full, "wb") as f:
                f.write(what)


def files_under(root):
    """Files and links under root (links to folders too, not walked into)."""
    return sorted(os.path.relpath(os.path.join(d, n), root) for d, folders, names in os.walk(root)
                  for n in names + [f for f in folders if os.path.islink(os.path.join(d, f))])


def link_trees(photo_bytes, png_bytes):
    """-r over trees of links: outputs by the link's own path under -o, never
    beside a target; links leaving the tree left out with a note unless -L;
    inputs meeting in one output all named, the rest converted."""
    tga, png = photo_bytes, png_bytes
    cases = [
        # name, tree, command and options, exit status, files under out/, files made outside, words
        ("a link to a file of the tree", {"in/a.tga": tga, "in/sub/again.tga": ("link", "../a.tga")},
         ["decode"], 0, ["a.png", "sub/again.png"], [], "in/sub/again.tga -> "),
        ("a link leaving the tree", {"in/a.tga": tga, "in/away.tga": ("link", "../elsewhere/x.tga"),
                                      "elsewhere/x.tga": tga, "elsewhere/x.png": b"kept"},
         ["decode"], 0, ["a.png"], [], "outside"),
        ("a link leaving the tree, -L", {"in/a.tga": tga, "in/away.tga": ("link", "../elsewhere/x.tga"),
                                          "elsewhere/x.tga": tga, "elsewhere/x.png": b"kept"},
         ["decode", "-L"], 0, ["a.png", "away.png"], [], "in/away.tga -> "),
        ("a link to nothing", {"in/a.tga": tga, "in/gone.tga": ("link", "nothing-here.tga")},
         ["decode"], 0, ["a.png"], [], "a link to nothing"),
        ("a link to a folder, not followed", {"in/a.tga": tga, "in/loop": ("link", "."), "elsewhere/y.tga": tga,
                                               "in/far": ("link", "../elsewhere")},
         ["decode"], 0, ["a.png"], [], "in/a.tga -> "),
        ("two inputs, one output", {"in/a.png": png, "in/a.tga": tga, "in/q/z.tga": tga},
         ["encode"], 1, ["q/z.tga"], [], "in/a.png and in/a.tga would both be written to"),
    ]
    for name, tree, command, status, want, _, words in cases:
        folder = fresh_folder("hostile-links")
        plant(folder, tree)
        before = {p: open(os.path.join(folder, p), "rb").read() for p in files_under(folder)
                  if not os.path.islink(os.path.join(folder, p))}
        r = run([command[0], *command[1:], "-r", "in", "-o", "out/"], cwd=folder)
        check(r.returncode == status, f"{name}: exit status", (r.returncode, r.stderr.strip()), status)
        check(words in r.stdout + r.stderr, f"{name}: message", (r.stdout + r.stderr).strip(), words)
        have = files_under(os.path.join(folder, "out")) if os.path.isdir(os.path.join(folder, "out")) else []
        check(have == sorted(want), f"{name}: outputs under -o", have, sorted(want))
        after = [p for p in files_under(folder) if not p.startswith("out/")]
        check(sorted(after) == sorted(tree) and all(open(os.path.join(folder, p), "rb").read() == b
                                                     for p, b in before.items()),
              f"{name}: nothing written outside -o", sorted(set(after) - set(tree)), [])


def unreadable_folder(photo_bytes):
    """One folder that cannot be read fails alone: the rest is converted."""
    prefix, why = unprivileged()
    if prefix is None:
        print(f"hostile: the unreadable folder row is skipped: {why}")
        return
    folder = fresh_folder("hostile-unreadable")
    plant(folder, {"in/top.tga": photo_bytes, "in/ok/a.tga": photo_bytes, "in/locked/b.tga": photo_bytes})
    os.chmod(os.path.join(folder, "in", "locked"), 0)
    os.makedirs(os.path.join(folder, "out"))
    for path in (folder, os.path.join(folder, "out")):
        os.chmod(path, 0o777)
    try:
        r = run(["decode", "-r", "in", "-o", "out/"], prefix, cwd=folder)
    finally:
        os.chmod(os.path.join(folder, "in", "locked"), 0o755)
    check(r.returncode == 1, "an unreadable folder: exit status", (r.returncode, r.stderr.strip()), 1)
    check("in/locked: cannot be read as a folder" in r.stderr, "an unreadable folder: message names it",
          r.stderr.strip(), "in/locked: cannot be read as a folder")
    have = files_under(os.path.join(folder, "out"))
    check(have == ["ok/a.png", "top.png"], "an unreadable folder: the rest converted", have, ["ok/a.png", "top.png"])


def contested_outputs(photo):
    """Outputs that are devices, standard output by another name, or files
    with set-ID bits or another owner."""
    folder = fresh_folder("hostile-outputs")
    # A link to standard output, with standard output a file: the file gets the picture.
    to_stdout = os.path.join(folder, "so.png")
    os.symlink("/proc/self/fd/1", to_stdout)
    for name, target in (("a link to /proc/self/fd/1", to_stdout), ("/dev/stdout", "/dev/stdout")):
        got = os.path.join(folder, "got.png")
        with open(got, "wb") as out:
            r = subprocess.run([given.TOOL, "decode", photo, "-o", target], stdout=out, stderr=subprocess.PIPE,
                               timeout=60)
        check(r.returncode == 0 and open(got, "rb").read(8) == b"\x89PNG\r\n\x1a\n",
              f"-o {name}: the redirected file gets the picture", (r.returncode, r.stderr[-200:]), 0)
        check(os.path.islink(to_stdout), f"-o {name}: the link stays", "replaced", "a link")
    check(leftovers(folder) == [], "standard output by another name: no temporary left", leftovers(folder), [])

    if os.geteuid() == 0:
        # A block device with no disk behind it: never replaced by a file.
        block = os.path.join(folder, "disk.png")
        os.mknod(block, 0o600 | stat.S_IFBLK, os.makedev(240, 77))
        r = run(["decode", photo, "-o", block])
        check(r.returncode == 1 and stat.S_ISBLK(os.lstat(block).st_mode), "-o a block device: written in place",
              (r.returncode, r.stderr.strip()), (1, "still a block device"))
        # Another user's file with set-ID bits: owner kept, set-ID bits not.
        owned = os.path.join(folder, "setid.png")
        with open(owned, "wb") as f:
            f.write(b"old")
        os.chown(owned, 65534, 65534)
        os.chmod(owned, 0o6755)
        r = run(["-q", "decode", photo, "-o", owned])
        st = os.stat(owned)
        check((r.returncode, st.st_uid, st.st_gid, oct(st.st_mode & 0o7777)) == (0, 65534, 65534, "0o755"),
              "a set-ID file of another owner replaced", (r.returncode, st.st_uid, st.st_gid, oct(st.st_mode)),
              (0, 65534, 65534, "0o755"))
    else:
        print("hostile: the block device and owner rows are skipped: not running as root")
    # A user who cannot give the old owner and group: the group's bits no
    # wider than the others'.
    prefix, why = unprivileged()
    if prefix is None or os.geteuid() != 0:
        print("hostile: the foreign group row is skipped: " + (why or "it needs a file of another owner"))
        return
    shared = fresh_folder("hostile-outputs", "shared")
    os.chmod(shared, 0o777)
    theirs = os.path.join(shared, "theirs.png")
    with open(theirs, "wb") as f:
        f.write(b"old")
    os.chown(theirs, 1234, 1234)
    os.chmod(theirs, 0o2664)
    r = run(["-q", "decode", photo, "-o", theirs], prefix)
    st = os.stat(theirs)
    check((r.returncode, st.st_uid, oct(st.st_mode & 0o7777)) == (0, 65534, "0o644"),
          "a file of another owner replaced by a user who cannot keep it", (r.returncode, st.st_uid, oct(st.st_mode)),
          (0, 65534, "0o644"))


def small_inputs(folder, count, photo_bytes):
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        with open(os.path.join(folder, f"f{i:04}.tga"), "wb") as f:
            f.write(photo_bytes)


def batch_signals(photo_bytes):
    """SIGINT and SIGTERM in a batch of many small files at -j 32: nothing
    left, no failure that the cleanup's own removals would make."""
    folder = fresh_folder("hostile-batch")
    small_inputs(os.path.join(folder, "in"), 1500, photo_bytes)
    for sig in (signal.SIGINT, signal.SIGTERM):
        outs = fresh_folder("hostile-batch", "out")
        proc = subprocess.Popen([given.TOOL, "-j", "32", "decode", "-r", "in", "-o", "out/"], cwd=folder,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        while proc.poll() is None and len(os.listdir(outs)) < 100:
            subprocess.run(["sleep", "0.01"])
        proc.send_signal(sig)
        _, err = proc.communicate(timeout=60)
        case = f"{signal.Signals(sig).name} in a batch of 1500 at -j 32"
        check(proc.returncode == 128 + sig, f"{case}: exit status", proc.returncode, 128 + sig)
        left = [n for d, _, names in os.walk(outs) for n in names if ".partial-" in n]
        check(left == [], f"{case}: no temporary left", left, [])
        spurious = [line for line in err.splitlines() if "replaced by another" in line or "put in place" in line]
        check(spurious == [], f"{case}: no failure of the cleanup's making", spurious[:3], [])

    # More workers than thread stacks of 64 MiB fit the address space:
    # capped with a note, every file done.
    small_inputs(os.path.join(folder, "few"), 40, photo_bytes)
    outs = fresh_folder("hostile-batch", "out")
    r = subprocess.run([given.TOOL, "-q", "-j", "600", "decode", "-r", "few", "-o", "out/"], cwd=folder,
                       capture_output=True, text=True, timeout=120,
                       preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_STACK, (64 << 20, 64 << 20)))
    done = len(os.listdir(outs))
    check((r.returncode, done) == (0, 40), "-j 600 past what the process can run: every file done",
          (r.returncode, done, r.stderr.strip()[-200:]), (0, 40))
    check("-j 600 is more than this process can run at once" in r.stderr, "-j 600: the note tells the limit",
          r.stderr.strip(), "-j 600 is more than this process can run at once (...): N at a time")
    check(leftovers(outs) == [], "-j 600: no temporary left", leftovers(outs), [])


def thread_cannot_start(photo_bytes):
    """A worker thread that cannot start (the user's processes at their
    limit) is a clear failure, and no file is touched."""
    prefix, why = unprivileged()
    if prefix is None or os.geteuid() != 0:
        print("hostile: the thread that cannot start row is skipped: " +
              (why or "it needs root to hold another user's processes at their limit"))
        return
    folder = fresh_folder("hostile-threads")
    small_inputs(os.path.join(folder, "in"), 8, photo_bytes)
    outs = fresh_folder("hostile-threads", "out")
    os.chmod(outs, 0o777)
    # Two processes of that user hold the limit of three: the tool is the
    # third, and its first worker finds no room.
    holders = [subprocess.Popen([*prefix, "sleep", "60"]) for _ in range(2)]
    # The leak checker starts a thread of its own at the exit, which would
    # find no room either and wait for ever.
    env = {**os.environ, "ASAN_OPTIONS": "detect_leaks=0"} if sanitized() else None
    try:
        r = subprocess.run([*prefix, given.TOOL, "-j", "2", "decode", "-r", "in", "-o", "out/"], cwd=folder,
                           capture_output=True, text=True, timeout=60, env=env,
                           preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NPROC, (3, 3)))
    finally:
        for h in holders:
            h.kill()
            h.wait()
    check(r.returncode == 1 and "cannot be started" in r.stderr, "a worker thread that cannot start: a clear failure",
          (r.returncode, r.stderr.strip()[-300:]), (1, "worker 1 of 2 cannot be started (...)"))
    check(os.listdir(outs) == [], "a worker thread that cannot start: no file touched, nothing left",
          os.listdir(outs), [])


def killed_leftovers(photo, side):
    """After SIGKILL the next run into the same folders removes what the
    killed one left, says so once, and keeps what a live process owns."""
    folder = fresh_folder("hostile-killed")
    big = os.path.join(folder, "big.tga")
    pixels = side * side
    with open(big, "wb") as f:
        f.write(tga_header(10, side, side, 24) + bytes([0xFF, 10, 20, 30]) * (pixels // 128) +
                (bytes([0x80 | (pixels % 128 - 1), 10, 20, 30]) if pixels % 128 else b""))
    outs, spool = fresh_folder("hostile-killed", "out"), fresh_folder("hostile-killed", "tmp")
    env = {**os.environ, "TMPDIR": spool}
    with open(big, "rb") as stdin:
        proc = subprocess.Popen([given.TOOL, "decode", big, "-", "-o", outs + "/"], stdin=stdin,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    for _ in range(600):
        if len(leftovers(outs)) >= 2 or proc.poll() is not None:
            break
        subprocess.run(["sleep", "0.05"])
    proc.kill()
    proc.wait()
    killed = leftovers(outs) + leftovers(spool)
    check(killed != [] and all(f"partial-{proc.pid}-" in n for n in killed),
          "SIGKILL: the temporaries left name their process", killed, f".NAME.partial-{proc.pid}-START-...")
    # Kept: a live process's temporary (this test's own id and start), and
    # one of a process gone but of another machine, whose ids say nothing here.
    machine = killed[0].split("-")[-2] if killed else "?"
    start = open(f"/proc/{os.getpid()}/stat").read().rsplit(")", 1)[1].split()[19]
    kept = [f".live.png.partial-{os.getpid()}-{start}-{machine}-{'0' * 24}",
            f".far.png.partial-{proc.pid}-1-another.host-{'0' * 24}"]
    for name in kept:
        open(os.path.join(outs, name), "wb").close()
    small = os.path.join(folder, "small.tga")
    shutil.copy(photo, small)
    r = run(["-q", "decode", small, "-o", outs + "/"], env=env)
    check(r.returncode == 0 and r.stderr.count("removed") == 1 and "left by runs that were killed" in r.stderr,
          "the next run: says once what it removed", r.stderr.strip(), "tgafilter: removed N temporary files ...")
    check(sorted(leftovers(outs)) == sorted(kept) and leftovers(spool) == [],
          "the next run: the killed run's files gone, a live process's and another machine's kept",
          (leftovers(outs), leftovers(spool)), kept)
    r = run(["-q", "decode", small, "-o", outs + "/"], env=env)
    check("removed" not in r.stderr, "a run after: nothing more to remove", r.stderr.strip(), "")


def large_offsets(folder):
    """A footer past 2 GiB is read: its extension area's attributes type 0
    says the alpha bits are no alpha."""
    sparse = os.path.join(folder, "sparse.tga")
    at = 2_150_000_000
    area = bytearray(495)
    area[0:2] = (495).to_bytes(2, "little")
    with open(sparse, "wb") as f:
        # Alpha bytes that would show, were they taken as alpha: attribute
        # bits 0, so that only the extension area, once read, says none.
        f.write(tga_header(2, 2, 2, 32, descriptor=0x20) + b"".join(bytes([10, 20, 30, a]) for a in (0, 80, 160, 255)))
        f.seek(at)
        f.write(bytes(area) + struct.pack("<II", at, 0) + b"TRUEVISION-XFILE.\0")
    out = os.path.join(folder, "sparse.png")
    r = run(["-q", "decode", sparse, "-o", out])
    mode = Image.open(out).mode if r.returncode == 0 else None
    check(mode == "RGB", "a footer past 2 GiB: attributes type 0 read, no alpha", (r.returncode, mode, r.stderr), "RGB")
    os.remove(sparse)


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def bmp_to_pipe(folder, side):
    """BMP into a pipe: the same bytes as into a file, within bounded memory."""
    big = os.path.join(folder, "pipe.tga")
    with open(big, "wb") as f:
        f.write(tga_header(2, side, side, 32, descriptor=0x08))
        row = bytes(range(256)) * (side * 4 // 256) + bytes(side * 4 % 256)
        for _ in range(side):
            f.write(row)
    as_file = os.path.join(folder, "pipe.bmp")
    run(["-q", "decode", big, "-o", as_file])
    # Read from a real pipe, which cannot seek, by digest: a child forked
    # from a test that held the bytes would count them in its own peak.
    piped = hashlib.sha256()
    proc = subprocess.Popen([given.TOOL, "decode", "--format", "bmp", "-o", "-", big], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    for block in iter(lambda: proc.stdout.read(1 << 20), b""):
        piped.update(block)
    _, status, usage = os.wait4(proc.pid, 0)
    same = piped.hexdigest() == digest(as_file)
    check(os.waitstatus_to_exitcode(status) == 0 and same, "BMP into a pipe: the bytes of the file", same, True)
    picture = side * side * 4
    if picture > 4 * (64 << 20):
        check(usage.ru_maxrss * 1024 < picture // 4, "BMP into a pipe: far less than the picture held",
              f"{usage.ru_maxrss} kB", f"under {picture // 4096} kB")
    for name in ("pipe.tga", "pipe.bmp"):
        os.remove(os.path.join(folder, name))


def true_messages(folder, photo):
    """Each failure says its own cause."""
    rows = []
    fifo = os.path.join(folder, "module.so")
    os.mkfifo(fifo)
    rows.append(("--filter naming a FIFO", ["--filter", fifo, "info", photo], 1, "is a pipe, not a file"))
    shutil.copy(os.path.join(os.path.dirname(given.TOOL), "libtgafilter.so"), os.path.join(folder, "libtgafilter.so"))
    rows.append(("--filter by a bare name in the current folder", ["--filter", "libtgafilter.so", "info", photo], 0,
                 "format:"))
    rows.append(("a part of the output's name over 255 bytes", ["decode", photo, "-o", "x" * 300 + ".png"], 1,
                 "304 bytes long, more than a folder entry holds"))
    rows.append(("-j 4097 over one file", ["-j", "4097", "info", photo], 0, "format:"))
    rows.append(("--memory 100G", ["--memory", "100G", "info", photo], 0, "--memory 100G is more than this "
                                                                            "process can hold: 2.5G at most"))
    newline = os.path.join(folder, "new\nline.tga")
    shutil.copy(photo, newline)
    rows.append(("a name with a newline", ["decode", newline, "-o", os.path.join(folder, "nl.png")], 0,
                 json.dumps(newline) + " -> "))
    for name, args, status, words in rows:
        try:
            r = subprocess.run([given.TOOL, *args], capture_output=True, text=True, timeout=20, cwd=folder)
        except subprocess.TimeoutExpired:
            check(False, f"{name}: ends", "still running after 20 s", "an exit")
            continue
        check(r.returncode == status, f"{name}: exit status", (r.returncode, r.stderr.strip()), status)
        check(words in r.stdout + r.stderr, f"{name}: message", (r.stdout + r.stderr).strip()[-300:], words)
    r = run(["decode", newline, "-o", os.path.join(folder, "nl.png")])
    check(len(r.stdout.splitlines()) == 1, "a name with a newline: one line per file", r.stdout, "one line")
    r = run(["info", "--json", newline])
    lines = r.stdout.splitlines()
    check(len(lines) == 1 and json.loads(lines[0])["file"] == newline, "a name with a newline: in JSON as it is",
          r.stdout[:200], newline)

    # A read-only file system, made in a namespace of this test's own.
    ro = fresh_folder("hostile-readonly")
    probe = subprocess.run(["unshare", "-rm", "sh", "-c", f"mount -t tmpfs -o ro none '{ro}'"],
                           capture_output=True, text=True) if shutil.which("unshare") else None
    if probe is None or probe.returncode != 0:
        print("hostile: the read-only row is skipped: no mount namespace to make a read-only folder in")
        return
    r = subprocess.run(["unshare", "-rm", "sh", "-c", f"mount -t tmpfs -o ro none '{ro}' && exec \"$@\"", "sh",
                        given.TOOL, "decode", photo, "-o", os.path.join(ro, "x.png")],
                       capture_output=True, text=True, timeout=60)
    check(r.returncode == 1 and "is read-only" in r.stderr, "an output on a read-only file system",
          (r.returncode, r.stderr.strip()), (1, "... is read-only"))


def test_hostile_trees(photo, png):
    photo_bytes, png_bytes = open(photo, "rb").read(), open(png, "rb").read()
    folder = fresh_folder("hostile-trees")
    link_trees(photo_bytes, png_bytes)
    unreadable_folder(photo_bytes)
    contested_outputs(photo)
    batch_signals(photo_bytes)
    thread_cannot_start(photo_bytes)
    killed_leftovers(photo, 3000 if sanitized() else 11585)
    large_offsets(folder)
    bmp_to_pipe(folder, 1500 if sanitized() else 16000)
    true_messages(folder, photo)
