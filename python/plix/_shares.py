"""Work spread over a tree, as the library's header-only helpers do it (they
are compiled into C callers, so they cannot be called from here).

distribute: n items over a subtree; sibling subtrees get counts that
differ by at most one, the larger ones first; each item gets the set of
the object it lands on, so several items may share one set.

partition: n sets that together cover the subtree's processors, each a
contiguous run of whole cores where the tree has cores (else of
processors) in tree order, the run sizes differing by at most one, the
larger first; past the number of cores the runs are of processors, and
past the number of processors set r is processor r mod their count.
"""

import errno

INT_MAX = 2**31 - 1


def checked_count(n):
    if isinstance(n, bool) or not isinstance(n, int):
        raise TypeError("the number of items must be an int, not %s" % type(n).__name__)
    if n < 0 or n > INT_MAX:
        raise ValueError("the number of items must be in 0..%d, not %d" % (INT_MAX, n))
    return n


def _spread(obj, n, out):
    if n <= 0:
        return
    children = obj.children
    if not children or n == 1:
        out.extend([obj.cpus] * n)
        return
    arity = len(children)
    chunk = (n + arity - 1) // arity
    complete = n % arity or arity
    for index, child in enumerate(children):
        _spread(child, chunk if index < complete else chunk - 1, out)


def distribute(root, n):
    out = []
    _spread(root, checked_count(n), out)
    return out


def _in_tree_order(root, type_name):
    found, stack = [], [root]
    while stack:
        obj = stack.pop()
        if obj.type == type_name:
            found.append(obj)
        else:
            stack.extend(reversed(obj.children))
    return found


def _runs(items, n):
    size, larger = divmod(len(items), n)
    sets, start = [], 0
    for run in range(n):
        end = start + size + (1 if run < larger else 0)
        sets.append(frozenset().union(*(item.cpus for item in items[start:end])))
        start = end
    return sets


def partition(root, n):
    n = checked_count(n)
    if n == 0:
        return []
    if not root.cpus:
        raise OSError(errno.EINVAL, "there are no processors to share")
    procs = _in_tree_order(root, "Proc")
    units = _in_tree_order(root, "Core") or procs
    if n <= len(units):
        return _runs(units, n)
    if n <= len(procs):
        return _runs(procs, n)
    return [procs[r % len(procs)].cpus for r in range(n)]
