/*
 * The processor masks: what start-up leaves in each, the constant masks
 * of single processors, and the setters and copies.
 */
#include <qarno/cpumask.h>
#include <qarno/ktest.h>

// Checks the processor masks against literal words: what start-up left, the table of one-bit masks
// behind cpumask_of, then the setters and whole-word copies. The last test writes the running
// kernel's own masks and no fixture restores them, so it puts each back to processor 0 itself.
KTEST(kernel_cpu, start_up_marks_processor_0_in_every_mask)
{
	const cpumask *masks[] = { cpu_possible_mask, cpu_present_mask, cpu_online_mask, cpu_active_mask };
	for (const cpumask *m : masks)
		KT_EXPECT_EQ(m->bits[0], 1ul);
	KT_EXPECT_EQ(cpu_all_bits.bits[0], 1ul);
}

KTEST(kernel_cpu, the_bit_table_holds_an_empty_row_then_one_row_per_processor_number)
{
	KT_EXPECT_EQ(cpu_bit_bitmap.row[0].bits[0], 0ul);
	for (int k = 1; k < CPU_BIT_ROWS; k++)
		KT_EXPECT_EQ(cpu_bit_bitmap.row[k].bits[0], 1ul << (k - 1));
	// Row 0 is the empty one, so processor n has row n + 1.
	KT_EXPECT_EQ(cpumask_of(0), &cpu_bit_bitmap.row[1]);
	KT_EXPECT_EQ(cpumask_of(31)->bits[0], 0x80000000ul);
}

KTEST(kernel_cpu, setters_change_one_bit_and_the_init_calls_copy_the_whole_word)
{
	set_cpu_active(5, true);
	// Bit 5 is 0x20 and joins processor 0's bit, giving 0x21.
	KT_EXPECT_EQ(cpu_active_mask->bits[0], 0x21ul);
	set_cpu_active(0, false);
	KT_EXPECT_EQ(cpu_active_mask->bits[0], 0x20ul);
	set_cpu_active(5, false);
	set_cpu_active(0, true);
	KT_EXPECT_EQ(cpu_active_mask->bits[0], 1ul);

	const cpumask three = { { 0x7 } };
	init_cpu_online(&three);
	init_cpu_present(cpumask_of(2));
	init_cpu_possible(&three);
	KT_EXPECT_EQ(cpu_online_mask->bits[0], 0x7ul);
	KT_EXPECT_EQ(cpu_present_mask->bits[0], 0x4ul);
	KT_EXPECT_EQ(cpu_possible_mask->bits[0], 0x7ul);
	init_cpu_online(cpumask_of(0));
	init_cpu_present(cpumask_of(0));
	init_cpu_possible(&cpu_all_bits);
	KT_EXPECT_EQ(cpu_possible_mask->bits[0], 1ul);
}
