// The CPU loops: the few loops over a tag file's bytes that the text
// streams and the delimiter matcher spend their time in, the passes
// (passes.h) and the marks (marks.h), built once for each instruction set
// (vector_loops.h holds them, written once over a small vector type).  The
// first set of loops that the CPU runs is chosen once per run; tests and
// the benchmark can choose another.  The loops never print, exit or open
// a file.
#ifndef QUOBRANT_CPU_LOOPS_H
#define QUOBRANT_CPU_LOOPS_H

#include "marks.h"
#include "passes.h"

#include <cstddef>
#include <span>
#include <string_view>

// The loops built for one instruction set: the passes, and the marks for
// each kind of delimiter.
struct cpu_loops {
    const char *name;
    std::size_t lanes; // bytes to a vector
    bool (*cpu_runs)();
    text_passes passes;
    kind_marks marks[delimiter_kinds];
};

// Every set of loops built for this CPU's kind, the widest first and the
// portable one, which every CPU runs, last.
std::span<const cpu_loops *const> all_cpu_loops();

// The loops in use: the first that this CPU runs, chosen once, or the
// ones use_cpu_loops set.
const cpu_loops &cpu_loops_in_use();

// Uses the loops of that name from now on.  Returns false, and changes
// nothing, if there are none or this CPU cannot run them.
bool use_cpu_loops(std::string_view name);

#endif
