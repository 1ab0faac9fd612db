/* What the device-model stand-ins keep, for the tests of their callers. */
#pragma once

struct cpu;
/* The last register_cpu call; register_cpu_result is what it returns (0 unless a test sets it). */
extern cpu *registered_cpu;
extern int registered_cpu_num;
extern int register_cpu_result;
