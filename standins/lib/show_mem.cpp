/* The memory report, until the library has it: the zones' state alone. */
#include <qarno/mm.h>
#include <qarno/printk.h>

void show_mem(unsigned filter)
{
	printk("Mem-Info:\n");
	show_free_areas(filter);
}
