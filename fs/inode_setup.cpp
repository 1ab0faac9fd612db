/*
 * Setting up new and special inodes: ownership under a directory, the
 * file operations of FIFOs, devices and sockets; the direct-I/O drain
 * and block mapping that size changes and swap files rely on.
 */
#include <qarno/cred.h>
#include <qarno/fs.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/wait.h>

void inode_init_owner(inode *i, const inode *dir, u16 mode)
{
	i->i_uid = current_cred()->fsuid;
	if (dir && (dir->i_mode & S_ISGID)) {
		/* Groups pass down set-group-ID directories, and new directories keep the bit. */
		i->i_gid = dir->i_gid;
		if (S_ISDIR(mode))
			mode |= S_ISGID;
	} else {
		i->i_gid = current_cred()->fsgid;
	}
	i->i_mode = mode;
}

void init_special_inode(inode *i, u16 mode, dev_t rdev)
{
	i->i_mode = mode;
	switch (mode & S_IFMT) {
	case S_IFCHR:
		i->i_fop = &def_chr_fops;
		i->i_rdev = rdev;
		break;
	case S_IFBLK:
		i->i_fop = &def_blk_fops;
		i->i_rdev = rdev;
		break;
	case S_IFIFO:
		i->i_fop = &def_fifo_fops;
		break;
	case S_IFSOCK:
		i->i_fop = &bad_sock_fops;
		break;
	default:
		printk(KERN_DEBUG "init_special_inode: bogus i_mode (%o) for inode %s:%lu\n", mode, i->i_sb->s_id,
		       i->i_ino);
	}
}

namespace {

int dio_wait_action(void *)
{
	schedule();
	return 0;
}

} // namespace

void inode_dio_wait(inode *i)
{
	if (!i->i_dio_count)
		return;
	wait_queue_head *wq = bit_waitqueue(&i->i_state, __I_DIO_WAKEUP);
	DEFINE_WAIT_BIT(q, &i->i_state, __I_DIO_WAKEUP);
	do {
		prepare_to_wait(wq, &q.wait, TASK_UNINTERRUPTIBLE);
		if (i->i_dio_count)
			dio_wait_action(&i->i_state);
	} while (i->i_dio_count);
	finish_wait(wq, &q.wait);
}

void inode_dio_done(inode *i)
{
	/* An asynchronous request ends from its interrupt, maybe inside another's decrement. */
	if (!__atomic_sub_fetch(&i->i_dio_count, 1, __ATOMIC_RELAXED))
		wake_up_bit(&i->i_state, __I_DIO_WAKEUP);
}

sector_t bmap(inode *i, sector_t block)
{
	if (i->i_mapping->a_ops->bmap)
		return i->i_mapping->a_ops->bmap(i->i_mapping, block);
	return 0;
}
