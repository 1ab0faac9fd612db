/*
 * The demux and DVR device nodes over a dmx_demux.
 */
#include <qarno/dvb_dmxdev.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/moduleparam.h>
#include <qarno/namei.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/vmalloc.h>

int dmxdev_debug;
kernel_param_named("dvb_core.debug", dmxdev_debug, param_ops_int, 0644);

#define dprintk(...)                          \
	do {                                  \
		if (dmxdev_debug)             \
			printk(__VA_ARGS__);  \
	} while (0)

static int dvb_dmxdev_buffer_write(dvb_ringbuffer *buf, const u8 *src, size_t len)
{
	if (!len || !buf->data)
		return 0;
	if ((size_t)dvb_ringbuffer_free(buf) < len) {
		dprintk("dmxdev: buffer overflow\n");
		return -EOVERFLOW;
	}
	return (int)dvb_ringbuffer_write(buf, src, len);
}

/* Waits until the ring has data, an error, or its reader is told to let go: 0 or the error to return. */
static int wait_for_data(dvb_ringbuffer *src)
{
	DEFINE_WAIT(wait);
	int ret = 0;
	for (;;) {
		prepare_to_wait(&src->queue, &wait, TASK_INTERRUPTIBLE);
		if (!dvb_ringbuffer_empty(src) || src->error || src->may_wait != 1)
			break;
		if (signal_pending(current)) {
			ret = src->may_wait == 1 ? -ERESTARTSYS : -EINTR;
			break;
		}
		schedule();
	}
	finish_wait(&src->queue, &wait);
	return ret;
}

static ssize_t dvb_dmxdev_buffer_read(dvb_ringbuffer *src, int non_blocking, char *buf, size_t count)
{
	if (!src->data)
		return 0;
	if (src->error) {
		ssize_t ret = src->error;
		dvb_ringbuffer_flush(src);
		return ret;
	}
	ssize_t ret = 0;
	size_t todo = count;
	while (todo > 0) {
		if (non_blocking && dvb_ringbuffer_empty(src)) {
			ret = -EWOULDBLOCK;
			break;
		}
		if (dvb_ringbuffer_empty(src) && !src->error && src->may_wait == 1) {
			ret = wait_for_data(src);
			if (ret < 0)
				break;
		}
		if (src->may_wait != 1) {
			ret = -EINTR;
			break;
		}
		if (src->error) {
			ret = src->error;
			dvb_ringbuffer_flush(src);
			break;
		}
		size_t avail = (size_t)dvb_ringbuffer_avail(src);
		if (avail > todo)
			avail = todo;
		ret = dvb_ringbuffer_read_user(src, (u8 *)buf, avail);
		if (ret < 0)
			break;
		buf += ret;
		todo -= (size_t)ret;
	}
	return count - todo ? (ssize_t)(count - todo) : ret;
}

static dmx_frontend *get_fe(dmx_demux *demux, int type)
{
	list_head *head = demux->get_frontends(demux);
	if (!head)
		return nullptr;
	dmx_frontend *fe;
	list_for_each_entry(fe, head, connectivity_list)
		if (fe->source == type)
			return fe;
	return nullptr;
}

/* Replaces a ring's memory with interrupts masked, giving back the old memory. */
static void swap_buffer_mem(dvb_ringbuffer *buf, u8 *mem, size_t size, bool reset)
{
	unsigned long flags = local_irq_save();
	u8 *old = buf->data;
	buf->data = mem;
	if (size)
		buf->size = (ssize_t)size;
	if (reset)
		dvb_ringbuffer_reset(buf);
	local_irq_restore(flags);
	vfree(old);
}

/* The DVR node */

static int dvb_dvr_open(inode *, file *f)
{
	dvb_device *dvbdev = static_cast<dvb_device *>(f->private_data);
	dmxdev *dmx = static_cast<dmxdev *>(dvbdev->priv);
	dprintk("function : %s\n", "dvb_dvr_open");
	if (mutex_lock_interruptible(&dmx->mtx))
		return -ERESTARTSYS;
	if (dmx->exit) {
		mutex_unlock(&dmx->mtx);
		return -ENODEV;
	}
	unsigned acc = f->f_flags & O_ACCMODE;
	if (acc == O_RDWR && !(dmx->capabilities & DMXDEV_CAP_DUPLEX)) {
		mutex_unlock(&dmx->mtx);
		return -EOPNOTSUPP;
	}
	if (acc == O_RDONLY) {
		if (!dvbdev->readers) {
			mutex_unlock(&dmx->mtx);
			return -EBUSY;
		}
		void *mem = vmalloc(DVR_BUFFER_SIZE);
		if (!mem) {
			mutex_unlock(&dmx->mtx);
			return -ENOMEM;
		}
		/* A resize while nobody read gave the ring memory of its own: it goes back first. */
		if (dmx->dvr_buffer.data)
			swap_buffer_mem(&dmx->dvr_buffer, nullptr, 0, false);
		dvb_ringbuffer_init(&dmx->dvr_buffer, mem, DVR_BUFFER_SIZE);
		dvbdev->readers--;
	} else if (acc == O_WRONLY) {
		dmx->dvr_orig_fe = dmx->demux->frontend;
		if (!dmx->demux->write) {
			mutex_unlock(&dmx->mtx);
			return -EOPNOTSUPP;
		}
		dmx_frontend *front = get_fe(dmx->demux, DMX_MEMORY_FE);
		if (!front) {
			mutex_unlock(&dmx->mtx);
			return -EINVAL;
		}
		dmx->demux->disconnect_frontend(dmx->demux);
		dmx->demux->connect_frontend(dmx->demux, front);
	}
	dvbdev->users++;
	mutex_unlock(&dmx->mtx);
	return 0;
}

/* The caller holds the device mutex: a pending release of the whole device may go on. */
static void last_user_gone(dmxdev *dmx, dvb_device *dvbdev, file *f)
{
	dvbdev->users--;
	if (dvbdev->users == 1 && dmx->exit) {
		/* The file lets go of the device's operations, which go with the device. */
		module_put(f->f_op->owner);
		f->f_op = nullptr;
		wake_up(&dvbdev->wait_queue);
	}
}

static int dvb_dvr_release(inode *, file *f)
{
	dvb_device *dvbdev = static_cast<dvb_device *>(f->private_data);
	dmxdev *dmx = static_cast<dmxdev *>(dvbdev->priv);
	mutex_lock(&dmx->mtx);
	unsigned acc = f->f_flags & O_ACCMODE;
	if (acc == O_WRONLY) {
		dmx->demux->disconnect_frontend(dmx->demux);
		dmx->demux->connect_frontend(dmx->demux, dmx->dvr_orig_fe);
	}
	if (acc == O_RDONLY) {
		dvbdev->readers++;
		if (dmx->dvr_buffer.data)
			swap_buffer_mem(&dmx->dvr_buffer, nullptr, 0, false);
	}
	last_user_gone(dmx, dvbdev, f);
	mutex_unlock(&dmx->mtx);
	return 0;
}

static ssize_t dvb_dvr_write(file *f, const char *buf, size_t count, loff_t *)
{
	dvb_device *dvbdev = static_cast<dvb_device *>(f->private_data);
	dmxdev *dmx = static_cast<dmxdev *>(dvbdev->priv);
	if (!dmx->demux->write)
		return -EOPNOTSUPP;
	if ((f->f_flags & O_ACCMODE) != O_WRONLY)
		return -EINVAL;
	if (mutex_lock_interruptible(&dmx->mtx))
		return -ERESTARTSYS;
	if (dmx->exit) {
		mutex_unlock(&dmx->mtx);
		return -ENODEV;
	}
	int ret = dmx->demux->write(dmx->demux, buf, count);
	mutex_unlock(&dmx->mtx);
	return ret;
}

static ssize_t dvb_dvr_read(file *f, char *buf, size_t count, loff_t *)
{
	dvb_device *dvbdev = static_cast<dvb_device *>(f->private_data);
	dmxdev *dmx = static_cast<dmxdev *>(dvbdev->priv);
	if (dmx->exit)
		return -ENODEV;
	return dvb_dmxdev_buffer_read(&dmx->dvr_buffer, f->f_flags & O_NONBLOCK, buf, count);
}

static int resize_ringbuffer(dvb_ringbuffer *buf, unsigned long size)
{
	if ((ssize_t)size == buf->size)
		return 0;
	if (!size)
		return -EINVAL;
	u8 *mem = static_cast<u8 *>(vmalloc(size));
	if (!mem)
		return -ENOMEM;
	swap_buffer_mem(buf, mem, size, true);
	return 0;
}

static int dvb_dvr_do_ioctl(file *f, unsigned cmd, void *parg)
{
	dvb_device *dvbdev = static_cast<dvb_device *>(f->private_data);
	dmxdev *dmx = static_cast<dmxdev *>(dvbdev->priv);
	if (mutex_lock_interruptible(&dmx->mtx))
		return -ERESTARTSYS;
	int ret = -EINVAL;
	if (cmd == DMX_SET_BUFFER_SIZE) {
		dprintk("function : %s\n", "dvb_dvr_set_buffer_size");
		ret = resize_ringbuffer(&dmx->dvr_buffer, (unsigned long)parg);
	}
	mutex_unlock(&dmx->mtx);
	return ret;
}

static long dvb_dvr_ioctl(file *f, unsigned cmd, unsigned long arg) { return dvb_usercopy(f, cmd, arg, dvb_dvr_do_ioctl); }

static unsigned dvb_dvr_poll(file *f, poll_table *wait)
{
	dvb_device *dvbdev = static_cast<dvb_device *>(f->private_data);
	dmxdev *dmx = static_cast<dmxdev *>(dvbdev->priv);
	dprintk("function : %s\n", "dvb_dvr_poll");
	poll_wait(f, &dmx->dvr_buffer.queue, wait);
	if ((f->f_flags & O_ACCMODE) == O_RDONLY) {
		unsigned mask = 0;
		if (dmx->dvr_buffer.error)
			mask |= POLLIN | POLLRDNORM | POLLPRI | POLLERR;
		if (!dvb_ringbuffer_empty(&dmx->dvr_buffer))
			mask |= POLLIN | POLLRDNORM | POLLPRI;
		return mask;
	}
	return POLLOUT | POLLWRNORM | POLLPRI;
}

static const file_operations dvb_dvr_fops = {
	.llseek = default_llseek,
	.read = dvb_dvr_read,
	.write = dvb_dvr_write,
	.poll = dvb_dvr_poll,
	.unlocked_ioctl = dvb_dvr_ioctl,
	.open = dvb_dvr_open,
	.release = dvb_dvr_release,
};

/* Filters */

static void dvb_dmxdev_filter_state_set(dmxdev_filter *filter, int state)
{
	unsigned long flags = local_irq_save();
	filter->state = state;
	local_irq_restore(flags);
}

static void dvb_dmxdev_filter_timeout(unsigned long data)
{
	dmxdev_filter *filter = reinterpret_cast<dmxdev_filter *>(data);
	filter->buffer.error = -ETIMEDOUT;
	dvb_dmxdev_filter_state_set(filter, DMXDEV_STATE_TIMEDOUT);
	wake_up(&filter->buffer.queue);
}

static void dvb_dmxdev_filter_timer(dmxdev_filter *filter)
{
	del_timer(&filter->timer);
	u32 t = filter->params.sec.timeout;
	if (t) {
		filter->timer.function = dvb_dmxdev_filter_timeout;
		filter->timer.data = reinterpret_cast<unsigned long>(filter);
		/* In 64 bits: a timeout of days must not wrap to a short one. */
		u64 ticks = 1 + (500 + (u64)HZ * t) / 1000;
		mod_timer(&filter->timer, jiffies + (unsigned long)ticks);
	}
}

static int store_blocks(dvb_ringbuffer *buf, const u8 *b1, size_t l1, const u8 *b2, size_t l2)
{
	int ret = dvb_dmxdev_buffer_write(buf, b1, l1);
	if (ret == (int)l1)
		ret = dvb_dmxdev_buffer_write(buf, b2, l2);
	if (ret < 0) {
		dvb_ringbuffer_flush(buf);
		buf->error = ret;
	}
	return ret;
}

static int dvb_dmxdev_section_callback(const u8 *buffer1, size_t buffer1_len, const u8 *buffer2, size_t buffer2_len,
				       dmx_section_filter *filter, int)
{
	dmxdev_filter *dmxdevfilter = static_cast<dmxdev_filter *>(filter->priv);
	if (dmxdevfilter->buffer.error) {
		wake_up(&dmxdevfilter->buffer.queue);
		return 0;
	}
	if (dmxdevfilter->state != DMXDEV_STATE_GO)
		return 0;
	del_timer(&dmxdevfilter->timer);
	dprintk("dmxdev: section callback %*ph\n", 6, buffer1);
	store_blocks(&dmxdevfilter->buffer, buffer1, buffer1_len, buffer2, buffer2_len);
	if (dmxdevfilter->params.sec.flags & DMX_ONESHOT)
		dmxdevfilter->state = DMXDEV_STATE_DONE;
	wake_up(&dmxdevfilter->buffer.queue);
	return 0;
}

static int dvb_dmxdev_ts_callback(const u8 *buffer1, size_t buffer1_len, const u8 *buffer2, size_t buffer2_len,
				  dmx_ts_feed *feed, int)
{
	dmxdev_filter *dmxdevfilter = static_cast<dmxdev_filter *>(feed->priv);
	u32 output = dmxdevfilter->params.pes.output;
	if (output == DMX_OUT_DECODER)
		return 0;
	dvb_ringbuffer *buffer =
		output == DMX_OUT_TAP || output == DMX_OUT_TSDEMUX_TAP ? &dmxdevfilter->buffer : &dmxdevfilter->dev->dvr_buffer;
	if (buffer->error) {
		wake_up(&buffer->queue);
		return 0;
	}
	store_blocks(buffer, buffer1, buffer1_len, buffer2, buffer2_len);
	wake_up(&buffer->queue);
	return 0;
}

static int dvb_dmxdev_feed_stop(dmxdev_filter *dmxdevfilter)
{
	dvb_dmxdev_filter_state_set(dmxdevfilter, DMXDEV_STATE_SET);
	switch (dmxdevfilter->type) {
	case DMXDEV_TYPE_SEC:
		del_timer(&dmxdevfilter->timer);
		dmxdevfilter->sec_feed->stop_filtering(dmxdevfilter->sec_feed);
		break;
	case DMXDEV_TYPE_PES: {
		/* A PID whose start failed has no feed. */
		dmxdev_feed *feed;
		list_for_each_entry(feed, &dmxdevfilter->ts_feeds, next)
			if (feed->ts)
				feed->ts->stop_filtering(feed->ts);
		break;
	}
	default:
		return -EINVAL;
	}
	return 0;
}

/* Gives back the TS feeds of a PES filter's PIDs, all stopped. */
static void dvb_dmxdev_release_ts_feeds(dmxdev_filter *dmxdevfilter)
{
	dmx_demux *demux = dmxdevfilter->dev->demux;
	dmxdev_feed *feed;
	list_for_each_entry(feed, &dmxdevfilter->ts_feeds, next) {
		if (feed->ts)
			demux->release_ts_feed(demux, feed->ts);
		feed->ts = nullptr;
	}
}

/*
 * Another running section filter of the device on the same PID: its feed is
 * restarted for it. One that is done or timed out keeps that state: a
 * one-shot filter must not deliver again because a neighbour stopped.
 */
static int dvb_dmxdev_feed_restart(dmxdev_filter *filter)
{
	dmxdev *dmx = filter->dev;
	u16 pid = filter->params.sec.pid;
	for (int i = 0; i < dmx->filternum; i++) {
		dmxdev_filter *o = &dmx->filter[i];
		if (o->state >= DMXDEV_STATE_GO && o->type == DMXDEV_TYPE_SEC && o->params.sec.pid == pid) {
			return o->sec_feed->start_filtering(o->sec_feed);
		}
	}
	return 0;
}

static bool section_feed_shared(dmxdev_filter *filter)
{
	dmxdev *dmx = filter->dev;
	for (int i = 0; i < dmx->filternum; i++) {
		dmxdev_filter *o = &dmx->filter[i];
		if (o != filter && o->state >= DMXDEV_STATE_GO && o->type == DMXDEV_TYPE_SEC &&
		    o->params.sec.pid == filter->params.sec.pid)
			return true;
	}
	return false;
}

/* Puts a section feed back after its filter left: restarted for another filter of its PID, else released. */
static void section_feed_put_back(dmxdev_filter *filter)
{
	if (section_feed_shared(filter))
		dvb_dmxdev_feed_restart(filter);
	else
		filter->dev->demux->release_section_feed(filter->dev->demux, filter->sec_feed);
}

static int dvb_dmxdev_filter_stop(dmxdev_filter *dmxdevfilter)
{
	if (dmxdevfilter->state < DMXDEV_STATE_GO)
		return 0;
	switch (dmxdevfilter->type) {
	case DMXDEV_TYPE_SEC:
		if (!dmxdevfilter->sec_feed)
			break;
		dvb_dmxdev_feed_stop(dmxdevfilter);
		if (dmxdevfilter->sec_filter)
			dmxdevfilter->sec_feed->release_filter(dmxdevfilter->sec_feed, dmxdevfilter->sec_filter);
		section_feed_put_back(dmxdevfilter);
		dmxdevfilter->sec_feed = nullptr;
		dmxdevfilter->sec_filter = nullptr;
		break;
	case DMXDEV_TYPE_PES:
		dvb_dmxdev_feed_stop(dmxdevfilter);
		dvb_dmxdev_release_ts_feeds(dmxdevfilter);
		break;
	default:
		if (dmxdevfilter->state == DMXDEV_STATE_ALLOCATED)
			return 0;
		return -EINVAL;
	}
	dvb_ringbuffer_flush(&dmxdevfilter->buffer);
	return 0;
}

static void dvb_dmxdev_delete_pids(dmxdev_filter *dmxdevfilter)
{
	list_head *pos, *n;
	list_for_each_safe(pos, n, &dmxdevfilter->ts_feeds) {
		list_del(pos);
		kfree(list_entry(pos, dmxdev_feed, next));
	}
}

static int dvb_dmxdev_filter_reset(dmxdev_filter *dmxdevfilter)
{
	if (dmxdevfilter->state < DMXDEV_STATE_SET)
		return 0;
	/* Also a section filter's: PIDs left from a PES filter set before it. */
	dvb_dmxdev_delete_pids(dmxdevfilter);
	dmxdevfilter->type = DMXDEV_TYPE_NONE;
	dvb_dmxdev_filter_state_set(dmxdevfilter, DMXDEV_STATE_ALLOCATED);
	return 0;
}

static int dvb_dmxdev_start_feed(dmxdev *dmx, dmxdev_filter *filter, dmxdev_feed *feed)
{
	dmx_pes_filter_params *para = &filter->params.pes;
	u32 otype = para->output;
	u32 ts_pes = para->pes_type;
	int ts_type = ts_pes < DMX_TS_PES_OTHER ? TS_DECODER : 0;
	if (otype == DMX_OUT_TS_TAP)
		ts_type |= TS_PACKET;
	else if (otype == DMX_OUT_TSDEMUX_TAP)
		ts_type |= TS_PACKET | TS_DEMUX;
	else if (otype == DMX_OUT_TAP)
		ts_type |= TS_PACKET | TS_DEMUX | TS_PAYLOAD_ONLY;
	int ret = dmx->demux->allocate_ts_feed(dmx->demux, &feed->ts, dvb_dmxdev_ts_callback);
	if (ret < 0)
		return ret;
	feed->ts->priv = filter;
	ret = feed->ts->set(feed->ts, feed->pid, ts_type, (int)ts_pes, 32768, timespec{ 0, 0 });
	if (ret >= 0)
		ret = feed->ts->start_filtering(feed->ts);
	if (ret < 0) {
		dmx->demux->release_ts_feed(dmx->demux, feed->ts);
		feed->ts = nullptr;
		return ret;
	}
	return 0;
}

/* A section feed stopped for a change goes back to work, or is released when this filter owned it alone. */
static void undo_section_start(dmxdev_filter *filter, dmx_section_feed *secfeed)
{
	if (section_feed_shared(filter))
		dvb_dmxdev_feed_restart(filter);
	else
		filter->dev->demux->release_section_feed(filter->dev->demux, secfeed);
}

static int start_section_filter(dmxdev *dmx, dmxdev_filter *filter)
{
	dmx_sct_filter_params *para = &filter->params.sec;
	filter->sec_filter = nullptr;
	filter->sec_feed = nullptr;
	/* A running section filter of this device on the PID lends its feed. */
	for (int i = 0; i < dmx->filternum; i++) {
		dmxdev_filter *o = &dmx->filter[i];
		if (o->state >= DMXDEV_STATE_GO && o->type == DMXDEV_TYPE_SEC && o->params.sec.pid == para->pid) {
			filter->sec_feed = o->sec_feed;
			filter->sec_feed->stop_filtering(filter->sec_feed);
			break;
		}
	}
	dmx_section_feed *secfeed = filter->sec_feed;
	if (!secfeed) {
		int ret = dmx->demux->allocate_section_feed(dmx->demux, &filter->sec_feed, dvb_dmxdev_section_callback);
		if (ret < 0) {
			printk("DVB (%s): could not alloc feed\n", "dvb_dmxdev_filter_start");
			return ret;
		}
		secfeed = filter->sec_feed;
		ret = secfeed->set(secfeed, para->pid, 32768, (para->flags & DMX_CHECK_CRC) ? 1 : 0);
		if (ret < 0) {
			printk("DVB (%s): could not set feed\n", "dvb_dmxdev_filter_start");
			undo_section_start(filter, secfeed);
			return ret;
		}
	}
	int ret = secfeed->allocate_filter(secfeed, &filter->sec_filter);
	if (ret < 0) {
		undo_section_start(filter, secfeed);
		secfeed->start_filtering(secfeed);
		dprintk("could not get filter\n");
		return ret;
	}
	dmx_section_filter *secfilter = filter->sec_filter;
	secfilter->priv = filter;
	memcpy(&secfilter->filter_value[3], &para->filter.filter[1], DMX_FILTER_SIZE_USER - 1);
	memcpy(&secfilter->filter_mask[3], &para->filter.mask[1], DMX_FILTER_SIZE_USER - 1);
	memcpy(&secfilter->filter_mode[3], &para->filter.mode[1], DMX_FILTER_SIZE_USER - 1);
	secfilter->filter_value[0] = para->filter.filter[0];
	secfilter->filter_mask[0] = para->filter.mask[0];
	secfilter->filter_mode[0] = para->filter.mode[0];
	secfilter->filter_mask[1] = 0;
	secfilter->filter_mask[2] = 0;
	filter->todo = 0;
	ret = secfeed->start_filtering(secfeed);
	if (ret < 0) {
		/* Not GO, so no stop would free them: give back filter and feed now. */
		secfeed->release_filter(secfeed, filter->sec_filter);
		undo_section_start(filter, secfeed);
		filter->sec_filter = nullptr;
		filter->sec_feed = nullptr;
		return ret;
	}
	dvb_dmxdev_filter_timer(filter);
	return 0;
}

static int dvb_dmxdev_filter_start(dmxdev_filter *filter)
{
	if (filter->state < DMXDEV_STATE_SET)
		return -EINVAL;
	if (filter->state >= DMXDEV_STATE_GO)
		dvb_dmxdev_filter_stop(filter);
	if (!filter->buffer.data) {
		u8 *mem = static_cast<u8 *>(vmalloc((unsigned long)filter->buffer.size));
		if (!mem)
			return -ENOMEM;
		unsigned long flags = local_irq_save();
		filter->buffer.data = mem;
		local_irq_restore(flags);
	}
	dvb_ringbuffer_flush(&filter->buffer);
	switch (filter->type) {
	case DMXDEV_TYPE_SEC: {
		int ret = start_section_filter(filter->dev, filter);
		if (ret < 0)
			return ret;
		break;
	}
	case DMXDEV_TYPE_PES: {
		dmxdev_feed *feed;
		list_for_each_entry(feed, &filter->ts_feeds, next) {
			int ret = dvb_dmxdev_start_feed(filter->dev, filter, feed);
			if (ret < 0) {
				/* The filter is not GO yet: the PIDs started before this one are stopped here. */
				dvb_dmxdev_feed_stop(filter);
				dvb_dmxdev_release_ts_feeds(filter);
				dvb_ringbuffer_flush(&filter->buffer);
				return ret;
			}
		}
		break;
	}
	default:
		return -EINVAL;
	}
	dvb_dmxdev_filter_state_set(filter, DMXDEV_STATE_GO);
	return 0;
}

static int dvb_demux_open(inode *, file *f)
{
	dvb_device *dvbdev = static_cast<dvb_device *>(f->private_data);
	dmxdev *dmx = static_cast<dmxdev *>(dvbdev->priv);
	if (!dmx->filter)
		return -EINVAL;
	if (mutex_lock_interruptible(&dmx->mtx))
		return -ERESTARTSYS;
	int i = 0;
	while (i < dmx->filternum && dmx->filter[i].state != DMXDEV_STATE_FREE)
		i++;
	if (i == dmx->filternum) {
		mutex_unlock(&dmx->mtx);
		return -EMFILE;
	}
	dmxdev_filter *filter = &dmx->filter[i];
	mutex_init(&filter->mtx);
	f->private_data = filter;
	dvb_ringbuffer_init(&filter->buffer, nullptr, DVB_DMXDEV_DEFAULT_BUFFER);
	filter->type = DMXDEV_TYPE_NONE;
	dvb_dmxdev_filter_state_set(filter, DMXDEV_STATE_ALLOCATED);
	INIT_LIST_HEAD(&filter->ts_feeds);
	init_timer(&filter->timer);
	dvbdev->users++;
	mutex_unlock(&dmx->mtx);
	return 0;
}

static int dvb_dmxdev_filter_free(dmxdev *dmx, dmxdev_filter *filter)
{
	mutex_lock(&dmx->mtx);
	mutex_lock(&filter->mtx);
	dvb_dmxdev_filter_stop(filter);
	dvb_dmxdev_filter_reset(filter);
	if (filter->buffer.data)
		swap_buffer_mem(&filter->buffer, nullptr, 0, false);
	dvb_dmxdev_filter_state_set(filter, DMXDEV_STATE_FREE);
	wake_up(&filter->buffer.queue);
	mutex_unlock(&filter->mtx);
	mutex_unlock(&dmx->mtx);
	return 0;
}

static int dvb_dmxdev_add_pid(dmxdev *dmx, dmxdev_filter *filter, u16 pid)
{
	if (filter->type != DMXDEV_TYPE_PES || filter->state < DMXDEV_STATE_SET)
		return -EINVAL;
	if (filter->params.pes.output != DMX_OUT_TSDEMUX_TAP && !list_empty(&filter->ts_feeds))
		return -EINVAL;
	dmxdev_feed *feed = static_cast<dmxdev_feed *>(kmalloc(sizeof(*feed), GFP_KERNEL | __GFP_ZERO));
	if (!feed)
		return -ENOMEM;
	feed->pid = pid;
	list_add(&feed->next, &filter->ts_feeds);
	if (filter->state >= DMXDEV_STATE_GO)
		return dvb_dmxdev_start_feed(dmx, filter, feed);
	return 0;
}

static int dvb_dmxdev_remove_pid(dmxdev *dmx, dmxdev_filter *filter, u16 pid)
{
	if (filter->type != DMXDEV_TYPE_PES || filter->state < DMXDEV_STATE_SET)
		return -EINVAL;
	list_head *pos, *n;
	list_for_each_safe(pos, n, &filter->ts_feeds) {
		dmxdev_feed *feed = list_entry(pos, dmxdev_feed, next);
		if (feed->pid == pid && feed->ts) {
			feed->ts->stop_filtering(feed->ts);
			dmx->demux->release_ts_feed(dmx->demux, feed->ts);
			list_del(pos);
			kfree(feed);
		}
	}
	return 0;
}

static int dvb_dmxdev_filter_set(dmxdev_filter *filter, const dmx_sct_filter_params *params)
{
	dprintk("function : %s\n", "dvb_dmxdev_filter_set");
	dvb_dmxdev_filter_stop(filter);
	filter->type = DMXDEV_TYPE_SEC;
	memcpy(&filter->params.sec, params, sizeof(*params));
	/* The user's mode 1 is the demux's "must differ" group: the demux takes it inverted. */
	for (int i = 0; i < DMX_FILTER_SIZE_USER; i++)
		filter->params.sec.filter.mode[i] ^= 0xff;
	dvb_dmxdev_filter_state_set(filter, DMXDEV_STATE_SET);
	if (params->flags & DMX_IMMEDIATE_START)
		return dvb_dmxdev_filter_start(filter);
	return 0;
}

static int dvb_dmxdev_pes_filter_set(dmxdev *dmx, dmxdev_filter *filter, const dmx_pes_filter_params *params)
{
	dvb_dmxdev_filter_stop(filter);
	dvb_dmxdev_filter_reset(filter);
	if (params->pes_type > DMX_TS_PES_OTHER)
		return -EINVAL;
	filter->type = DMXDEV_TYPE_PES;
	memcpy(&filter->params, params, sizeof(*params));
	INIT_LIST_HEAD(&filter->ts_feeds);
	dvb_dmxdev_filter_state_set(filter, DMXDEV_STATE_SET);
	int ret = dvb_dmxdev_add_pid(dmx, filter, filter->params.pes.pid);
	if (ret < 0)
		return ret;
	if (params->flags & DMX_IMMEDIATE_START)
		return dvb_dmxdev_filter_start(filter);
	return 0;
}

static ssize_t dvb_dmxdev_read_sec(dmxdev_filter *dfil, file *f, char *buf, size_t count)
{
	ssize_t done = 0;
	if (dfil->todo <= 0) {
		size_t hcount = (size_t)(3 + dfil->todo);
		if (hcount > count)
			hcount = count;
		ssize_t result = dvb_dmxdev_buffer_read(&dfil->buffer, f->f_flags & O_NONBLOCK, buf, hcount);
		if (result < 0) {
			dfil->todo = 0;
			return result;
		}
		if (user_read_block(dfil->secheader - dfil->todo, buf, (size_t)result))
			return -EFAULT;
		buf += result;
		done = result;
		count -= (size_t)result;
		dfil->todo -= (int)result;
		if (dfil->todo > -3)
			return done;
		dfil->todo = ((dfil->secheader[1] << 8) | dfil->secheader[2]) & 0xfff;
		if (!count)
			return done;
	}
	if (count > (size_t)dfil->todo)
		count = (size_t)dfil->todo;
	ssize_t result = dvb_dmxdev_buffer_read(&dfil->buffer, f->f_flags & O_NONBLOCK, buf, count);
	if (result < 0) {
		/* The ring's own errors come with its data dropped, this section's rest too: a header comes next. */
		if (result == -EOVERFLOW || result == -ETIMEDOUT)
			dfil->todo = 0;
		return result;
	}
	dfil->todo -= (int)result;
	return result + done;
}

static ssize_t dvb_demux_read(file *f, char *buf, size_t count, loff_t *)
{
	dmxdev_filter *dmxdevfilter = static_cast<dmxdev_filter *>(f->private_data);
	if (mutex_lock_interruptible(&dmxdevfilter->mtx))
		return -ERESTARTSYS;
	ssize_t ret;
	if (dmxdevfilter->type == DMXDEV_TYPE_SEC)
		ret = dvb_dmxdev_read_sec(dmxdevfilter, f, buf, count);
	else
		ret = dvb_dmxdev_buffer_read(&dmxdevfilter->buffer, f->f_flags & O_NONBLOCK, buf, count);
	mutex_unlock(&dmxdevfilter->mtx);
	return ret;
}

static bool changes_filter(unsigned cmd)
{
	return cmd == DMX_START || cmd == DMX_STOP || cmd == DMX_SET_FILTER || cmd == DMX_SET_PES_FILTER ||
	       cmd == DMX_SET_BUFFER_SIZE || cmd == DMX_ADD_PID || cmd == DMX_REMOVE_PID;
}

/* Takes the filter's mutex from a reader that may sleep holding it: the reader is told to let go first. */
static int lock_filter_from_reader(dmxdev_filter *filter)
{
	filter->buffer.may_wait = 0;
	if (waitqueue_active(&filter->buffer.queue))
		wake_up(&filter->buffer.queue);
	int err = mutex_lock_interruptible(&filter->mtx);
	filter->buffer.may_wait = 1;
	return err ? -ERESTARTSYS : 0;
}

static int dvb_demux_filter_ioctl(dmxdev *dmx, dmxdev_filter *filter, unsigned cmd, void *parg)
{
	unsigned long arg = (unsigned long)parg;
	switch (cmd) {
	case DMX_START:
		if (filter->state < DMXDEV_STATE_SET)
			return -EINVAL;
		return dvb_dmxdev_filter_start(filter);
	case DMX_STOP:
		return dvb_dmxdev_filter_stop(filter);
	case DMX_SET_FILTER:
		return dvb_dmxdev_filter_set(filter, static_cast<dmx_sct_filter_params *>(parg));
	case DMX_SET_PES_FILTER:
		return dvb_dmxdev_pes_filter_set(dmx, filter, static_cast<dmx_pes_filter_params *>(parg));
	case DMX_SET_BUFFER_SIZE:
		if ((ssize_t)arg == filter->buffer.size)
			return 0;
		if (!arg)
			return -EINVAL;
		if (filter->state >= DMXDEV_STATE_GO)
			return -EBUSY;
		return resize_ringbuffer(&filter->buffer, arg);
	case DMX_ADD_PID:
		return dvb_dmxdev_add_pid(dmx, filter, *static_cast<u16 *>(parg));
	case DMX_REMOVE_PID:
		return dvb_dmxdev_remove_pid(dmx, filter, *static_cast<u16 *>(parg));
	default:
		return -EINVAL;
	}
}

static int dvb_demux_do_ioctl(file *f, unsigned cmd, void *parg)
{
	dmxdev_filter *filter = static_cast<dmxdev_filter *>(f->private_data);
	dmxdev *dmx = filter->dev;
	if (mutex_lock_interruptible(&dmx->mtx))
		return -ERESTARTSYS;
	int ret;
	if (changes_filter(cmd)) {
		ret = lock_filter_from_reader(filter);
		if (!ret) {
			ret = dvb_demux_filter_ioctl(dmx, filter, cmd, parg);
			mutex_unlock(&filter->mtx);
		}
	} else {
		dmx_demux *demux = dmx->demux;
		switch (cmd) {
		case DMX_GET_PES_PIDS:
			ret = demux->get_pes_pids ? demux->get_pes_pids(demux, static_cast<u16 *>(parg)) : -EINVAL;
			break;
		case DMX_GET_CAPS:
			ret = demux->get_caps ? demux->get_caps(demux, static_cast<dmx_caps *>(parg)) : -EINVAL;
			break;
		case DMX_SET_SOURCE:
			ret = demux->set_source ? demux->set_source(demux, static_cast<u32 *>(parg)) : -EINVAL;
			break;
		case DMX_GET_STC: {
			dmx_stc *stc = static_cast<dmx_stc *>(parg);
			ret = demux->get_stc ? demux->get_stc(demux, stc->num, &stc->stc, &stc->base) : -EINVAL;
			break;
		}
		default:
			ret = -EINVAL;
			break;
		}
	}
	mutex_unlock(&dmx->mtx);
	return ret;
}

static long dvb_demux_ioctl(file *f, unsigned cmd, unsigned long arg) { return dvb_usercopy(f, cmd, arg, dvb_demux_do_ioctl); }

static unsigned dvb_demux_poll(file *f, poll_table *wait)
{
	dmxdev_filter *filter = static_cast<dmxdev_filter *>(f->private_data);
	poll_wait(f, &filter->buffer.queue, wait);
	if (filter->state != DMXDEV_STATE_GO && filter->state != DMXDEV_STATE_DONE &&
	    filter->state != DMXDEV_STATE_TIMEDOUT)
		return 0;
	unsigned mask = 0;
	if (filter->buffer.error)
		mask |= POLLIN | POLLRDNORM | POLLPRI | POLLERR;
	if (!dvb_ringbuffer_empty(&filter->buffer))
		mask |= POLLIN | POLLRDNORM | POLLPRI;
	return mask;
}

static int dvb_demux_release(inode *, file *f)
{
	dmxdev_filter *filter = static_cast<dmxdev_filter *>(f->private_data);
	dmxdev *dmx = filter->dev;
	dvb_dmxdev_filter_free(dmx, filter);
	mutex_lock(&dmx->mtx);
	last_user_gone(dmx, dmx->dvbdev, f);
	mutex_unlock(&dmx->mtx);
	return 0;
}

static const file_operations dvb_demux_fops = {
	.llseek = default_llseek,
	.read = dvb_demux_read,
	.poll = dvb_demux_poll,
	.unlocked_ioctl = dvb_demux_ioctl,
	.open = dvb_demux_open,
	.release = dvb_demux_release,
};

static const dvb_device dvbdev_demux = { .fops = &dvb_demux_fops, .readers = 0, .writers = 1, .users = 1 };
static const dvb_device dvbdev_dvr = { .fops = &dvb_dvr_fops, .readers = 1, .writers = 0, .users = 1 };

int dvb_dmxdev_init(dmxdev *dmx, dvb_adapter *dvb_adapter)
{
	if (dmx->demux->open(dmx->demux) < 0)
		return -EUSERS;
	dmx->filter = static_cast<dmxdev_filter *>(vmalloc(sizeof(dmxdev_filter) * (size_t)dmx->filternum));
	if (!dmx->filter)
		return -ENOMEM;
	mutex_init(&dmx->mtx);
	for (int i = 0; i < dmx->filternum; i++) {
		dmx->filter[i].dev = dmx;
		dmx->filter[i].buffer.data = nullptr;
		dvb_dmxdev_filter_state_set(&dmx->filter[i], DMXDEV_STATE_FREE);
	}
	dvb_register_device(dvb_adapter, &dmx->dvbdev, &dvbdev_demux, dmx, DVB_DEVICE_DEMUX);
	dvb_register_device(dvb_adapter, &dmx->dvr_dvbdev, &dvbdev_dvr, dmx, DVB_DEVICE_DVR);
	dvb_ringbuffer_init(&dmx->dvr_buffer, nullptr, 8192);
	return 0;
}

static void wait_users_gone(dvb_device *dvbdev)
{
	if (!dvbdev)
		return;
	DEFINE_WAIT(wait);
	for (;;) {
		prepare_to_wait(&dvbdev->wait_queue, &wait, TASK_UNINTERRUPTIBLE);
		if (dvbdev->users == 1)
			break;
		schedule();
	}
	finish_wait(&dvbdev->wait_queue, &wait);
}

void dvb_dmxdev_release(dmxdev *dmx)
{
	dmx->exit = 1;
	wait_users_gone(dmx->dvbdev);
	wait_users_gone(dmx->dvr_dvbdev);
	dvb_unregister_device(dmx->dvbdev);
	dvb_unregister_device(dmx->dvr_dvbdev);
	vfree(dmx->filter);
	dmx->filter = nullptr;
	dmx->demux->close(dmx->demux);
}
