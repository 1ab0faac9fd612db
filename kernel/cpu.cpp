/*
 * The processor masks: which processors can exist, are present, are on
 * line and are active, a word each (this build has processor 0 alone),
 * and a table of constant single-processor masks to hand out.
 */
#include <qarno/cpumask.h>
#include <asm/bitops.h>

static constinit cpumask cpu_possible_bits, cpu_present_bits, cpu_online_bits, cpu_active_bits;
const cpumask *const cpu_possible_mask = &cpu_possible_bits;
const cpumask *const cpu_present_mask = &cpu_present_bits;
const cpumask *const cpu_online_mask = &cpu_online_bits;
const cpumask *const cpu_active_mask = &cpu_active_bits;

constinit const cpumask cpu_all_bits = { { 1 } };

constexpr cpu_bit_rows::cpu_bit_rows() : row()
{
	for (int k = 1; k < CPU_BIT_ROWS; k++)
		row[k].bits[0] = 1ul << (k - 1);
}
constinit const cpu_bit_rows cpu_bit_bitmap;

static void assign(cpumask *mask, unsigned cpu, bool on)
{
	if (on)
		set_bit(cpu, mask->bits);
	else
		clear_bit(cpu, mask->bits);
}

void set_cpu_possible(unsigned cpu, bool on) { assign(&cpu_possible_bits, cpu, on); }
void set_cpu_present(unsigned cpu, bool on) { assign(&cpu_present_bits, cpu, on); }
void set_cpu_online(unsigned cpu, bool on) { assign(&cpu_online_bits, cpu, on); }
void set_cpu_active(unsigned cpu, bool on) { assign(&cpu_active_bits, cpu, on); }

void init_cpu_possible(const cpumask *src) { cpu_possible_bits = *src; }
void init_cpu_present(const cpumask *src) { cpu_present_bits = *src; }
void init_cpu_online(const cpumask *src) { cpu_online_bits = *src; }
