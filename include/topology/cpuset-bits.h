/*
 * Word-size constants of the CPU set.
 *
 * A set is a fixed array of 32-bit words so that its size, its text form
 * and its binary layout are the same on every platform.
 */
#ifndef PLIX_CPUSET_BITS_H
#define PLIX_CPUSET_BITS_H

#include <stdint.h>

#define PLIX_CPUSET_MAX_CPUS 1024
#define PLIX_CPUSET_WORD_BITS 32
#define PLIX_CPUSET_WORDS (PLIX_CPUSET_MAX_CPUS / PLIX_CPUSET_WORD_BITS)
/* 8 hex digits and a comma per word. */
#define PLIX_CPUSET_STRING_LENGTH (PLIX_CPUSET_WORDS * 9)

typedef uint32_t plix_cpuset_word_t;

#endif /* PLIX_CPUSET_BITS_H */
