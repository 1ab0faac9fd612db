/*
 * The RF-kill core: switches, the global soft state of each radio type,
 * the emergency power-off, the class "rfkill" and /dev/rfkill.
 *
 * A switch's soft bit changes only through the block algorithm
 * (rfkill_set_block: users, global operations) or a driver's report; its
 * hard bit only through a driver's report. While set_block runs, a soft
 * report from the driver lands in the previous-soft bit, so that it wins
 * if set_block fails. Every change a user can see is queued as a record to
 * every open /dev/rfkill file, and as a change uevent.
 */
#include "rfkill.h"

#include <qarno/bug.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/file.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/kobject.h>
#include <qarno/miscdevice.h>
#include <qarno/moduleparam.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/timer.h>
#include <qarno/uaccess.h>
#include <qarno/wait.h>

constexpr unsigned POLL_INTERVAL_MS = 5000;

DEFINE_MUTEX(rfkill_global_mutex);

unsigned rfkill_default_state = 1;
kernel_param_named("rfkill.default_state", rfkill_default_state, param_ops_uint, 0444);

namespace {

struct global_state {
	bool cur, sav;
};

/* [G] */
global_state rfkill_global_states[NUM_RFKILL_TYPES];
LIST_HEAD(rfkill_list);
LIST_HEAD(rfkill_fds);
bool rfkill_epo_lock_active;
int rfkill_input_disabled; /* [a] files that keep the input handler off */
u32 rfkill_next_idx;

struct rfkill_int_event {
	list_head list;
	rfkill_event_record ev;
};

struct rfkill_data {
	list_head list;	      /* [G] on rfkill_fds */
	list_head events;     /* [mtx] pending records, oldest first */
	mutex mtx;
	wait_queue_head read_wait;
	bool input_handler;   /* this file keeps the input handler off */
};

const char *const type_names[NUM_RFKILL_TYPES] = {
	"all", "wlan", "bluetooth", "ultrawideband", "wimax", "wwan", "gps", "fm",
};

bool input_disabled() { return __atomic_load_n(&rfkill_input_disabled, __ATOMIC_RELAXED) != 0; }

void fill_event(rfkill_event_record *ev, rfkill *rfkill, rfkill_operation op)
{
	ev->idx = rfkill->idx;
	ev->type = rfkill->type;
	ev->op = op;
	guard<irqsave> g;
	ev->hard = !!(rfkill->state & RFKILL_BLOCK_HW);
	ev->soft = !!(rfkill->state & (RFKILL_BLOCK_SW | RFKILL_BLOCK_SW_PREV));
}

/* [G] A file whose allocation fails misses the record. */
void rfkill_send_events(rfkill *rfkill, rfkill_operation op)
{
	rfkill_data *data;
	list_for_each_entry(data, &rfkill_fds, list) {
		auto *ev = static_cast<rfkill_int_event *>(kmalloc(sizeof(rfkill_int_event), GFP_KERNEL | __GFP_ZERO));
		if (!ev)
			continue;
		fill_event(&ev->ev, rfkill, op);
		mutex_lock(&data->mtx);
		list_add_tail(&ev->list, &data->events);
		mutex_unlock(&data->mtx);
		wake_up_interruptible(&data->read_wait);
	}
}

void rfkill_event(rfkill *rfkill)
{
	if (!rfkill->registered)
		return;
	kobject_uevent(&rfkill->dev.kobj, KOBJ_CHANGE);
	rfkill_send_events(rfkill, RFKILL_OP_CHANGE);
}

void rfkill_led_trigger_event(rfkill *rfkill)
{
	if (!rfkill->registered)
		return;
	led_trigger_event(&rfkill->led_trig, rfkill_blocked(rfkill) ? LED_OFF : LED_FULL);
}

void rfkill_led_trigger_activate(led_classdev *led)
{
	rfkill *rfkill = container_of(led->trigger, struct rfkill, led_trig);
	rfkill_led_trigger_event(rfkill);
}

int rfkill_led_trigger_register(rfkill *rfkill)
{
	rfkill->led_trig.name = rfkill->ledtrigname ? rfkill->ledtrigname : dev_name(&rfkill->dev);
	rfkill->led_trig.activate = rfkill_led_trigger_activate;
	return led_trigger_register(&rfkill->led_trig);
}

/* [G] */
void rfkill_set_block(rfkill *rfkill, bool blocked)
{
	if (rfkill->suspended)
		return;
	if (rfkill->ops->query)
		rfkill->ops->query(rfkill, rfkill->data);
	bool prev;
	{
		guard<irqsave> g;
		prev = rfkill->state & RFKILL_BLOCK_SW;
		if (prev)
			rfkill->state |= RFKILL_BLOCK_SW_PREV;
		else
			rfkill->state &= ~RFKILL_BLOCK_SW_PREV;
		if (blocked)
			rfkill->state |= RFKILL_BLOCK_SW;
		else
			rfkill->state &= ~RFKILL_BLOCK_SW;
		rfkill->state |= RFKILL_BLOCK_SW_SETCALL;
	}
	int err = rfkill->ops->set_block(rfkill->data, blocked);
	bool curr;
	{
		guard<irqsave> g;
		if (err) {
			/* The previous bit holds the old state, or what the driver reported meanwhile. */
			if (rfkill->state & RFKILL_BLOCK_SW_PREV)
				rfkill->state |= RFKILL_BLOCK_SW;
			else
				rfkill->state &= ~RFKILL_BLOCK_SW;
		}
		rfkill->state &= ~(RFKILL_BLOCK_SW_SETCALL | RFKILL_BLOCK_SW_PREV);
		curr = rfkill->state & RFKILL_BLOCK_SW;
	}
	rfkill_led_trigger_event(rfkill);
	if (prev != curr)
		rfkill_event(rfkill);
}

/* [G] Type 0 sets every type's state and reaches every switch. */
void __rfkill_switch_all(rfkill_type type, bool blocked)
{
	rfkill *rfkill;
	rfkill_global_states[type].cur = blocked;
	list_for_each_entry(rfkill, &rfkill_list, node) {
		if (rfkill->type != type && type != RFKILL_TYPE_ALL)
			continue;
		rfkill_set_block(rfkill, blocked);
	}
}

void rfkill_poll(work_item *work)
{
	rfkill *rfkill = container_of(work, struct rfkill, poll_work.work);
	rfkill->ops->poll(rfkill, rfkill->data);
	queue_delayed_work(system_freezable_wq, &rfkill->poll_work,
			   round_jiffies_relative(msecs_to_jiffies(POLL_INTERVAL_MS)));
}

void rfkill_uevent_work(work_item *work)
{
	rfkill *rfkill = container_of(work, struct rfkill, uevent_work);
	guard<mutex_held> g(&rfkill_global_mutex);
	rfkill_event(rfkill);
}

void rfkill_sync_work(work_item *work)
{
	rfkill *rfkill = container_of(work, struct rfkill, sync_work);
	guard<mutex_held> g(&rfkill_global_mutex);
	rfkill_set_block(rfkill, rfkill_global_states[rfkill->type].cur);
}

int user_state(rfkill *rfkill)
{
	guard<irqsave> g;
	if (rfkill->state & RFKILL_BLOCK_HW)
		return RFKILL_USER_STATE_HARD_BLOCKED;
	if (rfkill->state & RFKILL_BLOCK_SW)
		return RFKILL_USER_STATE_SOFT_BLOCKED;
	return RFKILL_USER_STATE_UNBLOCKED;
}

/* ---- The class ---- */

ssize_t name_show(device *dev, device_attribute *, char *buf)
{
	guard<irqsave> g;
	return sprintf(buf, "%s\n", to_rfkill(dev)->name);
}
ssize_t type_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%s\n", type_names[to_rfkill(dev)->type]);
}
ssize_t index_show(device *dev, device_attribute *, char *buf) { return sprintf(buf, "%d\n", (int)to_rfkill(dev)->idx); }
ssize_t persistent_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", to_rfkill(dev)->persistent);
}
ssize_t hard_show(device *dev, device_attribute *, char *buf)
{
	rfkill *rfkill = to_rfkill(dev);
	return sprintf(buf, "%d\n", (rfkill->state & RFKILL_BLOCK_HW) ? 1 : 0);
}
ssize_t soft_show(device *dev, device_attribute *, char *buf)
{
	rfkill *rfkill = to_rfkill(dev);
	return sprintf(buf, "%d\n", (rfkill->state & RFKILL_BLOCK_SW) ? 1 : 0);
}
ssize_t state_show(device *dev, device_attribute *, char *buf) { return sprintf(buf, "%d\n", user_state(to_rfkill(dev))); }
ssize_t claim_show(device *, device_attribute *, char *buf) { return sprintf(buf, "%d\n", 0); }
ssize_t claim_store(device *, device_attribute *, const char *, size_t) { return -EOPNOTSUPP; }

/* A write of "soft" (block_value 1 blocks) or "state" (0 blocks). */
ssize_t store_block(device *dev, const char *buf, size_t count, unsigned long block_value)
{
	if (!capable(CAP_NET_ADMIN))
		return -EPERM;
	unsigned long v;
	if (int err = kstrtoul(buf, 0, &v))
		return err;
	if (v != 0 && v != 1)
		return -EINVAL;
	guard<mutex_held> g(&rfkill_global_mutex);
	rfkill_set_block(to_rfkill(dev), v == block_value);
	return (ssize_t)count;
}
ssize_t soft_store(device *dev, device_attribute *, const char *buf, size_t count) { return store_block(dev, buf, count, 1); }
ssize_t state_store(device *dev, device_attribute *, const char *buf, size_t count)
{
	return store_block(dev, buf, count, RFKILL_USER_STATE_SOFT_BLOCKED);
}

device_attribute rfkill_dev_attrs[] = {
	__ATTR(name, 0444, name_show, nullptr),
	__ATTR(type, 0444, type_show, nullptr),
	__ATTR(index, 0444, index_show, nullptr),
	__ATTR(persistent, 0444, persistent_show, nullptr),
	__ATTR(state, 0644, state_show, state_store),
	__ATTR(claim, 0644, claim_show, claim_store),
	__ATTR(soft, 0644, soft_show, soft_store),
	__ATTR(hard, 0444, hard_show, nullptr),
	__ATTR_NULL,
};

void rfkill_release(device *dev)
{
	rfkill *rfkill = to_rfkill(dev);
	kfree(rfkill->name);
	kfree(rfkill);
}

int rfkill_dev_uevent(device *dev, kobj_uevent_env *env)
{
	rfkill *rfkill = to_rfkill(dev);
	{
		guard<irqsave> g;
		if (int err = add_uevent_var(env, "RFKILL_NAME=%s", rfkill->name))
			return err;
	}
	if (int err = add_uevent_var(env, "RFKILL_TYPE=%s", type_names[rfkill->type]))
		return err;
	return add_uevent_var(env, "RFKILL_STATE=%d", user_state(rfkill));
}

int rfkill_suspend(device *dev, pm_message_t)
{
	rfkill *rfkill = to_rfkill(dev);
	rfkill_pause_polling(rfkill);
	rfkill->suspended = true;
	return 0;
}

int rfkill_resume(device *dev)
{
	rfkill *rfkill = to_rfkill(dev);
	rfkill->suspended = false;
	if (!rfkill->persistent) {
		bool cur;
		{
			guard<irqsave> g;
			cur = rfkill->state & RFKILL_BLOCK_SW;
		}
		guard<mutex_held> g(&rfkill_global_mutex);
		rfkill_set_block(rfkill, cur);
	}
	rfkill_resume_polling(rfkill);
	return 0;
}

device_class rfkill_class = {
	.name = "rfkill",
	.owner = nullptr,
	.class_attrs = nullptr,
	.dev_attrs = rfkill_dev_attrs,
	.dev_bin_attrs = nullptr,
	.dev_kobj = nullptr,
	.dev_uevent = rfkill_dev_uevent,
	.devnode = nullptr,
	.class_release = nullptr,
	.dev_release = rfkill_release,
	.ns_type = nullptr,
	.ns = nullptr,
	.p = nullptr,
	.suspend = rfkill_suspend,
	.resume = rfkill_resume,
};

/* ---- /dev/rfkill ---- */

void free_events(rfkill_data *data)
{
	rfkill_int_event *ev, *tmp;
	list_for_each_entry_safe(ev, tmp, &data->events, list) {
		list_del(&ev->list);
		kfree(ev);
	}
}

int rfkill_fop_open(inode *, file *f)
{
	auto *data = static_cast<rfkill_data *>(kmalloc(sizeof(rfkill_data), GFP_KERNEL | __GFP_ZERO));
	if (!data)
		return -ENOMEM;
	INIT_LIST_HEAD(&data->events);
	mutex_init(&data->mtx);
	init_waitqueue_head(&data->read_wait);

	guard<mutex_held> g(&rfkill_global_mutex);
	mutex_lock(&data->mtx);
	rfkill *rfkill;
	list_for_each_entry(rfkill, &rfkill_list, node) {
		auto *ev = static_cast<rfkill_int_event *>(kmalloc(sizeof(rfkill_int_event), GFP_KERNEL | __GFP_ZERO));
		if (!ev) {
			mutex_unlock(&data->mtx);
			free_events(data);
			kfree(data);
			return -ENOMEM;
		}
		fill_event(&ev->ev, rfkill, RFKILL_OP_ADD);
		list_add_tail(&ev->list, &data->events);
	}
	list_add(&data->list, &rfkill_fds);
	mutex_unlock(&data->mtx);
	f->private_data = data;
	return nonseekable_open(nullptr, f);
}

bool has_events(rfkill_data *data)
{
	guard<mutex_held> g(&data->mtx);
	return !list_empty(&data->events);
}

unsigned rfkill_fop_poll(file *f, poll_table *wait)
{
	auto *data = static_cast<rfkill_data *>(f->private_data);
	poll_wait(f, &data->read_wait, wait);
	return has_events(data) ? POLLIN | POLLRDNORM : POLLOUT | POLLWRNORM;
}

ssize_t rfkill_fop_read(file *f, char *buf, size_t count, loff_t *)
{
	auto *data = static_cast<rfkill_data *>(f->private_data);
	mutex_lock(&data->mtx);
	while (list_empty(&data->events)) {
		if (f->f_flags & O_NONBLOCK) {
			mutex_unlock(&data->mtx);
			return -EAGAIN;
		}
		mutex_unlock(&data->mtx);
		DEFINE_WAIT(wait);
		int error = 0;
		for (;;) {
			prepare_to_wait(&data->read_wait, &wait, TASK_INTERRUPTIBLE);
			if (has_events(data))
				break;
			if (signal_pending(get_current())) {
				error = -ERESTARTSYS;
				break;
			}
			schedule();
		}
		finish_wait(&data->read_wait, &wait);
		if (error)
			return error;
		mutex_lock(&data->mtx);
	}
	auto *ev = list_first_entry(&data->events, rfkill_int_event, list);
	size_t sz = min(count, sizeof(ev->ev));
	ssize_t ret = (ssize_t)sz;
	if (user_write_block(buf, &ev->ev, sz))
		ret = -EFAULT;
	list_del(&ev->list);
	kfree(ev);
	mutex_unlock(&data->mtx);
	return ret;
}

ssize_t rfkill_fop_write(file *, const char *buf, size_t count, loff_t *)
{
	rfkill_event_record ev;
	if (count < RFKILL_EVENT_SIZE_MIN)
		return -EINVAL;
	/* The hard byte, when given, is read and ignored. */
	count = min(count, sizeof(ev));
	if (user_read_block(&ev, buf, count))
		return -EFAULT;
	if (ev.op != RFKILL_OP_CHANGE && ev.op != RFKILL_OP_CHANGE_ALL)
		return -EINVAL;
	if (ev.type >= NUM_RFKILL_TYPES)
		return -EINVAL;

	guard<mutex_held> g(&rfkill_global_mutex);
	if (ev.op == RFKILL_OP_CHANGE_ALL) {
		if (ev.type == RFKILL_TYPE_ALL) {
			for (auto &s : rfkill_global_states)
				s.cur = ev.soft;
		} else {
			rfkill_global_states[ev.type].cur = ev.soft;
		}
	}
	rfkill *rfkill;
	list_for_each_entry(rfkill, &rfkill_list, node) {
		if (rfkill->idx != ev.idx && ev.op != RFKILL_OP_CHANGE_ALL)
			continue;
		if (rfkill->type != ev.type && ev.type != RFKILL_TYPE_ALL)
			continue;
		rfkill_set_block(rfkill, ev.soft);
	}
	return (ssize_t)count;
}

int rfkill_fop_release(inode *, file *f)
{
	auto *data = static_cast<rfkill_data *>(f->private_data);
	{
		guard<mutex_held> g(&rfkill_global_mutex);
		list_del(&data->list);
	}
	free_events(data);
	if (data->input_handler && __atomic_sub_fetch(&rfkill_input_disabled, 1, __ATOMIC_RELAXED) == 0)
		printk(KERN_DEBUG "rfkill: input handler enabled\n");
	kfree(data);
	return 0;
}

long rfkill_fop_ioctl(file *f, unsigned cmd, unsigned long)
{
	auto *data = static_cast<rfkill_data *>(f->private_data);
	if ((cmd & 0xffff) != RFKILL_IOCTL_NOINPUT_LOW)
		return -ENOSYS;
	guard<mutex_held> g(&data->mtx);
	if (!data->input_handler) {
		if (__atomic_add_fetch(&rfkill_input_disabled, 1, __ATOMIC_RELAXED) == 1)
			printk(KERN_DEBUG "rfkill: input handler disabled\n");
		data->input_handler = true;
	}
	return 0;
}

constexpr file_operations rfkill_fops = [] {
	file_operations fops = {};
	fops.llseek = no_llseek;
	fops.read = rfkill_fop_read;
	fops.write = rfkill_fop_write;
	fops.poll = rfkill_fop_poll;
	fops.unlocked_ioctl = rfkill_fop_ioctl;
	fops.compat_ioctl = rfkill_fop_ioctl;
	fops.open = rfkill_fop_open;
	fops.release = rfkill_fop_release;
	return fops;
}();

constinit miscdevice rfkill_miscdev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "rfkill",
	.fops = &rfkill_fops,
	.list = {},
	.parent = nullptr,
	.dev = nullptr,
	.node_name = nullptr,
	.mode = 0,
};

} // namespace

/* ---- Global operations ---- */

void rfkill_switch_all(rfkill_type type, bool blocked)
{
	if (input_disabled())
		return;
	guard<mutex_held> g(&rfkill_global_mutex);
	if (!rfkill_epo_lock_active)
		__rfkill_switch_all(type, blocked);
}

void rfkill_epo()
{
	if (input_disabled())
		return;
	guard<mutex_held> g(&rfkill_global_mutex);
	rfkill_epo_lock_active = true;
	rfkill *rfkill;
	list_for_each_entry(rfkill, &rfkill_list, node)
		rfkill_set_block(rfkill, true);
	for (auto &s : rfkill_global_states) {
		s.sav = s.cur;
		s.cur = true;
	}
}

void rfkill_restore_states()
{
	if (input_disabled())
		return;
	guard<mutex_held> g(&rfkill_global_mutex);
	rfkill_epo_lock_active = false;
	for (unsigned i = 0; i < NUM_RFKILL_TYPES; i++)
		__rfkill_switch_all((rfkill_type)i, rfkill_global_states[i].sav);
}

void rfkill_remove_epo_lock()
{
	if (input_disabled())
		return;
	guard<mutex_held> g(&rfkill_global_mutex);
	rfkill_epo_lock_active = false;
}

bool rfkill_is_epo_lock_active() { return rfkill_epo_lock_active; }

bool rfkill_get_global_sw_state(rfkill_type type) { return rfkill_global_states[type].cur; }

/* ---- Driver interface ---- */

bool rfkill_blocked(rfkill *rfkill)
{
	guard<irqsave> g;
	return rfkill->state & RFKILL_BLOCK_ANY;
}

bool rfkill_set_hw_state(rfkill *rfkill, bool blocked)
{
	bool prev, any;
	{
		guard<irqsave> g;
		prev = rfkill->state & RFKILL_BLOCK_HW;
		if (blocked)
			rfkill->state |= RFKILL_BLOCK_HW;
		else
			rfkill->state &= ~RFKILL_BLOCK_HW;
		any = rfkill->state & RFKILL_BLOCK_ANY;
	}
	if (!rfkill->registered)
		return any;
	rfkill_led_trigger_event(rfkill);
	if (prev != blocked)
		schedule_work(&rfkill->uevent_work);
	return any;
}

namespace {
/* Under the switch's lock: the soft report, into the previous bit while set_block runs. */
void __rfkill_set_sw_state(rfkill *rfkill, bool blocked)
{
	unsigned long bit = (rfkill->state & RFKILL_BLOCK_SW_SETCALL) ? RFKILL_BLOCK_SW_PREV : RFKILL_BLOCK_SW;
	if (blocked)
		rfkill->state |= bit;
	else
		rfkill->state &= ~bit;
}
} // namespace

bool rfkill_set_sw_state(rfkill *rfkill, bool blocked)
{
	bool changed, hwblock;
	{
		guard<irqsave> g;
		bool prev = rfkill->state & RFKILL_BLOCK_SW;
		__rfkill_set_sw_state(rfkill, blocked);
		/* A report during set_block lands in the previous bit: the block call announces its outcome. */
		changed = prev != !!(rfkill->state & RFKILL_BLOCK_SW);
		hwblock = rfkill->state & RFKILL_BLOCK_HW;
		blocked = blocked || hwblock;
	}
	if (!rfkill->registered)
		return blocked;
	if (changed && !hwblock)
		schedule_work(&rfkill->uevent_work);
	rfkill_led_trigger_event(rfkill);
	return blocked;
}

void rfkill_init_sw_state(rfkill *rfkill, bool blocked)
{
	if (WARN_ON(rfkill->registered))
		return;
	guard<irqsave> g;
	__rfkill_set_sw_state(rfkill, blocked);
	rfkill->persistent = true;
}

void rfkill_set_states(rfkill *rfkill, bool sw, bool hw)
{
	bool swchanged, hwprev;
	{
		guard<irqsave> g;
		bool swprev = rfkill->state & RFKILL_BLOCK_SW;
		hwprev = rfkill->state & RFKILL_BLOCK_HW;
		__rfkill_set_sw_state(rfkill, sw);
		swchanged = swprev != !!(rfkill->state & RFKILL_BLOCK_SW);
		if (hw)
			rfkill->state |= RFKILL_BLOCK_HW;
		else
			rfkill->state &= ~RFKILL_BLOCK_HW;
	}
	if (!rfkill->registered) {
		rfkill->persistent = true;
		return;
	}
	if (swchanged || hwprev != hw)
		schedule_work(&rfkill->uevent_work);
	rfkill_led_trigger_event(rfkill);
}

rfkill *rfkill_alloc(const char *name, device *parent, rfkill_type type, const rfkill_ops *ops, void *ops_data)
{
	if (WARN_ON(!ops) || WARN_ON(!ops->set_block) || WARN_ON(!name) || WARN_ON(type == RFKILL_TYPE_ALL) ||
	    WARN_ON(type >= NUM_RFKILL_TYPES))
		return nullptr;
	auto *r = static_cast<rfkill *>(kmalloc(sizeof(rfkill), GFP_KERNEL | __GFP_ZERO));
	if (!r)
		return nullptr;
	r->name = kstrdup(name, GFP_KERNEL);
	if (!r->name) {
		kfree(r);
		return nullptr;
	}
	INIT_LIST_HEAD(&r->node);
	r->type = type;
	r->ops = ops;
	r->data = ops_data;
	device_initialize(&r->dev);
	r->dev.cls = &rfkill_class;
	r->dev.parent = parent;
	return r;
}

int rfkill_register(rfkill *rfkill)
{
	if (rfkill->registered)
		return -EALREADY;
	guard<mutex_held> g(&rfkill_global_mutex);
	rfkill->idx = rfkill_next_idx++;
	if (int err = dev_set_name(&rfkill->dev, "rfkill%lu", (unsigned long)rfkill->idx))
		return err;
	list_add_tail(&rfkill->node, &rfkill_list);
	if (int err = device_add(&rfkill->dev)) {
		list_del_init(&rfkill->node);
		return err;
	}
	if (int err = rfkill_led_trigger_register(rfkill)) {
		device_del(&rfkill->dev);
		list_del_init(&rfkill->node);
		return err;
	}
	rfkill->registered = true;

	INIT_DELAYED_WORK(&rfkill->poll_work, rfkill_poll);
	INIT_WORK(&rfkill->uevent_work, rfkill_uevent_work);
	INIT_WORK(&rfkill->sync_work, rfkill_sync_work);
	if (rfkill->ops->poll)
		queue_delayed_work(system_freezable_wq, &rfkill->poll_work,
				   round_jiffies_relative(msecs_to_jiffies(POLL_INTERVAL_MS)));

	if (!rfkill->persistent || rfkill_epo_lock_active) {
		schedule_work(&rfkill->sync_work);
	} else if (!input_disabled()) {
		bool soft;
		{
			guard<irqsave> gi;
			soft = rfkill->state & RFKILL_BLOCK_SW;
		}
		__rfkill_switch_all(rfkill->type, soft);
	}
	rfkill_send_events(rfkill, RFKILL_OP_ADD);
	return 0;
}

void rfkill_unregister(rfkill *rfkill)
{
	if (rfkill->ops->poll)
		cancel_delayed_work_sync(&rfkill->poll_work);
	cancel_work_sync(&rfkill->uevent_work);
	cancel_work_sync(&rfkill->sync_work);
	rfkill->registered = false;
	device_del(&rfkill->dev);
	{
		guard<mutex_held> g(&rfkill_global_mutex);
		rfkill_send_events(rfkill, RFKILL_OP_DEL);
		list_del_init(&rfkill->node);
	}
	led_trigger_unregister(&rfkill->led_trig);
}

void rfkill_destroy(rfkill *rfkill)
{
	if (rfkill)
		put_device(&rfkill->dev);
}

void rfkill_pause_polling(rfkill *rfkill)
{
	if (rfkill->ops->poll)
		cancel_delayed_work_sync(&rfkill->poll_work);
}

void rfkill_resume_polling(rfkill *rfkill)
{
	if (rfkill->ops->poll)
		queue_delayed_work(system_freezable_wq, &rfkill->poll_work, 0);
}

int rfkill_set_name(rfkill *rfkill, const char *name)
{
	char *copy = kstrdup(name, GFP_KERNEL);
	if (!copy)
		return -ENOMEM;
	char *old;
	{
		guard<irqsave> g;
		old = rfkill->name;
		rfkill->name = copy;
	}
	kfree(old);
	return 0;
}

void rfkill_set_led_trigger_name(rfkill *rfkill, const char *name) { rfkill->ledtrigname = name; }
const char *rfkill_get_led_trigger_name(rfkill *rfkill) { return rfkill->led_trig.name; }

/* ---- Start and stop ---- */

int rfkill_init()
{
	for (auto &s : rfkill_global_states)
		s.cur = !rfkill_default_state;
	if (int err = class_register(&rfkill_class))
		return err;
	if (int err = misc_register(&rfkill_miscdev)) {
		class_unregister(&rfkill_class);
		return err;
	}
	if (int err = rfkill_handler_init()) {
		misc_deregister(&rfkill_miscdev);
		class_unregister(&rfkill_class);
		return err;
	}
	return 0;
}
subsys_initcall(rfkill_init, 076);

void rfkill_exit()
{
	rfkill_handler_exit();
	misc_deregister(&rfkill_miscdev);
	class_unregister(&rfkill_class);
}
