"""The processes of the system and where they run: the records that
plixps shows, from the library's one walk over the process table."""

from . import _lib
from ._topology import Object, Topology


class Process:
    """One process (or, in threads, one thread): pid, command (the command
    line, or "[name]" when empty; a thread's name), binding (a frozenset, None
    when the system does not tell), objects (the highest objects, caches left
    out, that cover the binding's processors of the tree), last_cpu (None when
    unknown), memory (node number to resident pages, None when not read or
    unreadable) and threads (a tuple of Process)."""

    __slots__ = ("pid", "command", "binding", "objects", "last_cpu", "memory", "threads")

    def __init__(self, pid, command, binding, objects, last_cpu, memory, threads=()):
        self.pid = pid
        self.command = command
        self.binding = binding
        self.objects = objects
        self.last_cpu = last_cpu
        self.memory = memory
        self.threads = tuple(threads)

    def __repr__(self):
        return "Process(pid=%d, command=%r, binding=%s)" % (
            self.pid, self.command, None if self.binding is None else sorted(self.binding),
        )


def _objects(topology, handle, binding):
    """The names plixps gives: a cache stands for what it holds."""
    if not binding:
        return ()
    inside = binding & topology.root.cpus
    found = []

    def add(obj):
        if obj.type == "Cache" and obj.children:
            for child in obj.children:
                add(child)
        else:
            found.append(obj)

    for ptr in _lib.cpuset_objects(handle, inside):
        add(Object(topology, ptr))
    return tuple(found)


def processes(topology, all=False, threads=False, memory=False):
    """Yields the processes of the system as Process records, in pid order.

    By default those bound to less than topology.allowed_cpus (or, with
    threads, one of whose threads is); all=True yields every process.
    threads=True fills each record's threads; memory=True reads the pages
    of each process on each node. Processes that end during the walk are
    left out. Raises OSError (ENOSYS for a synthetic topology)."""
    if not isinstance(topology, Topology):
        raise TypeError("processes needs a Topology, not %s" % type(topology).__name__)
    for name, value in (("all", all), ("threads", threads), ("memory", memory)):
        if not isinstance(value, bool):
            raise TypeError("%s is True or False, not %r" % (name, value))
    handle = topology._live()
    flags = _lib.PROCESSES_LAST_CPU
    flags |= _lib.PROCESSES_THREADS if threads else 0
    flags |= _lib.PROCESSES_MEMORY if memory else 0
    allowed = topology.allowed_cpus
    groups = []
    for record in _lib.processes(handle, flags):
        entry = Process(
            record["pid"],
            record["command"].decode("utf-8", "surrogateescape"),
            record["binding"],
            _objects(topology, handle, record["binding"]),
            record["last_cpu"],
            record["memory"],
        )
        if record["is_thread"] and groups and groups[-1][0].pid == record["process"]:
            groups[-1][1].append(entry)
        else:
            groups.append((entry, []))

    def bound(entry):
        return entry.binding is not None and entry.binding != allowed

    for process, its_threads in groups:
        if not all and not bound(process) and not any(bound(t) for t in its_threads):
            continue
        process.threads = tuple(its_threads)
        yield process
