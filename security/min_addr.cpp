/*
 * The lowest address of user mappings: the pages below it catch
 * null-pointer use, so mapping them takes the raw-I/O privilege. The
 * sysctl sets dac_mmap_min_addr; mmap_min_addr is what the memory code
 * reads, kept equal to it.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/mm.h>
#include <qarno/sched.h>
#include <qarno/security.h>
#include <qarno/sysctl.h>

constinit unsigned long dac_mmap_min_addr = 4096;
constinit unsigned long mmap_min_addr;

static void update_mmap_min_addr() { mmap_min_addr = dac_mmap_min_addr; }

int cap_mmap_addr(unsigned long addr)
{
	if (addr >= dac_mmap_min_addr)
		return 0;
	if (cap_capable(current_cred(), &init_user_ns, CAP_SYS_RAWIO, true) != 0)
		return -EPERM;
	get_current()->flags |= PF_SUPERPRIV;
	return 0;
}

int mmap_min_addr_handler(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	if (write && !capable(CAP_SYS_RAWIO))
		return -EPERM;
	int ret = proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
	update_mmap_min_addr();
	return ret;
}

static int __init init_mmap_min_addr()
{
	update_mmap_min_addr();
	return 0;
}
pure_initcall(init_mmap_min_addr, 001);
