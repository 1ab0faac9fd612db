/* The processor masks, until the processor records exist: one bit word each. */
#include <qarno/cpumask.h>
#include <qarno/types.h>

static cpumask cpu_online_bits, cpu_active_bits, cpu_present_bits, cpu_possible_bits;
const cpumask *const cpu_online_mask = &cpu_online_bits;
const cpumask *const cpu_possible_mask = &cpu_possible_bits;
const cpumask *const cpu_present_mask = &cpu_present_bits;

static void set_bit_to(cpumask &mask, unsigned cpu, bool on)
{
	if (on)
		mask.bits[0] |= 1ul << cpu;
	else
		mask.bits[0] &= ~(1ul << cpu);
}

void set_cpu_online(unsigned cpu, bool on) { set_bit_to(cpu_online_bits, cpu, on); }
void set_cpu_active(unsigned cpu, bool on) { set_bit_to(cpu_active_bits, cpu, on); }
void set_cpu_present(unsigned cpu, bool on) { set_bit_to(cpu_present_bits, cpu, on); }
void set_cpu_possible(unsigned cpu, bool on) { set_bit_to(cpu_possible_bits, cpu, on); }
