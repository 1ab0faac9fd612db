/*
 * User-defined controls: elements added through the control device, their
 * values and TLV data kept by the kernel. A replacement is checked whole
 * before the control it replaces is removed, so a refused one leaves the
 * old control in place.
 */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/kernel.h>
#include <qarno/mutex.h>
#include <qarno/slab.h>
#include <qarno/sound/control.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

#include "control_internal.h"

constexpr unsigned MAX_USER_TLV_SIZE = 128 * 1024;
constexpr unsigned MAX_ENUM_NAMES_LENGTH = 64 * 1024;

struct user_element {
	snd_ctl_elem_info info;   /* as added: numid 0, access 0, no names pointer */
	snd_card *card;
	char *elem_data;          /* the values of every element */
	unsigned long elem_data_size;
	void *tlv_data;
	unsigned long tlv_data_size;
	char *priv_data;          /* enumerated item names, each zero-terminated */
	/*
	 * Over the values and the TLV data: the callbacks run under the
	 * controls lock for reading only, and a TLV read copies out (and may
	 * sleep) while a write would free what it copies.
	 */
	mutex lock;
};

static int snd_ctl_elem_user_info(snd_kcontrol *kcontrol, snd_ctl_elem_info *uinfo)
{
	user_element *ue = static_cast<user_element *>(kcontrol->private_data);
	unsigned item = uinfo->value.enumerated.item;
	*uinfo = ue->info;
	if (ue->info.type == SND_CTL_ELEM_TYPE_ENUMERATED) {
		if (item >= ue->info.value.enumerated.items)
			item = ue->info.value.enumerated.items - 1;
		const char *names = ue->priv_data;
		for (unsigned i = 0; i < item; i++)
			names += strlen(names) + 1;
		uinfo->value.enumerated.item = item;
		strlcpy(uinfo->value.enumerated.name, names, sizeof(uinfo->value.enumerated.name));
	}
	return 0;
}

static int snd_ctl_elem_user_get(snd_kcontrol *kcontrol, snd_ctl_elem_value *ucontrol)
{
	user_element *ue = static_cast<user_element *>(kcontrol->private_data);
	guard<mutex_held> g(&ue->lock);
	memcpy(&ucontrol->value, ue->elem_data, ue->elem_data_size);
	return 0;
}

static int snd_ctl_elem_user_put(snd_kcontrol *kcontrol, snd_ctl_elem_value *ucontrol)
{
	user_element *ue = static_cast<user_element *>(kcontrol->private_data);
	guard<mutex_held> g(&ue->lock);
	int change = memcmp(&ucontrol->value, ue->elem_data, ue->elem_data_size) != 0;
	if (change)
		memcpy(ue->elem_data, &ucontrol->value, ue->elem_data_size);
	return change;
}

static int snd_ctl_elem_user_tlv(snd_kcontrol *kcontrol, int op_flag, unsigned size, unsigned *tlv)
{
	user_element *ue = static_cast<user_element *>(kcontrol->private_data);
	if (op_flag > 0) {
		if (size > MAX_USER_TLV_SIZE)
			return -EINVAL;
		void *new_data = memdup_user(tlv, size);
		if (IS_ERR(new_data))
			return int(PTR_ERR(new_data));
		guard<mutex_held> g(&ue->lock);
		int change = ue->tlv_data_size != size;
		if (!change)
			change = memcmp(ue->tlv_data, new_data, size) != 0;
		kfree(ue->tlv_data);
		ue->tlv_data = new_data;
		ue->tlv_data_size = size;
		return change;
	}
	guard<mutex_held> g(&ue->lock);
	if (!ue->tlv_data_size || !ue->tlv_data)
		return -ENXIO;
	if (size < ue->tlv_data_size)
		return -ENOSPC;
	if (user_write_block(tlv, ue->tlv_data, ue->tlv_data_size))
		return -EFAULT;
	return 0;
}

/* Copies and checks the item names of an enumerated element into ue. */
static int snd_ctl_elem_init_enum_names(user_element *ue)
{
	unsigned buf_len = ue->info.value.enumerated.names_length;
	if (buf_len > MAX_ENUM_NAMES_LENGTH)
		return -EINVAL;
	char *names = static_cast<char *>(
		memdup_user(reinterpret_cast<const void *>(uintptr_t(ue->info.value.enumerated.names_ptr)), buf_len));
	if (IS_ERR(names))
		return int(PTR_ERR(names));
	const char *p = names;
	for (unsigned i = 0; i < ue->info.value.enumerated.items; ++i) {
		size_t name_len = strnlen(p, buf_len);
		if (name_len == 0 || name_len >= 64 || name_len == buf_len) {
			kfree(names);
			return -EINVAL;
		}
		p += name_len + 1;
		buf_len -= unsigned(name_len) + 1;
	}
	ue->priv_data = names;
	ue->info.value.enumerated.names_ptr = 0;
	ue->info.value.enumerated.names_length = 0;
	return 0;
}

static void snd_ctl_elem_user_free(snd_kcontrol *kcontrol)
{
	user_element *ue = static_cast<user_element *>(kcontrol->private_data);
	kfree(ue->tlv_data);
	kfree(ue->priv_data);
	kfree(ue);
}

/* The bytes of one element's values for the record's type and count, or -EINVAL. */
static long value_storage(const snd_ctl_elem_info *info)
{
	switch (info->type) {
	case SND_CTL_ELEM_TYPE_BOOLEAN:
	case SND_CTL_ELEM_TYPE_INTEGER:
		return info->count > 128 ? -EINVAL : long(4 * info->count);
	case SND_CTL_ELEM_TYPE_INTEGER64:
		return info->count > 64 ? -EINVAL : long(8 * info->count);
	case SND_CTL_ELEM_TYPE_ENUMERATED:
		if (info->count > 128 || info->value.enumerated.items == 0)
			return -EINVAL;
		return long(4 * info->count);
	case SND_CTL_ELEM_TYPE_BYTES:
		return info->count > 512 ? -EINVAL : long(info->count);
	case SND_CTL_ELEM_TYPE_IEC958:
		return info->count != 1 ? -EINVAL : long(sizeof(snd_aes_iec958));
	default:
		return -EINVAL;
	}
}

/* [W] or [R] held. 0 when file may remove kctl: user-defined, none of its elements held by another file. */
static int user_control_removable(snd_ctl_file *file, snd_kcontrol *kctl)
{
	if (!(kctl->vd[0].access & SND_CTL_ELEM_ACCESS_USER))
		return -EINVAL;
	for (unsigned idx = 0; idx < kctl->count; idx++)
		if (kctl->vd[idx].owner && kctl->vd[idx].owner != file)
			return -EBUSY;
	return 0;
}

/* [W] or [R] held. What the id alone refuses: an add over a control, a replace of none or of one not removable. */
static int user_id_refusal(snd_ctl_file *file, snd_kcontrol *old, int replace)
{
	if (old && !replace)
		return -EBUSY;
	if (!old && replace)
		return -ENOENT;
	return old ? user_control_removable(file, old) : 0;
}

/* [W] held for writing. Removes a user-defined control none of whose elements another file holds. */
static int remove_user_control(snd_ctl_file *file, snd_kcontrol *kctl)
{
	int ret = user_control_removable(file, kctl);
	if (ret < 0)
		return ret;
	snd_card *card = file->card;
	ret = snd_ctl_remove(card, kctl);
	if (!ret)
		card->user_ctl_count--;
	return ret;
}

int snd_ctl_elem_add_user(snd_ctl_file *file, snd_ctl_elem_info *info, int replace)
{
	snd_card *card = file->card;
	if (!replace && card->user_ctl_count >= SND_CTL_MAX_USER_CONTROLS)
		return -ENOMEM;
	if (info->count < 1)
		return -EINVAL;
	unsigned access = info->access == 0 ? SND_CTL_ELEM_ACCESS_READWRITE
					    : (info->access & (SND_CTL_ELEM_ACCESS_READWRITE | SND_CTL_ELEM_ACCESS_INACTIVE |
							       SND_CTL_ELEM_ACCESS_TLV_READWRITE));
	info->id.numid = 0;
	/* The id is judged before the record: its refusals come first. */
	{
		down_read(&card->controls_rwsem);
		int err = user_id_refusal(file, snd_ctl_find_id(card, &info->id), replace);
		up_read(&card->controls_rwsem);
		if (err < 0)
			return err;
	}

	/* Everything about the new control is checked and made before anything is removed. */
	long private_size = value_storage(info);
	if (private_size < 0)
		return int(private_size);
	user_element *ue =
		static_cast<user_element *>(kmalloc(sizeof(user_element) + size_t(private_size), GFP_KERNEL | __GFP_ZERO));
	if (!ue)
		return -ENOMEM;
	ue->card = card;
	mutex_init(&ue->lock);
	ue->info = *info;
	ue->info.access = 0;
	ue->elem_data = reinterpret_cast<char *>(ue + 1);
	ue->elem_data_size = unsigned(private_size);
	if (ue->info.type == SND_CTL_ELEM_TYPE_ENUMERATED) {
		int err = snd_ctl_elem_init_enum_names(ue);
		if (err < 0) {
			kfree(ue);
			return err;
		}
	} else {
		ue->info.value.enumerated.names_ptr = 0;
		ue->info.value.enumerated.names_length = 0;
	}

	snd_kcontrol kctl = {};
	kctl.id = info->id;
	kctl.count = info->owner ? unsigned(info->owner) : 1;
	kctl.info = snd_ctl_elem_user_info;
	if (access & SND_CTL_ELEM_ACCESS_READ)
		kctl.get = snd_ctl_elem_user_get;
	if (access & SND_CTL_ELEM_ACCESS_WRITE)
		kctl.put = snd_ctl_elem_user_put;
	if (access & SND_CTL_ELEM_ACCESS_TLV_READWRITE) {
		kctl.tlv.c = snd_ctl_elem_user_tlv;
		access |= SND_CTL_ELEM_ACCESS_TLV_CALLBACK;
	}
	access |= SND_CTL_ELEM_ACCESS_USER;
	kctl.private_data = ue;
	kctl.private_free = snd_ctl_elem_user_free;
	snd_kcontrol *kcontrol = snd_ctl_new(&kctl, access);
	if (!kcontrol) {
		kfree(ue->priv_data);
		kfree(ue);
		return -ENOMEM;
	}
	for (unsigned idx = 0; idx < kcontrol->count; idx++)
		kcontrol->vd[idx].owner = file;

	down_write(&card->controls_rwsem);
	snd_kcontrol *old = snd_ctl_find_id(card, &info->id);
	int err = user_id_refusal(file, old, replace);
	if (!err && old)
		err = remove_user_control(file, old);
	up_write(&card->controls_rwsem);
	if (err < 0) {
		snd_ctl_free_one(kcontrol);
		return err;
	}
	err = snd_ctl_add(card, kcontrol);
	if (err < 0)
		return err;
	down_write(&card->controls_rwsem);
	card->user_ctl_count++;
	up_write(&card->controls_rwsem);
	return 0;
}

int snd_ctl_elem_remove(snd_ctl_file *file, snd_ctl_elem_id *id)
{
	snd_card *card = file->card;
	down_write(&card->controls_rwsem);
	snd_kcontrol *kctl = snd_ctl_find_id(card, id);
	int ret = kctl ? remove_user_control(file, kctl) : -ENOENT;
	up_write(&card->controls_rwsem);
	return ret;
}
