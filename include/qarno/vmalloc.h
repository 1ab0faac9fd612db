/*
 * Virtually contiguous kernel memory in the vmalloc area (mm/vmalloc.cpp).
 * The records (vm_struct) and get_vm_area / remove_vm_area / vunmap are in
 * qarno/mm.h. Freeing is lazy: a freed range is unmapped at once but its
 * TLB entries go, and the range becomes reusable, only at the next purge.
 * Process context.
 */
#pragma once

#include <qarno/gfp.h>
#include <qarno/mm.h>
#include <asm/pgtable-bits.h>

struct vm_area_struct;

constexpr unsigned long VM_ALLOC = 0x2, VM_MAP = 0x4, VM_USERMAP = 0x8, VM_VPAGES = 0x10, VM_UNLIST = 0x20;

/* The normal kernel read-write entry bits (cacheable, global). */
pgprot_t vmalloc_prot();

void *__vmalloc(unsigned long size, gfp_t gfp, pgprot_t prot);
void *vzalloc(unsigned long size);
/* Zeroed, 256 KB aligned and allowed into user space. */
void *vmalloc_user(unsigned long size);
void *vmalloc_32(unsigned long size);
/* Zeroed and allowed into user space. */
void *vmalloc_32_user(unsigned long size);

/* Maps count caller's pages: the address, or NULL; vunmap undoes it and leaves the pages. */
void *vmap(page **pages, unsigned count, unsigned long flags, pgprot_t prot);
/* Mappings without a record; unmapped with the same count. */
void *vm_map_ram(page **pages, unsigned count, int node, pgprot_t prot);
void vm_unmap_ram(const void *addr, unsigned count);
/* Purges every lazily freed range now. */
void vm_unmap_aliases();
/* The next lazy free purges at once. */
void set_iounmap_nonlazy();
/* Pages of lazily freed ranges awaiting the purge. */
unsigned long vmap_lazy_pages();

/*
 * An I/O-remap area of size bytes whose page-table entries all exist;
 * with ptes, the entries' addresses in order. NULL when it cannot be had.
 */
vm_struct *alloc_vm_area(size_t size, pte_t **ptes);
vm_struct *__get_vm_area_caller(unsigned long size, unsigned long flags, unsigned long start, unsigned long end,
				const void *caller);
vm_struct *get_vm_area_caller(unsigned long size, unsigned long flags, const void *caller);
vm_struct *__get_vm_area(unsigned long size, unsigned long flags, unsigned long start, unsigned long end);
/* The live area starting exactly at addr, or NULL. */
vm_struct *find_vm_area(const void *addr);
void free_vm_area(vm_struct *area);
/* Maps the area's pages from *cursor (advanced): 0 or -ENOMEM. */
int map_vm_area(vm_struct *area, pgprot_t prot, page ***cursor);
/* The pages mapped, or -ENOMEM (an occupied entry or a NULL page). No cache or TLB upkeep. */
int map_kernel_range_noflush(unsigned long addr, unsigned long size, pgprot_t prot, page **pages);
void unmap_kernel_range_noflush(unsigned long addr, unsigned long size);
void unmap_kernel_range(unsigned long addr, unsigned long size);

page *vmalloc_to_page(const void *addr);
unsigned long vmalloc_to_pfn(const void *addr);
bool is_vmalloc_or_module_addr(const void *addr);

/*
 * Copies between buf and the vmalloc area: gaps read as zeros and take no
 * writes. The count (cut at the end of the address space), or 0 when no
 * area was touched.
 */
long vread(char *buf, char *addr, unsigned long count);
long vwrite(char *buf, char *addr, unsigned long count);

/* Whether vma at page offset pgoff fits a user-mappable area at addr: 0 or -EINVAL. */
int remap_vmalloc_range_check(const vm_area_struct *vma, const void *addr, unsigned long pgoff);
/* Maps a user-mappable area from page pgoff into all of vma: 0, -EINVAL or vm_insert_page's error. */
int remap_vmalloc_range(vm_area_struct *vma, void *addr, unsigned long pgoff);

/* /proc/vmallocinfo's records, one line per listed area; and its text into buf: its length (cut at size). */
struct file_operations;
struct seq_operations;
extern const seq_operations vmalloc_op;
extern const file_operations proc_vmalloc_operations;
size_t vmallocinfo_text(char *buf, size_t size);

/*
 * Start-up: areas placed before vmalloc_init (above the start of the area,
 * each aligned to align) and listed; vmalloc_init reserves them and ends
 * that. Nothing in this system places such areas.
 */
void vm_area_register_early(vm_struct *vm, size_t align);
void vm_area_add_early(vm_struct *vm);
void vmalloc_init();

/* One node and no separate executable protection: these are the plain calls. */
inline void *vmalloc_node(unsigned long size, int) { return vmalloc(size); }
inline void *vzalloc_node(unsigned long size, int) { return vzalloc(size); }
inline void *vmalloc_exec(unsigned long size) { return vmalloc(size); }
/* What /proc/meminfo tells of the mapping area: bytes in use and the largest free gap. */
struct vmalloc_info {
	unsigned long used;
	unsigned long largest_chunk;
};
void get_vmalloc_info(vmalloc_info *vmi);
/* Kernel entries of the area are shared by every directory through the fault path. */
inline void vmalloc_sync_all() {}
