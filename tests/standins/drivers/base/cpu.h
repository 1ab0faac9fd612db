/*
 * What the recording processor-device stand-in keeps: the last
 * register_cpu call; register_cpu_result is its answer (0 unless a test
 * sets it).
 */
#pragma once

struct cpu;
extern cpu *registered_cpu;
extern int registered_cpu_num;
extern int register_cpu_result;
