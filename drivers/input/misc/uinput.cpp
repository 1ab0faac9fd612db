/*
 * User-level input devices: a program describes a device through
 * /dev/uinput, creates it and writes its events; events for the device
 * (LEDs, sounds, force feedback) come back to it as records to read, and
 * force-feedback uploads and erasures wait for the program's answers.
 *
 * Locks: [M] udev->mutex (ioctls, writes, reads); [E] the event lock,
 * interrupts masked: the ring, the request slots and the state's leaving
 * "created", so that a request enters a slot only while the device is
 * created. Submission never waits for [M]: a destroyer holds it while
 * the event device it unregisters waits for the submitter's ioctl.
 */
#include <qarno/completion.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/input.h>
#include <qarno/irqflags.h>
#include <qarno/miscdevice.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include <qarno/uaccess.h>
#include <qarno/uinput.h>
#include <qarno/wait.h>

namespace {

enum uinput_state { UIST_NEW_DEVICE, UIST_SETUP_COMPLETE, UIST_CREATED };

struct uinput_request {
	unsigned id;
	unsigned code;
	int retval;
	completion done;
	bool announced;		/* [E] its record was read */
	union {
		unsigned effect_id;
		struct {
			ff_effect *effect;
			const ff_effect *old;
		} upload;
	} u;
};

struct uinput_device {
	input_dev *dev;
	::mutex mutex;
	uinput_state state;	/* [M]; leaves UIST_CREATED also under [E] */
	wait_queue_head waitq;
	unsigned char ready;
	u8 head, tail;		/* [E] */
	struct input_event buff[UINPUT_BUFFER_SIZE];
	unsigned ff_effects_max;
	uinput_request *requests[UINPUT_NUM_REQUESTS];	/* [E] */
	wait_queue_head requests_waitq;
	char *name, *phys;	/* owned: the device points at them */
};

/* ---- Records for the program ---- */

int uinput_dev_event(input_dev *dev, unsigned type, unsigned code, int value)
{
	auto *udev = static_cast<uinput_device *>(input_get_drvdata(dev));
	u8 next = (udev->head + 1) % UINPUT_BUFFER_SIZE;
	/* Full: the new record is dropped, the ones unread stay. */
	if (next != udev->tail) {
		timeval tv;
		do_gettimeofday(&tv);
		udev->buff[udev->head] = { (s32)tv.tv_sec, (s32)tv.tv_usec, (u16)type, (u16)code, value };
		udev->head = next;
	}
	wake_up_interruptible(&udev->waitq);
	return 0;
}

/* The request that waits longest to be announced, or null. [E] */
uinput_request *uinput_unannounced(uinput_device *udev)
{
	for (uinput_request *r : udev->requests)
		if (r && !r->announced)
			return r;
	return nullptr;
}

bool uinput_has_records(uinput_device *udev)
{
	guard<irqsave> g;
	return udev->head != udev->tail || uinput_unannounced(udev);
}

/*
 * The next record into *event: request announcements first, which the
 * ring's size never limits, then the ring. Taken only by uinput_take.
 */
bool uinput_peek(uinput_device *udev, struct input_event *event, uinput_request **req)
{
	guard<irqsave> g;
	*req = uinput_unannounced(udev);
	if (*req) {
		timeval tv;
		do_gettimeofday(&tv);
		*event = { (s32)tv.tv_sec, (s32)tv.tv_usec, (u16)EV_UINPUT, (u16)(*req)->code, (s32)(*req)->id };
		return true;
	}
	if (udev->head == udev->tail)
		return false;
	*event = udev->buff[udev->tail];
	return true;
}

void uinput_take(uinput_device *udev, uinput_request *req)
{
	guard<irqsave> g;
	if (req)
		req->announced = true;
	else
		udev->tail = (udev->tail + 1) % UINPUT_BUFFER_SIZE;
}

/* ---- Force-feedback requests ---- */

/*
 * Puts the request in the lowest free slot, to be announced: 0, -ENODEV
 * when the device is not created, 1 when every slot is taken. Its
 * completion is set up before it can be found.
 */
int uinput_request_queue(uinput_device *udev, uinput_request *request)
{
	guard<irqsave> g;
	if (udev->state != UIST_CREATED)
		return -ENODEV;
	for (unsigned id = 0; id < UINPUT_NUM_REQUESTS; id++) {
		if (!udev->requests[id]) {
			request->id = id;
			request->announced = false;
			udev->requests[id] = request;
			return 0;
		}
	}
	return 1;
}

uinput_request *uinput_request_find(uinput_device *udev, unsigned id)
{
	guard<irqsave> g;
	return id < UINPUT_NUM_REQUESTS ? udev->requests[id] : nullptr;
}

void uinput_request_done(uinput_device *udev, uinput_request *request)
{
	{
		guard<irqsave> g;
		udev->requests[request->id] = nullptr;
	}
	wake_up(&udev->requests_waitq);
	complete(&request->done);
}

int uinput_request_reserve_slot(uinput_device *udev, uinput_request *request)
{
	DEFINE_WAIT(wait);
	int error;
	for (;;) {
		prepare_to_wait(&udev->requests_waitq, &wait, TASK_INTERRUPTIBLE);
		error = uinput_request_queue(udev, request);
		if (error <= 0)
			break;
		if (signal_pending(get_current())) {
			error = -ERESTARTSYS;
			break;
		}
		schedule();
	}
	finish_wait(&udev->requests_waitq, &wait);
	return error;
}

/*
 * A device being destroyed answers at once with -ENODEV: its destroyer
 * may be the caller, flushing the effects of an event device.
 */
int uinput_request_submit(uinput_device *udev, uinput_request *request)
{
	init_completion(&request->done);
	if (int error = uinput_request_reserve_slot(udev, request))
		return error;
	wake_up_interruptible(&udev->waitq);
	wait_for_completion(&request->done);
	return request->retval;
}

/* Ends every request still waiting: the device is going. */
void uinput_flush_requests(uinput_device *udev)
{
	for (unsigned i = 0; i < UINPUT_NUM_REQUESTS; i++) {
		uinput_request *request = uinput_request_find(udev, i);
		if (request) {
			request->retval = -ENODEV;
			uinput_request_done(udev, request);
		}
	}
}

int uinput_dev_upload_effect(input_dev *dev, ff_effect *effect, ff_effect *old)
{
	auto *udev = static_cast<uinput_device *>(input_get_drvdata(dev));
	if (effect->type == FF_PERIODIC && effect->u.periodic.waveform == FF_CUSTOM)
		return -EINVAL;
	uinput_request request = {};
	request.code = UI_FF_UPLOAD;
	request.u.upload.effect = effect;
	request.u.upload.old = old;
	return uinput_request_submit(udev, &request);
}

int uinput_dev_erase_effect(input_dev *dev, int effect_id)
{
	auto *udev = static_cast<uinput_device *>(input_get_drvdata(dev));
	if (!test_bit(EV_FF, dev->evbit))
		return -ENOSYS;
	uinput_request request = {};
	request.code = UI_FF_ERASE;
	request.u.effect_id = (unsigned)effect_id;
	return uinput_request_submit(udev, &request);
}

int uinput_dev_playback(input_dev *dev, int effect_id, int value) { return uinput_dev_event(dev, EV_FF, (unsigned)effect_id, value); }
void uinput_dev_set_gain(input_dev *dev, u16 gain) { uinput_dev_event(dev, EV_FF, FF_GAIN, gain); }
void uinput_dev_set_autocenter(input_dev *dev, u16 magnitude) { uinput_dev_event(dev, EV_FF, FF_AUTOCENTER, magnitude); }

/* ---- The device ---- */

void uinput_destroy_device(uinput_device *udev)
{
	uinput_state old_state = udev->state;
	{
		guard<irqsave> g;
		udev->state = UIST_NEW_DEVICE;
	}
	if (input_dev *dev = udev->dev) {
		if (old_state == UIST_CREATED) {
			uinput_flush_requests(udev);
			input_unregister_device(dev);
		} else {
			input_free_device(dev);
		}
		udev->dev = nullptr;
	}
	kfree(udev->name);
	kfree(udev->phys);
	udev->name = udev->phys = nullptr;
}

int uinput_allocate_device(uinput_device *udev)
{
	input_dev *dev = input_allocate_device();
	/* Its events reach the file's record through the driver data, which needs a record of its own. */
	if (!dev || input_set_drvdata(dev, udev)) {
		input_free_device(dev);
		return -ENOMEM;
	}
	dev->event = uinput_dev_event;
	udev->dev = dev;
	return 0;
}

int uinput_create_device(uinput_device *udev)
{
	input_dev *dev = udev->dev;
	if (udev->state != UIST_SETUP_COMPLETE) {
		pr_debug("%s: write device info first\n", "uinput");
		return -EINVAL;
	}
	int error = 0;
	if (udev->ff_effects_max) {
		error = input_ff_create(dev, udev->ff_effects_max);
		if (error)
			goto fail;
		dev->ff->upload = uinput_dev_upload_effect;
		dev->ff->erase = uinput_dev_erase_effect;
		dev->ff->playback = uinput_dev_playback;
		dev->ff->set_gain = uinput_dev_set_gain;
		dev->ff->set_autocenter = uinput_dev_set_autocenter;
	}
	error = input_register_device(dev);
	if (error)
		goto fail;
	udev->state = UIST_CREATED;
	return 0;
fail:
	input_ff_destroy(dev);
	uinput_destroy_device(udev);
	return error;
}

int uinput_validate_absbits(input_dev *dev)
{
	if (!test_bit(EV_ABS, dev->evbit))
		return 0;
	for (unsigned cnt = 0; cnt < ABS_CNT; cnt++) {
		if (!test_bit(cnt, dev->absbit))
			continue;
		const input_absinfo *a = &dev->absinfo[cnt];
		if ((a->maximum || a->minimum) && a->maximum <= a->minimum) {
			pr_debug("%s: invalid abs[%02x] min:%d max:%d\n", "uinput", cnt, a->minimum, a->maximum);
			return -EINVAL;
		}
		if ((long long)a->flat > (long long)a->maximum - a->minimum) {
			pr_debug("%s: abs_flat #%02x out of range: %d (min:%d/max:%d)\n", "uinput", cnt, a->flat,
				 a->minimum, a->maximum);
			return -EINVAL;
		}
	}
	return 0;
}

/* The steps after the description's axes are stored. */
int uinput_setup_axes(input_dev *dev)
{
	if (int error = uinput_validate_absbits(dev))
		return error;
	if (test_bit(ABS_MT_SLOT, dev->absbit)) {
		/* In unsigned arithmetic: a maximum of 0x7fffffff must not wrap to a small count. */
		unsigned nslot = (unsigned)dev->absinfo[ABS_MT_SLOT].maximum + 1;
		if (int error = input_mt_init_slots(dev, nslot, 0))
			return error;
	} else if (test_bit(ABS_MT_POSITION_X, dev->absbit)) {
		dev->hint_events_per_packet = 60;
	}
	return 0;
}

int uinput_set_name(uinput_device *udev, const char *name)
{
	char *copy = kstrndup(name, UINPUT_MAX_NAME_SIZE, GFP_KERNEL);
	if (!copy)
		return -ENOMEM;
	kfree(udev->name);
	udev->name = copy;
	udev->dev->name = copy;
	return 0;
}

ssize_t uinput_setup_device(uinput_device *udev, const char *buffer, size_t count)
{
	if (count != sizeof(uinput_user_dev))
		return -EINVAL;
	if (!udev->dev)
		if (int error = uinput_allocate_device(udev))
			return error;
	input_dev *dev = udev->dev;
	auto *user_dev = static_cast<uinput_user_dev *>(memdup_user(buffer, sizeof(uinput_user_dev)));
	if (IS_ERR(user_dev))
		return PTR_ERR(user_dev);
	ssize_t ret;
	udev->ff_effects_max = user_dev->ff_effects_max;
	if (!user_dev->name[0]) {
		ret = -EINVAL;
		goto out;
	}
	ret = uinput_set_name(udev, user_dev->name);
	if (ret)
		goto out;
	dev->id = user_dev->id;
	for (unsigned i = 0; i < ABS_CNT; i++) {
		input_alloc_absinfo(dev);
		if (!dev->absinfo) {
			ret = -ENOMEM;
			goto out;
		}
		dev->absinfo[i].maximum = user_dev->absmax[i];
		dev->absinfo[i].minimum = user_dev->absmin[i];
		dev->absinfo[i].fuzz = user_dev->absfuzz[i];
		dev->absinfo[i].flat = user_dev->absflat[i];
	}
	ret = uinput_setup_axes(dev);
	if (ret)
		goto out;
	udev->state = UIST_SETUP_COMPLETE;
	ret = (ssize_t)count;
out:
	kfree(user_dev);
	return ret;
}

ssize_t uinput_inject_event(uinput_device *udev, const char *buffer, size_t count)
{
	if (count < sizeof(struct input_event))
		return -EINVAL;
	struct input_event ev;
	if (input_event_from_user(buffer, &ev))
		return -EFAULT;
	input_event(udev->dev, ev.type, ev.code, ev.value);
	return sizeof(struct input_event);
}

/* ---- File operations ---- */

int uinput_open(inode *i, file *f)
{
	auto *udev = static_cast<uinput_device *>(kmalloc(sizeof(uinput_device), GFP_KERNEL | __GFP_ZERO));
	if (!udev)
		return -ENOMEM;
	__mutex_init(&udev->mutex, "&newdev->mutex", nullptr);
	__init_waitqueue_head(&udev->waitq, "&newdev->waitq", nullptr);
	__init_waitqueue_head(&udev->requests_waitq, "&newdev->requests_waitq", nullptr);
	udev->state = UIST_NEW_DEVICE;
	f->private_data = udev;
	nonseekable_open(i, f);
	return 0;
}

int uinput_release(inode *, file *f)
{
	auto *udev = static_cast<uinput_device *>(f->private_data);
	mutex_lock(&udev->mutex);
	uinput_destroy_device(udev);
	mutex_unlock(&udev->mutex);
	kfree(udev);
	return 0;
}

ssize_t uinput_write(file *f, const char *buffer, size_t count, loff_t *)
{
	auto *udev = static_cast<uinput_device *>(f->private_data);
	if (count == 0)
		return 0;
	if (int error = mutex_lock_interruptible(&udev->mutex))
		return error;
	ssize_t ret = udev->state == UIST_CREATED ? uinput_inject_event(udev, buffer, count)
						  : uinput_setup_device(udev, buffer, count);
	mutex_unlock(&udev->mutex);
	return ret;
}

/* Copies whole records out; a record is taken only once its copy succeeded. */
ssize_t uinput_events_to_user(uinput_device *udev, char *buffer, size_t count)
{
	size_t read = 0;
	struct input_event event;
	uinput_request *req;
	while (read + sizeof(event) <= count && uinput_peek(udev, &event, &req)) {
		if (input_event_to_user(buffer + read, &event))
			return read ? (ssize_t)read : -EFAULT;
		uinput_take(udev, req);
		read += sizeof(event);
	}
	return (ssize_t)read;
}

ssize_t uinput_read(file *f, char *buffer, size_t count, loff_t *)
{
	auto *udev = static_cast<uinput_device *>(f->private_data);
	if (count != 0 && count < sizeof(struct input_event))
		return -EINVAL;
	for (;;) {
		if (int error = mutex_lock_interruptible(&udev->mutex))
			return error;
		ssize_t ret;
		if (udev->state != UIST_CREATED)
			ret = -ENODEV;
		else if (!uinput_has_records(udev) && (f->f_flags & O_NONBLOCK))
			ret = -EAGAIN;
		else
			ret = uinput_events_to_user(udev, buffer, count);
		mutex_unlock(&udev->mutex);
		if (ret || !count)
			return ret;
		if (f->f_flags & O_NONBLOCK)
			continue;
		DEFINE_WAIT(wait);
		int error = 0;
		for (;;) {
			prepare_to_wait(&udev->waitq, &wait, TASK_INTERRUPTIBLE);
			if (uinput_has_records(udev) || udev->state != UIST_CREATED)
				break;
			if (signal_pending(get_current())) {
				error = -ERESTARTSYS;
				break;
			}
			schedule();
		}
		finish_wait(&udev->waitq, &wait);
		if (error)
			return error;
	}
}

unsigned uinput_poll(file *f, poll_table *wait)
{
	auto *udev = static_cast<uinput_device *>(f->private_data);
	poll_wait(f, &udev->waitq, wait);
	return uinput_has_records(udev) ? POLLIN | POLLRDNORM : 0;
}

int uinput_ff_upload_begin(uinput_device *udev, void *p)
{
	uinput_ff_upload ff_up;
	if (user_read_block(&ff_up, p, sizeof(ff_up)))
		return -EFAULT;
	uinput_request *req = uinput_request_find(udev, ff_up.request_id);
	if (!req || req->code != UI_FF_UPLOAD || !req->u.upload.effect)
		return -EINVAL;
	ff_up.retval = 0;
	ff_up.effect = *req->u.upload.effect;
	if (req->u.upload.old)
		ff_up.old = *req->u.upload.old;
	else
		memset(&ff_up.old, 0, sizeof(ff_up.old));
	return user_write_block(p, &ff_up, sizeof(ff_up)) ? -EFAULT : 0;
}

int uinput_ff_upload_end(uinput_device *udev, const void *p)
{
	uinput_ff_upload ff_up;
	if (user_read_block(&ff_up, p, sizeof(ff_up)))
		return -EFAULT;
	uinput_request *req = uinput_request_find(udev, ff_up.request_id);
	if (!req || req->code != UI_FF_UPLOAD || !req->u.upload.effect)
		return -EINVAL;
	req->retval = ff_up.retval;
	uinput_request_done(udev, req);
	return 0;
}

int uinput_ff_erase_begin(uinput_device *udev, void *p)
{
	uinput_ff_erase ff_erase;
	if (user_read_block(&ff_erase, p, sizeof(ff_erase)))
		return -EFAULT;
	uinput_request *req = uinput_request_find(udev, ff_erase.request_id);
	if (!req || req->code != UI_FF_ERASE)
		return -EINVAL;
	ff_erase.retval = 0;
	ff_erase.effect_id = req->u.effect_id;
	return user_write_block(p, &ff_erase, sizeof(ff_erase)) ? -EFAULT : 0;
}

int uinput_ff_erase_end(uinput_device *udev, const void *p)
{
	uinput_ff_erase ff_erase;
	if (user_read_block(&ff_erase, p, sizeof(ff_erase)))
		return -EFAULT;
	uinput_request *req = uinput_request_find(udev, ff_erase.request_id);
	if (!req || req->code != UI_FF_ERASE)
		return -EINVAL;
	req->retval = ff_erase.retval;
	uinput_request_done(udev, req);
	return 0;
}

int uinput_set_bit(uinput_device *udev, unsigned long *bits, unsigned max, unsigned long arg)
{
	if (udev->state == UIST_CREATED || arg > max)
		return -EINVAL;
	__set_bit(arg, bits);
	return 0;
}

long uinput_do_ioctl(uinput_device *udev, unsigned cmd, unsigned long arg)
{
	input_dev *dev = udev->dev;
	void *p = (void *)arg;
	switch (cmd) {
	case UI_DEV_CREATE:
		return uinput_create_device(udev);
	case UI_DEV_DESTROY:
		uinput_destroy_device(udev);
		return 0;
	case UI_SET_EVBIT:
		return uinput_set_bit(udev, dev->evbit, EV_MAX, arg);
	case UI_SET_KEYBIT:
		return uinput_set_bit(udev, dev->keybit, KEY_MAX, arg);
	case UI_SET_RELBIT:
		return uinput_set_bit(udev, dev->relbit, REL_MAX, arg);
	case UI_SET_ABSBIT:
		return uinput_set_bit(udev, dev->absbit, ABS_MAX, arg);
	case UI_SET_MSCBIT:
		return uinput_set_bit(udev, dev->mscbit, MSC_MAX, arg);
	case UI_SET_LEDBIT:
		return uinput_set_bit(udev, dev->ledbit, LED_MAX, arg);
	case UI_SET_SNDBIT:
		return uinput_set_bit(udev, dev->sndbit, SND_MAX, arg);
	case UI_SET_FFBIT:
		return uinput_set_bit(udev, dev->ffbit, FF_MAX, arg);
	case UI_SET_SWBIT:
		return uinput_set_bit(udev, dev->swbit, SW_MAX, arg);
	case UI_SET_PROPBIT:
		return uinput_set_bit(udev, dev->propbit, INPUT_PROP_MAX, arg);
	case UI_SET_PHYS: {
		if (udev->state == UIST_CREATED)
			return -EINVAL;
		char *phys = strndup_user(static_cast<const char *>(p), 1024);
		if (IS_ERR(phys))
			return PTR_ERR(phys);
		kfree(udev->phys);
		udev->phys = phys;
		dev->phys = phys;
		return 0;
	}
	case UI_BEGIN_FF_UPLOAD:
		return uinput_ff_upload_begin(udev, p);
	case UI_END_FF_UPLOAD:
		return uinput_ff_upload_end(udev, p);
	case UI_BEGIN_FF_ERASE:
		return uinput_ff_erase_begin(udev, p);
	case UI_END_FF_ERASE:
		return uinput_ff_erase_end(udev, p);
	}
	return -EINVAL;
}

long uinput_ioctl(file *f, unsigned cmd, unsigned long arg)
{
	auto *udev = static_cast<uinput_device *>(f->private_data);
	if (int error = mutex_lock_interruptible(&udev->mutex))
		return error;
	long ret = udev->dev ? 0 : uinput_allocate_device(udev);
	if (!ret)
		ret = uinput_do_ioctl(udev, cmd, arg);
	mutex_unlock(&udev->mutex);
	return ret;
}

constexpr file_operations uinput_fops = [] {
	file_operations fops = {};
	fops.llseek = no_llseek;
	fops.read = uinput_read;
	fops.write = uinput_write;
	fops.poll = uinput_poll;
	fops.unlocked_ioctl = uinput_ioctl;
	fops.open = uinput_open;
	fops.release = uinput_release;
	return fops;
}();

constinit miscdevice uinput_misc = {
	.minor = UINPUT_MINOR,
	.name = "uinput",
	.fops = &uinput_fops,
	.list = {},
	.parent = nullptr,
	.dev = nullptr,
	.node_name = nullptr,
	.mode = 0,
};

int __init uinput_init() { return misc_register(&uinput_misc); }

} // namespace

device_initcall(uinput_init, 590);
