"""What the commands of packaging/ share: running a command (command), counted checks (checks),
the table of targets (table), Debian's archive (archive) and the release folder (dist).

Each command is a module of its stage's folder, run by the link that bears the command's name
(packaging/linux/check to packaging/linux/check.py), with packaging/ as the root of its imports.
"""
