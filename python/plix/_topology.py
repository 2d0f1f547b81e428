"""The topology and its objects. Objects are thin views into the C tree:
each reads its fields when asked and holds its Topology, so the tree lives
as long as any view of it. Closing the topology (or leaving its with
block) frees the tree; a view of a closed topology raises ValueError, as a
closed file does."""

import os

from . import _lib, _shares
from ._cpuset import MAX_CPUS, checked_numbers

TYPE_NAMES = tuple(_lib.obj_type_string(t).decode() for t in range(_lib.OBJ_TYPE_NONE))
_TYPE_VALUES = {name: value for value, name in enumerate(TYPE_NAMES)}
_MEMORY_TYPES = ("System", "Machine", "NUMANode", "Cache")

DEVICE_KINDS = {1: "gpu", 2: "network", 3: "storage", 4: "fabric", 5: "accelerator"}
MEMORY_KINDS = {0: "unknown", 1: "dram", 2: "hbm", 3: "cxl", 4: "nvm", 5: "gpu"}
MEMBIND_POLICY_NAMES = {value: name for name, value in _lib.MEMBIND_POLICIES.items()}


def type_value(type_name):
    if not isinstance(type_name, str):
        raise TypeError("an object type is a name such as 'Core', not %s" % type(type_name).__name__)
    if type_name not in _TYPE_VALUES:
        raise ValueError("no object type %r; the types are %s" % (type_name, ", ".join(TYPE_NAMES)))
    return _TYPE_VALUES[type_name]


def _flag(value, name):
    if not isinstance(value, bool):
        raise TypeError("%s must be True or False, not %s" % (name, type(value).__name__))
    return value


def _text_argument(value, name):
    if not isinstance(value, (str, bytes, os.PathLike)):
        raise TypeError("%s must be a str or a path, not %s" % (name, type(value).__name__))
    data = os.fsencode(value)
    if b"\0" in data:
        raise ValueError("%s holds a NUL character" % name)
    return value


class Object:
    """One object of the tree."""

    __slots__ = ("_topology", "_ptr", "_cut")

    def __init__(self, topology, ptr):
        self._topology = topology
        self._ptr = ptr
        self._cut = topology._cuts

    def _live(self):
        self._topology._live()
        # A restriction frees objects: a view from before one may point at none.
        if self._cut != self._topology._cuts:
            raise ValueError("the object is from before the topology was restricted")

    def _fields(self):
        self._live()
        return _lib.fields(self._ptr)

    @property
    def type(self):
        """The type's name: "System", "NUMANode", "Core", ... (plix.CORE ...)."""
        return TYPE_NAMES[self._fields()[0]]

    @property
    def os_index(self):
        """The system's number of the object, None when it gives none."""
        index = self._fields()[1]
        return None if index == -1 else index

    @property
    def depth(self):
        return self._fields()[2]

    @property
    def logical_index(self):
        return self._fields()[3]

    @property
    def cpus(self):
        """The processors the object covers, a frozenset."""
        self._live()
        return _lib.obj_cpus(self._ptr)

    @property
    def parent(self):
        self._live()
        father = _lib.obj_parent(self._ptr)
        return None if father is None else Object(self._topology, father)

    @property
    def children(self):
        self._live()
        return [Object(self._topology, ptr) for ptr in _lib.obj_children(self._ptr)]

    @property
    def attributes(self):
        """The record of the object's type under the C field names (board
        names as str or None), or None for Socket, Core and Proc."""
        self._live()
        record = _lib.attributes(self._ptr)
        if record is None:
            return None
        for key in ("dmi_board_vendor", "dmi_board_name"):
            if key in record and record[key] is not None:
                record[key] = record[key].decode(errors="replace")
        return record

    @property
    def memory_kB(self):
        """The memory in kilobytes of a System, Machine, NUMA node or cache
        (0 when unknown); None for the types that have none."""
        if self.type not in _MEMORY_TYPES:
            return None
        record = self.attributes
        return record["memory_kB"] if record else 0

    def text(self, verbose=False):
        """The object's text as the library writes it, e.g. "Core#0"."""
        _flag(verbose, "verbose")
        self._live()
        return _lib.obj_text(self._ptr, verbose).decode(errors="replace")

    def __str__(self):
        return self.text()

    def __repr__(self):
        if not self._topology._handle:
            return "<plix.Object of a closed topology>"
        return "<plix.Object %s logical_index=%d os_index=%s>" % (self.type, self.logical_index, self.os_index)

    def __eq__(self, other):
        if not isinstance(other, Object):
            return NotImplemented
        return self._topology is other._topology and _lib.address(self._ptr) == _lib.address(other._ptr)

    def __hash__(self):
        return hash((id(self._topology), _lib.address(self._ptr)))


class Device:
    """A device that work is placed near (a PCI function)."""

    __slots__ = (
        "kind", "pci_domain", "pci_bus", "pci_device", "pci_function", "vendor_id", "device_id",
        "class_id", "numa_node", "cpus", "near", "names",
    )

    def __init__(self, topology, fields):
        for key, value in fields.items():
            if key == "kind":
                value = DEVICE_KINDS.get(value, value)
            elif key == "numa_node":
                value = None if value < 0 else value
            elif key == "near":
                value = None if value is None else Object(topology, value)
            elif key == "names":
                value = tuple(name.decode(errors="replace") for name in value)
            setattr(self, key, value)

    @property
    def pci_address(self):
        return "%04x:%02x:%02x.%x" % (self.pci_domain, self.pci_bus, self.pci_device, self.pci_function)

    def __repr__(self):
        return "<plix.Device %s %s %s>" % (self.kind, self.pci_address, ",".join(self.names))


class MemoryNode:
    """A NUMA node with memory, with or without processors, from the list
    beside the tree."""

    __slots__ = ("os_index", "kind", "tier", "memory_kB", "has_processors", "cpus", "near", "initiators")

    def __init__(self, topology, fields):
        for key, value in fields.items():
            if key == "kind":
                value = MEMORY_KINDS.get(value, value)
            elif key == "tier":
                value = None if value < 0 else value
            elif key == "near":
                value = None if value is None else Object(topology, value)
            setattr(self, key, value)

    def __repr__(self):
        return "<plix.MemoryNode %d %s>" % (self.os_index, self.kind)


def _memattr_value(attr):
    if not isinstance(attr, str):
        raise TypeError("a memory attribute is a name such as 'bandwidth', not %s" % type(attr).__name__)
    if attr not in _lib.MEMATTRS:
        raise ValueError("no memory attribute %r; they are %s" % (attr, ", ".join(_lib.MEMATTRS)))
    return _lib.MEMATTRS[attr]


def _initiator(cpus):
    if cpus is None:
        return None
    cpus = checked_numbers(cpus, "initiator", MAX_CPUS)
    if not cpus:
        raise ValueError("an initiator holds at least one processor")
    return cpus


class Topology:
    """A loaded topology: of this machine, of the kernel files below
    fsys_root, of a synthetic description such as "sockets:2 cores:2", or of
    the JSON document at the path input (to_json writes one). A document's
    topology is a description: binding on it fails with ENOSYS unless
    this_system says it is this machine's."""

    def __init__(
        self, synthetic=None, fsys_root=None, whole_system=False, devices=False, input=None, this_system=False
    ):
        self._handle = None
        self._cuts = 0
        self.whole_system = _flag(whole_system, "whole_system")
        self._devices = _flag(devices, "devices")
        if synthetic is not None:
            if not isinstance(synthetic, str):
                raise TypeError("synthetic must be a str, not %s" % type(synthetic).__name__)
            if "\0" in synthetic:
                raise ValueError("synthetic holds a NUL character")
        if fsys_root is not None:
            _text_argument(fsys_root, "fsys_root")
        if input is not None:
            _text_argument(input, "input")
            if synthetic is not None or fsys_root is not None:
                raise ValueError("input excludes synthetic and fsys_root")
        this_system = _flag(this_system, "this_system")
        handle = _lib.new_topology()
        try:
            if fsys_root is not None:
                _lib.set_fsys_root(handle, fsys_root)
            flags = (
                (_lib.FLAGS_WHOLE_SYSTEM if whole_system else 0)
                | (_lib.FLAGS_IO_DEVICES if devices else 0)
                | (_lib.FLAGS_THIS_SYSTEM if this_system else 0)
            )
            if flags:
                _lib.set_flags(handle, flags)
            if synthetic is not None and not _lib.set_synthetic(handle, synthetic):
                raise ValueError("the synthetic description %r is refused" % synthetic)
            if input is not None:
                _lib.set_json(handle, input)
            _lib.load(handle, input)
        except BaseException:
            _lib.destroy(handle)
            raise
        self._handle = handle

    def write_cache(self):
        """Writes the node's cache file of this topology's root now (the tree
        is not changed) and returns its path; OSError when it cannot."""
        return _lib.write_cache(self._live())

    def close(self):
        """Frees the tree; the views of it are unusable afterwards."""
        handle, self._handle = self._handle, None
        if handle:
            _lib.destroy(handle)

    def __enter__(self):
        self._live()
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        # At interpreter exit the module may already be torn down.
        try:
            self.close()
        except Exception:
            pass

    def _live(self):
        if not self._handle:
            raise ValueError("the topology is closed")
        return self._handle

    def to_json(self):
        """The topology's JSON document, as the library writes it (plixinfo
        --json writes the same)."""
        return _lib.export_json(self._live())

    @property
    def root(self):
        return Object(self, _lib.root(self._live()))

    @property
    def depth(self):
        """The number of levels."""
        return _lib.info(self._live())[0]

    @property
    def is_synthetic(self):
        return _lib.info(self._live())[1]

    @property
    def levels(self):
        """The objects of each depth, from the root down."""
        handle = self._live()
        return [[Object(self, ptr) for ptr in _lib.level(handle, d)] for d in range(self.depth)]

    def level(self, depth):
        """The objects of one depth; ValueError for a depth that has none."""
        if isinstance(depth, bool) or not isinstance(depth, int):
            raise TypeError("a depth is an int, not %s" % type(depth).__name__)
        if not 0 <= depth < self.depth:
            raise ValueError("no level %d: the depths are 0..%d" % (depth, self.depth - 1))
        return [Object(self, ptr) for ptr in _lib.level(self._live(), depth)]

    def type_depth(self, type_name):
        """The depth of a type's level; -1 when no level holds it, -2 when
        several do (caches of several levels)."""
        return _lib.type_depth(self._live(), type_value(type_name))

    def objects(self, type_name):
        """Every object of a type ("Core", plix.CORE), from the top level down."""
        value = type_value(type_name)
        handle = self._live()
        found = []
        for d in range(self.depth):
            if _lib.depth_type(handle, d) == value:
                found.extend(Object(self, ptr) for ptr in _lib.level(handle, d))
        return found

    @property
    def allowed_cpus(self):
        """The processors this process may use, whatever whole_system."""
        return _lib.allowed_cpus(self._live())

    @property
    def allowed_nodes(self):
        """The NUMA node numbers whose memory this process may use."""
        return _lib.allowed_nodes(self._live())

    @property
    def isolated_cpus(self):
        """The processors of the tree that the scheduler leaves out of its
        balancing (Linux: isolated and nohz_full); empty elsewhere."""
        return _lib.isolated_cpus(self._live())

    @property
    def offline_cpus(self):
        """The processors that the machine has but that are offline, which
        the tree lacks (Linux); empty elsewhere."""
        return _lib.offline_cpus(self._live())

    def restrict(self, cpus, keep_io=False):
        """Cuts the tree down to the processors of cpus: objects left without
        any go, the others are numbered again. With keep_io, devices that
        would go move to the root instead. OSError(EINVAL) for a set that
        holds none of the tree's processors, the tree then unchanged. Views
        of objects taken before are unusable afterwards."""
        cpus = checked_numbers(cpus, "cpus", MAX_CPUS)
        flags = _lib.RESTRICT_KEEP_IO if _flag(keep_io, "keep_io") else 0
        _lib.restrict(self._live(), cpus, flags)
        self._cuts += 1

    @property
    def cpu_quota(self):
        """The CPU time this process may use, in processors, or None when
        nothing limits it."""
        quota = _lib.cpu_quota(self._live())
        return None if quota < 0 else quota

    def last_cpu_location(self, pid=None, process=False):
        """The processors where the calling thread last ran (with process=True,
        the threads of this process), or process pid (its main thread; with
        process=True, all its threads)."""
        if pid is not None and (isinstance(pid, bool) or not isinstance(pid, int)):
            raise TypeError("a pid is an int, not %s" % type(pid).__name__)
        if pid is not None and not 0 <= pid <= _lib.PID_MAX:
            raise ValueError("no process %d" % pid)
        flags = _lib.CPUBIND_PROCESS if _flag(process, "process") else _lib.CPUBIND_THREAD
        return _lib.last_cpu_location(self._live(), pid, flags)

    @property
    def kinds(self):
        """[(processors, efficiency)] of the processor kinds, from the least
        to the most powerful; empty on a machine of one kind."""
        return _lib.kinds(self._live())

    def _share_root(self, root):
        if root is None:
            return self.root
        if not isinstance(root, Object) or root._topology is not self:
            raise TypeError("root must be an object of this topology")
        return root

    def distribute(self, n, root=None):
        """n sets, one per item, spread evenly over the tree (or root's subtree)."""
        self._live()
        return _shares.distribute(self._share_root(root), n)

    def partition(self, n, root=None):
        """n sets that together cover the processors: whole cores where there
        are enough, in tree order."""
        self._live()
        return _shares.partition(self._share_root(root), n)

    @property
    def devices(self):
        """The devices the load found; only with Topology(devices=True)."""
        handle = self._live()
        if not self._devices:
            raise RuntimeError("devices are read only by Topology(devices=True)")
        return [Device(self, fields) for fields in _lib.devices(handle)]

    @property
    def memory_nodes(self):
        """Every NUMA node with memory, with or without processors, in node
        order."""
        return [MemoryNode(self, fields) for fields in _lib.memory_nodes(self._live())]

    def memattr(self, node, attr, initiator=None):
        """An attribute of node ("capacity" kB, "locality" processors,
        "bandwidth", "write_bandwidth" MB/s, "latency", "write_latency" ns)
        for the initiators that cover the initiator processors (None: the
        best initiators); None where the system gives none."""
        if isinstance(node, bool) or not isinstance(node, int):
            raise TypeError("a node number is an int, not %s" % type(node).__name__)
        if not 0 <= node < MAX_CPUS:
            raise ValueError("no node %d: node numbers are 0..%d" % (node, MAX_CPUS - 1))
        return _lib.memattr(self._live(), node, _memattr_value(attr), _initiator(initiator))

    def best_memory_node(self, attr, initiator=None):
        """(node, value) of the node local to the initiator processors (None:
        the whole tree) with the highest bandwidth or capacity, or the lowest
        latency; None when no local node has the attribute."""
        return _lib.best_memory_node(self._live(), _memattr_value(attr), _initiator(initiator))

    def local_memory_nodes(self, cpus, all=False):
        """The numbers of the nodes whose processors cover cpus or lie within
        them (every node with all=True)."""
        cpus = _initiator(cpus)
        if cpus is None:
            raise TypeError("local_memory_nodes needs a set of processors")
        flags = _lib.LOCAL_MEMORY_ALL if _flag(all, "all") else 0
        return _lib.local_memory_nodes(self._live(), cpus, flags)

    def set_membind(self, nodes, policy, thread=False, strict=False, migrate=False):
        """Places the memory of this process (or thread) on NUMA nodes by a
        policy: "bind", "interleave", "preferred" or "default"."""
        nodes = checked_numbers(nodes, "nodes", MAX_CPUS)
        if not isinstance(policy, str):
            raise TypeError("a policy is a name such as 'bind', not %s" % type(policy).__name__)
        if policy not in _lib.MEMBIND_POLICIES:
            raise ValueError("no memory policy %r; they are %s" % (policy, ", ".join(_lib.MEMBIND_POLICIES)))
        flags = _lib.MEMBIND_THREAD if _flag(thread, "thread") else _lib.MEMBIND_PROCESS
        flags |= _lib.MEMBIND_STRICT if _flag(strict, "strict") else 0
        flags |= _lib.MEMBIND_MIGRATE if _flag(migrate, "migrate") else 0
        _lib.membind(self._live(), nodes, _lib.MEMBIND_POLICIES[policy], flags)

    def get_membind(self, thread=False):
        """(nodes, policy) of this process's (or thread's) memory."""
        flags = _lib.MEMBIND_THREAD if _flag(thread, "thread") else _lib.MEMBIND_PROCESS
        nodes, policy = _lib.get_membind_of(self._live(), flags)
        return nodes, MEMBIND_POLICY_NAMES.get(policy, policy)

    def node_distance(self, a, b):
        """The relative distance from node a's processors to node b's memory
        (10 for a node's own), None when the system gives none."""
        for value in (a, b):
            if isinstance(value, bool) or not isinstance(value, int):
                raise TypeError("a node number is an int, not %s" % type(value).__name__)
            if not 0 <= value < MAX_CPUS:
                raise ValueError("no node %d: node numbers are 0..%d" % (value, MAX_CPUS - 1))
        return _lib.node_distance(self._live(), a, b)
