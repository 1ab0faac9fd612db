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

/* Runs change on the family's record under the registry lock; -EAFNOSUPPORT without a record. */
template <typename Change> static int change_family_record(unsigned family, Change change)
{
	xfrm_state_family *afinfo = xfrm_state_get_afinfo(family);
	if (!afinfo)
		return -EAFNOSUPPORT;
	int err;
	{
		guard<bh_disabled> g;
		err = change(afinfo);
	}
	xfrm_state_put_afinfo(afinfo);
	return err;
}

/*
 * The entry take() finds in the family's record, its module held; when
 * there is none, the module loader is asked once for name (formatted
 * with the family and number) and the record looked at again.
 */
template <typename Take> static auto lookup_loading(unsigned family, const char *name, unsigned number, Take take)
{
	bool modload_attempted = false;
	for (;;) {
		xfrm_state_family *afinfo = xfrm_state_get_afinfo(family);
		if (!afinfo)
			return decltype(take(afinfo))(nullptr);
		auto entry = take(afinfo);
		xfrm_state_put_afinfo(afinfo);
		if (entry || modload_attempted)
			return entry;
		request_module(name, family, number);
		modload_attempted = true;
	}
}

int xfrm_register_type(const xfrm_transform_type *type, unsigned short family)
{
	return change_family_record(family, [&](xfrm_state_family *afinfo) {
		if (afinfo->type_map[type->proto])
			return -EEXIST;
		afinfo->type_map[type->proto] = type;
		return 0;
	});
}

int xfrm_unregister_type(const xfrm_transform_type *type, unsigned short family)
{
	return change_family_record(family, [&](xfrm_state_family *afinfo) {
		if (afinfo->type_map[type->proto] != type)
			return -ENOENT;
		afinfo->type_map[type->proto] = nullptr;
		return 0;
	});
}

static const xfrm_transform_type *xfrm_get_type(u8 proto, unsigned short family)
{
	return lookup_loading(family, "xfrm-type-%d-%d", proto, [&](xfrm_state_family *afinfo) {
		const xfrm_transform_type *type = afinfo->type_map[proto];
		return type && try_module_get(type->owner) ? type : nullptr;
	});
}

int xfrm_register_mode(xfrm_encap_mode *mode, int family)
{
	if (mode->encap >= XFRM_MODE_MAX)
		return -EINVAL;
	return change_family_record(family, [&](xfrm_state_family *afinfo) {
		if (afinfo->mode_map[mode->encap])
			return -EEXIST;
		if (!try_module_get(afinfo->owner))
			return -ENOENT;
		mode->afinfo = afinfo;
		afinfo->mode_map[mode->encap] = mode;
		return 0;
	});
}

int xfrm_unregister_mode(xfrm_encap_mode *mode, int family)
{
	if (mode->encap >= XFRM_MODE_MAX)
		return -EINVAL;
	return change_family_record(family, [&](xfrm_state_family *afinfo) {
		if (afinfo->mode_map[mode->encap] != mode)
			return -ENOENT;
		afinfo->mode_map[mode->encap] = nullptr;
		module_put(afinfo->owner);
		return 0;
	});
}

xfrm_encap_mode *xfrm_get_mode(unsigned encap, int family)
{
	if (encap >= XFRM_MODE_MAX)
		return nullptr;
	return lookup_loading(family, "xfrm-mode-%d-%d", encap, [&](xfrm_state_family *afinfo) {
		xfrm_encap_mode *mode = afinfo->mode_map[encap];
		return mode && try_module_get(mode->owner) ? mode : nullptr;
	});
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
