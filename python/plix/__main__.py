"""python3 -m plix: the topology as plixinfo shows it, the text tree or,
with --json, the JSON document (its notes then go to standard error)."""

import errno
import os
import sys

from . import Topology
from ._render import json_document, notes, text_tree

USAGE = """\
Usage: python3 -m plix [options]
Options:
   -v\t\t\tverbose object texts
   --synthetic "2 2"\tshow a fake hierarchy instead of this machine
   --fsys-root DIR\tread the kernel's files below DIR instead of /
   --json\t\twrite the topology as a JSON document
   --whole-system\tshow the whole machine, marking what this process may not use
"""


def _parse(argv):
    options = {"verbose": False, "json": False, "synthetic": None, "fsys_root": None, "whole_system": False}
    i = 0
    while i < len(argv):
        arg = argv[i]
        if arg in ("-h", "--help"):
            sys.stdout.write(USAGE)
            raise SystemExit(0)
        if arg in ("--synthetic", "--fsys-root"):
            if i + 1 >= len(argv):
                sys.stderr.write("%s needs an argument\n%s" % (arg, USAGE))
                raise SystemExit(1)
            options[arg[2:].replace("-", "_")] = argv[i + 1]
            i += 2
            continue
        flags = {"-v": "verbose", "--json": "json", "--whole-system": "whole_system"}
        if arg not in flags:
            if not arg.startswith("-"):
                sys.stderr.write("unexpected argument %s\n" % arg)
            sys.stderr.write(USAGE)
            raise SystemExit(1)
        options[flags[arg]] = True
        i += 1
    return options


def _write(stream, text):
    stream.buffer.write(text.encode("utf-8", "surrogateescape"))
    stream.flush()


def main(argv=None):
    options = _parse(sys.argv[1:] if argv is None else argv)
    # The variable's root is checked as the option's is: one that cannot be
    # read is an error, not a machine without processors.
    root = options["fsys_root"] or os.environ.get("PLIX_FSYS_ROOT") or None
    try:
        # As plixinfo loads: with the devices, listed below the objects they are near.
        topology = Topology(
            synthetic=options["synthetic"], fsys_root=root, whole_system=options["whole_system"], devices=True
        )
    except OSError as error:
        # A tree of files without processors describes no machine.
        if error.errno == errno.ENOENT and root and options["synthetic"] is None and error.filename is None:
            sys.stderr.write("no processor found below %s\n" % root)
        elif error.filename is not None:
            sys.stderr.write("cannot read %s: %s\n" % (error.filename, os.strerror(error.errno)))
        else:
            sys.stderr.write("%s\n" % error.strerror)
        return 1
    except ValueError as error:
        sys.stderr.write("%s\n" % error)
        return 1
    with topology:
        try:
            if options["json"]:
                _write(sys.stdout, json_document(topology))
                _write(sys.stderr, notes(topology, options["verbose"]))
            else:
                _write(sys.stdout, text_tree(topology, options["verbose"]))
        except BrokenPipeError:
            return 1
        except OSError as error:
            sys.stderr.write("cannot write the output: %s\n" % error.strerror)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
