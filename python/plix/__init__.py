"""plix: the processing topology of this machine (NUMA nodes, sockets,
caches, cores, logical processors) as a tree of objects, and binding of
processes and threads to processors.

    import plix
    with plix.Topology() as topology:
        for core in topology.objects(plix.CORE):
            print(core, sorted(core.cpus))
        plix.bind(topology.objects(plix.CORE)[0])  # every thread of this process

CPU sets are frozensets of processor numbers (0..1023); object types are
their names ("Core", also plix.CORE); errors the library or the system
report raise OSError with their errno, bad arguments raise TypeError or
ValueError before anything is asked of the library.
"""

from ._binding import bind, get_binding
from ._cpuset import cpuset_text, parse_cpuset
from ._lib import api_version as _api_version
from ._processes import Process, processes
from ._topology import TYPE_NAMES, Device, MemoryNode, Object, Topology

SYSTEM, MACHINE, NODE, SOCKET, CACHE, CORE, PROC, MISC = TYPE_NAMES

MEMBIND_DEFAULT = "default"
MEMBIND_BIND = "bind"
MEMBIND_INTERLEAVE = "interleave"
MEMBIND_PREFERRED = "preferred"

API_VERSION = _api_version()

__all__ = [
    "Topology", "Object", "Device", "MemoryNode", "Process", "processes", "bind", "get_binding", "cpuset_text",
    "parse_cpuset",
    "SYSTEM", "MACHINE", "NODE", "SOCKET", "CACHE", "CORE", "PROC", "MISC", "TYPE_NAMES",
    "MEMBIND_DEFAULT", "MEMBIND_BIND", "MEMBIND_INTERLEAVE", "MEMBIND_PREFERRED", "API_VERSION",
]
