/*
 * ipc(2): the one entry through which this processor's programs reach
 * every System V IPC call. The top half of call is the calling
 * convention's version, the bottom half the operation.
 */
#include <qarno/errno.h>
#include <qarno/ipc.h>
#include <qarno/uaccess.h>

/* The old receive call passes the buffer and the type through one more record. */
struct ipc_kludge {
	u32 msgp;
	s32 msgtyp;
};
static_assert(sizeof(ipc_kludge) == 8);

static long ipc_semctl(int first, int second, unsigned long third, void *ptr)
{
	if (!ptr)
		return -EINVAL;
	u32 arg;
	if (user_read_value(arg, static_cast<u32 *>(ptr)))
		return -EFAULT;
	return sys_semctl(first, second, (int)third, arg);
}

static long ipc_msgrcv(unsigned version, int first, unsigned long second, unsigned long third, void *ptr,
		       long fifth)
{
	if (version)
		return sys_msgrcv(first, ptr, second, fifth, (int)third);
	if (!ptr)
		return -EINVAL;
	ipc_kludge tmp;
	if (user_read_block(&tmp, ptr, sizeof(tmp)))
		return -EFAULT;
	return sys_msgrcv(first, reinterpret_cast<void *>((unsigned long)tmp.msgp), second, tmp.msgtyp, (int)third);
}

/* The attach address goes to the user word at third. */
static long ipc_shmat(unsigned version, int first, unsigned long second, unsigned long third, void *ptr)
{
	/* The calling convention that passed a kernel-side result address is refused. */
	if (version == 1)
		return -EINVAL;
	unsigned long raddr;
	long err = do_shmat(first, (unsigned long)ptr, (int)second, &raddr, SHMLBA);
	if (err)
		return err;
	return user_write_value((u32)raddr, reinterpret_cast<u32 *>(third)) ? -EFAULT : 0;
}

long sys_ipc(unsigned int call, int first, unsigned long second, unsigned long third, void *ptr, long fifth)
{
	unsigned version = call >> 16;
	switch (call & 0xffff) {
	case SEMOP:
		return sys_semtimedop(first, static_cast<sembuf *>(ptr), (unsigned)second, nullptr);
	case SEMTIMEDOP:
		return sys_semtimedop(first, static_cast<sembuf *>(ptr), (unsigned)second,
				      reinterpret_cast<const timespec *>(fifth));
	case SEMGET:
		return sys_semget(first, (int)second, (int)third);
	case SEMCTL:
		return ipc_semctl(first, (int)second, third, ptr);
	case MSGSND:
		return sys_msgsnd(first, ptr, second, (int)third);
	case MSGRCV:
		return ipc_msgrcv(version, first, second, third, ptr, fifth);
	case MSGGET:
		return sys_msgget(first, (int)second);
	case MSGCTL:
		return sys_msgctl(first, (int)second, ptr);
	case SHMAT:
		return ipc_shmat(version, first, second, third, ptr);
	case SHMDT:
		return sys_shmdt((unsigned long)ptr);
	case SHMGET:
		return sys_shmget(first, second, (int)third);
	case SHMCTL:
		return sys_shmctl(first, (int)second, ptr);
	}
	return -ENOSYS;
}
