"""Binding the calling process, the calling thread, or another process to
processors, and reading a binding back.

Each call loads the processors of the whole machine afresh: the library
then refuses only processors the machine lacks, and the system judges
what the process may use, as it is now rather than when a topology was
loaded."""

from . import _lib
from ._cpuset import checked_numbers


def _checked_target(pid, thread):
    if not isinstance(thread, bool):
        raise TypeError("thread must be True or False, not %s" % type(thread).__name__)
    if pid is None:
        return None
    if isinstance(pid, bool) or not isinstance(pid, int):
        raise TypeError("pid must be an int or None, not %s" % type(pid).__name__)
    if not 0 <= pid <= _lib.PID_MAX:
        raise ValueError("pid must be in 0..%d, not %d" % (_lib.PID_MAX, pid))
    if thread:
        raise ValueError("thread=True names the calling thread: give no pid with it")
    return pid


def _machine():
    handle = _lib.new_topology()
    try:
        # A document that PLIX_TOPOLOGY_FILE names stands for this machine.
        _lib.set_flags(handle, _lib.FLAGS_WHOLE_SYSTEM | _lib.FLAGS_PROCESSORS_ONLY | _lib.FLAGS_THIS_SYSTEM)
        _lib.load(handle)
    except BaseException:
        _lib.destroy(handle)
        raise
    return handle


def bind(cpus, pid=None, thread=False, strict=False):
    """Binds the calling process (every thread of it), the calling thread
    (thread=True) or process pid to the processors cpus (an iterable of
    numbers, or a plix object). OSError with the system's errno when it
    refuses."""
    cpus = checked_numbers(cpus)
    pid = _checked_target(pid, thread)
    if not isinstance(strict, bool):
        raise TypeError("strict must be True or False, not %s" % type(strict).__name__)
    flags = (_lib.CPUBIND_THREAD if thread else _lib.CPUBIND_PROCESS) | (_lib.CPUBIND_STRICT if strict else 0)
    handle = _machine()
    try:
        _lib.bind(handle, cpus, pid, flags)
    finally:
        _lib.destroy(handle)


def get_binding(pid=None, thread=False):
    """The processors the calling process (the union over its threads), the
    calling thread (thread=True) or process pid may run on."""
    pid = _checked_target(pid, thread)
    flags = _lib.CPUBIND_THREAD if thread else _lib.CPUBIND_PROCESS
    handle = _machine()
    try:
        return _lib.get_binding(handle, pid, flags)
    finally:
        _lib.destroy(handle)
