/*
 * The registries of the state side: one record per address family, and
 * in each the transform types (by IP protocol) and encapsulation modes
 * (by mode number) that modules register. Readers take no lock; a type
 * or mode they return carries a reference on its module, which, not the
 * registry, keeps it alive afterwards. __xfrm_init_state binds a new
 * state to its modes and type and makes it valid.
 */
#include <net/xfrm.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/kmod.h>
#include <qarno/module.h>
#include <qarno/net.h>
#include <qarno/rcupdate.h>

static xfrm_state_family *xfrm_state_afinfo[XFRM_FAMILY_MAX]; /* [family lock]; read in [rcu] */

int xfrm_state_register_afinfo(xfrm_state_family *afinfo)
{
	if (!afinfo)
		return -EINVAL;
	if (afinfo->family >= XFRM_FAMILY_MAX)
		return -EAFNOSUPPORT;
	guard<bh_disabled> g;
	if (xfrm_state_afinfo[afinfo->family])
		return -ENOBUFS;
	rcu_assign_pointer(xfrm_state_afinfo[afinfo->family], afinfo);
	return 0;
}

int xfrm_state_unregister_afinfo(xfrm_state_family *afinfo)
{
	if (!afinfo)
		return -EINVAL;
	if (afinfo->family >= XFRM_FAMILY_MAX)
		return -EAFNOSUPPORT;
	int err = 0;
	{
		guard<bh_disabled> g;
		xfrm_state_family *cur = xfrm_state_afinfo[afinfo->family];
		if (cur && cur != afinfo)
			err = -EINVAL;
		else if (cur)
			rcu_assign_pointer(xfrm_state_afinfo[afinfo->family], nullptr);
	}
	synchronize_sched();
	return err;
}

xfrm_state_family *xfrm_state_get_afinfo(unsigned family)
{
	if (family >= XFRM_FAMILY_MAX)
		return nullptr;
	rcu_read_lock();
	xfrm_state_family *afinfo = rcu_dereference(xfrm_state_afinfo[family]);
	if (!afinfo)
		rcu_read_unlock();
	return afinfo;
}

void xfrm_state_put_afinfo(xfrm_state_family *) { rcu_read_unlock(); }

/* Types and modes. */

int xfrm_register_type(const xfrm_transform_type *type, unsigned short family)
{
	xfrm_state_family *afinfo = xfrm_state_get_afinfo(family);
	if (!afinfo)
		return -EAFNOSUPPORT;
	int err = 0;
	{
		guard<bh_disabled> g;
		if (afinfo->type_map[type->proto])
			err = -EEXIST;
		else
			afinfo->type_map[type->proto] = type;
	}
	xfrm_state_put_afinfo(afinfo);
	return err;
}

int xfrm_unregister_type(const xfrm_transform_type *type, unsigned short family)
{
	xfrm_state_family *afinfo = xfrm_state_get_afinfo(family);
	if (!afinfo)
		return -EAFNOSUPPORT;
	int err = 0;
	{
		guard<bh_disabled> g;
		if (afinfo->type_map[type->proto] != type)
			err = -ENOENT;
		else
			afinfo->type_map[type->proto] = nullptr;
	}
	xfrm_state_put_afinfo(afinfo);
	return err;
}

static const xfrm_transform_type *xfrm_get_type(u8 proto, unsigned short family)
{
	bool modload_attempted = false;
	for (;;) {
		xfrm_state_family *afinfo = xfrm_state_get_afinfo(family);
		if (!afinfo)
			return nullptr;
		const xfrm_transform_type *type = afinfo->type_map[proto];
		if (type && !try_module_get(type->owner))
			type = nullptr;
		xfrm_state_put_afinfo(afinfo);
		if (type || modload_attempted)
			return type;
		request_module("xfrm-type-%d-%d", family, proto);
		modload_attempted = true;
	}
}

int xfrm_register_mode(xfrm_encap_mode *mode, int family)
{
	if (mode->encap >= XFRM_MODE_MAX)
		return -EINVAL;
	xfrm_state_family *afinfo = xfrm_state_get_afinfo(family);
	if (!afinfo)
		return -EAFNOSUPPORT;
	int err = 0;
	{
		guard<bh_disabled> g;
		if (afinfo->mode_map[mode->encap])
			err = -EEXIST;
		else if (!try_module_get(afinfo->owner))
			err = -ENOENT;
		else {
			mode->afinfo = afinfo;
			afinfo->mode_map[mode->encap] = mode;
		}
	}
	xfrm_state_put_afinfo(afinfo);
	return err;
}

int xfrm_unregister_mode(xfrm_encap_mode *mode, int family)
{
	if (mode->encap >= XFRM_MODE_MAX)
		return -EINVAL;
	xfrm_state_family *afinfo = xfrm_state_get_afinfo(family);
	if (!afinfo)
		return -EAFNOSUPPORT;
	int err = 0;
	{
		guard<bh_disabled> g;
		if (afinfo->mode_map[mode->encap] != mode)
			err = -ENOENT;
		else {
			afinfo->mode_map[mode->encap] = nullptr;
			module_put(afinfo->owner);
		}
	}
	xfrm_state_put_afinfo(afinfo);
	return err;
}

xfrm_encap_mode *xfrm_get_mode(unsigned encap, int family)
{
	if (encap >= XFRM_MODE_MAX)
		return nullptr;
	bool modload_attempted = false;
	for (;;) {
		xfrm_state_family *afinfo = xfrm_state_get_afinfo(family);
		if (!afinfo)
			return nullptr;
		xfrm_encap_mode *mode = afinfo->mode_map[encap];
		if (mode && !try_module_get(mode->owner))
			mode = nullptr;
		xfrm_state_put_afinfo(afinfo);
		if (mode || modload_attempted)
			return mode;
		request_module("xfrm-mode-%d-%d", family, encap);
		modload_attempted = true;
	}
}

void xfrm_put_mode(xfrm_encap_mode *mode) { module_put(mode->owner); }

/* Completing a state. */

int __xfrm_init_state(xfrm_state *x, bool init_replay)
{
	unsigned family = x->props.family;
	xfrm_state_family *afinfo = xfrm_state_get_afinfo(family);
	if (!afinfo)
		return -EAFNOSUPPORT;
	int err = afinfo->init_flags ? afinfo->init_flags(x) : 0;
	xfrm_state_put_afinfo(afinfo);
	if (err)
		return err;

	if (x->sel.family != AF_UNSPEC) {
		xfrm_encap_mode *inner = xfrm_get_mode(x->props.mode, x->sel.family);
		if (!inner)
			return -EPROTONOSUPPORT;
		if (!(inner->flags & XFRM_MODE_FLAG_TUNNEL) && family != x->sel.family) {
			xfrm_put_mode(inner);
			return -EPROTONOSUPPORT;
		}
		x->inner_mode = inner;
	} else {
		xfrm_encap_mode *inner = xfrm_get_mode(x->props.mode, family);
		if (!inner)
			return -EPROTONOSUPPORT;
		if (!(inner->flags & XFRM_MODE_FLAG_TUNNEL)) {
			xfrm_put_mode(inner);
			return -EPROTONOSUPPORT;
		}
		x->inner_mode = inner;
		unsigned iafamily = family == AF_INET ? AF_INET6 : AF_INET;
		if (xfrm_encap_mode *iaf = xfrm_get_mode(x->props.mode, iafamily)) {
			if (iaf->flags & XFRM_MODE_FLAG_TUNNEL)
				x->inner_mode_iaf = iaf;
			else
				xfrm_put_mode(iaf);
		}
	}

	x->type = xfrm_get_type(x->id.proto, family);
	if (!x->type)
		return -EPROTONOSUPPORT;
	if (x->type->init_state && (err = x->type->init_state(x)) != 0)
		return err;

	x->outer_mode = xfrm_get_mode(x->props.mode, family);
	if (!x->outer_mode)
		return -EPROTONOSUPPORT;
	if (init_replay && (err = xfrm_init_replay(x)) != 0)
		return err;
	x->km.state = XFRM_STATE_VALID;
	return 0;
}

int xfrm_init_state(xfrm_state *x) { return __xfrm_init_state(x, true); }
