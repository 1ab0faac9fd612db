/*
 * The page and event counters (their /proc files need /proc). A page
 * counter moves in its zone and globally together; events are counted
 * with interrupts masked.
 */
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/mmzone.h>
#include <qarno/string.h>
#include <qarno/vmstat.h>
#include <asm/atomic.h>

constinit int vm_stat[NR_VM_ZONE_STAT_ITEMS];
constinit unsigned long vm_event_states[NR_VM_EVENT_ITEMS];

void mod_zone_page_state(zone *z, zone_stat_item item, int delta)
{
	atomic_add_return(delta, &z->vm_stat[item]);
	atomic_add_return(delta, &vm_stat[item]);
}

void inc_zone_page_state(page *p, zone_stat_item item) { mod_zone_page_state(page_zone(p), item, 1); }
void dec_zone_page_state(page *p, zone_stat_item item) { mod_zone_page_state(page_zone(p), item, -1); }

int zone_page_state(const zone *z, zone_stat_item item)
{
	int x = __atomic_load_n(&z->vm_stat[item], __ATOMIC_RELAXED);
	return x < 0 ? 0 : x;
}

void count_vm_events(vm_event_item item, unsigned long delta)
{
	guard<irqsave> g;
	vm_event_states[item] += delta;
}

void all_vm_events(unsigned long *ret)
{
	guard<irqsave> g;
	memcpy(ret, vm_event_states, sizeof(vm_event_states));
}
