/*
 * The memory areas /proc/kcore shows, each an ELF load segment at file
 * offset (address - 0x80000000) + the header size.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/types.h>

enum kcore_type { KCORE_TEXT = 0, KCORE_VMALLOC = 1, KCORE_RAM = 2, KCORE_VMEMMAP = 3, KCORE_OTHER = 4 };

struct kcore_list {
	list_head list;
	unsigned long addr;
	unsigned long size;
	int type;
};

void kclist_add(kcore_list *new_entry, void *addr, size_t size, int type);
