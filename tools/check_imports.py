#!/usr/bin/env python3
"""Fails when an executable imports a library that the Windows loader may take from beside it.

    check_imports.py OBJDUMP EXE

Only libraries the loader always takes from the system directory may stand in the import
table; every other library is loaded at run time by full path from the system directory.
Administrators run setups from a Downloads folder, where anything may lie beside them.
"""
import subprocess
import sys

# Known DLLs: the loader maps them from the system directory whatever lies beside the program.
ALLOWED = {"kernel32.dll", "user32.dll", "advapi32.dll", "msvcrt.dll"}


def imports(objdump: str, exe: str) -> list:
    out = subprocess.run([objdump, "-p", exe], check=True, capture_output=True, text=True).stdout
    return [line.split(":", 1)[1].strip().lower() for line in out.splitlines()
            if line.strip().startswith("DLL Name:")]


def main(argv) -> int:
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    names = imports(argv[1], argv[2])
    if not names:
        print("%s: no import table found" % argv[2], file=sys.stderr)
        return 1
    unexpected = sorted(set(names) - ALLOWED)
    for name in unexpected:
        print("%s imports %s, which Windows may load from beside the executable: load it at "
              "run time from the system directory" % (argv[2], name), file=sys.stderr)
    return 1 if unexpected else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
