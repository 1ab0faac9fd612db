/*
 * Virtual master controls. Attaching a follower takes over its info, get,
 * put and TLV callbacks and keeps a full copy of the control as it was;
 * the follower's record caches the values user space wrote, and every
 * write of the follower or of the master sends the hardware (through the
 * copy's put) those values combined with the master's. Followers and
 * master learn their element's type and range on first use, not at
 * attach, as a driver may attach before its hardware answers.
 *
 * Freeing runs from either end: the master's free hands each follower its
 * copy back; a follower freed first leaves the master's list.
 */
#include <qarno/errno.h>
#include <qarno/list.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/sound/control.h>
#include <qarno/string.h>

namespace {

struct link_ctl_info {
	int type;      /* SND_CTL_ELEM_TYPE_BOOLEAN or _INTEGER */
	unsigned count; /* values; 0 until first used */
	int min_val, max_val;
};

struct snd_vmaster {
	list_head slaves;
	link_ctl_info info; /* the first follower's, count 1 */
	int val;
	unsigned tlv[4];
	void (*hook)(void *private_data, int value);
	void *hook_private_data;
};

struct snd_vmaster_slave {
	list_head list; /* in master->slaves */
	snd_vmaster *master;
	link_ctl_info info;
	int vals[2];    /* what user space wrote */
	unsigned flags; /* SND_CTL_SLAVE_NEED_UPDATE */
	snd_kcontrol *kctl;
	snd_kcontrol slave; /* the control as attached, its per-element data behind it */
};

/* The hardware's values into the cache. */
int slave_update(snd_vmaster_slave *slave)
{
	auto *uctl = static_cast<snd_ctl_elem_value *>(kmalloc(sizeof(snd_ctl_elem_value), GFP_KERNEL | __GFP_ZERO));
	if (!uctl)
		return -ENOMEM;
	uctl->id = slave->slave.id;
	slave->slave.get(&slave->slave, uctl);
	for (unsigned ch = 0; ch < slave->info.count; ch++)
		slave->vals[ch] = uctl->value.integer[ch];
	kfree(uctl);
	return 0;
}

int slave_init(snd_vmaster_slave *slave)
{
	if (slave->info.count) {
		if (slave->flags & SND_CTL_SLAVE_NEED_UPDATE)
			return slave_update(slave);
		return 0;
	}
	auto *uinfo = static_cast<snd_ctl_elem_info *>(kmalloc(sizeof(snd_ctl_elem_info), GFP_KERNEL | __GFP_ZERO));
	if (!uinfo)
		return -ENOMEM;
	uinfo->id = slave->slave.id;
	int err = slave->slave.info(&slave->slave, uinfo);
	if (err < 0) {
		kfree(uinfo);
		return err;
	}
	int type = uinfo->type;
	unsigned count = uinfo->count;
	int min_val = uinfo->value.integer.min, max_val = uinfo->value.integer.max;
	kfree(uinfo);
	if (count > 2 || count == 0 || (type != SND_CTL_ELEM_TYPE_BOOLEAN && type != SND_CTL_ELEM_TYPE_INTEGER)) {
		pr_err("invalid slave element\n");
		return -EINVAL;
	}
	slave->info = {type, count, min_val, max_val};
	return slave_update(slave);
}

int master_init(snd_vmaster *master)
{
	if (master->info.count)
		return 0;
	if (list_empty(&master->slaves))
		return -ENOENT;
	snd_vmaster_slave *first = list_first_entry(&master->slaves, snd_vmaster_slave, list);
	int err = slave_init(first);
	if (err < 0)
		return err;
	master->info = first->info;
	master->info.count = 1;
	master->val = master->info.max_val;
	if (master->hook)
		master->hook(master->hook_private_data, master->val);
	return 0;
}

/* The cached values in ucontrol, combined with the master's, to the hardware. */
int slave_put_val(snd_vmaster_slave *slave, snd_ctl_elem_value *ucontrol)
{
	int err = master_init(slave->master);
	if (err < 0)
		return err;
	snd_vmaster *master = slave->master;
	for (unsigned ch = 0; ch < slave->info.count; ch++) {
		s32 &v = ucontrol->value.integer[ch];
		if (slave->info.type == SND_CTL_ELEM_TYPE_BOOLEAN) {
			v &= master->val != 0;
			continue;
		}
		/* User values are any 32-bit number: the sum is made wide, then limited. */
		s64 vol = s64(v) + (s64(master->val) - master->info.max_val);
		if (vol < slave->info.min_val)
			vol = slave->info.min_val;
		else if (vol > slave->info.max_val)
			vol = slave->info.max_val;
		v = s32(vol);
	}
	return slave->slave.put(&slave->slave, ucontrol);
}

snd_vmaster_slave *slave_of(snd_kcontrol *kcontrol) { return static_cast<snd_vmaster_slave *>(kcontrol->private_data); }
snd_vmaster *master_of(snd_kcontrol *kcontrol) { return static_cast<snd_vmaster *>(kcontrol->private_data); }

int slave_info(snd_kcontrol *kcontrol, snd_ctl_elem_info *uinfo)
{
	snd_vmaster_slave *slave = slave_of(kcontrol);
	return slave->slave.info(&slave->slave, uinfo);
}

int slave_get(snd_kcontrol *kcontrol, snd_ctl_elem_value *ucontrol)
{
	snd_vmaster_slave *slave = slave_of(kcontrol);
	int err = slave_init(slave);
	if (err < 0)
		return err;
	for (unsigned ch = 0; ch < slave->info.count; ch++)
		ucontrol->value.integer[ch] = slave->vals[ch];
	return 0;
}

int slave_put(snd_kcontrol *kcontrol, snd_ctl_elem_value *ucontrol)
{
	snd_vmaster_slave *slave = slave_of(kcontrol);
	int err = slave_init(slave);
	if (err < 0)
		return err;
	bool changed = false;
	for (unsigned ch = 0; ch < slave->info.count; ch++)
		changed |= slave->vals[ch] != ucontrol->value.integer[ch];
	if (!changed)
		return 0;
	for (unsigned ch = 0; ch < slave->info.count; ch++)
		slave->vals[ch] = ucontrol->value.integer[ch];
	err = slave_put_val(slave, ucontrol);
	/* The record goes back to the writer: it shows what was written, not what the hardware got. */
	for (unsigned ch = 0; ch < slave->info.count; ch++)
		ucontrol->value.integer[ch] = slave->vals[ch];
	return err < 0 ? err : 1;
}

int slave_tlv_cmd(snd_kcontrol *kcontrol, int op_flag, unsigned size, unsigned *tlv)
{
	snd_vmaster_slave *slave = slave_of(kcontrol);
	return slave->slave.tlv.c(&slave->slave, op_flag, size, tlv);
}

void slave_free(snd_kcontrol *kcontrol)
{
	snd_vmaster_slave *slave = slave_of(kcontrol);
	if (slave->slave.private_free)
		slave->slave.private_free(&slave->slave);
	if (slave->master)
		list_del(&slave->list);
	kfree(slave);
}

int master_info(snd_kcontrol *kcontrol, snd_ctl_elem_info *uinfo)
{
	snd_vmaster *master = master_of(kcontrol);
	int err = master_init(master);
	if (err < 0)
		return err;
	uinfo->type = master->info.type;
	uinfo->count = master->info.count;
	uinfo->value.integer.min = master->info.min_val;
	uinfo->value.integer.max = master->info.max_val;
	return 0;
}

int master_get(snd_kcontrol *kcontrol, snd_ctl_elem_value *ucontrol)
{
	snd_vmaster *master = master_of(kcontrol);
	int err = master_init(master);
	if (err < 0)
		return err;
	ucontrol->value.integer[0] = master->val;
	return 0;
}

int master_put(snd_kcontrol *kcontrol, snd_ctl_elem_value *ucontrol)
{
	snd_vmaster *master = master_of(kcontrol);
	bool first_init = !master->info.count;
	int err = master_init(master);
	if (err < 0)
		return err;
	if (ucontrol->value.integer[0] == master->val)
		return 0;
	auto *uval = static_cast<snd_ctl_elem_value *>(kmalloc(sizeof(snd_ctl_elem_value), GFP_KERNEL));
	if (!uval)
		return -ENOMEM;
	master->val = ucontrol->value.integer[0];
	/*
	 * The master's value has changed whatever a follower's hardware
	 * answers: every follower gets it, and the write reports the change.
	 * A follower that cannot be set up is not written at all.
	 */
	snd_vmaster_slave *slave;
	list_for_each_entry(slave, &master->slaves, list) {
		if (slave_init(slave) < 0)
			continue;
		memset(uval, 0, sizeof(*uval));
		uval->id = slave->slave.id;
		for (unsigned ch = 0; ch < slave->info.count; ch++)
			uval->value.integer[ch] = slave->vals[ch];
		slave_put_val(slave, uval);
	}
	if (master->hook && !first_init)
		master->hook(master->hook_private_data, master->val);
	kfree(uval);
	return 1;
}

void master_free(snd_kcontrol *kcontrol)
{
	snd_vmaster *master = master_of(kcontrol);
	snd_vmaster_slave *slave, *n;
	list_for_each_entry_safe(slave, n, &master->slaves, list) {
		snd_kcontrol *sctl = slave->kctl;
		/* The card's link and numbering of the control stay as they are now. */
		list_head link = sctl->list;
		snd_ctl_elem_id id = sctl->id;
		memcpy(sctl, &slave->slave, sizeof(*sctl) + sctl->count * sizeof(sctl->vd[0]));
		sctl->list = link;
		sctl->id = id;
		list_del(&slave->list);
		kfree(slave);
	}
	kfree(master);
}

} // namespace

int _snd_ctl_add_slave(snd_kcontrol *master, snd_kcontrol *slave, unsigned flags)
{
	snd_vmaster *master_rec = master_of(master);
	size_t vd_bytes = slave->count * sizeof(slave->vd[0]);
	auto *srec = static_cast<snd_vmaster_slave *>(kmalloc(sizeof(snd_vmaster_slave) + vd_bytes, GFP_KERNEL | __GFP_ZERO));
	if (!srec)
		return -ENOMEM;
	srec->kctl = slave;
	srec->slave = *slave;
	memcpy(srec->slave.vd, slave->vd, vd_bytes);
	srec->master = master_rec;
	srec->flags = flags;
	list_add_tail(&srec->list, &master_rec->slaves);

	slave->info = slave_info;
	slave->get = slave_get;
	slave->put = slave_put;
	if (slave->vd[0].access & SND_CTL_ELEM_ACCESS_TLV_CALLBACK)
		slave->tlv.c = slave_tlv_cmd;
	slave->private_data = srec;
	slave->private_free = slave_free;
	return 0;
}

snd_kcontrol *snd_ctl_make_virtual_master(const char *name, const unsigned *tlv)
{
	snd_kcontrol_new knew = {};
	knew.iface = SND_CTL_ELEM_IFACE_MIXER;
	knew.name = name;
	knew.access = SND_CTL_ELEM_ACCESS_READWRITE;
	knew.count = 1;
	knew.info = master_info;
	knew.get = master_get;
	knew.put = master_put;

	auto *master = static_cast<snd_vmaster *>(kmalloc(sizeof(snd_vmaster), GFP_KERNEL | __GFP_ZERO));
	if (!master)
		return nullptr;
	INIT_LIST_HEAD(&master->slaves);
	snd_kcontrol *kctl = snd_ctl_new1(&knew, master);
	if (!kctl) {
		kfree(master);
		return nullptr;
	}
	kctl->private_free = master_free;
	if (tlv && (tlv[0] == SND_CTL_TLVT_DB_SCALE || tlv[0] == SND_CTL_TLVT_DB_MINMAX ||
		    tlv[0] == SND_CTL_TLVT_DB_MINMAX_MUTE)) {
		memcpy(master->tlv, tlv, sizeof(master->tlv));
		kctl->tlv.p = master->tlv;
		kctl->vd[0].access |= SND_CTL_ELEM_ACCESS_TLV_READ;
	}
	return kctl;
}

int snd_ctl_add_vmaster_hook(snd_kcontrol *kctl, void (*hook)(void *private_data, int value), void *private_data)
{
	snd_vmaster *master = master_of(kctl);
	master->hook = hook;
	master->hook_private_data = private_data;
	return 0;
}

void snd_ctl_sync_vmaster_hook(snd_kcontrol *kctl)
{
	if (!kctl)
		return;
	snd_vmaster *master = master_of(kctl);
	if (master->hook)
		master->hook(master->hook_private_data, master->val);
}
