/*
 * The page list of a memory balloon (mm/balloon_compaction.cpp): a
 * balloon driver takes pages from the system into it and gives them back
 * later. Its pages are unmovable: nothing isolates or migrates them.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/types.h>

struct address_space;
struct page;

struct balloon_dev_info {
	void *balloon_device;          /* the driver's own, stored unchanged */
	address_space *mapping;        /* always null */
	unsigned long isolated_pages;  /* always 0: nothing takes pages off the list for a while */
	/* The list's lock is masked interrupts: one processor leaves nothing to spin on. */
	list_head pages;               /* through each page's lru link, newest first */
};
static_assert(sizeof(balloon_dev_info) == 20);

/* A new empty balloon, or ERR_PTR(-ENOMEM). */
balloon_dev_info *balloon_devinfo_alloc(void *balloon_dev_descriptor);
/* A new page put into the balloon, or null when none could be had. */
page *balloon_page_enqueue(balloon_dev_info *b_dev_info);
/* A page taken out with a reference for the caller, or null when every listed page is locked by someone else. */
page *balloon_page_dequeue(balloon_dev_info *b_dev_info);
