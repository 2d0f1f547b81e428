"""The text tree and the JSON document of a topology, byte for byte as the
plixinfo tool writes them, so that scripts may read either. The text tree
is written here from the package's views rather than by running the tool,
which an install of the package need not have; the document is the
library's own (Topology.to_json)."""

from . import _lib
from ._cpuset import cpuset_text
from ._topology import MEMORY_KINDS


def _not_allowed(obj, allowed_cpus, allowed_nodes):
    if obj.cpus & allowed_cpus:
        return False
    return obj.type != "NUMANode" or obj.os_index is None or obj.os_index not in allowed_nodes


def _kind_text(type_value, depth):
    name = _lib.obj_type_string(type_value).decode()
    if type_value == _lib.OBJ_CACHE:
        return "L%d%s" % (depth, name)
    if type_value == _lib.OBJ_MISC:
        return "%s%d" % (name, depth)
    return name


def _c_g(value):
    """printf's %g."""
    return "%g" % value


def _list_text(cpus):
    """The kernel's list form: "2-3,8"."""
    runs = []
    for cpu in sorted(cpus):
        if runs and runs[-1][1] == cpu - 1:
            runs[-1][1] = cpu
        else:
            runs.append([cpu, cpu])
    return ",".join(str(a) if a == b else "%d-%d" % (a, b) for a, b in runs)


def notes(topology, verbose):
    """What plixinfo writes after the tree: the NUMA nodes outside it, the
    allowed sets beside a whole machine, the CPU quota, and with verbose
    the kinds of object that the load left out."""
    handle = topology._live()
    lines = []
    beside = {node["os_index"] for node in _lib.memory_nodes(handle) if _shown_beside(node)}
    for os_index, memory in _lib.nodes_outside(handle):
        if os_index in beside:
            continue
        text = _lib.outside_node_text(os_index, memory, verbose).decode("utf-8", "surrogateescape")
        lines.append("outside the tree, without processors: %s\n" % text)
    if topology.whole_system:
        lines.append("allowed cpuset %s\n" % cpuset_text(topology.allowed_cpus))
        lines.append("allowed nodeset %s\n" % cpuset_text(topology.allowed_nodes))
    quota = _lib.cpu_quota(handle)
    if quota >= 0:
        lines.append("cpu quota %s\n" % _c_g(quota))
    isolated, offline = topology.isolated_cpus, topology.offline_cpus
    if isolated:
        lines.append("isolated processors %s\n" % _list_text(isolated))
    if offline:
        lines.append("offline processors %s\n" % _list_text(offline))
    if verbose:
        reasons = {
            _lib.DROPPED_UNCOVERED: "processors %s are in none of them",
            _lib.DROPPED_OVERLAP: "processors %s are in two of them",
        }
        for type_value, depth, reason, cpus, other_type, other_depth in _lib.dropped_kinds(handle):
            line = "dropped every %s: " % _kind_text(type_value, depth)
            if reason in reasons:
                line += reasons[reason] % cpuset_text(cpus)
            elif reason == _lib.DROPPED_NESTING:
                line += "on processors %s they nest with the %s objects otherwise than elsewhere" % (
                    cpuset_text(cpus),
                    _kind_text(other_type, other_depth),
                )
            lines.append(line + "\n")
    return "".join(lines)


_DEVICE_WORDS = {1: "GPU", 2: "Network", 3: "Storage", 4: "Fabric", 5: "Accelerator"}
_DEVICE_KEYS = {1: "gpu", 2: "network", 3: "storage", 4: "fabric", 5: "accelerator"}


def _pci_address(device):
    return "%04x:%02x:%02x.%x" % (device["pci_domain"], device["pci_bus"], device["pci_device"], device["pci_function"])


def _device_text(device):
    """plixinfo's line of a device: PCI 0000:3b:00.0 GPU (card1 renderD129) 10de:2330."""
    text = "PCI %s %s" % (_pci_address(device), _DEVICE_WORDS.get(device["kind"], "Device"))
    if device["names"]:
        text += " (%s)" % " ".join(name.decode("utf-8", "surrogateescape") for name in device["names"])
    return text + " %04x:%04x" % (device["vendor_id"], device["device_id"])


def _devices_near(topology):
    """The device lines by the address of the object each is near."""
    near = {}
    if topology._devices:
        for device in _lib.devices(topology._live()):
            if device["near"] is not None:
                near.setdefault(_lib.address(device["near"]), []).append(_device_text(device))
    return near


def _shown_beside(node):
    """Whether a memory node is a line of the tree: one without processors."""
    return not node["has_processors"] and node["near"] is not None


def _memory_facts(node):
    """HBM tier 4: the kind, and the tier when the system gives one."""
    text = MEMORY_KINDS.get(node["kind"], "unknown").upper()
    return text + (" tier %d" % node["tier"] if node["tier"] >= 0 else "")


def _memory_line(node, verbose):
    """plixinfo's line of a memory node without processors:
    Node#2(16GB) HBM tier 4 from Socket#0."""
    memory = _lib.MemoryAttr()
    memory.memory_kB = node["memory_kB"]
    text = _lib.outside_node_text(node["os_index"], memory, verbose).decode("utf-8", "surrogateescape")
    near = _lib.obj_text(node["near"], False).decode("utf-8", "surrogateescape").split("(")[0]
    return "%s %s from %s" % (text, _memory_facts(node), near)


def _memory_near(topology, verbose):
    """The lines of the memory nodes without processors by the address of
    the object each is near, and the facts of those with processors by
    their numbers."""
    near, facts = {}, {}
    for node in _lib.memory_nodes(topology._live()):
        if _shown_beside(node):
            near.setdefault(_lib.address(node["near"]), []).append(_memory_line(node, verbose))
        facts[node["os_index"]] = _memory_facts(node)
    return near, facts


def text_tree(topology, verbose=False):
    """plixinfo's text: one line per object, the processor kinds, the notes.
    Bytes that are not UTF-8 (board names) come as surrogate escapes."""
    lines = []
    allowed = (topology.allowed_cpus, topology.allowed_nodes) if topology.whole_system else None
    near = _devices_near(topology)
    memory, facts = _memory_near(topology, verbose)
    # An entry is an object to print, or the text of a memory node's or a
    # device's line, which follows the children of the object it is near.
    stack = [(topology.root, 0)]
    while stack:
        obj, ancestors = stack.pop()
        if isinstance(obj, str):
            lines.append("%s%s\n" % ("  " * ancestors, obj))
            continue
        text = _lib.obj_text(obj._ptr, verbose).decode("utf-8", "surrogateescape")
        if verbose and obj.type == "NUMANode" and obj.os_index in facts:
            text += " " + facts[obj.os_index]
        line = "%s%s %s" % ("  " * ancestors, text, cpuset_text(obj.cpus))
        if allowed and _not_allowed(obj, *allowed):
            line += " (not allowed)"
        lines.append(line + "\n")
        stack.extend((device, ancestors + 1) for device in reversed(near.get(_lib.address(obj._ptr), [])))
        stack.extend((node, ancestors + 1) for node in reversed(memory.get(_lib.address(obj._ptr), [])))
        stack.extend((child, ancestors + 1) for child in reversed(obj.children))
    for number, (cpus, efficiency) in enumerate(topology.kinds):
        lines.append("CPUKind#%d %s efficiency=%d\n" % (number, cpuset_text(cpus), efficiency))
    return "".join(lines) + notes(topology, verbose)


def json_document(topology):
    """plixinfo --json's document of the topology: the library writes it."""
    return topology.to_json()
