#!/usr/bin/env python3
"""End-to-end tests of the tgafilter host tool, run through the real binary.

usage: e2e.py --tool PATH --samples DIR --work DIR [--wine WINE] GROUP...
       e2e.py --list      (the groups, one a line; CMake makes a test of each)

With --wine the tool is the Windows one, run under that Wine; the windows
groups are for it.

Peers: Pillow (imported) and ImageMagick (`convert`). Every failure is
reported as "case: have X, want Y"; the exit status is 1 if any case failed.
"""

import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support as run  # noqa: E402
import e2e_commands  # noqa: E402
import e2e_conversions  # noqa: E402
import e2e_failures  # noqa: E402
import e2e_files  # noqa: E402
import e2e_hostile  # noqa: E402
import e2e_statements  # noqa: E402
import e2e_manners  # noqa: E402
import e2e_streaming  # noqa: E402
import e2e_windows  # noqa: E402

GROUPS = {
    "samples": e2e_files.test_samples,
    "crafted": e2e_files.test_crafted,
    "tga-rules": e2e_files.test_tga_rules,
    "large-looks": e2e_files.test_large_looks,
    "info": e2e_files.test_info,
    "roundtrip": e2e_conversions.test_roundtrip,
    "peer-files": e2e_conversions.test_peer_files,
    "peer-reads": e2e_conversions.test_peer_reads,
    "errors": e2e_failures.test_errors,
    "partial": e2e_failures.test_partial,
    "batch": e2e_commands.test_batch,
    "commands": e2e_commands.test_commands,
    "hostile": e2e_hostile.test_hostile,
    "formats": e2e_hostile.test_formats,
    "streaming": e2e_streaming.test_streaming,
    "written-statements": e2e_statements.test_written_statements,
    "alpha-statements": e2e_statements.test_alpha_statements,
    "check": e2e_statements.test_check,
    "metadata": e2e_statements.test_metadata,
    "input-kept": e2e_statements.test_input_kept,
    "palette-png": e2e_statements.test_palette_png,
    "direction": e2e_manners.test_direction,
    "in-place": e2e_manners.test_in_place,
    "did-you-mean": e2e_manners.test_did_you_mean,
    "batch-manners": e2e_manners.test_batch_manners,
}
# The Windows tool's own, run under Wine.
WINDOWS_GROUPS = {
    "windows-formats": e2e_windows.test_windows_formats,
    "windows": e2e_windows.test_windows,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--samples", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--wine", help="run the tool, a Windows one, under this Wine")
    parser.add_argument("--list", action="store_true", help="print the group names, one a line, and stop")
    parser.add_argument("groups", nargs="*", metavar="GROUP")
    if "--list" in sys.argv[1:]:
        print("\n".join(GROUPS))
        return 0
    a = parser.parse_args()
    if not a.groups:
        parser.error("name at least one group (--list names them)")
    groups = WINDOWS_GROUPS if a.wine else GROUPS
    for group in a.groups:
        if group not in groups:
            parser.error(f"no group {group!r}; choose from {', '.join(groups)}")
    run.TOOL, run.SAMPLES, run.WORK = os.path.abspath(a.tool), os.path.abspath(a.samples), os.path.abspath(a.work)
    run.RUNNER = [a.wine] if a.wine else []
    if a.wine:
        # A server that lingers between the runs: one that is ending as the
        # next run starts resets that run's connection.
        server = shutil.which("wineserver", path=os.path.dirname(shutil.which(a.wine) or a.wine)) or "wineserver"
        subprocess.run([server, "-p10"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    if run.Image is None:
        print("e2e: Pillow is not installed for this python3 (scripts/setup installs python3-pil)")
        return 1
    if shutil.which("convert") is None:
        print("e2e: ImageMagick's convert is not installed (scripts/setup installs imagemagick)")
        return 1
    os.makedirs(run.WORK, exist_ok=True)
    for group in a.groups:
        groups[group]()
    for f in run.failures:
        print("FAIL", f)
    print(f"{len(a.groups)} group(s), {run.checks} checks, {len(run.failures)} failed")
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())
