"""The arguments of a command that refuses a wrong use as it refuses anything else: in one line,
"PROGRAM: usage: ...", with status 1, where argparse would exit 2."""

import argparse
from typing import NoReturn

from pipeline.command import die


class Parser(argparse.ArgumentParser):
    def __init__(self, prog: str, usage: str) -> None:
        super().__init__(prog=prog, usage=usage, add_help=False)

    def error(self, message: str) -> NoReturn:
        die(f"usage: {self.usage}")
