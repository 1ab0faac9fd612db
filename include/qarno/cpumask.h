/* The processor masks; this system has exactly one processor, number 0. */
#pragma once

constexpr int NR_CPUS = 1;
constexpr int nr_cpu_ids = NR_CPUS;

struct cpumask {
	unsigned long bits[1];
};

extern const cpumask *const cpu_online_mask;
extern const cpumask *const cpu_possible_mask;
extern const cpumask *const cpu_present_mask;

void set_cpu_online(unsigned cpu, bool on);
void set_cpu_active(unsigned cpu, bool on);
void set_cpu_present(unsigned cpu, bool on);
void set_cpu_possible(unsigned cpu, bool on);
