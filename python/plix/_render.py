"""The text tree and the JSON document of a topology, byte for byte as the
plixinfo tool writes them, so that scripts may read either. Both are
written here from the package's views rather than by running the tool,
which an install of the package need not have."""

import math

from . import _lib
from ._cpuset import MAX_CPUS, cpuset_text

_DOCUMENT_VERSION = 1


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


_MEMORY_WORDS = {0: "UNKNOWN", 1: "DRAM", 2: "HBM", 3: "CXL", 4: "NVM", 5: "GPU"}
_MEMORY_KEYS = {0: "unknown", 1: "dram", 2: "hbm", 3: "cxl", 4: "nvm", 5: "gpu"}
_MEMATTR_KEYS = ("capacity", "locality", "bandwidth", "write_bandwidth", "latency", "write_latency")


def _shown_beside(node):
    """Whether a memory node is a line of the tree: one without processors."""
    return not node["has_processors"] and node["near"] is not None


def _memory_facts(node):
    """HBM tier 4: the kind, and the tier when the system gives one."""
    text = _MEMORY_WORDS.get(node["kind"], "UNKNOWN")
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


# --- JSON ----------------------------------------------------------------------

_ESCAPES = {0x22: '\\"', 0x5C: "\\\\", 0x08: "\\b", 0x0C: "\\f", 0x0A: "\\n", 0x0D: "\\r", 0x09: "\\t"}


def _utf8_length(data, i):
    """The length of the well-formed UTF-8 sequence of 2 to 4 bytes at
    data[i], 0 when none starts there."""
    c = data[i]
    if 0xC2 <= c <= 0xDF:
        length, cp = 2, c & 0x1F
    elif 0xE0 <= c <= 0xEF:
        length, cp = 3, c & 0x0F
    elif 0xF0 <= c <= 0xF4:
        length, cp = 4, c & 0x07
    else:
        return 0
    if i + length > len(data):
        return 0
    for k in range(1, length):
        cc = data[i + k]
        if cc & 0xC0 != 0x80:
            return 0
        cp = (cp << 6) | (cc & 0x3F)
    least = {2: 0x80, 3: 0x800, 4: 0x10000}[length]
    if cp < least or cp > 0x10FFFF or 0xD800 <= cp <= 0xDFFF:
        return 0
    return length


def json_escape(data):
    """The inside of a JSON string for bytes: quote, backslash and control
    bytes escaped, well-formed UTF-8 kept, any other byte as \\ufffd."""
    out = []
    i = 0
    while i < len(data):
        c = data[i]
        if c >= 0x80:
            length = _utf8_length(data, i)
            if length:
                out.append(data[i : i + length].decode())
                i += length
            else:
                out.append("\\ufffd")
                i += 1
            continue
        if c in _ESCAPES:
            out.append(_ESCAPES[c])
        elif c < 0x20 or c == 0x7F:
            out.append("\\u%04x" % c)
        else:
            out.append(chr(c))
        i += 1
    return "".join(out)


def _string(value):
    if value is None:
        return "null"
    if isinstance(value, str):
        value = value.encode()
    return '"%s"' % json_escape(value)


def _shortest(value):
    """The shortest text that reads back as value, fixed or scientific
    notation, fixed on a tie (C++'s to_chars without a format)."""
    digits, exponent = _digits(value)
    point = exponent + 1  # digits before the decimal point
    if point <= 0:
        fixed = "0." + "0" * -point + digits
    elif point >= len(digits):
        # A whole number is written with its exact digits, as to_chars does.
        fixed = str(int(abs(value)))
    else:
        fixed = digits[:point] + "." + digits[point:]
    mantissa = digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
    scientific = "%se%s%02d" % (mantissa, "-" if exponent < 0 else "+", abs(exponent))
    text = fixed if len(fixed) <= len(scientific) else scientific
    return "-" + text if value < 0 else text


def _digits(value):
    """The shortest round-trip significant digits of a positive finite
    value and the decimal exponent of the first one."""
    mantissa, _, exponent = ("%r" % abs(value)).partition("e")
    whole, _, fraction = mantissa.partition(".")
    exponent = int(exponent or 0) + len(whole) - 1
    digits = (whole + fraction).lstrip("0")
    exponent -= len(whole + fraction) - len((whole + fraction).lstrip("0"))
    digits = digits.rstrip("0") or "0"
    return digits, exponent


class _Members:
    def __init__(self, out, indent):
        self.out, self.indent, self.first = out, indent, True
        out.append("{")

    def key(self, name):
        self.out.append("\n" if self.first else ",\n")
        self.first = False
        self.out.append("  " * (self.indent + 1) + '"%s": ' % name)
        return self.out

    def close(self):
        if not self.first:
            self.out.append("\n" + "  " * self.indent)
        self.out.append("}")


def _cpus(cpus):
    return "[" + ", ".join(str(cpu) for cpu in sorted(cpus)) + "]"


def _attributes(out, obj, indent):
    record = _lib.attributes(obj._ptr)
    if record is None:
        return False
    m = _Members(out, indent)
    for name, value in record.items():
        m.key(name).append(_string(value) if name.startswith("dmi_") else str(value))
    m.close()
    return True


def _object(out, obj, indent):
    m = _Members(out, indent)
    type_value, os_index, depth, logical_index = _lib.fields(obj._ptr)
    m.key("type").append(_string(_lib.obj_type_string(type_value)))
    m.key("depth").append(str(depth))
    m.key("logical_index").append(str(logical_index))
    m.key("os_index").append(str(os_index))
    cpus = obj.cpus
    m.key("cpuset").append(_string(cpuset_text(cpus)))
    m.key("cpus").append(_cpus(cpus))
    attributes = []
    if _attributes(attributes, obj, indent + 1):
        m.key("attributes").extend(attributes)
    children = obj.children
    m.key("children").append("[")
    for i, child in enumerate(children):
        out.append(",\n" if i else "\n")
        out.append("  " * (indent + 2))
        _object(out, child, indent + 2)
    if children:
        out.append("\n" + "  " * (indent + 1))
    out.append("]")
    m.close()


def _distances(doc, handle):
    """The node distances, when the machine reports them: the nodes' numbers
    and one row of the matrix a node."""
    nodes = [node for node in range(MAX_CPUS) if _lib.node_distance(handle, node, node) is not None]
    if not nodes:
        return
    m = _Members(doc.key("distances"), 1)
    m.key("nodes").append("[" + ", ".join(str(node) for node in nodes) + "]")
    out = m.key("matrix")
    out.append("[")
    for i, a in enumerate(nodes):
        out.append(",\n" if i else "\n")
        row = ", ".join(str(_lib.node_distance(handle, a, b)) for b in nodes)
        out.append("      [" + row + "]")
    out.append("\n    ]")
    m.close()


def _devices(doc, topology, handle):
    """The devices in PCI address order, under their C names; the object
    near each by its level and index there."""
    out = doc.key("devices")
    out.append("[")
    devices = _lib.devices(handle) if topology._devices else []
    for i, device in enumerate(devices):
        out.append(",\n" if i else "\n")
        out.append("    ")
        m = _Members(out, 2)
        m.key("kind").append(_string(_DEVICE_KEYS.get(device["kind"], "device")))
        m.key("pci_address").append(_string(_pci_address(device)))
        for name in ("pci_domain", "pci_bus", "pci_device", "pci_function", "vendor_id", "device_id", "class_id",
                     "numa_node"):
            m.key(name).append(str(device[name]))
        m.key("cpuset").append(_string(cpuset_text(device["cpus"])))
        place = _Members(m.key("near"), 3)
        _, _, depth, logical_index = _lib.fields(device["near"])
        place.key("depth").append(str(depth))
        place.key("logical_index").append(str(logical_index))
        place.close()
        m.key("names").append("[" + ", ".join(_string(name) for name in device["names"]) + "]")
        m.close()
    if devices:
        out.append("\n  ")
    out.append("]")


def _memory_nodes(doc, handle):
    """The memory nodes in node order, under their C names; the object near
    each as a device's; their attributes for their best initiators, null
    where the system gives none."""
    out = doc.key("memory_nodes")
    out.append("[")
    nodes = _lib.memory_nodes(handle)
    for i, node in enumerate(nodes):
        out.append(",\n" if i else "\n")
        out.append("    ")
        m = _Members(out, 2)
        m.key("os_index").append(str(node["os_index"]))
        m.key("kind").append(_string(_MEMORY_KEYS.get(node["kind"], "unknown")))
        m.key("tier").append(str(node["tier"]))
        m.key("memory_kB").append(str(node["memory_kB"]))
        m.key("has_processors").append("true" if node["has_processors"] else "false")
        m.key("cpuset").append(_string(cpuset_text(node["cpus"])))
        m.key("initiators").append(_cpus(node["initiators"]))
        if node["near"] is None:
            m.key("near").append("null")
        else:
            place = _Members(m.key("near"), 3)
            _, _, depth, logical_index = _lib.fields(node["near"])
            place.key("depth").append(str(depth))
            place.key("logical_index").append(str(logical_index))
            place.close()
        attrs = _Members(m.key("memattrs"), 3)
        for name in _MEMATTR_KEYS:
            value = _lib.memattr(handle, node["os_index"], _lib.MEMATTRS[name], None)
            attrs.key(name).append("null" if value is None else str(value))
        attrs.close()
        m.close()
    if nodes:
        out.append("\n  ")
    out.append("]")


def json_document(topology):
    """plixinfo --json's document of the topology."""
    handle = topology._live()
    out = []
    doc = _Members(out, 0)
    doc.key("format").append('"plix-topology"')
    doc.key("version").append(str(_DOCUMENT_VERSION))
    depth, is_fake = _lib.info(handle)
    info = _Members(doc.key("info"), 1)
    info.key("depth").append(str(depth))
    info.key("is_fake").append("true" if is_fake else "false")
    info.close()
    doc.key("allowed_cpuset").append(_string(cpuset_text(topology.allowed_cpus)))
    doc.key("allowed_nodeset").append(_string(cpuset_text(topology.allowed_nodes)))
    quota = _lib.cpu_quota(handle)
    doc.key("cpu_quota").append(_shortest(quota) if quota > 0 and math.isfinite(quota) else "null")
    doc.key("isolated_cpuset").append(_string(cpuset_text(topology.isolated_cpus)))
    doc.key("offline_cpuset").append(_string(cpuset_text(topology.offline_cpus)))
    kinds = topology.kinds
    doc.key("cpukinds").append("[")
    for i, (cpus, efficiency) in enumerate(kinds):
        out.append(",\n" if i else "\n")
        out.append("    ")
        kind = _Members(out, 2)
        kind.key("cpuset").append(_string(cpuset_text(cpus)))
        kind.key("efficiency").append(str(efficiency))
        kind.close()
    if kinds:
        out.append("\n  ")
    out.append("]")
    _distances(doc, handle)
    _devices(doc, topology, handle)
    _memory_nodes(doc, handle)
    _object(doc.key("root"), topology.root, 1)
    doc.close()
    out.append("\n")
    return "".join(out)
