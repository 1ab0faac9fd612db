/*
 * The free-area search stand-in, recording: the first two searches are
 * kept, the answer is the test's (default -ENOMEM).
 */
#include <qarno/errno.h>
#include <qarno/mm.h>
#include "fault.h"

static unsigned long record_search(const vm_unmapped_area_info *info, bool topdown)
{
	unsigned n = mm_standins.searches++;
	if (n < 2)
		mm_standins.search[n] = *info;
	unsigned long answer = topdown ? mm_standins.topdown_answer : mm_standins.bottomup_answer;
	return answer ? answer : (unsigned long)-ENOMEM;
}

unsigned long unmapped_area(const vm_unmapped_area_info *info) { return record_search(info, false); }
unsigned long unmapped_area_topdown(const vm_unmapped_area_info *info) { return record_search(info, true); }
