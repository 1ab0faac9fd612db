/* The processor and memory node the caller runs on: one of each, number 0. */
#include <qarno/errno.h>
#include <qarno/syscalls.h>
#include <qarno/uaccess.h>

long sys_getcpu(unsigned int *cpu, unsigned int *node, void *)
{
	if ((cpu && user_write_value(0u, cpu)) || (node && user_write_value(0u, node)))
		return -EFAULT;
	return 0;
}
