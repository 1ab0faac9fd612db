/* /proc/meminfo: the memory statistics in kB, one labelled line each. */
#include <qarno/mm.h>
#include <qarno/mmzone.h>
#include <qarno/init.h>
#include <qarno/proc_fs.h>
#include <qarno/seq_file.h>
#include <qarno/swap.h>
#include <qarno/sysinfo.h>
#include <qarno/vmalloc.h>
#include <qarno/vmstat.h>

/* The size of the kernel's mapping area in kB. */
constexpr unsigned long VMALLOC_TOTAL_KB = 1034164;
/* Bytes of one kernel stack; NR_KERNEL_STACK counts stacks. */
constexpr unsigned long KERNEL_STACK_SIZE = 8192;

static int meminfo_proc_show(seq_file *m, void *)
{
	sysinfo i;
	si_meminfo(&i);
	si_swapinfo(&i);
	unsigned long total_swap = i.totalswap, free_swap = i.freeswap, swapcache = total_swapcache_pages();
	unsigned long pages[NR_LRU_LISTS];
	for (int lru = 0; lru < NR_LRU_LISTS; lru++)
		pages[lru] = global_page_state(zone_stat_item(NR_LRU_BASE + lru));
	long cached = long(global_page_state(NR_FILE_PAGES)) - long(swapcache) - long(i.bufferram);
	if (cached < 0)
		cached = 0;
	unsigned long allowed = i.totalram * unsigned(sysctl_overcommit_ratio) / 100 + total_swap;
	vmalloc_info vmi;
	get_vmalloc_info(&vmi);
	auto k = [](unsigned long pages) { return pages << (PAGE_SHIFT - 10); };

	seq_printf(m,
		   "MemTotal:       %8lu kB\n"
		   "MemFree:        %8lu kB\n"
		   "Buffers:        %8lu kB\n"
		   "Cached:         %8lu kB\n"
		   "SwapCached:     %8lu kB\n"
		   "Active:         %8lu kB\n"
		   "Inactive:       %8lu kB\n"
		   "Active(anon):   %8lu kB\n"
		   "Inactive(anon): %8lu kB\n"
		   "Active(file):   %8lu kB\n"
		   "Inactive(file): %8lu kB\n"
		   "Unevictable:    %8lu kB\n"
		   "Mlocked:        %8lu kB\n"
		   "SwapTotal:      %8lu kB\n"
		   "SwapFree:       %8lu kB\n"
		   "Dirty:          %8lu kB\n"
		   "Writeback:      %8lu kB\n"
		   "AnonPages:      %8lu kB\n"
		   "Mapped:         %8lu kB\n"
		   "Shmem:          %8lu kB\n"
		   "Slab:           %8lu kB\n"
		   "SReclaimable:   %8lu kB\n"
		   "SUnreclaim:     %8lu kB\n"
		   "KernelStack:    %8lu kB\n"
		   "PageTables:     %8lu kB\n"
		   "NFS_Unstable:   %8lu kB\n"
		   "Bounce:         %8lu kB\n"
		   "WritebackTmp:   %8lu kB\n"
		   "CommitLimit:    %8lu kB\n"
		   "Committed_AS:   %8lu kB\n"
		   "VmallocTotal:   %8lu kB\n"
		   "VmallocUsed:    %8lu kB\n"
		   "VmallocChunk:   %8lu kB\n",
		   k(i.totalram), k(i.freeram), k(i.bufferram), k((unsigned long)cached), k(swapcache),
		   k(pages[LRU_ACTIVE_ANON] + pages[LRU_ACTIVE_FILE]),
		   k(pages[LRU_INACTIVE_ANON] + pages[LRU_INACTIVE_FILE]), k(pages[LRU_ACTIVE_ANON]),
		   k(pages[LRU_INACTIVE_ANON]), k(pages[LRU_ACTIVE_FILE]), k(pages[LRU_INACTIVE_FILE]),
		   k(pages[LRU_UNEVICTABLE]), k(global_page_state(NR_MLOCK)), k(total_swap), k(free_swap),
		   k(global_page_state(NR_FILE_DIRTY)), k(global_page_state(NR_WRITEBACK)),
		   k(global_page_state(NR_ANON_PAGES)), k(global_page_state(NR_FILE_MAPPED)),
		   k(global_page_state(NR_SHMEM)),
		   k(global_page_state(NR_SLAB_RECLAIMABLE) + global_page_state(NR_SLAB_UNRECLAIMABLE)),
		   k(global_page_state(NR_SLAB_RECLAIMABLE)), k(global_page_state(NR_SLAB_UNRECLAIMABLE)),
		   global_page_state(NR_KERNEL_STACK) * (KERNEL_STACK_SIZE / 1024), k(global_page_state(NR_PAGETABLE)),
		   k(global_page_state(NR_UNSTABLE_NFS)), k(global_page_state(NR_BOUNCE)),
		   k(global_page_state(NR_WRITEBACK_TEMP)), k(allowed), k(vm_memory_committed()), VMALLOC_TOTAL_KB,
		   vmi.used >> 10, vmi.largest_chunk >> 10);
	return 0;
}

static int meminfo_proc_open(inode *, file *f) { return single_open(f, meminfo_proc_show, nullptr); }

static constexpr file_operations meminfo_proc_fops = single_file_operations(meminfo_proc_open);

static int __init proc_meminfo_init()
{
	proc_create("meminfo", 0, nullptr, &meminfo_proc_fops);
	return 0;
}
device_initcall(proc_meminfo_init, 185);
