"""The foreign side of the package: finding libplix, the C structures, and
the argument and return types of every function the package calls, each
declared once. Nothing outside this module touches ctypes.

The structures follow include/topology.h field for field; a wrong field
here reads garbage silently, so each one is written in the header's order.
"""

import ctypes
import errno
import os
import sys

_WINDOWS = sys.platform == "win32"
LIBRARY_NAME = "libplix-0.dll" if _WINDOWS else "libplix.so.0"

CPUSET_MAX_CPUS = 1024
_CPUSET_WORDS = 32
_WORD_BITS = 32


def _load():
    """libplix from beside the package (where the install puts it), else the
    file PLIX_LIBRARY names, else the system's own search."""
    tried = []
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_NAME)
    candidates = []
    if os.path.exists(beside):
        candidates.append(("beside the package", beside))
    else:
        tried.append("%s (absent)" % beside)
    named = os.environ.get("PLIX_LIBRARY")
    if named:
        candidates.append(("PLIX_LIBRARY", named))
    else:
        tried.append("PLIX_LIBRARY (not set)")
    candidates.append(("the system's search", LIBRARY_NAME))
    for where, path in candidates:
        try:
            return ctypes.CDLL(path, use_errno=True)
        except OSError as error:
            tried.append("%s from %s (%s)" % (path, where, error))
    raise ImportError("plix cannot load %s; looked for: %s" % (LIBRARY_NAME, "; ".join(tried)))


lib = _load()

# --- Structures -------------------------------------------------------------


class Cpuset(ctypes.Structure):
    _fields_ = [("s", ctypes.c_uint32 * _CPUSET_WORDS)]


def cpuset_of(cpus):
    """A C set holding the given processor numbers, already checked to lie
    in 0..1023."""
    value = Cpuset()
    for cpu in cpus:
        value.s[cpu // _WORD_BITS] |= 1 << (cpu % _WORD_BITS)
    return value


def cpus_of(value):
    """The processor numbers of a C set, as a frozenset."""
    cpus = []
    for word in range(_CPUSET_WORDS):
        bits = value.s[word]
        base = word * _WORD_BITS
        while bits:
            low = bits & -bits
            cpus.append(base + low.bit_length() - 1)
            bits ^= low
    return frozenset(cpus)


class CacheAttr(ctypes.Structure):
    _fields_ = [("memory_kB", ctypes.c_uint), ("depth", ctypes.c_uint)]


class MiscAttr(ctypes.Structure):
    _fields_ = [("depth", ctypes.c_uint)]


def _memory_records(size_type):
    class MemoryAttr(ctypes.Structure):
        _fields_ = [("memory_kB", size_type), ("huge_page_free", size_type)]

    class MachineAttr(ctypes.Structure):
        _fields_ = [
            ("dmi_board_vendor", ctypes.c_char_p),
            ("dmi_board_name", ctypes.c_char_p),
            ("memory_kB", size_type),
            ("huge_page_free", size_type),
            ("huge_page_size_kB", ctypes.c_uint),
        ]

    class ObjAttr(ctypes.Union):
        _fields_ = [
            ("cache", CacheAttr),
            ("node", MemoryAttr),
            ("machine", MachineAttr),
            ("system", MachineAttr),
            ("misc", MiscAttr),
        ]

    return MemoryAttr, MachineAttr, ObjAttr


# The memory sizes of System, Machine and NUMA node records are 64-bit.
MemoryAttr, MachineAttr, ObjAttr = _memory_records(ctypes.c_ulonglong)


class Obj(ctypes.Structure):
    pass


Obj._fields_ = [
    ("type", ctypes.c_int),
    ("os_index", ctypes.c_int),
    ("attr", ctypes.c_void_p),
    ("depth", ctypes.c_uint),
    ("logical_index", ctypes.c_uint),
    ("next_cousin", ctypes.POINTER(Obj)),
    ("prev_cousin", ctypes.POINTER(Obj)),
    ("father", ctypes.POINTER(Obj)),
    ("sibling_rank", ctypes.c_uint),
    ("next_sibling", ctypes.POINTER(Obj)),
    ("prev_sibling", ctypes.POINTER(Obj)),
    ("arity", ctypes.c_uint),
    ("children", ctypes.POINTER(ctypes.POINTER(Obj))),
    ("first_child", ctypes.POINTER(Obj)),
    ("last_child", ctypes.POINTER(Obj)),
    ("userdata", ctypes.c_void_p),
    ("cpuset", Cpuset),
]
ObjPtr = ctypes.POINTER(Obj)


class TopologyInfo(ctypes.Structure):
    _fields_ = [("depth", ctypes.c_uint), ("is_fake", ctypes.c_int)]


class DroppedKind(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("depth", ctypes.c_uint),
        ("reason", ctypes.c_int),
        ("cpuset", Cpuset),
        ("other_type", ctypes.c_int),
        ("other_depth", ctypes.c_uint),
    ]


DEVICE_MAX_NAMES = 8


class DeviceInfo(ctypes.Structure):
    _fields_ = [
        ("kind", ctypes.c_int),
        ("pci_domain", ctypes.c_uint),
        ("pci_bus", ctypes.c_uint),
        ("pci_device", ctypes.c_uint),
        ("pci_function", ctypes.c_uint),
        ("vendor_id", ctypes.c_uint),
        ("device_id", ctypes.c_uint),
        ("class_id", ctypes.c_uint),
        ("numa_node", ctypes.c_int),
        ("cpuset", Cpuset),
        ("near", ObjPtr),
        ("nb_names", ctypes.c_uint),
        ("names", ctypes.c_char_p * DEVICE_MAX_NAMES),
    ]


class MemoryNodeInfo(ctypes.Structure):
    _fields_ = [
        ("os_index", ctypes.c_uint),
        ("kind", ctypes.c_int),
        ("tier", ctypes.c_int),
        ("memory_kB", ctypes.c_ulonglong),
        ("has_processors", ctypes.c_int),
        ("cpuset", Cpuset),
        ("near", ObjPtr),
        ("initiators", Cpuset),
    ]


class ProcessInfo(ctypes.Structure):
    _fields_ = [
        ("pid", ctypes.c_int),
        ("process", ctypes.c_int),
        ("is_thread", ctypes.c_int),
        ("has_binding", ctypes.c_int),
        ("binding", Cpuset),
        ("last_cpu", ctypes.c_int),
        ("command", ctypes.c_char_p),
        ("has_memory", ctypes.c_int),
        ("nb_memory_nodes", ctypes.c_uint),
        ("memory_pages", ctypes.POINTER(ctypes.c_ulonglong)),
    ]


# --- Constants of the header ------------------------------------------------

OBJ_SYSTEM, OBJ_MACHINE, OBJ_NODE, OBJ_SOCKET, OBJ_CACHE, OBJ_CORE, OBJ_PROC, OBJ_MISC = range(8)
OBJ_TYPE_NONE = 8
TYPE_DEPTH_UNKNOWN = -1
TYPE_DEPTH_MULTIPLE = -2

FLAGS_WHOLE_SYSTEM = 2
FLAGS_PROCESSORS_ONLY = 4
FLAGS_IO_DEVICES = 8
FLAGS_THIS_SYSTEM = 16
RESTRICT_KEEP_IO = 1

CPUBIND_PROCESS = 1
CPUBIND_THREAD = 2
CPUBIND_STRICT = 4

PROCESSES_THREADS = 1
PROCESSES_LAST_CPU = 2
PROCESSES_MEMORY = 4

MEMBIND_POLICIES = {"default": 0, "bind": 1, "interleave": 2, "preferred": 3}
MEMBIND_PROCESS = 1
MEMBIND_THREAD = 2
MEMBIND_STRICT = 4
MEMBIND_MIGRATE = 8

DROPPED_UNCOVERED, DROPPED_OVERLAP, DROPPED_NESTING = 1, 2, 3

MEMATTRS = {"capacity": 0, "locality": 1, "bandwidth": 2, "write_bandwidth": 3, "latency": 4, "write_latency": 5}
LOCAL_MEMORY_ALL = 1

# --- Functions ----------------------------------------------------------------

Topo = ctypes.c_void_p
_int, _uint, _p = ctypes.c_int, ctypes.c_uint, ctypes.POINTER
# plix_pid_t: a process HANDLE on Windows, pid_t elsewhere.
PidT = ctypes.c_void_p if _WINDOWS else ctypes.c_int
PID_MAX = 2**31 - 1


def _declare(name, restype, *argtypes):
    function = getattr(lib, name)
    function.restype = restype
    function.argtypes = list(argtypes)
    return function


topology_init = _declare("plix_topology_init", _int, _p(Topo))
topology_destroy = _declare("plix_topology_destroy", None, Topo)
topology_set_flags = _declare("plix_topology_set_flags", _int, Topo, ctypes.c_ulong)
topology_set_fsys_root = _declare("plix_topology_set_fsys_root", _int, Topo, ctypes.c_char_p)
topology_set_synthetic = _declare("plix_topology_set_synthetic", _int, Topo, ctypes.c_char_p)
topology_set_json = _declare("plix_topology_set_json", _int, Topo, ctypes.c_char_p)
topology_export_json = _declare(
    "plix_topology_export_json", _int, Topo, ctypes.c_ulong, _p(ctypes.c_void_p), _p(ctypes.c_size_t)
)
free_buffer = _declare("plix_free_buffer", None, ctypes.c_void_p)
topology_get_json_error = _declare("plix_topology_get_json_error", ctypes.c_char_p, Topo)
topology_get_info = _declare("plix_topology_get_info", _int, Topo, _p(TopologyInfo))
topology_load = _declare("plix_topology_load", _int, Topo)
topology_write_cache = _declare("plix_topology_write_cache", _int, Topo, ctypes.c_char_p, ctypes.c_size_t)
topology_get_dropped_kind = _declare("plix_topology_get_dropped_kind", _int, Topo, _uint, _p(DroppedKind))
get_type_depth = _declare("plix_get_type_depth", _uint, Topo, _int)
get_depth_type = _declare("plix_get_depth_type", _int, Topo, _uint)
get_depth_nbobjs = _declare("plix_get_depth_nbobjs", _uint, Topo, _uint)
get_obj_by_depth = _declare("plix_get_obj_by_depth", ObjPtr, Topo, _uint, _uint)
obj_type_string = _declare("plix_obj_type_string", ctypes.c_char_p, _int)
obj_snprintf = _declare(
    "plix_obj_snprintf", _int, ctypes.c_char_p, ctypes.c_size_t, Topo, ObjPtr, ctypes.c_char_p, _int
)
set_cpubind = _declare("plix_set_cpubind", _int, Topo, _p(Cpuset), _int)
set_proc_cpubind = _declare("plix_set_proc_cpubind", _int, Topo, PidT, _p(Cpuset), _int)
get_cpubind = _declare("plix_get_cpubind", _int, Topo, _p(Cpuset), _int)
get_proc_cpubind = _declare("plix_get_proc_cpubind", _int, Topo, PidT, _p(Cpuset), _int)
get_nbcpukinds = _declare("plix_get_nbcpukinds", _int, Topo)
get_cpukind = _declare("plix_get_cpukind", _int, Topo, _uint, _p(Cpuset), _p(_int))
topology_get_allowed_cpuset = _declare("plix_topology_get_allowed_cpuset", _int, Topo, _p(Cpuset))
topology_get_allowed_nodeset = _declare("plix_topology_get_allowed_nodeset", _int, Topo, _p(Cpuset))
topology_get_cpu_quota = _declare("plix_topology_get_cpu_quota", ctypes.c_double, Topo)
topology_get_isolated_cpuset = _declare("plix_topology_get_isolated_cpuset", _int, Topo, _p(Cpuset))
topology_get_offline_cpuset = _declare("plix_topology_get_offline_cpuset", _int, Topo, _p(Cpuset))
topology_restrict = _declare("plix_topology_restrict", _int, Topo, _p(Cpuset), ctypes.c_ulong)
set_membind = _declare("plix_set_membind", _int, Topo, _p(Cpuset), _int, _int)
get_membind = _declare("plix_get_membind", _int, Topo, _p(Cpuset), _p(_int), _int)
get_node_distance = _declare("plix_get_node_distance", _int, Topo, _uint, _uint)
get_nbdevices = _declare("plix_get_nbdevices", _int, Topo)
get_device = _declare("plix_get_device", _int, Topo, _uint, _p(DeviceInfo))
get_nbmemory_nodes = _declare("plix_get_nbmemory_nodes", _int, Topo)
get_memory_node = _declare("plix_get_memory_node", _int, Topo, _uint, _p(MemoryNodeInfo))
get_memattr = _declare("plix_get_memattr", _int, Topo, _uint, _int, _p(Cpuset), _p(ctypes.c_ulonglong))
get_local_memory_nodes = _declare("plix_get_local_memory_nodes", _int, Topo, _p(Cpuset), _int, _p(Cpuset))
get_best_memory_node = _declare(
    "plix_get_best_memory_node", _int, Topo, _int, _p(Cpuset), _p(_uint), _p(ctypes.c_ulonglong)
)
get_api_version = _declare("plix_get_api_version", _uint)
get_cpuset_objs = _declare("plix_get_cpuset_objs", _int, Topo, _p(Cpuset), _p(ObjPtr), _int)
get_last_cpu_location = _declare("plix_get_last_cpu_location", _int, Topo, _p(Cpuset), _int)
get_proc_last_cpu_location = _declare("plix_get_proc_last_cpu_location", _int, Topo, _int, _p(Cpuset), _int)
get_processes = _declare("plix_get_processes", _int, Topo, _int, _p(_p(ProcessInfo)), _p(_uint))
free_processes = _declare("plix_free_processes", None, _p(ProcessInfo), _uint)

topology_get_node_outside = _declare(
    "plix_topology_get_node_outside", _int, Topo, _uint, _p(_int), _p(MemoryAttr)
)


# --- Calls, in Python terms ---------------------------------------------------
#
# The functions below take and give Python values (ints, bytes, frozensets,
# and object pointers that only this module looks into).


def check(result, what, filename=None):
    """Raises OSError with the library's errno when result is -1."""
    if result == -1:
        code = ctypes.get_errno() or errno.EIO
        message = "%s: %s" % (what, os.strerror(code))
        if filename is not None:
            raise OSError(code, message, filename)
        raise OSError(code, message)
    return result


def _call(function, what, *args):
    """Calls a function that answers 0 or -1 with errno, errno cleared first
    so that a stale value is never reported."""
    ctypes.set_errno(0)
    return check(function(*args), what)


def new_topology():
    handle = Topo()
    _call(topology_init, "cannot create a topology context", ctypes.byref(handle))
    return handle


def destroy(handle):
    topology_destroy(handle)


def set_flags(handle, flags):
    _call(topology_set_flags, "cannot set the load flags", handle, flags)


def set_fsys_root(handle, path):
    ctypes.set_errno(0)
    check(topology_set_fsys_root(handle, os.fsencode(path)), "cannot read", os.fsdecode(path))


def write_cache(handle):
    """The path of the cache file written now for the context's root. Each
    call writes the file: a second one only for a path past the first buffer."""
    size = 4096
    for _ in range(2):
        buffer = ctypes.create_string_buffer(size)
        ctypes.set_errno(0)
        length = check(topology_write_cache(handle, buffer, size), "cannot write the cache")
        if length < size:
            break
        size = length + 1
    return os.fsdecode(buffer.value)


def set_synthetic(handle, description):
    """False when the library refuses the description (it says why on
    standard error)."""
    return topology_set_synthetic(handle, description.encode()) == 0


def set_json(handle, path):
    ctypes.set_errno(0)
    check(topology_set_json(handle, os.fsencode(path)), "cannot read", os.fsdecode(path))


def load(handle, source=None):
    """source: the document's path, named in the error of a refused document."""
    ctypes.set_errno(0)
    if topology_load(handle) == 0:
        return
    code = ctypes.get_errno() or errno.EIO
    why = topology_get_json_error(handle)
    if why is not None:
        raise OSError(code, why.decode(errors="replace"), source)
    check(-1, "cannot load the topology")


def export_json(handle):
    """The library's JSON document of the loaded topology, as str."""
    buffer, length = ctypes.c_void_p(), ctypes.c_size_t()
    _call(topology_export_json, "cannot write the document", handle, 0, ctypes.byref(buffer), ctypes.byref(length))
    try:
        return ctypes.string_at(buffer, length.value).decode()
    finally:
        free_buffer(buffer)


def info(handle):
    """(number of levels, whether the topology is synthetic)."""
    value = TopologyInfo()
    topology_get_info(handle, ctypes.byref(value))
    return value.depth, bool(value.is_fake)


def type_depth(handle, type_value):
    """The depth of a type, or -1 (no level) or -2 (several levels)."""
    depth = get_type_depth(handle, type_value)
    return depth - 2**32 if depth >= 2**31 else depth


def depth_type(handle, depth):
    return get_depth_type(handle, depth)


def level(handle, depth):
    """The object pointers of one level, in logical order."""
    count = get_depth_nbobjs(handle, depth)
    return [get_obj_by_depth(handle, depth, index) for index in range(count)]


def root(handle):
    return get_obj_by_depth(handle, 0, 0)


def address(ptr):
    return ctypes.addressof(ptr.contents)


def fields(ptr):
    """The object's own fields: (type, os_index, depth, logical_index)."""
    obj = ptr.contents
    return obj.type, obj.os_index, obj.depth, obj.logical_index


def obj_cpus(ptr):
    return cpus_of(ptr.contents.cpuset)


def obj_parent(ptr):
    father = ptr.contents.father
    return father if father else None


def obj_children(ptr):
    obj = ptr.contents
    return [obj.children[index] for index in range(obj.arity)]


def obj_text(ptr, verbose, prefix=b"#"):
    """plix_obj_snprintf's text of an object (bytes), however long it is."""
    size = 128
    while True:
        buffer = ctypes.create_string_buffer(size)
        length = obj_snprintf(buffer, size, None, ptr, prefix, 1 if verbose else 0)
        if length < size:
            return buffer.raw[: max(length, 0)]
        size = length + 1


def _machine_record(record):
    return {
        "dmi_board_vendor": record.dmi_board_vendor,
        "dmi_board_name": record.dmi_board_name,
        "memory_kB": record.memory_kB,
        "huge_page_free": record.huge_page_free,
        "huge_page_size_kB": record.huge_page_size_kB,
    }


def attributes(ptr):
    """The record of the object's type under its C field names (board names
    as bytes or None), or None for a type without one."""
    obj = ptr.contents
    if not obj.attr:
        return None
    attr = ObjAttr.from_address(obj.attr)
    if obj.type in (OBJ_SYSTEM, OBJ_MACHINE):
        return _machine_record(attr.machine)
    if obj.type == OBJ_NODE:
        return {"memory_kB": attr.node.memory_kB, "huge_page_free": attr.node.huge_page_free}
    if obj.type == OBJ_CACHE:
        return {"memory_kB": attr.cache.memory_kB, "depth": attr.cache.depth}
    if obj.type == OBJ_MISC:
        return {"depth": attr.misc.depth}
    return None


def allowed_cpus(handle):
    value = Cpuset()
    _call(topology_get_allowed_cpuset, "cannot read the allowed processors", handle, ctypes.byref(value))
    return cpus_of(value)


def allowed_nodes(handle):
    value = Cpuset()
    _call(topology_get_allowed_nodeset, "cannot read the allowed nodes", handle, ctypes.byref(value))
    return cpus_of(value)


def isolated_cpus(handle):
    value = Cpuset()
    _call(topology_get_isolated_cpuset, "cannot read the isolated processors", handle, ctypes.byref(value))
    return cpus_of(value)


def offline_cpus(handle):
    value = Cpuset()
    _call(topology_get_offline_cpuset, "cannot read the offline processors", handle, ctypes.byref(value))
    return cpus_of(value)


def restrict(handle, cpus, flags):
    _call(topology_restrict, "cannot restrict the topology", handle, ctypes.byref(cpuset_of(cpus)), flags)


def cpu_quota(handle):
    return topology_get_cpu_quota(handle)


def kinds(handle):
    """[(processors, efficiency)] from the least to the most powerful kind."""
    found = []
    for kind in range(max(get_nbcpukinds(handle), 0)):
        value, efficiency = Cpuset(), ctypes.c_int(-1)
        if get_cpukind(handle, kind, ctypes.byref(value), ctypes.byref(efficiency)) != 0:
            break
        found.append((cpus_of(value), efficiency.value))
    return found


def nodes_outside(handle):
    """[(os_index, memory record)] of the NUMA nodes the tree cannot hold."""
    found = []
    # The library numbers them densely; past the count it answers -1.
    for index in range(CPUSET_MAX_CPUS):
        os_index, memory = ctypes.c_int(), MemoryAttr()
        if topology_get_node_outside(handle, index, ctypes.byref(os_index), ctypes.byref(memory)) != 0:
            break
        found.append((os_index.value, memory))
    return found


def outside_node_text(os_index, memory, verbose):
    """The object text of a NUMA node outside the tree."""
    attr = ObjAttr()
    attr.node = memory
    obj = Obj()
    obj.type = OBJ_NODE
    obj.os_index = os_index
    obj.attr = ctypes.cast(ctypes.pointer(attr), ctypes.c_void_p)
    return obj_text(ctypes.pointer(obj), verbose)


def dropped_kinds(handle):
    """[(type, depth, reason, processors, other type, other depth)]."""
    found = []
    # One per kind of object at most: types times cache and Misc depths.
    for index in range(OBJ_TYPE_NONE * 256):
        kind = DroppedKind()
        if topology_get_dropped_kind(handle, index, ctypes.byref(kind)) != 0:
            break
        found.append(
            (kind.type, kind.depth, kind.reason, cpus_of(kind.cpuset), kind.other_type, kind.other_depth)
        )
    return found


def open_process(pid):
    """The platform's name of process pid: the number on POSIX, a handle on
    Windows (closed by close_process)."""
    if not _WINDOWS:
        return pid
    kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    kernel32.OpenProcess.restype = ctypes.c_void_p
    kernel32.OpenProcess.argtypes = [ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
    # PROCESS_QUERY_INFORMATION | PROCESS_SET_INFORMATION
    process = kernel32.OpenProcess(0x0400 | 0x0200, 0, pid)
    if not process:
        raise ctypes.WinError(ctypes.get_last_error())
    return process


def close_process(process):
    if _WINDOWS:
        kernel32 = ctypes.WinDLL("kernel32")
        kernel32.CloseHandle.argtypes = [ctypes.c_void_p]
        kernel32.CloseHandle(process)


def bind(handle, cpus, pid, flags):
    value = cpuset_of(cpus)
    if pid is None:
        _call(set_cpubind, "cannot bind", handle, ctypes.byref(value), flags)
        return
    process = open_process(pid)
    try:
        _call(set_proc_cpubind, "cannot bind process %d" % pid, handle, process, ctypes.byref(value), flags)
    finally:
        close_process(process)


def get_binding(handle, pid, flags):
    value = Cpuset()
    if pid is None:
        _call(get_cpubind, "cannot read the binding", handle, ctypes.byref(value), flags)
        return cpus_of(value)
    process = open_process(pid)
    try:
        _call(
            get_proc_cpubind, "cannot read the binding of process %d" % pid, handle, process,
            ctypes.byref(value), flags,
        )
    finally:
        close_process(process)
    return cpus_of(value)


def membind(handle, nodes, policy, flags):
    value = cpuset_of(nodes)
    _call(set_membind, "cannot bind memory", handle, ctypes.byref(value), policy, flags)


def get_membind_of(handle, flags):
    value, policy = Cpuset(), ctypes.c_int(0)
    _call(get_membind, "cannot read the memory binding", handle, ctypes.byref(value), ctypes.byref(policy), flags)
    return cpus_of(value), policy.value


def node_distance(handle, a, b):
    """The library's distance, or None when it knows none and says no more
    (-1 without errno); -1 with errno raises OSError."""
    ctypes.set_errno(0)
    distance = get_node_distance(handle, a, b)
    if distance == -1:
        if ctypes.get_errno():
            check(-1, "no distance from node %d to node %d" % (a, b))
        return None
    return distance


def devices(handle):
    """The devices the load found, each a dict of its fields ("near" an
    object pointer or None, names as bytes)."""
    found = []
    for index in range(max(get_nbdevices(handle), 0)):
        device = DeviceInfo()
        if get_device(handle, index, ctypes.byref(device)) != 0:
            break
        names = [device.names[k] for k in range(min(device.nb_names, DEVICE_MAX_NAMES)) if device.names[k]]
        found.append(
            {
                "kind": device.kind,
                "pci_domain": device.pci_domain,
                "pci_bus": device.pci_bus,
                "pci_device": device.pci_device,
                "pci_function": device.pci_function,
                "vendor_id": device.vendor_id,
                "device_id": device.device_id,
                "class_id": device.class_id,
                "numa_node": device.numa_node,
                "cpus": cpus_of(device.cpuset),
                "near": device.near if device.near else None,
                "names": tuple(names),
            }
        )
    return found


def memory_nodes(handle):
    """The memory nodes of the list, each a dict of its fields ("near" an
    object pointer or None)."""
    found = []
    for index in range(max(get_nbmemory_nodes(handle), 0)):
        node = MemoryNodeInfo()
        if get_memory_node(handle, index, ctypes.byref(node)) != 0:
            break
        found.append(
            {
                "os_index": node.os_index,
                "kind": node.kind,
                "tier": node.tier,
                "memory_kB": node.memory_kB,
                "has_processors": bool(node.has_processors),
                "cpus": cpus_of(node.cpuset),
                "near": node.near if node.near else None,
                "initiators": cpus_of(node.initiators),
            }
        )
    return found


def _initiator(cpus):
    return None if cpus is None else ctypes.byref(cpuset_of(cpus))


def memattr(handle, node, attr, initiator):
    """The value, or None where the system gives none (ENOENT); other
    refusals raise OSError."""
    value = ctypes.c_ulonglong(0)
    ctypes.set_errno(0)
    if get_memattr(handle, node, attr, _initiator(initiator), ctypes.byref(value)) == 0:
        return value.value
    if ctypes.get_errno() == errno.ENOENT:
        return None
    return check(-1, "no attribute %d of node %d" % (attr, node))


def best_memory_node(handle, attr, initiator):
    """(node, value), or None when no local node has the attribute."""
    node, value = ctypes.c_uint(0), ctypes.c_ulonglong(0)
    ctypes.set_errno(0)
    if get_best_memory_node(handle, attr, _initiator(initiator), ctypes.byref(node), ctypes.byref(value)) == 0:
        return node.value, value.value
    if ctypes.get_errno() == errno.ENOENT:
        return None
    return check(-1, "no best memory node")


def local_memory_nodes(handle, cpus, flags):
    nodes = Cpuset()
    _call(get_local_memory_nodes, "no local memory nodes", handle, ctypes.byref(cpuset_of(cpus)), flags,
          ctypes.byref(nodes))
    return cpus_of(nodes)


def api_version():
    return get_api_version()


def last_cpu_location(handle, pid, flags):
    """The processors where the caller (pid None) or process pid last ran."""
    value = Cpuset()
    if pid is None:
        _call(get_last_cpu_location, "cannot read where this thread ran", handle, ctypes.byref(value), flags)
    else:
        _call(
            get_proc_last_cpu_location, "cannot read where process %d ran" % pid, handle, pid,
            ctypes.byref(value), flags,
        )
    return cpus_of(value)


def processes(handle, flags):
    """The records of plix_get_processes, each a dict (command as bytes,
    binding a frozenset or None, last_cpu None when unknown, memory a dict
    of node to pages or None), threads after their process."""
    records = _p(ProcessInfo)()
    count = _uint()
    _call(get_processes, "cannot read the processes", handle, flags, ctypes.byref(records), ctypes.byref(count))
    try:
        found = []
        for index in range(count.value):
            record = records[index]
            memory = None
            if record.has_memory:
                memory = {node: record.memory_pages[node] for node in range(record.nb_memory_nodes)
                          if record.memory_pages[node]}
            found.append(
                {
                    "pid": record.pid,
                    "process": record.process,
                    "is_thread": bool(record.is_thread),
                    "binding": cpus_of(record.binding) if record.has_binding else None,
                    "last_cpu": record.last_cpu if record.last_cpu >= 0 else None,
                    "command": record.command or b"",
                    "memory": memory,
                }
            )
        return found
    finally:
        free_processes(records, count.value)


def cpuset_objects(handle, cpus):
    """The largest objects that exactly cover cpus (within the tree), as object pointers."""
    value = cpuset_of(cpus)
    most = _CPUSET_WORDS * _WORD_BITS  # one object a processor at most
    slots = (ObjPtr * most)()
    n = get_cpuset_objs(handle, ctypes.byref(value), slots, most)
    return [slots[i] for i in range(max(n, 0))]
