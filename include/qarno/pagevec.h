/*
 * Page vectors: batches of up to 14 page references, so that the LRU lock
 * is taken and the references dropped once per batch (mm/swap.cpp).
 */
#pragma once

#include <qarno/fs.h>

struct page;

constexpr unsigned PAGEVEC_SIZE = 14;

struct pagevec {
	unsigned long nr;   /* pages held, each with a reference */
	unsigned long cold; /* free them as cold pages */
	page *pages[PAGEVEC_SIZE];
};

inline void pagevec_init(pagevec *pvec, int cold)
{
	pvec->nr = 0;
	pvec->cold = cold;
}
inline unsigned pagevec_count(const pagevec *pvec) { return pvec->nr; }
inline unsigned pagevec_space(const pagevec *pvec) { return PAGEVEC_SIZE - pvec->nr; }
/* Adds a page whose reference the caller hands over: the space left after it. */
inline unsigned pagevec_add(pagevec *pvec, page *p)
{
	pvec->pages[pvec->nr++] = p;
	return pagevec_space(pvec);
}

/* Pages to ask for at index of a walk that ends at end (index <= end): a vector's worth at most. */
inline unsigned pagevec_batch(pgoff_t index, pgoff_t end)
{
	return (end - index < PAGEVEC_SIZE - 1 ? end - index : PAGEVEC_SIZE - 1) + 1;
}

void __pagevec_release(pagevec *pvec);
inline void pagevec_release(pagevec *pvec)
{
	if (pagevec_count(pvec))
		__pagevec_release(pvec);
}
unsigned pagevec_lookup(pagevec *pvec, address_space *mapping, pgoff_t start, unsigned nr_pages);
unsigned pagevec_lookup_tag(pagevec *pvec, address_space *mapping, pgoff_t *index, int tag, unsigned nr_pages);
