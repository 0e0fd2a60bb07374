"""What the commands of packaging/ share:

- command: running a command, which reports the command and its error where it fails, and
  die(), the one-line refusal that a command ends with;
- checks: counted checks, and the check that a run of the program printed its line;
- table: the table of targets, read into a record per target by the names of its fields;
- archive: apt's candidates and installed versions, and dpkg's, through python3-apt and
  python3-debian; plan: whether apt can install what install-prerequisites wants; runtime: a
  target's libraries, unpacked into a folder of their own;
- dist: the release folder and the builds beside it; sums: SHA256SUMS; buildinfo: the
  .buildinfo record, its reader and its writer; certificates: throwaway certificates;
  usage: a parser whose usage errors are refused as the stages' always were; download: the
  README's check of a download's signature, as users run it;
- targets: what the Linux and Windows checks share of each target's build (its hardening flags,
  its runtime's age, its program's line); owners: the owners of a tarball's and a .zip's
  entries.

enter_root.py is a command of its own, run by path in namespaces made for it: it makes a folder
the root of what it runs, as a machine has its own root (packaging/rebuild runs the release in
its chroot so).

Each command is a module of its stage's folder, run by the link that bears the command's name
(packaging/linux/check to packaging/linux/check.py), with packaging/ as the root of its imports.
"""
