/* /proc inode numbers, until /proc exists: each is new, counted up from the first dynamic one; none is reused. */
#include <qarno/proc_fs.h>

static constinit unsigned next_inum = 0xf0000000;

int proc_alloc_inum(unsigned *inum)
{
	*inum = next_inum++;
	return 0;
}

void proc_free_inum(unsigned) {}
