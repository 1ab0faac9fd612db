/*
 * PM quality-of-service classes, their requests and their misc devices.
 * Targets change under the class lock (interrupts masked: requests may
 * come from any context); the notifier chains, the revert work and the
 * device files run in process context.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kdev_t.h>
#include <qarno/kernel.h>
#include <qarno/miscdevice.h>
#include <qarno/notifier.h>
#include <qarno/pm_qos.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <asm/bug.h>

namespace {

struct pm_qos_object {
	pm_qos_constraints *constraints;
	miscdevice pm_qos_power_miscdev;
	const char *name;
};

BLOCKING_NOTIFIER_HEAD(cpu_dma_lat_notifier);
pm_qos_constraints cpu_dma_constraints = {
	PLIST_HEAD_INIT(cpu_dma_constraints.list), PM_QOS_CPU_DMA_LAT_DEFAULT_VALUE,
	PM_QOS_CPU_DMA_LAT_DEFAULT_VALUE, PM_QOS_MIN, &cpu_dma_lat_notifier,
};
BLOCKING_NOTIFIER_HEAD(network_lat_notifier);
pm_qos_constraints network_lat_constraints = {
	PLIST_HEAD_INIT(network_lat_constraints.list), PM_QOS_NETWORK_LAT_DEFAULT_VALUE,
	PM_QOS_NETWORK_LAT_DEFAULT_VALUE, PM_QOS_MIN, &network_lat_notifier,
};
BLOCKING_NOTIFIER_HEAD(network_throughput_notifier);
pm_qos_constraints network_tput_constraints = {
	PLIST_HEAD_INIT(network_tput_constraints.list), PM_QOS_NETWORK_THROUGHPUT_DEFAULT_VALUE,
	PM_QOS_NETWORK_THROUGHPUT_DEFAULT_VALUE, PM_QOS_MAX, &network_throughput_notifier,
};

pm_qos_object null_pm_qos;
pm_qos_object cpu_dma_pm_qos = { &cpu_dma_constraints, {}, "cpu_dma_latency" };
pm_qos_object network_lat_pm_qos = { &network_lat_constraints, {}, "network_latency" };
pm_qos_object network_throughput_pm_qos = { &network_tput_constraints, {}, "network_throughput" };

pm_qos_object *const pm_qos_array[PM_QOS_NUM_CLASSES] = {
	&null_pm_qos, &cpu_dma_pm_qos, &network_lat_pm_qos, &network_throughput_pm_qos,
};

/* The aggregate of the requests. [Q] */
int pm_qos_get_value(const pm_qos_constraints *c)
{
	if (plist_head_empty(&c->list))
		return c->default_value;
	switch (c->type) {
	case PM_QOS_MIN:
		return plist_first(&c->list)->prio;
	case PM_QOS_MAX:
		return plist_last(&c->list)->prio;
	default:
		BUG();
	}
}

void update_request_value(struct pm_qos_request *req, int new_value)
{
	if (new_value != req->node.prio)
		pm_qos_update_target(pm_qos_array[req->pm_qos_class]->constraints, &req->node, PM_QOS_UPDATE_REQ,
				     new_value);
}

void pm_qos_work_fn(work_item *work)
{
	struct pm_qos_request *req = container_of(to_delayed_work(work), struct pm_qos_request, work);
	update_request_value(req, PM_QOS_DEFAULT_VALUE);
}

/* The class whose misc device has this minor, or -1. */
int find_pm_qos_object_by_minor(int minor)
{
	for (int c = PM_QOS_CPU_DMA_LATENCY; c < PM_QOS_NUM_CLASSES; c++)
		if (minor == pm_qos_array[c]->pm_qos_power_miscdev.minor)
			return c;
	return -1;
}

int pm_qos_power_open(inode *i, file *f)
{
	int pm_qos_class = find_pm_qos_object_by_minor((int)MINOR(i->i_rdev));
	if (pm_qos_class < 0)
		return -EPERM;
	struct pm_qos_request *req = static_cast<struct pm_qos_request *>(kmalloc(sizeof(*req), GFP_KERNEL | __GFP_ZERO));
	if (!req)
		return -ENOMEM;
	pm_qos_add_request(req, pm_qos_class, PM_QOS_DEFAULT_VALUE);
	f->private_data = req;
	return 0;
}

int pm_qos_power_release(inode *, file *f)
{
	struct pm_qos_request *req = static_cast<struct pm_qos_request *>(f->private_data);
	pm_qos_remove_request(req);
	kfree(req);
	return 0;
}

ssize_t pm_qos_power_read(file *f, char *buf, size_t count, loff_t *pos)
{
	struct pm_qos_request *req = static_cast<struct pm_qos_request *>(f->private_data);
	if (!req || !pm_qos_request_active(req))
		return -EINVAL;
	int value;
	{
		guard<irqsave> g;
		value = pm_qos_get_value(pm_qos_array[req->pm_qos_class]->constraints);
	}
	return simple_read_from_buffer(buf, count, pos, &value, sizeof(value));
}

ssize_t pm_qos_power_write(file *f, const char *buf, size_t count, loff_t *)
{
	s32 value;
	if (count == sizeof(s32)) {
		if (user_read_block(&value, buf, sizeof(s32)))
			return -EFAULT;
	} else if (count <= 11) {
		/* Hexadecimal text, with a final newline when it takes all 11 bytes. */
		char ascii_value[11];
		if (user_read_block(ascii_value, buf, count))
			return -EFAULT;
		size_t len = count;
		if (count == 11) {
			if (ascii_value[10] != '\n')
				return -EINVAL;
			len = 10;
		}
		char text[12];
		memcpy(text, ascii_value, len);
		text[len] = '\0';
		unsigned long x;
		if (kstrtoul(text, 16, &x))
			return -EINVAL;
		value = (s32)(u32)x;
	} else {
		return -EINVAL;
	}
	pm_qos_update_request(static_cast<struct pm_qos_request *>(f->private_data), value);
	return (ssize_t)count;
}

constinit const file_operations pm_qos_power_fops = {
	.llseek = noop_llseek,
	.read = pm_qos_power_read,
	.write = pm_qos_power_write,
	.open = pm_qos_power_open,
	.release = pm_qos_power_release,
};

int register_pm_qos_misc(pm_qos_object *qos)
{
	qos->pm_qos_power_miscdev.minor = MISC_DYNAMIC_MINOR;
	qos->pm_qos_power_miscdev.name = qos->name;
	qos->pm_qos_power_miscdev.fops = &pm_qos_power_fops;
	return misc_register(&qos->pm_qos_power_miscdev);
}

} // namespace

int pm_qos_read_value(const pm_qos_constraints *c) { return c->target_value; }

int pm_qos_update_target(pm_qos_constraints *c, plist_node *node, pm_qos_req_action action, int value)
{
	int prev_value, curr_value;
	{
		guard<irqsave> g;
		prev_value = pm_qos_get_value(c);
		int new_value = value == PM_QOS_DEFAULT_VALUE ? c->default_value : value;
		switch (action) {
		case PM_QOS_REMOVE_REQ:
			plist_del(node, &c->list);
			break;
		case PM_QOS_UPDATE_REQ:
			plist_del(node, &c->list);
			[[fallthrough]];
		case PM_QOS_ADD_REQ:
			plist_node_init(node, new_value);
			plist_add(node, &c->list);
			break;
		}
		curr_value = pm_qos_get_value(c);
		c->target_value = curr_value;
	}
	if (prev_value == curr_value)
		return 0;
	blocking_notifier_call_chain(c->notifiers, (unsigned long)curr_value, nullptr);
	return 1;
}

bool pm_qos_update_flags(pm_qos_flags *pqf, pm_qos_flags_request *req, pm_qos_req_action action, int val)
{
	guard<irqsave> g;
	int prev_value = list_empty(&pqf->list) ? 0 : pqf->effective_flags;
	switch (action) {
	case PM_QOS_REMOVE_REQ:
	case PM_QOS_UPDATE_REQ: {
		list_del(&req->node);
		int flags = 0;
		pm_qos_flags_request *r;
		list_for_each_entry(r, &pqf->list, node)
			flags |= r->flags;
		pqf->effective_flags = flags;
		if (action == PM_QOS_REMOVE_REQ)
			break;
		[[fallthrough]];
	}
	case PM_QOS_ADD_REQ:
		req->flags = val;
		INIT_LIST_HEAD(&req->node);
		list_add_tail(&req->node, &pqf->list);
		pqf->effective_flags |= val;
		break;
	}
	int curr_value = list_empty(&pqf->list) ? 0 : pqf->effective_flags;
	return prev_value != curr_value;
}

int pm_qos_request(int pm_qos_class) { return pm_qos_read_value(pm_qos_array[pm_qos_class]->constraints); }

void pm_qos_add_request(struct pm_qos_request *req, int pm_qos_class, int value)
{
	if (!req)
		return;
	if (pm_qos_request_active(req)) {
		WARN(1, KERN_ERR "pm_qos_add_request() called for already added request\n");
		return;
	}
	req->pm_qos_class = pm_qos_class;
	INIT_DELAYED_WORK(&req->work, pm_qos_work_fn);
	pm_qos_update_target(pm_qos_array[pm_qos_class]->constraints, &req->node, PM_QOS_ADD_REQ, value);
}

void pm_qos_update_request(struct pm_qos_request *req, int new_value)
{
	if (!req)
		return;
	if (!pm_qos_request_active(req)) {
		WARN(1, KERN_ERR "pm_qos_update_request() called for unknown object\n");
		return;
	}
	cancel_delayed_work_sync(&req->work);
	update_request_value(req, new_value);
}

void pm_qos_update_request_timeout(struct pm_qos_request *req, int new_value, unsigned long timeout_us)
{
	if (!req)
		return;
	if (!pm_qos_request_active(req)) {
		WARN(1, "%s called for unknown object.", "pm_qos_update_request_timeout");
		return;
	}
	cancel_delayed_work_sync(&req->work);
	update_request_value(req, new_value);
	schedule_delayed_work(&req->work, usecs_to_jiffies((unsigned)timeout_us));
}

void pm_qos_remove_request(struct pm_qos_request *req)
{
	if (!req)
		return;
	if (!pm_qos_request_active(req)) {
		WARN(1, KERN_ERR "pm_qos_remove_request() called for unknown object\n");
		return;
	}
	cancel_delayed_work_sync(&req->work);
	pm_qos_update_target(pm_qos_array[req->pm_qos_class]->constraints, &req->node, PM_QOS_REMOVE_REQ,
			     PM_QOS_DEFAULT_VALUE);
	memset(req, 0, sizeof(*req));
}

int pm_qos_add_notifier(int pm_qos_class, notifier_block *notifier)
{
	return blocking_notifier_chain_register(pm_qos_array[pm_qos_class]->constraints->notifiers, notifier);
}

int pm_qos_remove_notifier(int pm_qos_class, notifier_block *notifier)
{
	return blocking_notifier_chain_unregister(pm_qos_array[pm_qos_class]->constraints->notifiers, notifier);
}

static int __init pm_qos_power_init()
{
	int ret = 0;
	for (int c = PM_QOS_CPU_DMA_LATENCY; c < PM_QOS_NUM_CLASSES; c++) {
		ret = register_pm_qos_misc(pm_qos_array[c]);
		if (ret < 0) {
			printk(KERN_ERR "pm_qos_param: %s setup failed\n", pm_qos_array[c]->name);
			return ret;
		}
	}
	return ret;
}
late_initcall(pm_qos_power_init, 004);
