#!/usr/bin/env python3
"""Turns a setup property set into resources: one binary file per property holding the exact
bytes of the type-40 resource (UTF-16LE text and its terminator), and a resource script that
names them.

Property set file, one entry a line ("#" starts a comment):
  NAME=value            the value, stored with its terminator
  NAME:raw=hex bytes    exact resource bytes, for values a tool would never write
  MSI_RESOURCE=@path    the package embedded byte for byte (path relative to the set file)
"${NAME}" in a value is replaced by NAME=value given on the command line.
"""
import os
import sys


def rc_path(path):
    return path.replace("\\", "/")


def main(props_file, out_dir, variables):
    os.makedirs(out_dir, exist_ok=True)
    base = os.path.dirname(os.path.abspath(props_file))
    lines = ["LANGUAGE 0, 0"]
    with open(props_file, encoding="utf-8") as f:
        for raw in f:
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            name, _, value = line.partition("=")
            for key, replacement in variables.items():
                value = value.replace("${%s}" % key, replacement)
            name = name.strip()
            if name == "MSI_RESOURCE":
                target = value[1:] if value.startswith("@") else value
                target = target if os.path.isabs(target) else os.path.join(base, target)
                lines.append('MSI_RESOURCE RCDATA "%s"' % rc_path(os.path.abspath(target)))
                continue
            if name.endswith(":raw"):
                name = name[: -len(":raw")]
                data = bytes.fromhex(value)
            else:
                data = (value + "\0").encode("utf-16-le")
            bin_path = os.path.join(out_dir, name + ".bin")
            with open(bin_path, "wb") as out:
                out.write(data)
            lines.append('%s 40 "%s"' % (name, rc_path(os.path.abspath(bin_path))))
    with open(os.path.join(out_dir, "props.rc"), "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], dict(arg.split("=", 1) for arg in sys.argv[3:]))
