/*
 * The memory manager's fault-path services, recording: calls are counted,
 * the address-space lock counts its readers and its takers.
 */
#include <qarno/mm.h>
#include "fault.h"

constinit mm_standin_record mm_standins;

void pagefault_out_of_memory() { mm_standins.oom_calls++; }
void mmap_read_lock(mm_struct *)
{
	mm_standins.mmap_readers++;
	mm_standins.mmap_locks++;
}
void mmap_read_unlock(mm_struct *) { mm_standins.mmap_readers--; }
