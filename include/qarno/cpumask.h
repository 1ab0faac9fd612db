/* The processor masks; this system has exactly one processor, number 0. */
#pragma once

constexpr int NR_CPUS = 1;
constexpr int nr_cpu_ids = NR_CPUS;

/* Bit n: processor n. */
struct cpumask {
	unsigned long bits[1];
};

extern const cpumask *const cpu_possible_mask;
extern const cpumask *const cpu_present_mask;
extern const cpumask *const cpu_online_mask;
extern const cpumask *const cpu_active_mask;
/* Every processor the build supports. */
extern const cpumask cpu_all_bits;
/* One word a row: row 0 empty, row k processor k - 1 alone. */
constexpr int CPU_BIT_ROWS = 33;
struct cpu_bit_rows {
	cpumask row[CPU_BIT_ROWS];
	constexpr cpu_bit_rows();
};
static_assert(sizeof(cpu_bit_rows) == CPU_BIT_ROWS * 4);
extern const cpu_bit_rows cpu_bit_bitmap;

/* The constant mask of processor cpu alone. */
inline const cpumask *cpumask_of(unsigned cpu) { return &cpu_bit_bitmap.row[1 + cpu]; }

void set_cpu_possible(unsigned cpu, bool on);
void set_cpu_present(unsigned cpu, bool on);
void set_cpu_online(unsigned cpu, bool on);
void set_cpu_active(unsigned cpu, bool on);
/* Copies of a whole mask. */
void init_cpu_possible(const cpumask *src);
void init_cpu_present(const cpumask *src);
void init_cpu_online(const cpumask *src);
