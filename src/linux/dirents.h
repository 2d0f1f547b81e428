// Directory listings straight from getdents64: a directory stream costs an
// fstat, fcntl calls and a buffer more, on the path of a load and of a
// program that binds itself before an exec.
#pragma once

// Calls fn(arg, name) for each entry of the open directory fd but "." and
// "..", reading at most max_reads bufferfuls (the bound for a directory
// that keeps growing). 0 at the end; -1 with errno when a read fails, after
// the entries read before it.
int plix__each_dirent(int fd, int max_reads, void (*fn)(void *arg, const char *name), void *arg);
