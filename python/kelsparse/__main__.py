"""python3 -m kelsparse ARGUMENTS: the `kelsparse` command installed with this module (solve, rank,
info, register, unregister, status; `--help` lists them)."""

import os
import sys

from ._registration import command

program = command()
if program is None:
    sys.exit("kelsparse: no `kelsparse` command was installed with this module")
os.execv(program, [str(program)] + sys.argv[1:])
