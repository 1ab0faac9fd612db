/*
 * The controls framework. References are kept sorted by id (for the
 * NEXT_CTRL walk) and hashed into buckets (for lookups); a cluster is
 * tried and set through its master, under the master's handler lock,
 * and every committed change is reported to the control's subscribers.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/kernel.h>
#include <qarno/mutex.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/vidq2-ctrls.h>
#include <qarno/vidq2-dev.h>
#include <qarno/vidq2-device.h>
#include <qarno/vidq2-fh.h>
#include <asm/bitops.h>

static const char CTRLS_FILE[] = WARN_SITE("drivers/media/vidq2-core/vidq2-ctrls");

struct vidq2_ctrl_req_entry {
	vidq2_ctrl_ref *master_ref;
	vidq2_ctrl *ctrl;
	u32 next;
};

constexpr unsigned FLAG_BIT_GRABBED = 1, FLAG_BIT_INACTIVE = 4;
constexpr unsigned STACK_ENTRIES = 4;

static bool single_request_type(const vidq2_ctrl *ctrl)
{
	return ctrl->type != VIDQ2_CTRL_TYPE_INTEGER64 && ctrl->type != VIDQ2_CTRL_TYPE_STRING;
}

static bool is_menu_type(u32 type) { return type == VIDQ2_CTRL_TYPE_MENU || type == VIDQ2_CTRL_TYPE_INTEGER_MENU; }

static bool at_manual_value(const vidq2_ctrl *master)
{
	return master->is_auto && master->cur.val == master->manual_mode_value;
}

static bool new_at_manual_value(const vidq2_ctrl *master)
{
	return master->is_auto && master->nv.val == master->manual_mode_value;
}

static int call_op(vidq2_ctrl *master, int (*vidq2_ctrl_ops::*op)(vidq2_ctrl *))
{
	return master->ops && master->ops->*op ? (master->ops->*op)(master) : 0;
}

static int set_build_error(vidq2_ctrl_handler *hdl, int err)
{
	if (hdl->error == 0)
		hdl->error = err;
	return err;
}

static void fill_event(vidq2_event *ev, const vidq2_ctrl *ctrl, u32 changes)
{
	memset(ev, 0, sizeof(*ev));
	ev->type = VIDQ2_EVENT_CTRL;
	ev->id = ctrl->id;
	ev->u.ctrl.changes = changes;
	ev->u.ctrl.type = ctrl->type;
	ev->u.ctrl.flags = (u32)ctrl->flags;
	if (ctrl->type == VIDQ2_CTRL_TYPE_STRING)
		ev->u.ctrl.value64 = 0;
	else if (ctrl->type == VIDQ2_CTRL_TYPE_INTEGER64)
		ev->u.ctrl.value64 = ctrl->cur.val64;
	else
		ev->u.ctrl.value64 = (s64)(u32)ctrl->cur.val;
	ev->u.ctrl.minimum = ctrl->minimum;
	ev->u.ctrl.maximum = ctrl->maximum;
	ev->u.ctrl.step = is_menu_type(ctrl->type) ? 1 : (s32)ctrl->step;
	ev->u.ctrl.default_value = ctrl->default_value;
}

/* To every subscriber but fh, unless it asked for its own changes too. */
static void send_event(vidq2_fh *fh, vidq2_ctrl *ctrl, u32 changes)
{
	if (list_empty(&ctrl->subscriptions))
		return;
	vidq2_event ev;
	fill_event(&ev, ctrl, changes);
	vidq2_subscribed_event *rec;
	list_for_each_entry(rec, &ctrl->subscriptions, source_link)
		if (rec->fh != fh || (rec->flags & VIDQ2_EVENT_SUB_FL_ALLOW_FEEDBACK))
			vidq2_event_queue_fh(rec->fh, &ev);
}

static int cur_to_user(vidq2_ext_control *c, const vidq2_ctrl *ctrl)
{
	switch (ctrl->type) {
	case VIDQ2_CTRL_TYPE_STRING: {
		u32 len = (u32)strlen(ctrl->cur.string);
		if (c->size < len + 1) {
			c->size = len + 1;
			return -ENOSPC;
		}
		return user_write_block((void *)(unsigned long)c->string, ctrl->cur.string, len + 1) ? -EFAULT : 0;
	}
	case VIDQ2_CTRL_TYPE_INTEGER64:
		c->value64 = ctrl->cur.val64;
		return 0;
	default:
		c->value = ctrl->cur.val;
		return 0;
	}
}

static int new_to_user(vidq2_ext_control *c, const vidq2_ctrl *ctrl)
{
	switch (ctrl->type) {
	case VIDQ2_CTRL_TYPE_STRING: {
		u32 len = (u32)strlen(ctrl->nv.string);
		if (c->size < len + 1) {
			c->size = (u32)ctrl->maximum + 1;
			return -ENOSPC;
		}
		return user_write_block((void *)(unsigned long)c->string, ctrl->nv.string, len + 1) ? -EFAULT : 0;
	}
	case VIDQ2_CTRL_TYPE_INTEGER64:
		c->value64 = ctrl->nv.val64;
		return 0;
	default:
		c->value = ctrl->nv.val;
		return 0;
	}
}

static int user_to_new(const vidq2_ext_control *c, vidq2_ctrl *ctrl)
{
	ctrl->is_new = 1;
	switch (ctrl->type) {
	case VIDQ2_CTRL_TYPE_INTEGER64:
		ctrl->nv.val64 = c->value64;
		return 0;
	case VIDQ2_CTRL_TYPE_STRING: {
		u32 size = c->size;
		if (!size)
			return -ERANGE;
		if (size > (u32)ctrl->maximum + 1)
			size = (u32)ctrl->maximum + 1;
		if (user_read_block(ctrl->nv.string, (const void *)(unsigned long)c->string, size))
			return -EFAULT;
		char last = ctrl->nv.string[size - 1];
		ctrl->nv.string[size - 1] = 0;
		/* A string that filled the buffer without its NUL was too long. */
		if (strlen(ctrl->nv.string) == (size_t)ctrl->maximum && last)
			return -ERANGE;
		return 0;
	}
	default:
		ctrl->nv.val = c->value;
		return 0;
	}
}

static void cur_to_new(vidq2_ctrl *ctrl)
{
	if (!ctrl)
		return;
	if (ctrl->type == VIDQ2_CTRL_TYPE_STRING)
		memcpy(ctrl->nv.string, ctrl->cur.string, (size_t)ctrl->maximum + 1);
	else if (ctrl->type == VIDQ2_CTRL_TYPE_INTEGER64)
		ctrl->nv.val64 = ctrl->cur.val64;
	else
		ctrl->nv.val = ctrl->cur.val;
}

static bool ctrl_changed(const vidq2_ctrl *ctrl)
{
	switch (ctrl->type) {
	case VIDQ2_CTRL_TYPE_BUTTON:
		return true;
	case VIDQ2_CTRL_TYPE_STRING:
		return strcmp(ctrl->nv.string, ctrl->cur.string) != 0;
	case VIDQ2_CTRL_TYPE_INTEGER64:
		return ctrl->nv.val64 != ctrl->cur.val64;
	default:
		return ctrl->nv.val != ctrl->cur.val;
	}
}

static bool any_changed(vidq2_ctrl *master)
{
	for (unsigned i = 0; i < master->ncontrols; i++)
		if (master->cluster[i] && ctrl_changed(master->cluster[i]))
			return true;
	return false;
}

static void commit_new(vidq2_fh *fh, vidq2_ctrl *ctrl, u32 ch_flags)
{
	bool changed = ctrl_changed(ctrl);
	if (changed) {
		if (ctrl->type == VIDQ2_CTRL_TYPE_STRING)
			memcpy(ctrl->cur.string, ctrl->nv.string, (size_t)ctrl->maximum + 1);
		else if (ctrl->type == VIDQ2_CTRL_TYPE_INTEGER64)
			ctrl->cur.val64 = ctrl->nv.val64;
		else
			ctrl->cur.val = ctrl->nv.val;
	}
	if (ch_flags & VIDQ2_EVENT_CTRL_CH_FLAGS) {
		ctrl->flags &= ~(unsigned long)(VIDQ2_CTRL_FLAG_INACTIVE | VIDQ2_CTRL_FLAG_VOLATILE);
		if (!at_manual_value(ctrl->cluster[0])) {
			ctrl->flags |= VIDQ2_CTRL_FLAG_INACTIVE;
			if (ctrl->cluster[0]->has_volatiles)
				ctrl->flags |= VIDQ2_CTRL_FLAG_VOLATILE;
		}
		fh = nullptr;
	}
	if (changed || ch_flags) {
		/* A control the request did not name changed as a side effect: everybody hears of it. */
		if (!ctrl->is_new)
			fh = nullptr;
		send_event(fh, ctrl, (changed ? VIDQ2_EVENT_CTRL_CH_VALUE : 0) | ch_flags);
		if (ctrl->call_notify && changed && ctrl->handler->notify)
			ctrl->handler->notify(ctrl, ctrl->handler->notify_priv);
	}
}

/* [master's handler lock] */
static int try_or_set_cluster(vidq2_fh *fh, vidq2_ctrl *master, bool set, u32 ch_flags)
{
	for (unsigned i = 0; i < master->ncontrols; i++) {
		vidq2_ctrl *ctrl = master->cluster[i];
		if (!ctrl)
			continue;
		if (!ctrl->is_new) {
			cur_to_new(ctrl);
			continue;
		}
		if (set && (ctrl->flags & VIDQ2_CTRL_FLAG_GRABBED))
			return -EBUSY;
	}
	int ret = call_op(master, &vidq2_ctrl_ops::try_ctrl);
	if (ret || !set || !any_changed(master))
		return ret;
	ret = call_op(master, &vidq2_ctrl_ops::s_ctrl);
	if (ret)
		return ret;
	bool update = at_manual_value(master) != new_at_manual_value(master);
	for (unsigned i = 0; i < master->ncontrols; i++)
		if (master->cluster[i])
			commit_new(fh, master->cluster[i], ch_flags | ((update && i > 0) ? VIDQ2_EVENT_CTRL_CH_FLAGS : 0));
	return 0;
}

/* The values just read from the hardware become the manual values. */
static void update_from_auto_cluster(vidq2_ctrl *master)
{
	for (unsigned i = 0; i < master->ncontrols; i++)
		cur_to_new(master->cluster[i]);
	if (!call_op(master, &vidq2_ctrl_ops::g_volatile_ctrl))
		for (unsigned i = 1; i < master->ncontrols; i++)
			if (master->cluster[i])
				master->cluster[i]->is_new = 1;
}

static int validate_new(const vidq2_ctrl *ctrl, vidq2_ext_control *c)
{
	switch (ctrl->type) {
	case VIDQ2_CTRL_TYPE_INTEGER: {
		/* Clamped in 64 bits: a value near the top of the range must not wrap below the minimum. */
		s64 v = (s64)c->value + ctrl->step / 2;
		if (v < ctrl->minimum)
			v = ctrl->minimum;
		if (v > ctrl->maximum)
			v = ctrl->maximum;
		u32 off = (u32)(v - ctrl->minimum);
		c->value = (s32)((u32)ctrl->minimum + ctrl->step * (off / ctrl->step));
		return 0;
	}
	case VIDQ2_CTRL_TYPE_BOOLEAN:
		c->value = !!c->value;
		return 0;
	case VIDQ2_CTRL_TYPE_MENU:
	case VIDQ2_CTRL_TYPE_INTEGER_MENU:
		if (c->value < ctrl->minimum || c->value > ctrl->maximum)
			return -ERANGE;
		if (c->value < 32 && (ctrl->menu_skip_mask & (1u << c->value)))
			return -EINVAL;
		if (ctrl->type == VIDQ2_CTRL_TYPE_MENU && (!ctrl->qmenu[c->value] || !ctrl->qmenu[c->value][0]))
			return -EINVAL;
		return 0;
	case VIDQ2_CTRL_TYPE_BITMASK:
		c->value &= ctrl->maximum;
		return 0;
	case VIDQ2_CTRL_TYPE_BUTTON:
	case VIDQ2_CTRL_TYPE_CTRL_CLASS:
		c->value = 0;
		return 0;
	case VIDQ2_CTRL_TYPE_INTEGER64:
		return 0;
	case VIDQ2_CTRL_TYPE_STRING: {
		if (!c->size)
			return -ERANGE;
		long n = user_string_length((const char *)(unsigned long)c->string, (long)c->size);
		if (n <= 0)
			return -EFAULT;
		/* Without its NUL in the buffer the string counts up to the buffer's end. */
		long len = n - 1;
		if (len < ctrl->minimum || (len - ctrl->minimum) % ctrl->step)
			return -ERANGE;
		return 0;
	}
	default:
		return -EINVAL;
	}
}

static int check_range(u32 type, s32 min, s32 max, u32 step, s32 def)
{
	switch (type) {
	case VIDQ2_CTRL_TYPE_BOOLEAN:
		if (step != 1 || max > 1 || min < 0)
			return -ERANGE;
		[[fallthrough]];
	case VIDQ2_CTRL_TYPE_INTEGER:
		if (step == 0 || max < min || def < min || def > max)
			return -ERANGE;
		return 0;
	case VIDQ2_CTRL_TYPE_MENU:
	case VIDQ2_CTRL_TYPE_INTEGER_MENU:
		if (max < min || def < min || def > max)
			return -ERANGE;
		if (def < 32 && (step & (1u << def)))
			return -EINVAL;
		return 0;
	case VIDQ2_CTRL_TYPE_BITMASK:
		if (step || min || !max || (def & ~max))
			return -ERANGE;
		return 0;
	case VIDQ2_CTRL_TYPE_STRING:
		if (min > max || min < 0 || step == 0 || def)
			return -ERANGE;
		return 0;
	default:
		return 0;
	}
}

int vidq2_ctrl_handler_init(vidq2_ctrl_handler *hdl, unsigned hint)
{
	hdl->lock = &hdl->own_lock;
	__mutex_init(hdl->lock, "hdl->lock", nullptr);
	INIT_LIST_HEAD(&hdl->controls);
	INIT_LIST_HEAD(&hdl->references);
	hdl->cached = nullptr;
	hdl->notify = nullptr;
	hdl->notify_priv = nullptr;
	hdl->nr_of_buckets = (u16)(1 + hint / 8);
	hdl->buckets = static_cast<vidq2_ctrl_ref **>(
		kmalloc(sizeof(hdl->buckets[0]) * hdl->nr_of_buckets, GFP_KERNEL | __GFP_ZERO));
	hdl->error = hdl->buckets ? 0 : -ENOMEM;
	return hdl->error;
}

void vidq2_ctrl_handler_free(vidq2_ctrl_handler *hdl)
{
	if (!hdl || !hdl->buckets)
		return;
	mutex_lock(hdl->lock);
	vidq2_ctrl_ref *ref, *next_ref;
	list_for_each_entry_safe(ref, next_ref, &hdl->references, link) {
		list_del(&ref->link);
		kfree(ref);
	}
	vidq2_ctrl *ctrl, *next_ctrl;
	list_for_each_entry_safe(ctrl, next_ctrl, &hdl->controls, link) {
		list_del(&ctrl->link);
		vidq2_subscribed_event *rec, *next_rec;
		list_for_each_entry_safe(rec, next_rec, &ctrl->subscriptions, source_link)
			list_del_init(&rec->source_link);
		kfree(ctrl);
	}
	kfree(hdl->buckets);
	hdl->buckets = nullptr;
	hdl->cached = nullptr;
	hdl->error = 0;
	mutex_unlock(hdl->lock);
}

/* The n-th private user control of a type the single-control requests can carry. [L] */
static vidq2_ctrl_ref *find_private_ref(vidq2_ctrl_handler *hdl, u32 id)
{
	id -= VIDQ2_CID_PRIVATE_BASE;
	vidq2_ctrl_ref *ref;
	list_for_each_entry(ref, &hdl->references, link) {
		const vidq2_ctrl *c = ref->ctrl;
		if (vidq2_ctrl_id2class(c->id) == VIDQ2_CTRL_CLASS_USER && (c->id & 0xffff) >= 0x1000 &&
		    single_request_type(c)) {
			if (!id)
				return ref;
			id--;
		}
	}
	return nullptr;
}

/* [L] */
static vidq2_ctrl_ref *find_ref(vidq2_ctrl_handler *hdl, u32 id)
{
	id &= VIDQ2_CTRL_ID_MASK;
	if (id >= VIDQ2_CID_PRIVATE_BASE)
		return find_private_ref(hdl, id);
	if (hdl->cached && hdl->cached->ctrl->id == id)
		return hdl->cached;
	vidq2_ctrl_ref *ref = hdl->buckets[id % hdl->nr_of_buckets];
	while (ref && ref->ctrl->id != id)
		ref = ref->next;
	if (ref)
		hdl->cached = ref;
	return ref;
}

static vidq2_ctrl_ref *find_ref_lock(vidq2_ctrl_handler *hdl, u32 id)
{
	if (!hdl)
		return nullptr;
	mutex_lock(hdl->lock);
	vidq2_ctrl_ref *ref = find_ref(hdl, id);
	mutex_unlock(hdl->lock);
	return ref;
}

vidq2_ctrl *vidq2_ctrl_find(vidq2_ctrl_handler *hdl, u32 id)
{
	vidq2_ctrl_ref *ref = find_ref_lock(hdl, id);
	return ref ? ref->ctrl : nullptr;
}

static int handler_new_ref(vidq2_ctrl_handler *hdl, vidq2_ctrl *ctrl)
{
	u32 id = ctrl->id;
	u32 class_ctrl = vidq2_ctrl_id2class(id) | 1;
	if (id != class_ctrl && !find_ref_lock(hdl, class_ctrl))
		if (!vidq2_ctrl_new_std(hdl, nullptr, class_ctrl, 0, 0, 0, 0))
			return hdl->error;
	if (hdl->error)
		return hdl->error;
	auto *new_ref = static_cast<vidq2_ctrl_ref *>(kmalloc(sizeof(vidq2_ctrl_ref), GFP_KERNEL | __GFP_ZERO));
	if (!new_ref)
		return set_build_error(hdl, -ENOMEM);
	new_ref->ctrl = ctrl;
	bool own = ctrl->handler == hdl;

	mutex_lock(hdl->lock);
	vidq2_ctrl_ref *at = nullptr;
	if (!list_empty(&hdl->references) &&
	    list_last_entry(&hdl->references, vidq2_ctrl_ref, link)->ctrl->id >= id) {
		vidq2_ctrl_ref *ref;
		list_for_each_entry(ref, &hdl->references, link)
			if (ref->ctrl->id >= id) {
				at = ref;
				break;
			}
	}
	if (at && at->ctrl->id == id) {
		/* The lookup keeps the first control of this id; the newcomer leans on it. */
		if (own) {
			ctrl->cluster = &at->ctrl;
			ctrl->ncontrols = 1;
		}
		mutex_unlock(hdl->lock);
		kfree(new_ref);
		return 0;
	}
	if (own) {
		ctrl->cluster = &new_ref->ctrl;
		ctrl->ncontrols = 1;
	}
	if (at)
		list_add_tail(&new_ref->link, &at->link);
	else
		list_add_tail(&new_ref->link, &hdl->references);
	unsigned bucket = id % hdl->nr_of_buckets;
	new_ref->next = hdl->buckets[bucket];
	hdl->buckets[bucket] = new_ref;
	mutex_unlock(hdl->lock);
	return 0;
}

static vidq2_ctrl *vidq2_ctrl_new(vidq2_ctrl_handler *hdl, const vidq2_ctrl_ops *ops, u32 id, const char *name,
				  u32 type, s32 min, s32 max, u32 step, s32 def, u32 flags, const char *const *qmenu,
				  const s64 *qmenu_int, void *priv)
{
	if (hdl->error)
		return nullptr;
	if (id == 0 || id >= VIDQ2_CID_PRIVATE_BASE || !name || (type == VIDQ2_CTRL_TYPE_MENU && !qmenu) ||
	    (type == VIDQ2_CTRL_TYPE_INTEGER_MENU && !qmenu_int)) {
		set_build_error(hdl, -ERANGE);
		return nullptr;
	}
	int err = check_range(type, min, max, step, def);
	if (err) {
		set_build_error(hdl, err);
		return nullptr;
	}
	u64 size = sizeof(vidq2_ctrl);
	if (type == VIDQ2_CTRL_TYPE_BUTTON)
		flags |= VIDQ2_CTRL_FLAG_WRITE_ONLY;
	else if (type == VIDQ2_CTRL_TYPE_CTRL_CLASS)
		flags |= VIDQ2_CTRL_FLAG_READ_ONLY;
	else if (type == VIDQ2_CTRL_TYPE_STRING)
		size += 2 * ((u64)max + 1);
	/* Two buffers of a huge maximum must not wrap a 32-bit size into a small block. */
	auto *ctrl = size == (size_t)size ? static_cast<vidq2_ctrl *>(kmalloc((size_t)size, GFP_KERNEL | __GFP_ZERO))
					  : nullptr;
	if (!ctrl) {
		set_build_error(hdl, -ENOMEM);
		return nullptr;
	}
	INIT_LIST_HEAD(&ctrl->link);
	INIT_LIST_HEAD(&ctrl->subscriptions);
	ctrl->handler = hdl;
	ctrl->ops = ops;
	ctrl->id = id;
	ctrl->name = name;
	ctrl->type = type;
	ctrl->flags = flags;
	ctrl->minimum = min;
	ctrl->maximum = max;
	ctrl->step = step;
	if (type == VIDQ2_CTRL_TYPE_MENU)
		ctrl->qmenu = qmenu;
	else if (type == VIDQ2_CTRL_TYPE_INTEGER_MENU)
		ctrl->qmenu_int = qmenu_int;
	ctrl->priv = priv;
	ctrl->default_value = def;
	if (type == VIDQ2_CTRL_TYPE_INTEGER64)
		ctrl->cur.val64 = ctrl->nv.val64 = def;
	else
		ctrl->cur.val = ctrl->nv.val = def;
	if (type == VIDQ2_CTRL_TYPE_STRING) {
		ctrl->nv.string = reinterpret_cast<char *>(ctrl + 1);
		ctrl->cur.string = ctrl->nv.string + max + 1;
		memset(ctrl->cur.string, ' ', (size_t)min);
	}
	if (handler_new_ref(hdl, ctrl)) {
		kfree(ctrl);
		return nullptr;
	}
	mutex_lock(hdl->lock);
	list_add_tail(&ctrl->link, &hdl->controls);
	mutex_unlock(hdl->lock);
	return ctrl;
}

vidq2_ctrl *vidq2_ctrl_new_std(vidq2_ctrl_handler *hdl, const vidq2_ctrl_ops *ops, u32 id, s32 min, s32 max,
			       u32 step, s32 def)
{
	const char *name;
	u32 type, flags;
	vidq2_ctrl_fill(id, &name, &type, &min, &max, &step, &def, &flags);
	if (is_menu_type(type)) {
		set_build_error(hdl, -EINVAL);
		return nullptr;
	}
	return vidq2_ctrl_new(hdl, ops, id, name, type, min, max, step, def, flags, nullptr, nullptr, nullptr);
}

vidq2_ctrl *vidq2_ctrl_new_std_menu(vidq2_ctrl_handler *hdl, const vidq2_ctrl_ops *ops, u32 id, s32 max,
				    s32 mask, s32 def)
{
	const char *const *qmenu = vidq2_ctrl_get_menu(id);
	const char *name;
	u32 type, flags, step;
	s32 min;
	vidq2_ctrl_fill(id, &name, &type, &min, &max, &step, &def, &flags);
	if (type != VIDQ2_CTRL_TYPE_MENU) {
		set_build_error(hdl, -EINVAL);
		return nullptr;
	}
	return vidq2_ctrl_new(hdl, ops, id, name, type, 0, max, (u32)mask, def, flags, qmenu, nullptr, nullptr);
}

vidq2_ctrl *vidq2_ctrl_new_std_menu_items(vidq2_ctrl_handler *hdl, const vidq2_ctrl_ops *ops, u32 id, s32 max,
					  s32 mask, s32 def, const char *const *qmenu)
{
	const char *name;
	u32 type, flags, step;
	s32 min;
	vidq2_ctrl_fill(id, &name, &type, &min, &max, &step, &def, &flags);
	if (type != VIDQ2_CTRL_TYPE_MENU || vidq2_ctrl_get_menu(id) || !qmenu) {
		set_build_error(hdl, -EINVAL);
		return nullptr;
	}
	return vidq2_ctrl_new(hdl, ops, id, name, type, 0, max, (u32)mask, def, flags, qmenu, nullptr, nullptr);
}

vidq2_ctrl *vidq2_ctrl_new_int_menu(vidq2_ctrl_handler *hdl, const vidq2_ctrl_ops *ops, u32 id, s32 max,
				    s32 def, const s64 *qmenu_int)
{
	const char *name;
	u32 type, flags, step;
	s32 min;
	vidq2_ctrl_fill(id, &name, &type, &min, &max, &step, &def, &flags);
	if (type != VIDQ2_CTRL_TYPE_INTEGER_MENU) {
		set_build_error(hdl, -EINVAL);
		return nullptr;
	}
	return vidq2_ctrl_new(hdl, ops, id, name, type, 0, max, 0, def, flags, nullptr, qmenu_int, nullptr);
}

vidq2_ctrl *vidq2_ctrl_new_custom(vidq2_ctrl_handler *hdl, const vidq2_ctrl_config *cfg, void *priv)
{
	const char *name = cfg->name;
	const char *const *qmenu = cfg->qmenu;
	const s64 *qmenu_int = cfg->qmenu_int;
	u32 type = cfg->type, flags = cfg->flags, step = cfg->step;
	s32 min = cfg->min, max = cfg->max, def = cfg->def;
	if (!name)
		vidq2_ctrl_fill(cfg->id, &name, &type, &min, &max, &step, &def, &flags);
	bool is_menu = is_menu_type(cfg->type);
	if (is_menu) {
		if (step)
			warn_slowpath_null(CTRLS_FILE, 1656);
	} else if (cfg->menu_skip_mask) {
		warn_slowpath_null(CTRLS_FILE, 1658);
	}
	if (cfg->type == VIDQ2_CTRL_TYPE_MENU && !qmenu) {
		qmenu = vidq2_ctrl_get_menu(cfg->id);
	} else if (cfg->type == VIDQ2_CTRL_TYPE_INTEGER_MENU && !qmenu_int) {
		set_build_error(hdl, -EINVAL);
		return nullptr;
	}
	vidq2_ctrl *ctrl = vidq2_ctrl_new(hdl, cfg->ops, cfg->id, name, type, min, max,
					  is_menu ? cfg->menu_skip_mask : step, def, flags, qmenu, qmenu_int, priv);
	if (ctrl)
		ctrl->is_private = cfg->is_private;
	return ctrl;
}

vidq2_ctrl *vidq2_ctrl_add_ctrl(vidq2_ctrl_handler *hdl, vidq2_ctrl *ctrl)
{
	if (!hdl || hdl->error)
		return nullptr;
	if (!ctrl) {
		set_build_error(hdl, -EINVAL);
		return nullptr;
	}
	if (ctrl->handler == hdl)
		return ctrl;
	return handler_new_ref(hdl, ctrl) ? nullptr : ctrl;
}

int vidq2_ctrl_add_handler(vidq2_ctrl_handler *hdl, vidq2_ctrl_handler *add, bool (*filter)(const vidq2_ctrl *ctrl))
{
	if (!hdl || !add || hdl == add)
		return 0;
	if (hdl->error)
		return hdl->error;
	int ret = 0;
	mutex_lock(add->lock);
	vidq2_ctrl_ref *ref;
	list_for_each_entry(ref, &add->references, link) {
		vidq2_ctrl *ctrl = ref->ctrl;
		if (ctrl->is_private || ctrl->type == VIDQ2_CTRL_TYPE_CTRL_CLASS)
			continue;
		if (filter && !filter(ctrl))
			continue;
		ret = handler_new_ref(hdl, ctrl);
		if (ret)
			break;
	}
	mutex_unlock(add->lock);
	return ret;
}

bool vidq2_ctrl_radio_filter(const vidq2_ctrl *ctrl)
{
	if (vidq2_ctrl_id2class(ctrl->id) == VIDQ2_CTRL_CLASS_FM_TX)
		return true;
	return ctrl->id >= 0x980905 && ctrl->id <= 0x98090a;
}

void vidq2_ctrl_cluster(unsigned ncontrols, vidq2_ctrl **controls)
{
	bool has_volatiles = false;
	for (unsigned i = 0; i < ncontrols; i++) {
		if (!controls[i])
			continue;
		controls[i]->cluster = controls;
		controls[i]->ncontrols = ncontrols;
		if (controls[i]->flags & VIDQ2_CTRL_FLAG_VOLATILE)
			has_volatiles = true;
	}
	controls[0]->has_volatiles = has_volatiles;
}

void vidq2_ctrl_auto_cluster(unsigned ncontrols, vidq2_ctrl **controls, u8 manual_val, bool set_volatile)
{
	vidq2_ctrl *master = controls[0];
	if (ncontrols < 2)
		warn_slowpath_null(CTRLS_FILE, 1869);
	if (manual_val < master->minimum || manual_val > master->maximum)
		warn_slowpath_null(CTRLS_FILE, 1870);
	if (set_volatile && !(master->ops && master->ops->g_volatile_ctrl))
		warn_slowpath_null(CTRLS_FILE, 1871);
	vidq2_ctrl_cluster(ncontrols, controls);
	master->is_auto = 1;
	master->has_volatiles = set_volatile;
	master->manual_mode_value = manual_val;
	master->flags |= VIDQ2_CTRL_FLAG_UPDATE;
	u32 flag = 0;
	if (!at_manual_value(master))
		flag = VIDQ2_CTRL_FLAG_INACTIVE | (set_volatile ? VIDQ2_CTRL_FLAG_VOLATILE : 0);
	for (unsigned i = 1; i < ncontrols; i++)
		if (controls[i])
			controls[i]->flags |= flag;
}

void vidq2_ctrl_activate(vidq2_ctrl *ctrl, bool active)
{
	if (!ctrl)
		return;
	bool changed = active ? test_and_clear_bit(FLAG_BIT_INACTIVE, &ctrl->flags)
			      : !test_and_set_bit(FLAG_BIT_INACTIVE, &ctrl->flags);
	if (changed)
		send_event(nullptr, ctrl, VIDQ2_EVENT_CTRL_CH_FLAGS);
}

void vidq2_ctrl_grab(vidq2_ctrl *ctrl, bool grabbed)
{
	if (!ctrl)
		return;
	mutex_lock(ctrl->handler->lock);
	bool changed = grabbed ? !test_and_set_bit(FLAG_BIT_GRABBED, &ctrl->flags)
			       : test_and_clear_bit(FLAG_BIT_GRABBED, &ctrl->flags);
	if (changed)
		send_event(nullptr, ctrl, VIDQ2_EVENT_CTRL_CH_FLAGS);
	mutex_unlock(ctrl->handler->lock);
}

/* [master's handler lock] */
static int set_ctrl(vidq2_fh *fh, vidq2_ctrl *ctrl, const vidq2_ext_control *c, u32 ch_flags)
{
	vidq2_ctrl *master = ctrl->cluster[0];
	if (ctrl->type == VIDQ2_CTRL_TYPE_STRING)
		return -EINVAL;
	for (unsigned i = 0; i < master->ncontrols; i++)
		if (master->cluster[i])
			master->cluster[i]->is_new = 0;
	if (master->is_auto && master->has_volatiles && ctrl == master && !at_manual_value(master) &&
	    c->value == master->manual_mode_value)
		update_from_auto_cluster(master);
	user_to_new(c, ctrl);
	return try_or_set_cluster(fh, master, true, ch_flags);
}

int vidq2_ctrl_modify_range(vidq2_ctrl *ctrl, s32 min, s32 max, u32 step, s32 def)
{
	switch (ctrl->type) {
	case VIDQ2_CTRL_TYPE_INTEGER:
	case VIDQ2_CTRL_TYPE_BOOLEAN:
	case VIDQ2_CTRL_TYPE_MENU:
	case VIDQ2_CTRL_TYPE_INTEGER_MENU:
	case VIDQ2_CTRL_TYPE_BITMASK:
		break;
	default:
		return -EINVAL;
	}
	int ret = check_range(ctrl->type, min, max, step, def);
	if (ret)
		return ret;
	mutex_lock(ctrl->handler->lock);
	ctrl->minimum = min;
	ctrl->maximum = max;
	ctrl->step = step;
	ctrl->default_value = def;
	vidq2_ext_control c = {};
	c.value = ctrl->cur.val;
	if (validate_new(ctrl, &c))
		c.value = def;
	if (c.value != ctrl->cur.val)
		ret = set_ctrl(nullptr, ctrl, &c, VIDQ2_EVENT_CTRL_CH_RANGE);
	else
		send_event(nullptr, ctrl, VIDQ2_EVENT_CTRL_CH_RANGE);
	mutex_unlock(ctrl->handler->lock);
	return ret;
}

void vidq2_ctrl_notify(vidq2_ctrl *ctrl, void (*notify)(vidq2_ctrl *ctrl, void *priv), void *priv)
{
	if (!ctrl)
		return;
	if (!notify) {
		ctrl->call_notify = 0;
		return;
	}
	if (ctrl->handler->notify && ctrl->handler->notify != notify) {
		warn_slowpath_null(CTRLS_FILE, 2773);
		return;
	}
	ctrl->handler->notify = notify;
	ctrl->handler->notify_priv = priv;
	ctrl->call_notify = 1;
}

int vidq2_ctrl_handler_setup(vidq2_ctrl_handler *hdl)
{
	if (!hdl)
		return 0;
	int ret = 0;
	mutex_lock(hdl->lock);
	vidq2_ctrl *ctrl;
	list_for_each_entry(ctrl, &hdl->controls, link)
		ctrl->done = 0;
	list_for_each_entry(ctrl, &hdl->controls, link) {
		vidq2_ctrl *master = ctrl->cluster[0];
		if (ctrl->done || ctrl->type == VIDQ2_CTRL_TYPE_BUTTON || (ctrl->flags & VIDQ2_CTRL_FLAG_READ_ONLY))
			continue;
		for (unsigned i = 0; i < master->ncontrols; i++) {
			vidq2_ctrl *c = master->cluster[i];
			if (c) {
				cur_to_new(c);
				c->is_new = 1;
				c->done = 1;
			}
		}
		ret = call_op(master, &vidq2_ctrl_ops::s_ctrl);
		if (ret)
			break;
	}
	mutex_unlock(hdl->lock);
	return ret;
}

static int get_ctrl(vidq2_ctrl *ctrl, vidq2_ext_control *c)
{
	vidq2_ctrl *master = ctrl->cluster[0];
	if (ctrl->type == VIDQ2_CTRL_TYPE_STRING)
		return -EINVAL;
	if (ctrl->flags & VIDQ2_CTRL_FLAG_WRITE_ONLY)
		return -EACCES;
	int ret = 0;
	mutex_lock(master->handler->lock);
	if (ctrl->flags & VIDQ2_CTRL_FLAG_VOLATILE) {
		for (unsigned i = 0; i < master->ncontrols; i++)
			cur_to_new(master->cluster[i]);
		ret = call_op(master, &vidq2_ctrl_ops::g_volatile_ctrl);
		new_to_user(c, ctrl);
	} else {
		cur_to_user(c, ctrl);
	}
	mutex_unlock(master->handler->lock);
	return ret;
}

s32 vidq2_ctrl_g_ctrl(vidq2_ctrl *ctrl)
{
	if (!single_request_type(ctrl))
		warn_slowpath_null(CTRLS_FILE, 2437);
	vidq2_ext_control c = {};
	get_ctrl(ctrl, &c);
	return c.value;
}

s64 vidq2_ctrl_g_ctrl_int64(vidq2_ctrl *ctrl)
{
	if (ctrl->type != VIDQ2_CTRL_TYPE_INTEGER64)
		warn_slowpath_null(CTRLS_FILE, 2449);
	vidq2_ext_control c = {};
	get_ctrl(ctrl, &c);
	return c.value64;
}

static int set_ctrl_value(vidq2_ctrl *ctrl, vidq2_ext_control *c)
{
	int ret = validate_new(ctrl, c);
	if (ret)
		return ret;
	mutex *lock = ctrl->cluster[0]->handler->lock;
	mutex_lock(lock);
	ret = set_ctrl(nullptr, ctrl, c, 0);
	mutex_unlock(lock);
	return ret;
}

int vidq2_ctrl_s_ctrl(vidq2_ctrl *ctrl, s32 val)
{
	if (!single_request_type(ctrl))
		warn_slowpath_null(CTRLS_FILE, 2748);
	vidq2_ext_control c = {};
	c.value = val;
	return set_ctrl_value(ctrl, &c);
}

int vidq2_ctrl_s_ctrl_int64(vidq2_ctrl *ctrl, s64 val)
{
	if (ctrl->type != VIDQ2_CTRL_TYPE_INTEGER64)
		warn_slowpath_null(CTRLS_FILE, 2759);
	vidq2_ext_control c = {};
	c.value64 = val;
	return set_ctrl_value(ctrl, &c);
}

int vidq2_queryctrl(vidq2_ctrl_handler *hdl, vidq2_query_control *qc)
{
	u32 id = qc->id & VIDQ2_CTRL_ID_MASK;
	if (!hdl)
		return -EINVAL;
	mutex_lock(hdl->lock);
	vidq2_ctrl_ref *ref = find_ref(hdl, id);
	if ((qc->id & VIDQ2_CTRL_FLAG_NEXT_CTRL) && !list_empty(&hdl->references)) {
		if (id >= list_last_entry(&hdl->references, vidq2_ctrl_ref, link)->ctrl->id) {
			ref = nullptr;
		} else if (ref) {
			ref = list_entry(ref->link.next, vidq2_ctrl_ref, link);
		} else {
			list_for_each_entry(ref, &hdl->references, link)
				if (id < ref->ctrl->id)
					break;
		}
	}
	mutex_unlock(hdl->lock);
	if (!ref)
		return -EINVAL;
	const vidq2_ctrl *ctrl = ref->ctrl;
	memset(qc, 0, sizeof(*qc));
	qc->id = id >= VIDQ2_CID_PRIVATE_BASE ? id : ctrl->id;
	strlcpy(reinterpret_cast<char *>(qc->name), ctrl->name, sizeof(qc->name));
	qc->minimum = ctrl->minimum;
	qc->maximum = ctrl->maximum;
	qc->default_value = ctrl->default_value;
	qc->step = is_menu_type(ctrl->type) ? 1 : (s32)ctrl->step;
	qc->flags = (u32)ctrl->flags;
	qc->type = ctrl->type;
	return 0;
}

int vidq2_querymenu(vidq2_ctrl_handler *hdl, vidq2_menu_item *qm)
{
	vidq2_ctrl *ctrl = vidq2_ctrl_find(hdl, qm->id);
	if (!ctrl)
		return -EINVAL;
	qm->reserved = 0;
	if (ctrl->type == VIDQ2_CTRL_TYPE_MENU) {
		if (!ctrl->qmenu)
			return -EINVAL;
	} else if (ctrl->type == VIDQ2_CTRL_TYPE_INTEGER_MENU) {
		if (!ctrl->qmenu_int)
			return -EINVAL;
	} else {
		return -EINVAL;
	}
	u32 i = qm->index;
	if (i < (u32)ctrl->minimum || i > (u32)ctrl->maximum)
		return -EINVAL;
	if (i < 32 && (ctrl->menu_skip_mask & (1u << i)))
		return -EINVAL;
	if (ctrl->type == VIDQ2_CTRL_TYPE_MENU) {
		if (!ctrl->qmenu[i] || !ctrl->qmenu[i][0])
			return -EINVAL;
		strlcpy(reinterpret_cast<char *>(qm->name), ctrl->qmenu[i], sizeof(qm->name));
	} else {
		qm->value = ctrl->qmenu_int[i];
	}
	return 0;
}

int vidq2_g_ctrl(vidq2_ctrl_handler *hdl, vidq2_control *control)
{
	vidq2_ctrl *ctrl = vidq2_ctrl_find(hdl, control->id);
	if (!ctrl || !single_request_type(ctrl))
		return -EINVAL;
	vidq2_ext_control c = {};
	c.value = control->value;
	int ret = get_ctrl(ctrl, &c);
	control->value = c.value;
	return ret;
}

int vidq2_s_ctrl(vidq2_fh *fh, vidq2_ctrl_handler *hdl, vidq2_control *control)
{
	vidq2_ctrl *ctrl = vidq2_ctrl_find(hdl, control->id);
	if (!ctrl || !single_request_type(ctrl))
		return -EINVAL;
	if (ctrl->flags & VIDQ2_CTRL_FLAG_READ_ONLY)
		return -EACCES;
	vidq2_ext_control c = {};
	c.value = control->value;
	int ret = validate_new(ctrl, &c);
	if (ret)
		return ret;
	vidq2_ctrl *master = ctrl->cluster[0];
	mutex_lock(master->handler->lock);
	ret = set_ctrl(fh, ctrl, &c, 0);
	if (!ret)
		cur_to_user(&c, ctrl);
	mutex_unlock(master->handler->lock);
	control->value = c.value;
	return ret;
}

static int class_check(vidq2_ctrl_handler *hdl, u32 cls)
{
	if (cls == 0)
		return list_empty(&hdl->references) ? -EINVAL : 0;
	return find_ref_lock(hdl, cls | 1) ? 0 : -EINVAL;
}

static int prepare_ext_ctrls(vidq2_ctrl_handler *hdl, vidq2_ext_controls *cs, vidq2_ctrl_req_entry *entries)
{
	bool have_clusters = false;
	for (u32 i = 0; i < cs->count; i++) {
		u32 id = cs->controls[i].id & VIDQ2_CTRL_ID_MASK;
		cs->error_idx = i;
		if (cs->ctrl_class && vidq2_ctrl_id2class(id) != cs->ctrl_class)
			return -EINVAL;
		if (id >= VIDQ2_CID_PRIVATE_BASE)
			return -EINVAL;
		vidq2_ctrl_ref *ref = find_ref_lock(hdl, id);
		if (!ref)
			return -EINVAL;
		vidq2_ctrl *ctrl = ref->ctrl;
		if (ctrl->flags & VIDQ2_CTRL_FLAG_DISABLED)
			return -EINVAL;
		if (ctrl->cluster[0]->ncontrols > 1)
			have_clusters = true;
		if (ctrl->cluster[0] != ctrl) {
			vidq2_ctrl_ref *master_ref = find_ref_lock(hdl, ctrl->cluster[0]->id);
			if (master_ref)
				ref = master_ref;
		}
		entries[i] = { ref, ctrl, 0 };
	}
	if (!have_clusters)
		return 0;
	/* Chain the elements of each cluster from its first, which alone keeps the master. */
	mutex_lock(hdl->lock);
	for (u32 i = 0; i < cs->count; i++)
		entries[i].master_ref->entry = nullptr;
	for (u32 i = 0; i < cs->count; i++) {
		vidq2_ctrl_ref *master_ref = entries[i].master_ref;
		if (master_ref->entry) {
			master_ref->entry->next = i;
			entries[i].master_ref = nullptr;
		}
		master_ref->entry = &entries[i];
	}
	mutex_unlock(hdl->lock);
	return 0;
}

/* Request entries: on the stack for small requests, else allocated. */
struct req_entries {
	vidq2_ctrl_req_entry stack[STACK_ENTRIES];
	vidq2_ctrl_req_entry *p = stack;
	int get(u32 count)
	{
		if (count <= STACK_ENTRIES)
			return 0;
		if (count > 0xffffffffu / sizeof(vidq2_ctrl_req_entry))
			return -ENOMEM;
		p = static_cast<vidq2_ctrl_req_entry *>(kmalloc(sizeof(*p) * count, GFP_KERNEL));
		return p ? 0 : -ENOMEM;
	}
	~req_entries()
	{
		if (p != stack)
			kfree(p);
	}
};

using to_user_fn = int (*)(vidq2_ext_control *c, const vidq2_ctrl *ctrl);

static int cluster_to_user(vidq2_ext_controls *cs, vidq2_ctrl_req_entry *entries, u32 i, to_user_fn fn)
{
	int ret;
	u32 idx = i;
	do {
		ret = fn(cs->controls + idx, entries[idx].ctrl);
		idx = entries[idx].next;
	} while (!ret && idx);
	return ret;
}

/* The common start of an extended request: true when it goes on, its entries prepared with *ret. */
static bool begin_ext_request(vidq2_ctrl_handler *hdl, vidq2_ext_controls *cs, req_entries &e, int *ret)
{
	cs->error_idx = cs->count;
	cs->ctrl_class = vidq2_ctrl_id2class(cs->ctrl_class);
	if (!hdl) {
		*ret = -EINVAL;
		return false;
	}
	if (cs->count == 0) {
		*ret = class_check(hdl, cs->ctrl_class);
		return false;
	}
	*ret = e.get(cs->count);
	if (*ret)
		return false;
	*ret = prepare_ext_ctrls(hdl, cs, e.p);
	return true;
}

int vidq2_g_ext_ctrls(vidq2_ctrl_handler *hdl, vidq2_ext_controls *cs)
{
	req_entries e;
	int ret;
	if (!begin_ext_request(hdl, cs, e, &ret) || ret)
		return ret;
	vidq2_ctrl_req_entry *entries = e.p;
	cs->error_idx = cs->count;
	for (u32 i = 0; i < cs->count; i++)
		if (entries[i].ctrl->flags & VIDQ2_CTRL_FLAG_WRITE_ONLY)
			return -EACCES;
	for (u32 i = 0; !ret && i < cs->count; i++) {
		if (!entries[i].master_ref)
			continue;
		vidq2_ctrl *master = entries[i].master_ref->ctrl;
		cs->error_idx = i;
		mutex_lock(master->handler->lock);
		to_user_fn fn = cur_to_user;
		if ((master->flags & VIDQ2_CTRL_FLAG_VOLATILE) || (master->has_volatiles && !at_manual_value(master))) {
			for (unsigned j = 0; j < master->ncontrols; j++)
				cur_to_new(master->cluster[j]);
			ret = call_op(master, &vidq2_ctrl_ops::g_volatile_ctrl);
			fn = new_to_user;
		}
		if (!ret)
			ret = cluster_to_user(cs, entries, i, fn);
		mutex_unlock(master->handler->lock);
	}
	return ret;
}

static int validate_ctrls(vidq2_ext_controls *cs, vidq2_ctrl_req_entry *entries, bool set)
{
	cs->error_idx = cs->count;
	for (u32 i = 0; i < cs->count; i++) {
		vidq2_ctrl *ctrl = entries[i].ctrl;
		cs->error_idx = i;
		if (ctrl->flags & VIDQ2_CTRL_FLAG_READ_ONLY)
			return -EACCES;
		if (set && (ctrl->flags & VIDQ2_CTRL_FLAG_GRABBED))
			return -EBUSY;
		int ret = validate_new(ctrl, &cs->controls[i]);
		if (ret)
			return ret;
	}
	return 0;
}

static int try_set_ext_ctrls(vidq2_fh *fh, vidq2_ctrl_handler *hdl, vidq2_ext_controls *cs, bool set)
{
	req_entries e;
	int ret;
	if (!begin_ext_request(hdl, cs, e, &ret))
		return ret;
	vidq2_ctrl_req_entry *entries = e.p;
	if (!ret)
		ret = validate_ctrls(cs, entries, set);
	if (ret && set)
		cs->error_idx = cs->count;
	for (u32 i = 0; !ret && i < cs->count; i++) {
		if (!entries[i].master_ref)
			continue;
		cs->error_idx = i;
		vidq2_ctrl *master = entries[i].master_ref->ctrl;
		mutex_lock(master->handler->lock);
		for (unsigned j = 0; j < master->ncontrols; j++)
			if (master->cluster[j])
				master->cluster[j]->is_new = 0;
		if (master->is_auto && master->has_volatiles && !at_manual_value(master)) {
			s32 new_auto_val = master->manual_mode_value + 1;
			u32 idx = i;
			do {
				if (entries[idx].ctrl == master)
					new_auto_val = cs->controls[idx].value;
				idx = entries[idx].next;
			} while (idx);
			if (new_auto_val == master->manual_mode_value)
				update_from_auto_cluster(master);
		}
		u32 idx = i;
		do {
			ret = user_to_new(cs->controls + idx, entries[idx].ctrl);
			idx = entries[idx].next;
		} while (!ret && idx);
		if (!ret)
			ret = try_or_set_cluster(fh, master, set, 0);
		if (!ret)
			ret = cluster_to_user(cs, entries, i, new_to_user);
		mutex_unlock(master->handler->lock);
	}
	return ret;
}

int vidq2_try_ext_ctrls(vidq2_ctrl_handler *hdl, vidq2_ext_controls *cs)
{
	return try_set_ext_ctrls(nullptr, hdl, cs, false);
}

int vidq2_s_ext_ctrls(vidq2_fh *fh, vidq2_ctrl_handler *hdl, vidq2_ext_controls *cs)
{
	return try_set_ext_ctrls(fh, hdl, cs, true);
}

int vidq2_subdev_queryctrl(vidq2_subdev *sd, vidq2_query_control *qc)
{
	if (qc->id & VIDQ2_CTRL_FLAG_NEXT_CTRL)
		return -EINVAL;
	return vidq2_queryctrl(sd->ctrl_handler, qc);
}
int vidq2_subdev_querymenu(vidq2_subdev *sd, vidq2_menu_item *qm) { return vidq2_querymenu(sd->ctrl_handler, qm); }
int vidq2_subdev_g_ctrl(vidq2_subdev *sd, vidq2_control *c) { return vidq2_g_ctrl(sd->ctrl_handler, c); }
int vidq2_subdev_s_ctrl(vidq2_subdev *sd, vidq2_control *c) { return vidq2_s_ctrl(nullptr, sd->ctrl_handler, c); }
int vidq2_subdev_g_ext_ctrls(vidq2_subdev *sd, vidq2_ext_controls *cs) { return vidq2_g_ext_ctrls(sd->ctrl_handler, cs); }
int vidq2_subdev_try_ext_ctrls(vidq2_subdev *sd, vidq2_ext_controls *cs)
{
	return vidq2_try_ext_ctrls(sd->ctrl_handler, cs);
}
int vidq2_subdev_s_ext_ctrls(vidq2_subdev *sd, vidq2_ext_controls *cs)
{
	return vidq2_s_ext_ctrls(nullptr, sd->ctrl_handler, cs);
}

static int ctrl_add_event(vidq2_subscribed_event *rec, unsigned elems)
{
	vidq2_ctrl *ctrl = vidq2_ctrl_find(rec->fh->ctrl_handler, rec->id);
	if (!ctrl)
		return -EINVAL;
	mutex_lock(ctrl->handler->lock);
	list_add_tail(&rec->source_link, &ctrl->subscriptions);
	if (ctrl->type != VIDQ2_CTRL_TYPE_CTRL_CLASS && (rec->flags & VIDQ2_EVENT_SUB_FL_SEND_INITIAL)) {
		u32 changes = VIDQ2_EVENT_CTRL_CH_FLAGS;
		if (!(ctrl->flags & VIDQ2_CTRL_FLAG_WRITE_ONLY))
			changes |= VIDQ2_EVENT_CTRL_CH_VALUE;
		vidq2_event ev;
		fill_event(&ev, ctrl, changes);
		rec->slot_count = elems;
		vidq2_event_queue_fh(rec->fh, &ev);
	}
	mutex_unlock(ctrl->handler->lock);
	return 0;
}

static void ctrl_del_event(vidq2_subscribed_event *rec)
{
	vidq2_ctrl *ctrl = vidq2_ctrl_find(rec->fh->ctrl_handler, rec->id);
	if (!ctrl)
		return;
	mutex_lock(ctrl->handler->lock);
	list_del_init(&rec->source_link);
	mutex_unlock(ctrl->handler->lock);
}

/* Overflow folds change bits forward, so none is lost. */
static void ctrl_replace(vidq2_event *old, const vidq2_event *new_ev)
{
	u32 changes = old->u.ctrl.changes | new_ev->u.ctrl.changes;
	old->u.ctrl = new_ev->u.ctrl;
	old->u.ctrl.changes = changes;
}

static void ctrl_merge(const vidq2_event *old, vidq2_event *new_ev) { new_ev->u.ctrl.changes |= old->u.ctrl.changes; }

static const vidq2_subscribed_event_ops vidq2_ctrl_sub_ev_ops = {
	.add = ctrl_add_event, .del = ctrl_del_event, .replace = ctrl_replace, .merge = ctrl_merge,
};

int vidq2_ctrl_subscribe_event(vidq2_fh *fh, const vidq2_event_subscription *sub)
{
	if (sub->type != VIDQ2_EVENT_CTRL)
		return -EINVAL;
	return vidq2_event_subscribe(fh, sub, 0, &vidq2_ctrl_sub_ev_ops);
}

int vidq2_ctrl_subdev_subscribe_event(vidq2_subdev *sd, vidq2_fh *fh, const vidq2_event_subscription *sub)
{
	if (!sd->ctrl_handler)
		return -EINVAL;
	return vidq2_ctrl_subscribe_event(fh, sub);
}

unsigned vidq2_ctrl_poll(file *f, poll_table *wait)
{
	vidq2_fh *fh = static_cast<vidq2_fh *>(f->private_data);
	if (vidq2_event_pending(fh))
		return POLLPRI;
	poll_wait(f, &fh->wait, wait);
	return 0;
}

static void log_ctrl(const vidq2_ctrl *ctrl, const char *prefix, const char *colon)
{
	if (ctrl->flags & (VIDQ2_CTRL_FLAG_DISABLED | VIDQ2_CTRL_FLAG_WRITE_ONLY))
		return;
	if (ctrl->type == VIDQ2_CTRL_TYPE_CTRL_CLASS)
		return;
	printk(KERN_INFO "%s%s%s: ", prefix, colon, ctrl->name);
	switch (ctrl->type) {
	case VIDQ2_CTRL_TYPE_INTEGER:
		printk(KERN_CONT "%d", ctrl->cur.val);
		break;
	case VIDQ2_CTRL_TYPE_BOOLEAN:
		printk(KERN_CONT "%s", ctrl->cur.val ? "true" : "false");
		break;
	case VIDQ2_CTRL_TYPE_MENU:
		printk(KERN_CONT "%s", ctrl->qmenu[ctrl->cur.val]);
		break;
	case VIDQ2_CTRL_TYPE_INTEGER_MENU:
		printk(KERN_CONT "%lld", ctrl->qmenu_int[ctrl->cur.val]);
		break;
	case VIDQ2_CTRL_TYPE_BITMASK:
		printk(KERN_CONT "0x%08x", ctrl->cur.val);
		break;
	case VIDQ2_CTRL_TYPE_INTEGER64:
		printk(KERN_CONT "%lld", ctrl->cur.val64);
		break;
	case VIDQ2_CTRL_TYPE_STRING:
		printk(KERN_CONT "%s", ctrl->cur.string);
		break;
	default:
		printk(KERN_CONT "unknown type %d", ctrl->type);
		break;
	}
	if (ctrl->flags & VIDQ2_CTRL_FLAG_INACTIVE)
		printk(KERN_CONT " inactive");
	if (ctrl->flags & VIDQ2_CTRL_FLAG_GRABBED)
		printk(KERN_CONT " grabbed");
	if (ctrl->flags & VIDQ2_CTRL_FLAG_VOLATILE)
		printk(KERN_CONT " volatile");
	printk(KERN_CONT "\n");
}

void vidq2_ctrl_handler_log_status(vidq2_ctrl_handler *hdl, const char *prefix)
{
	if (!hdl)
		return;
	if (!prefix)
		prefix = "";
	size_t len = strlen(prefix);
	const char *colon = len && prefix[len - 1] != ' ' ? ": " : "";
	mutex_lock(hdl->lock);
	vidq2_ctrl *ctrl;
	list_for_each_entry(ctrl, &hdl->controls, link)
		log_ctrl(ctrl, prefix, colon);
	mutex_unlock(hdl->lock);
}

int vidq2_ctrl_log_status(file *f, void *fh)
{
	video_device *vdev = video_devdata(f);
	if (test_bit(VIDQ_FL_USES_FH, &vdev->flags) && vdev->vidq2_dev)
		vidq2_ctrl_handler_log_status(static_cast<vidq2_fh *>(fh)->ctrl_handler, vdev->vidq2_dev->name);
	return 0;
}

int vidq2_ctrl_subdev_log_status(vidq2_subdev *sd)
{
	vidq2_ctrl_handler_log_status(sd->ctrl_handler, sd->name);
	return 0;
}
