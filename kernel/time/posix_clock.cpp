/*
 * Clocks of drivers behind a character device: the device's file methods,
 * which hand each call to the driver, and the POSIX clock operations of
 * the ids made from a descriptor of such a device.
 *
 * A driver may go away while files are open: the record then stays, a
 * zombie on which every call fails with -ENODEV, until the last file goes.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/kernel.h>
#include <qarno/poll.h>
#include <qarno/posix-clock.h>
#include <qarno/posix-timers.h>
#include <qarno/rcupdate.h>

namespace {

int posix_clock_open(inode *ino, file *fp);

void get_ref(posix_clock *clk)
{
	WARN_ON_AT(!clk->kref, "include/qarno/kref", 43);
	clk->kref++;
}

void release_clock(posix_clock *clk)
{
	if (clk->release)
		clk->release(clk);
}

void put_ref(posix_clock *clk)
{
	if (--clk->kref == 0)
		release_clock(clk);
}

void release_after_close(rcu_callback *head) { release_clock(container_of(head, posix_clock, rcu)); }

/* The clock of an open file, read-locked until put_posix_clock; null for a zombie. */
posix_clock *get_posix_clock(file *fp)
{
	posix_clock *clk = static_cast<posix_clock *>(fp->private_data);
	down_read(&clk->rwsem);
	if (clk->zombie) {
		up_read(&clk->rwsem);
		return nullptr;
	}
	return clk;
}

void put_posix_clock(posix_clock *clk) { up_read(&clk->rwsem); }

/* The driver's file method op, none when it has no such method; -ENODEV on a zombie. */
template <typename R, typename M, typename... A> R file_call(file *fp, R none, M posix_clock_operations::*op, A... args)
{
	posix_clock *clk = get_posix_clock(fp);
	if (!clk)
		return -ENODEV;
	M fn = clk->ops.*op;
	R result = fn ? fn(clk, args...) : none;
	put_posix_clock(clk);
	return result;
}

ssize_t posix_clock_read(file *fp, char *buf, size_t count, loff_t *)
{
	return file_call<ssize_t>(fp, -EINVAL, &posix_clock_operations::read, fp->f_flags, buf, count);
}

/* A poller of a clock whose driver is gone is told of an error and a hang-up, not handed an error number as events. */
unsigned posix_clock_poll(file *fp, poll_table *wait)
{
	posix_clock *clk = get_posix_clock(fp);
	if (!clk)
		return POLLERR | POLLHUP;
	unsigned result = clk->ops.poll ? clk->ops.poll(clk, fp, wait) : 0;
	put_posix_clock(clk);
	return result;
}

int posix_clock_fasync(int fd, file *fp, int on)
{
	return file_call<int>(fp, 0, &posix_clock_operations::fasync, fd, fp, on);
}

int posix_clock_mmap(file *fp, vm_area_struct *vma)
{
	return file_call<int>(fp, -ENODEV, &posix_clock_operations::mmap, vma);
}

long posix_clock_ioctl(file *fp, unsigned cmd, unsigned long arg)
{
	return file_call<long>(fp, -ENOTTY, &posix_clock_operations::ioctl, cmd, arg);
}

int posix_clock_open(inode *ino, file *fp)
{
	posix_clock *clk = container_of(ino->i_cdev, posix_clock, cdev);
	down_read(&clk->rwsem);
	int err = 0;
	if (clk->zombie)
		err = -ENODEV;
	else if (clk->ops.open)
		err = clk->ops.open(clk, fp->f_mode);
	if (!err) {
		get_ref(clk);
		fp->private_data = clk;
	}
	up_read(&clk->rwsem);
	return err;
}

/*
 * Also for a zombie: the file's reference is what keeps the record. The
 * close puts the file's cdev reference after this returns, so a last
 * reference frees the record only once no reader is left (a grace period).
 */
int posix_clock_release(inode *, file *fp)
{
	posix_clock *clk = static_cast<posix_clock *>(fp->private_data);
	int err = clk->ops.release ? clk->ops.release(clk) : 0;
	if (--clk->kref == 0)
		call_rcu_sched(&clk->rcu, release_after_close);
	fp->private_data = nullptr;
	return err;
}

const file_operations posix_clock_file_operations = {
	.llseek = no_llseek,
	.read = posix_clock_read,
	.poll = posix_clock_poll,
	.unlocked_ioctl = posix_clock_ioctl,
	.mmap = posix_clock_mmap,
	.open = posix_clock_open,
	.release = posix_clock_release,
	.fasync = posix_clock_fasync,
};

/* The clock of a descriptor's id, read-locked, and the file's reference. */
struct posix_clock_desc {
	file *fp;
	posix_clock *clk;
};

int get_clock_desc(int id, posix_clock_desc *cd)
{
	file *fp = fget((unsigned)~(id >> 3));
	if (!fp)
		return -EINVAL;
	int err = -EINVAL;
	if (fp->f_op->open == posix_clock_open && fp->private_data) {
		cd->clk = get_posix_clock(fp);
		if (cd->clk) {
			cd->fp = fp;
			return 0;
		}
		err = -ENODEV;
	}
	fput(fp);
	return err;
}

void put_clock_desc(posix_clock_desc *cd)
{
	put_posix_clock(cd->clk);
	fput(cd->fp);
}

/* The driver's operation op on the clock of id, -EOPNOTSUPP without one; mode: what the file must be open for. */
template <typename M, typename... A> int clock_call(int id, unsigned mode, M posix_clock_operations::*op, A... args)
{
	posix_clock_desc cd;
	int err = get_clock_desc(id, &cd);
	if (err)
		return err;
	M fn = cd.clk->ops.*op;
	if ((cd.fp->f_mode & mode) != mode)
		err = -EACCES;
	else
		err = fn ? fn(cd.clk, args...) : -EOPNOTSUPP;
	put_clock_desc(&cd);
	return err;
}

int pc_clock_adjtime(int id, timex *tx) { return clock_call(id, FMODE_WRITE, &posix_clock_operations::clock_adjtime, tx); }

int pc_clock_gettime(int id, timespec *ts) { return clock_call(id, 0, &posix_clock_operations::clock_gettime, ts); }

int pc_clock_getres(int id, timespec *ts) { return clock_call(id, 0, &posix_clock_operations::clock_getres, ts); }

int pc_clock_settime(int id, const timespec *ts)
{
	return clock_call(id, FMODE_WRITE, &posix_clock_operations::clock_settime, ts);
}

int pc_timer_create(k_itimer *kit) { return clock_call(kit->it_clock, 0, &posix_clock_operations::timer_create, kit); }

int pc_timer_delete(k_itimer *kit) { return clock_call(kit->it_clock, 0, &posix_clock_operations::timer_delete, kit); }

/* The caller copies the record out whatever happens: a clock gone or silent reports a disarmed timer. */
void pc_timer_gettime(k_itimer *kit, itimerspec *ts)
{
	*ts = {};
	posix_clock_desc cd;
	if (get_clock_desc(kit->it_clock, &cd))
		return;
	if (cd.clk->ops.timer_gettime)
		cd.clk->ops.timer_gettime(cd.clk, kit, ts);
	put_clock_desc(&cd);
}

int pc_timer_settime(k_itimer *kit, int flags, itimerspec *ts, itimerspec *old)
{
	return clock_call(kit->it_clock, 0, &posix_clock_operations::timer_settime, kit, flags, ts, old);
}

} // namespace

k_clock clock_posix_dynamic = {
	.clock_getres = pc_clock_getres,
	.clock_set = pc_clock_settime,
	.clock_get = pc_clock_gettime,
	.clock_adj = pc_clock_adjtime,
	.timer_create = pc_timer_create,
	.timer_set = pc_timer_settime,
	.timer_del = pc_timer_delete,
	.timer_get = pc_timer_gettime,
};

int posix_clock_register(posix_clock *clk, dev_t devid)
{
	clk->kref = 1;
	__init_rwsem(&clk->rwsem, "&clk->rwsem", nullptr);
	cdev_init(&clk->cdev, &posix_clock_file_operations);
	clk->cdev.owner = clk->ops.owner;
	return cdev_add(&clk->cdev, devid, 1);
}

void posix_clock_unregister(posix_clock *clk)
{
	cdev_del(&clk->cdev);
	down_write(&clk->rwsem);
	clk->zombie = true;
	up_write(&clk->rwsem);
	put_ref(clk);
}
