/*
 * Event devices: /dev/input/event*, one per input device, each open file
 * a client with its own ring of 16-byte event records, plus the queries
 * and settings of the event ioctls.
 *
 * Locks: [M] evdev->mutex (open, release, writes, ioctls, teardown);
 * [E] the event lock (interrupts masked): rings and the client list,
 * which the event path walks as a read-copy-update list.
 */
#include <asm/traps.h>
#include <qarno/cdev.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/input.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kdev_t.h>
#include <qarno/ktime.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/ratelimit.h>
#include <qarno/rcupdate.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/timekeeping.h>
#include <qarno/uaccess.h>
#include <qarno/wait.h>

namespace {

constexpr int EVDEV_MINOR_BASE = 64;
constexpr int EVDEV_MINORS = 32;
constexpr unsigned EVDEV_MIN_BUFFER_SIZE = 64;
constexpr unsigned EVDEV_BUF_PACKETS = 8;

struct evdev_client;

struct evdev {
	int open;			/* [M] clients with the device open through the handle */
	input_handle handle;
	wait_queue_head wait;
	evdev_client *grab;		/* read-copy-update */
	list_head client_list;		/* [E] */
	::mutex mutex;
	::device dev;
	::cdev cdev;
	bool exist;
};

struct evdev_client {
	unsigned head;			/* [E] next slot to write */
	unsigned tail;			/* [E] next slot to read */
	unsigned packet_head;		/* [E] end of the last whole packet */
	fasync_struct *fasync;
	struct evdev *evdev;
	list_head node;
	int clkid;			/* 0 real time, 1 monotonic */
	unsigned bufsize;		/* a power of two */
	struct input_event buffer[];
};

/* ---- The event path ---- */

void __pass_event(evdev_client *client, const struct input_event *event)
{
	client->buffer[client->head++] = *event;
	client->head &= client->bufsize - 1;
	if (client->head == client->tail) {
		/* Full: what was unread goes, a drop marker and the newest event stay. */
		client->tail = (client->head - 2) & (client->bufsize - 1);
		client->buffer[client->tail] = { event->sec, event->usec, EV_SYN, SYN_DROPPED, 0 };
		client->packet_head = client->tail;
	}
	if (event->type == EV_SYN && event->code == SYN_REPORT) {
		client->packet_head = client->head;
		kill_fasync(&client->fasync, SIGIO, POLL_IN);
	}
}

void evdev_pass_values(evdev_client *client, const input_value *vals, unsigned count, const ktime_t *ev_time)
{
	timeval tv = ktime_to_timeval(ev_time[client->clkid]);
	struct input_event event = { (s32)tv.tv_sec, (s32)tv.tv_usec, 0, 0, 0 };
	guard<irqsave> g;
	for (const input_value *v = vals; v != vals + count; v++) {
		event.type = v->type;
		event.code = v->code;
		event.value = v->value;
		__pass_event(client, &event);
	}
}

void evdev_events(input_handle *handle, const input_value *vals, unsigned count)
{
	auto *evdev = static_cast<struct evdev *>(handle->priv);
	ktime_t ev_time[2];
	ev_time[1] = ktime_get();
	ev_time[0] = ktime_sub(ev_time[1], ktime_get_monotonic_offset());

	rcu_read_lock();
	evdev_client *client = rcu_dereference(evdev->grab);
	if (client) {
		evdev_pass_values(client, vals, count, ev_time);
	} else {
		list_for_each_entry(client, &evdev->client_list, node)
			evdev_pass_values(client, vals, count, ev_time);
	}
	rcu_read_unlock();

	for (const input_value *v = vals; v != vals + count; v++) {
		if (v->type == EV_SYN && v->code == SYN_REPORT) {
			wake_up_interruptible(&evdev->wait);
			break;
		}
	}
}

void evdev_event(input_handle *handle, unsigned type, unsigned code, int value)
{
	input_value v = { (u16)type, (u16)code, value };
	evdev_events(handle, &v, 1);
}

/* ---- Grabs, opens and closes ---- */

int evdev_grab(struct evdev *evdev, evdev_client *client)
{
	if (evdev->grab)
		return -EBUSY;
	if (int error = input_grab_device(&evdev->handle))
		return error;
	rcu_assign_pointer(evdev->grab, client);
	return 0;
}

int evdev_ungrab(struct evdev *evdev, evdev_client *client)
{
	if (evdev->grab != client)
		return -EINVAL;
	rcu_assign_pointer(evdev->grab, nullptr);
	synchronize_sched();
	input_release_device(&evdev->handle);
	return 0;
}

void evdev_attach_client(struct evdev *evdev, evdev_client *client)
{
	guard<irqsave> g;
	list_add_tail(&client->node, &evdev->client_list);
}

void evdev_detach_client(evdev_client *client)
{
	{
		guard<irqsave> g;
		list_del(&client->node);
	}
	synchronize_sched();
}

int evdev_open_device(struct evdev *evdev)
{
	if (int error = mutex_lock_interruptible(&evdev->mutex))
		return error;
	int ret = 0;
	if (!evdev->exist) {
		ret = -ENODEV;
	} else if (!evdev->open++) {
		ret = input_open_device(&evdev->handle);
		if (ret)
			evdev->open--;
	}
	mutex_unlock(&evdev->mutex);
	return ret;
}

void evdev_close_device(struct evdev *evdev)
{
	mutex_lock(&evdev->mutex);
	if (evdev->exist && !--evdev->open)
		input_close_device(&evdev->handle);
	mutex_unlock(&evdev->mutex);
}

void evdev_hangup(struct evdev *evdev)
{
	evdev_client *client;
	{
		guard<irqsave> g;
		list_for_each_entry(client, &evdev->client_list, node)
			kill_fasync(&client->fasync, SIGIO, POLL_HUP);
	}
	wake_up_interruptible(&evdev->wait);
}

unsigned evdev_compute_buffer_size(input_dev *dev)
{
	unsigned n = dev->hint_events_per_packet * EVDEV_BUF_PACKETS;
	if (n < EVDEV_MIN_BUFFER_SIZE)
		n = EVDEV_MIN_BUFFER_SIZE;
	unsigned size = 1;
	while (size < n)
		size <<= 1;
	return size;
}

int evdev_open(inode *i, file *f)
{
	struct evdev *evdev = container_of(i->i_cdev, struct evdev, cdev);
	unsigned bufsize = evdev_compute_buffer_size(evdev->handle.dev);
	auto *client = static_cast<evdev_client *>(
		kmalloc(sizeof(evdev_client) + bufsize * sizeof(struct input_event), GFP_KERNEL | __GFP_ZERO));
	if (!client)
		return -ENOMEM;
	client->bufsize = bufsize;
	client->evdev = evdev;
	evdev_attach_client(evdev, client);
	int error = evdev_open_device(evdev);
	if (error) {
		evdev_detach_client(client);
		kfree(client);
		return error;
	}
	f->private_data = client;
	nonseekable_open(i, f);
	return 0;
}

int evdev_release(inode *, file *f)
{
	auto *client = static_cast<evdev_client *>(f->private_data);
	struct evdev *evdev = client->evdev;
	mutex_lock(&evdev->mutex);
	evdev_ungrab(evdev, client);
	mutex_unlock(&evdev->mutex);
	evdev_detach_client(client);
	kfree(client);
	evdev_close_device(evdev);
	return 0;
}

int evdev_flush(file *f, void *)
{
	auto *client = static_cast<evdev_client *>(f->private_data);
	struct evdev *evdev = client->evdev;
	if (int error = mutex_lock_interruptible(&evdev->mutex))
		return error;
	int ret = evdev->exist ? input_flush_device(&evdev->handle, f) : -ENODEV;
	mutex_unlock(&evdev->mutex);
	return ret;
}

int evdev_fasync(int fd, file *f, int on)
{
	auto *client = static_cast<evdev_client *>(f->private_data);
	return fasync_helper(fd, f, on, &client->fasync);
}

/* ---- Reads, writes, poll ---- */

bool evdev_readable(const evdev_client *client)
{
	guard<irqsave> g;
	return client->packet_head != client->tail;
}

/*
 * Copies out the oldest record of a whole packet. It is taken from the
 * ring only once the copy succeeded, so a fault loses nothing.
 */
int evdev_read_one(evdev_client *client, char *buffer)
{
	struct input_event event;
	unsigned tail;
	{
		guard<irqsave> g;
		if (client->packet_head == client->tail)
			return 0;
		tail = client->tail;
		event = client->buffer[tail];
	}
	if (input_event_to_user(buffer, &event))
		return -EFAULT;
	guard<irqsave> g;
	/* An overflow meanwhile already dropped the record. */
	if (client->tail == tail)
		client->tail = (tail + 1) & (client->bufsize - 1);
	return 1;
}

ssize_t evdev_read(file *f, char *buffer, size_t count, loff_t *)
{
	auto *client = static_cast<evdev_client *>(f->private_data);
	struct evdev *evdev = client->evdev;
	if (count != 0 && count < sizeof(struct input_event))
		return -EINVAL;
	for (;;) {
		if (!evdev->exist)
			return -ENODEV;
		if (!evdev_readable(client) && (f->f_flags & O_NONBLOCK))
			return -EAGAIN;
		if (count == 0)
			return 0;
		size_t read = 0;
		while (read + sizeof(struct input_event) <= count) {
			int got = evdev_read_one(client, buffer + read);
			if (got < 0)
				return read ? (ssize_t)read : got;
			if (!got)
				break;
			read += sizeof(struct input_event);
		}
		if (read)
			return (ssize_t)read;
		if (f->f_flags & O_NONBLOCK)
			continue;
		DEFINE_WAIT(wait);
		int error = 0;
		for (;;) {
			prepare_to_wait(&evdev->wait, &wait, TASK_INTERRUPTIBLE);
			if (evdev_readable(client) || !evdev->exist)
				break;
			if (signal_pending(get_current())) {
				error = -ERESTARTSYS;
				break;
			}
			schedule();
		}
		finish_wait(&evdev->wait, &wait);
		if (error)
			return error;
	}
}

ssize_t evdev_write(file *f, const char *buffer, size_t count, loff_t *)
{
	auto *client = static_cast<evdev_client *>(f->private_data);
	struct evdev *evdev = client->evdev;
	if (count != 0 && count < sizeof(struct input_event))
		return -EINVAL;
	if (int error = mutex_lock_interruptible(&evdev->mutex))
		return error;
	ssize_t ret = 0;
	if (!evdev->exist) {
		ret = -ENODEV;
	} else {
		while ((size_t)ret + sizeof(struct input_event) <= count) {
			struct input_event event;
			if (input_event_from_user(buffer + ret, &event)) {
				/* What was injected stays injected: say so. */
				if (!ret)
					ret = -EFAULT;
				break;
			}
			ret += sizeof(struct input_event);
			input_inject_event(&evdev->handle, event.type, event.code, event.value);
		}
	}
	mutex_unlock(&evdev->mutex);
	return ret;
}

unsigned evdev_poll(file *f, poll_table *wait)
{
	auto *client = static_cast<evdev_client *>(f->private_data);
	struct evdev *evdev = client->evdev;
	poll_wait(f, &evdev->wait, wait);
	unsigned mask = evdev->exist ? POLLOUT : POLLHUP | POLLERR;
	if (evdev_readable(client))
		mask |= POLLIN | POLLRDNORM;
	return mask;
}

/* ---- ioctls ---- */

DEFINE_RATELIMIT_STATE(evdev_bit_warning, 10 * HZ, 1);

int bits_to_user(const unsigned long *bits, unsigned maxbit, unsigned maxlen, char *p)
{
	unsigned len = (maxbit + 31) / 32 * 4;
	if (len > maxlen)
		len = maxlen;
	return user_write_block(p, bits, len) ? -EFAULT : (int)len;
}

int str_to_user(const char *str, unsigned maxlen, char *p)
{
	if (!str)
		return -ENOENT;
	unsigned len = strlen(str) + 1;
	if (len > maxlen)
		len = maxlen;
	return user_write_block(p, str, len) ? -EFAULT : (int)len;
}

int handle_eviocgbit(input_dev *dev, unsigned type, unsigned size, char *p)
{
	const unsigned long *bits;
	unsigned len;
	switch (type) {
	case 0: bits = dev->evbit; len = EV_MAX; break;
	case EV_KEY: bits = dev->keybit; len = KEY_MAX; break;
	case EV_REL: bits = dev->relbit; len = REL_MAX; break;
	case EV_ABS: bits = dev->absbit; len = ABS_MAX; break;
	case EV_MSC: bits = dev->mscbit; len = MSC_MAX; break;
	case EV_LED: bits = dev->ledbit; len = LED_MAX; break;
	case EV_SND: bits = dev->sndbit; len = SND_MAX; break;
	case EV_FF: bits = dev->ffbit; len = FF_MAX; break;
	case EV_SW: bits = dev->swbit; len = SW_MAX; break;
	default: return -EINVAL;
	}
	/* Old programs asked for 511 bytes meaning 511 bits of keys. */
	if (type == EV_KEY && size == 511) {
		if (__ratelimit(&evdev_bit_warning))
			pr_warn("evdev: (EVIOCGBIT): Suspicious buffer size %u, limiting output to %zu bytes. "
				"See the event device ioctls of the input layer.\n",
				511u, (size_t)64);
		size = 64;
	}
	return bits_to_user(bits, len, size, p);
}

int evdev_handle_mt_request(input_dev *dev, unsigned size, int *ip)
{
	const input_mt *mt = dev->mt;
	unsigned code;
	if (user_read_value(code, (unsigned *)ip))
		return -EFAULT;
	if (!mt || !input_is_mt_value(code))
		return -EINVAL;
	unsigned max_slots = size >= 4 ? (size - 4) / 4 : 0;
	for (int i = 0; i < mt->num_slots && (unsigned)i < max_slots; i++)
		if (user_write_value(input_mt_get_value(&mt->slots[i], code), &ip[1 + i]))
			return -EFAULT;
	return 0;
}

int evdev_state_to_user(const unsigned long *state, unsigned words, unsigned size, char *p)
{
	unsigned long copy[BITS_TO_LONGS(KEY_CNT)];
	{
		guard<irqsave> g;
		memcpy(copy, state, words * sizeof(unsigned long));
	}
	unsigned len = words * sizeof(unsigned long);
	if (len > size)
		len = size;
	return user_write_block(p, copy, len) ? -EFAULT : (int)len;
}

int evdev_handle_get_keycode(input_dev *dev, void *p)
{
	unsigned u[2];
	if (user_read_block(u, p, sizeof(u)))
		return -EFAULT;
	input_keymap_entry ke = {};
	ke.len = sizeof(unsigned);
	memcpy(ke.scancode, &u[0], sizeof(u[0]));
	if (int error = input_get_keycode(dev, &ke))
		return error;
	return user_write_value(ke.keycode, (unsigned *)p + 1) ? -EFAULT : 0;
}

int evdev_handle_get_keycode_v2(input_dev *dev, void *p)
{
	input_keymap_entry ke;
	if (user_read_block(&ke, p, sizeof(ke)))
		return -EFAULT;
	if (int error = input_get_keycode(dev, &ke))
		return error;
	return user_write_block(p, &ke, sizeof(ke)) ? -EFAULT : 0;
}

int evdev_handle_set_keycode(input_dev *dev, void *p)
{
	unsigned u[2];
	if (user_read_block(u, p, sizeof(u)))
		return -EFAULT;
	input_keymap_entry ke = {};
	ke.len = sizeof(unsigned);
	ke.keycode = u[1];
	memcpy(ke.scancode, &u[0], sizeof(u[0]));
	return input_set_keycode(dev, &ke);
}

int evdev_handle_set_keycode_v2(input_dev *dev, void *p)
{
	input_keymap_entry ke;
	if (user_read_block(&ke, p, sizeof(ke)))
		return -EFAULT;
	if (ke.len > sizeof(ke.scancode))
		return -EINVAL;
	return input_set_keycode(dev, &ke);
}

int evdev_get_abs(input_dev *dev, unsigned cmd, char *p)
{
	unsigned t = input_ioc_nr(cmd) & ABS_MAX;
	if (!dev->absinfo)
		return -EINVAL;
	input_absinfo abs = dev->absinfo[t];
	unsigned size = input_ioc_size(cmd);
	if (size > sizeof(abs))
		size = sizeof(abs);
	return user_write_block(p, &abs, size) ? -EFAULT : 0;
}

int evdev_set_abs(input_dev *dev, unsigned cmd, const char *p)
{
	unsigned t = input_ioc_nr(cmd) & ABS_MAX;
	if (!dev->absinfo)
		return -EINVAL;
	input_absinfo abs;
	unsigned size = input_ioc_size(cmd);
	if (size > sizeof(abs))
		size = sizeof(abs);
	if (user_read_block(&abs, p, size))
		return -EFAULT;
	if (size < sizeof(abs))
		abs.resolution = 0;
	/* The slot is the core's to stage. */
	if (t == ABS_MT_SLOT)
		return -EINVAL;
	guard<irqsave> g;
	dev->absinfo[t] = abs;
	return 0;
}

int evdev_upload_ff(file *f, input_dev *dev, unsigned cmd, char *p)
{
	ff_effect effect;
	if (input_ff_effect_from_user(p, input_ioc_size(cmd), &effect))
		return -EFAULT;
	int error = input_ff_upload(dev, &effect, f);
	if (user_write_value(effect.id, (s16 *)(p + __builtin_offsetof(ff_effect, id))))
		return -EFAULT;
	return error;
}

constexpr unsigned SIZE_MASK = 0x1fffu << 16;

long evdev_do_ioctl(file *f, unsigned cmd, void *p, evdev_client *client)
{
	struct evdev *evdev = client->evdev;
	input_dev *dev = evdev->handle.dev;
	int *ip = static_cast<int *>(p);
	switch (cmd) {
	case EVIOCGVERSION:
		return user_write_value((int)EV_VERSION, ip) ? -EFAULT : 0;
	case EVIOCGID:
		return user_write_block(p, &dev->id, sizeof(dev->id)) ? -EFAULT : 0;
	case EVIOCGREP:
		if (!test_bit(EV_REP, dev->evbit))
			return -ENOSYS;
		if (user_write_value(dev->rep[REP_DELAY], ip) || user_write_value(dev->rep[REP_PERIOD], ip + 1))
			return -EFAULT;
		return 0;
	case EVIOCSREP: {
		if (!test_bit(EV_REP, dev->evbit))
			return -ENOSYS;
		unsigned u[2];
		if (user_read_block(u, p, sizeof(u)))
			return -EFAULT;
		input_inject_event(&evdev->handle, EV_REP, REP_DELAY, (int)u[0]);
		input_inject_event(&evdev->handle, EV_REP, REP_PERIOD, (int)u[1]);
		return 0;
	}
	case EVIOCRMFF:
		return input_ff_erase(dev, (int)(unsigned long)p, f);
	case EVIOCGEFFECTS: {
		int i = test_bit(EV_FF, dev->evbit) && dev->ff ? dev->ff->max_effects : 0;
		return user_write_value(i, ip) ? -EFAULT : 0;
	}
	case EVIOCGRAB:
		return p ? evdev_grab(evdev, client) : evdev_ungrab(evdev, client);
	case EVIOCSCLOCKID: {
		int i;
		if (user_read_value(i, ip))
			return -EFAULT;
		if (i != 0 && i != 1)
			return -EINVAL;
		client->clkid = i;
		return 0;
	}
	case EVIOCGKEYCODE:
		return evdev_handle_get_keycode(dev, p);
	case EVIOCSKEYCODE:
		return evdev_handle_set_keycode(dev, p);
	case EVIOCGKEYCODE_V2:
		return evdev_handle_get_keycode_v2(dev, p);
	case EVIOCSKEYCODE_V2:
		return evdev_handle_set_keycode_v2(dev, p);
	}

	unsigned size = input_ioc_size(cmd);
	char *cp = static_cast<char *>(p);
	switch (cmd & ~SIZE_MASK) {
	case EVIOCGPROP(0):
		return bits_to_user(dev->propbit, INPUT_PROP_MAX, size, cp);
	case EVIOCGMTSLOTS(0):
		return evdev_handle_mt_request(dev, size, ip);
	case EVIOCGKEY(0):
		return evdev_state_to_user(dev->key, BITS_TO_LONGS(KEY_CNT), size, cp);
	case EVIOCGLED(0):
		return evdev_state_to_user(dev->led, BITS_TO_LONGS(LED_CNT), size, cp);
	case EVIOCGSND(0):
		return evdev_state_to_user(dev->snd, BITS_TO_LONGS(SND_CNT), size, cp);
	case EVIOCGSW(0):
		return evdev_state_to_user(dev->sw, BITS_TO_LONGS(SW_CNT), size, cp);
	case EVIOCGNAME(0):
		return str_to_user(dev->name, size, cp);
	case EVIOCGPHYS(0):
		return str_to_user(dev->phys, size, cp);
	case EVIOCGUNIQ(0):
		return str_to_user(dev->uniq, size, cp);
	case EVIOCSFF & ~SIZE_MASK:
		return evdev_upload_ff(f, dev, cmd, cp);
	}

	if (input_ioc_type(cmd) != 'E')
		return -EINVAL;
	unsigned nr = input_ioc_nr(cmd);
	if (input_ioc_dir(cmd) == INPUT_IOC_READ) {
		if ((nr & ~EV_MAX) == input_ioc_nr(EVIOCGBIT(0, 0)))
			return handle_eviocgbit(dev, nr & EV_MAX, size, cp);
		if ((nr & ~ABS_MAX) == input_ioc_nr(EVIOCGABS(0)))
			return evdev_get_abs(dev, cmd, cp);
	}
	if (input_ioc_dir(cmd) == INPUT_IOC_WRITE && (nr & ~ABS_MAX) == input_ioc_nr(EVIOCSABS(0)))
		return evdev_set_abs(dev, cmd, cp);
	return -EINVAL;
}

long evdev_ioctl(file *f, unsigned cmd, unsigned long arg)
{
	auto *client = static_cast<evdev_client *>(f->private_data);
	struct evdev *evdev = client->evdev;
	if (int error = mutex_lock_interruptible(&evdev->mutex))
		return error;
	long ret = evdev->exist ? evdev_do_ioctl(f, cmd, (void *)arg, client) : -ENODEV;
	mutex_unlock(&evdev->mutex);
	return ret;
}

constexpr file_operations evdev_fops = [] {
	file_operations fops = {};
	fops.llseek = no_llseek;
	fops.read = evdev_read;
	fops.write = evdev_write;
	fops.poll = evdev_poll;
	fops.unlocked_ioctl = evdev_ioctl;
	fops.open = evdev_open;
	fops.flush = evdev_flush;
	fops.release = evdev_release;
	fops.fasync = evdev_fasync;
	return fops;
}();

/* ---- Connect and disconnect ---- */

void evdev_free(::device *d)
{
	struct evdev *evdev = container_of(d, struct evdev, dev);
	put_device(&evdev->handle.dev->dev);
	kfree(evdev);
}

void evdev_cleanup(struct evdev *evdev)
{
	input_handle *handle = &evdev->handle;
	mutex_lock(&evdev->mutex);
	evdev->exist = false;
	mutex_unlock(&evdev->mutex);
	evdev_hangup(evdev);
	cdev_del(&evdev->cdev);
	if (evdev->open) {
		input_flush_device(handle, nullptr);
		input_close_device(handle);
	}
}

int evdev_connect(input_handler *handler, input_dev *dev, const input_device_id *)
{
	int minor = input_get_new_minor(EVDEV_MINOR_BASE, EVDEV_MINORS, true);
	if (minor < 0) {
		pr_err("evdev: failed to reserve new minor: %d\n", minor);
		return minor;
	}
	auto *evdev = static_cast<struct evdev *>(kmalloc(sizeof(struct evdev), GFP_KERNEL | __GFP_ZERO));
	int error = -ENOMEM;
	if (!evdev)
		goto err_free_minor;
	INIT_LIST_HEAD(&evdev->client_list);
	__mutex_init(&evdev->mutex, "&evdev->mutex", nullptr);
	__init_waitqueue_head(&evdev->wait, "&evdev->wait", nullptr);
	evdev->exist = true;

	device_initialize(&evdev->dev);
	dev_set_name(&evdev->dev, "event%d", minor < EVDEV_MINOR_BASE + EVDEV_MINORS ? minor - EVDEV_MINOR_BASE : minor);
	get_device(&dev->dev);
	evdev->handle.dev = dev;
	evdev->handle.name = dev_name(&evdev->dev);
	evdev->handle.handler = handler;
	evdev->handle.priv = evdev;
	evdev->dev.devt = MKDEV(INPUT_MAJOR, (unsigned)minor);
	evdev->dev.cls = &input_class;
	evdev->dev.parent = &dev->dev;
	evdev->dev.release = evdev_free;

	error = input_register_handle(&evdev->handle);
	if (error)
		goto err_free_evdev;
	cdev_init(&evdev->cdev, &evdev_fops);
	evdev->cdev.kobj.parent = &evdev->dev.kobj;
	error = cdev_add(&evdev->cdev, evdev->dev.devt, 1);
	if (error)
		goto err_unregister_handle;
	error = device_add(&evdev->dev);
	if (error)
		goto err_cleanup_evdev;
	return 0;

err_cleanup_evdev:
	evdev_cleanup(evdev);
err_unregister_handle:
	input_unregister_handle(&evdev->handle);
err_free_evdev:
	put_device(&evdev->dev);
err_free_minor:
	input_free_minor((unsigned)minor);
	return error;
}

void evdev_disconnect(input_handle *handle)
{
	auto *evdev = static_cast<struct evdev *>(handle->priv);
	device_del(&evdev->dev);
	evdev_cleanup(evdev);
	input_free_minor(MINOR(evdev->dev.devt));
	input_unregister_handle(handle);
	put_device(&evdev->dev);
}

const input_device_id evdev_ids[] = {
	{ .flags = 0, .bustype = 0, .vendor = 0, .product = 0, .version = 0, .evbit = {}, .keybit = {},
	  .relbit = {}, .absbit = {}, .mscbit = {}, .ledbit = {}, .sndbit = {}, .ffbit = {}, .swbit = {},
	  .driver_info = 1 },
	{},
};

} // namespace

input_handler evdev_handler = {
	.priv = nullptr,
	.event = evdev_event,
	.events = evdev_events,
	.filter = nullptr,
	.match = nullptr,
	.connect = evdev_connect,
	.disconnect = evdev_disconnect,
	.start = nullptr,
	.legacy_minors = true,
	.minor = EVDEV_MINOR_BASE,
	.name = "evdev",
	.id_table = evdev_ids,
	.h_list = {},
	.node = {},
};

namespace {

int __init evdev_init() { return input_register_handler(&evdev_handler); }

} // namespace

device_initcall(evdev_init, 580);
