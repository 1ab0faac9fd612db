/*
 * The memory counters: each page-counter change goes to the zone and to
 * the global sum at once, so every reader sees exact values.
 */
#include <qarno/vmstat.h>
#include <qarno/irqflags.h>
#include <qarno/mmzone.h>
#include <asm/atomic.h>

constinit int vm_stat[NR_VM_ZONE_STAT_ITEMS];
constinit unsigned long vm_event_states[NR_VM_EVENT_ITEMS];

void mod_zone_page_state(zone *z, zone_stat_item item, int delta)
{
	atomic_add_return(delta, &z->vm_stat[item]);
	atomic_add_return(delta, &vm_stat[item]);
}

unsigned long zone_page_state(const zone *z, zone_stat_item item)
{
	int x = *(const volatile int *)&z->vm_stat[item];
	return x < 0 ? 0 : (unsigned long)x;
}

unsigned long global_page_state(zone_stat_item item)
{
	int x = *(const volatile int *)&vm_stat[item];
	return x < 0 ? 0 : (unsigned long)x;
}

void count_vm_events(vm_event_item item, unsigned long delta)
{
	unsigned long flags = local_irq_save();
	vm_event_states[item] += delta;
	local_irq_restore(flags);
}
