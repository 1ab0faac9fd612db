/* The per-processor area allocator's chunks and slots, for its tests. */
#pragma once

#include <qarno/list.h>
#include <qarno/workqueue.h>

struct pcpu_chunk {
	list_head list;            /* in one slot list */
	int free_size;
	int contig_hint;           /* upper bound of the largest free block */
	void *base_addr;
	int map_used, map_alloc;
	int *map;                  /* block lengths in address order: > 0 free, < 0 allocated */
	void *data;                /* first page record; null for the boot chunk */
	bool immutable;
	unsigned long populated[1];
};

constexpr int PCPU_UNIT_SIZE = 32768;
constexpr int PCPU_NR_SLOTS = 15;

extern pcpu_chunk *pcpu_first_chunk;
extern list_head pcpu_slot[PCPU_NR_SLOTS];
extern work_item pcpu_reclaim_work;
extern int pcpu_warn_limit;

int pcpu_chunk_slot(const pcpu_chunk *chunk);
int pcpu_alloc_area(pcpu_chunk *chunk, int size, int align);
void pcpu_free_area(pcpu_chunk *chunk, int freeme);
