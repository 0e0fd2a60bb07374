#!/usr/bin/python3 -IB
"""Runs COMMAND in the root folder ROOT as a machine has its own root: ROOT a mount point of its
own, which buildah needs, a /proc of the namespace's processes, a minimal /dev and an empty /tmp,
and nothing of this machine's own tree in sight. Run it in namespaces of its own, whose mounts
end with it:

  unshare --mount --propagation private --pid --fork -- packaging/pipeline/enter_root.py ROOT COMMAND...

ROOT becomes the root by pivot_root, not chroot: a process in a chroot may make no user
namespace, and buildah and the release's unprivileged steps make one.
"""

import ctypes
import os
import subprocess
import sys
from typing import NoReturn

MNT_DETACH = 2
DEVICES = ("null", "zero", "full", "random", "urandom", "tty")


def die(message: str) -> NoReturn:
    print(f"enter-root: {message}", file=sys.stderr)
    sys.exit(2)


def mount(*arguments: str) -> None:
    result = subprocess.run(["mount", *arguments], stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        die(f"mount {' '.join(arguments)} fails: {result.stderr.strip()}")


def main() -> None:
    if len(sys.argv) < 3:
        die("usage: packaging/pipeline/enter_root.py ROOT COMMAND...")
    root = os.path.realpath(sys.argv[1])
    command = sys.argv[2:]
    mount("--bind", root, root)
    mount("-t", "proc", "proc", f"{root}/proc")
    mount("-t", "tmpfs", "-o", "mode=755", "tmpfs", f"{root}/dev")
    for device in DEVICES:
        open(f"{root}/dev/{device}", "w").close()
        mount("--bind", f"/dev/{device}", f"{root}/dev/{device}")
    os.symlink("/proc/self/fd", f"{root}/dev/fd")
    for number, stream in enumerate(("stdin", "stdout", "stderr")):
        os.symlink(f"/proc/self/fd/{number}", f"{root}/dev/{stream}")
    for folder in ("shm", "pts"):
        os.mkdir(f"{root}/dev/{folder}")
    mount("-t", "tmpfs", "-o", "mode=1777", "tmpfs", f"{root}/dev/shm")
    mount("-t", "tmpfs", "-o", "mode=1777", "tmpfs", f"{root}/tmp")
    # The old root goes on top of the new one, and is then detached from there: this process has
    # what it needs loaded, and umount2 is called from the C library already in it, since no
    # program of this machine's is in reach after the pivot.
    os.chdir(root)
    result = subprocess.run(["pivot_root", ".", "."], stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        die(f"pivot_root into {root} fails: {result.stderr.strip()}")
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.umount2(b".", MNT_DETACH) != 0:
        die(f"cannot detach this machine's root: {os.strerror(ctypes.get_errno())}")
    os.chdir("/")
    try:
        os.execvp(command[0], command)
    except OSError as error:
        die(f"cannot run {command[0]} in {root}: {error.strerror}")


if __name__ == "__main__":
    main()
