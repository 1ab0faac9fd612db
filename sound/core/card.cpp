/*
 * Sound cards: the card table, index and identifier choice, open files
 * and hot removal, release, and the card lists of /proc/asound/cards and
 * the boot log.
 *
 * A card's index is taken at creation and freed at disconnection; the
 * card sits in snd_cards from registration until disconnection. Every
 * open file of the card's devices is on card->files_list and holds one
 * reference; disconnection swaps those files' operations for the shutdown
 * table, so that they answer -ENODEV while the driver's release still
 * runs at close. The last reference lets snd_card_free go on, or frees a
 * card marked free_on_last_close.
 */
#include <qarno/bootmem.h>
#include <qarno/ctype.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/kmod.h>
#include <qarno/mm.h>
#include <qarno/module.h>
#include <qarno/moduleparam.h>
#include <qarno/mutex.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/sound/control.h>
#include <qarno/sound/core.h>
#include <qarno/sound/info.h>
#include <qarno/string.h>

#include "core_internal.h"

snd_card *snd_cards[SND_CARDS];
int snd_ecards_limit;
int snd_cards_limit = 1;
int (*snd_mixer_oss_notify_callback)(snd_card *card, int cmd);

kernel_param_named("snd.cards_limit", snd_cards_limit, param_ops_int, 0444);
/* Accepted and shown; the index choice does not look at them. */
static char *snd_slots[SND_CARDS];
static constinit param_array_arg slots_arg = { SND_CARDS, sizeof(char *), nullptr, &param_ops_charp, snd_slots };
kernel_param_named("snd.slots", slots_arg, param_array_ops, 0444);

static constinit DEFINE_MUTEX(snd_card_mutex);
static unsigned snd_cards_lock;   /* [C] bit i: index i is taken */
static constinit LIST_HEAD(shutdown_files);   /* [Q] */

/* ---- Creation ---- */

int snd_card_create(int idx, const char *xid, module *owner, int extra_size, snd_card **card_ret)
{
	if (!card_ret)
		return -EINVAL;
	*card_ret = nullptr;
	if (extra_size < 0)
		extra_size = 0;
	snd_card *card = static_cast<snd_card *>(kmalloc(sizeof(*card) + extra_size, GFP_KERNEL | __GFP_ZERO));
	if (!card)
		return -ENOMEM;
	if (xid)
		strlcpy(card->id, xid, sizeof(card->id));

	int err = 0;
	mutex_lock(&snd_card_mutex);
	if (idx < 0) {
		err = -ENODEV;
		for (int i = 0; i < SND_CARDS; i++)
			if ((idx & (1 << i)) && !(snd_cards_lock & (1u << i))) {
				idx = i;
				err = 0;
				break;
			}
	} else if (idx >= SND_CARDS) {
		/* snd.cards_limit may lift snd_ecards_limit past the table. */
		err = -ENODEV;
	} else if (idx < snd_ecards_limit) {
		if (snd_cards_lock & (1u << idx))
			err = -EBUSY;
	}
	if (err < 0) {
		mutex_unlock(&snd_card_mutex);
		pr_err("cannot find the slot for index %d (range 0-%i), error: %d\n", idx, snd_ecards_limit - 1, err);
		kfree(card);
		return err;
	}
	snd_cards_lock |= 1u << idx;
	if (idx >= snd_ecards_limit)
		snd_ecards_limit = idx + 1;
	mutex_unlock(&snd_card_mutex);

	card->number = idx;
	card->owner = owner;
	INIT_LIST_HEAD(&card->devices);
	__init_rwsem(&card->controls_rwsem, "&card->controls_rwsem", nullptr);
	INIT_LIST_HEAD(&card->controls);
	INIT_LIST_HEAD(&card->ctl_files);
	INIT_LIST_HEAD(&card->files_list);
	__init_waitqueue_head(&card->shutdown_sleep, "&card->shutdown_sleep", nullptr);

	err = snd_ctl_create(card);
	if (err < 0) {
		pr_err("unable to register control minors\n");
		goto fail;
	}
	err = snd_info_card_create(card);
	if (err < 0) {
		pr_err("unable to create card info\n");
		snd_device_free_all(card, 0x0000);
		goto fail;
	}
	if (extra_size > 0)
		card->private_data = card + 1;
	*card_ret = card;
	return 0;

fail:
	/* The index was taken; give it back with the record. */
	mutex_lock(&snd_card_mutex);
	snd_cards_lock &= ~(1u << idx);
	mutex_unlock(&snd_card_mutex);
	kfree(card);
	return err;
}

void snd_request_card(int card)
{
	if (card < 0 || card >= snd_cards_limit || card >= SND_CARDS)
		return;
	{
		guard<mutex_held> g(&snd_card_mutex);
		if (snd_cards_lock & (1u << card))
			return;
	}
	request_module("snd-card-%i", card);
}

/* ---- Identifiers ---- */

static bool card_id_ok(snd_card *card, const char *id)
{
	if (!snd_info_check_reserved_words(id))
		return false;
	for (int i = 0; i < snd_ecards_limit && i < SND_CARDS; i++)
		if (snd_cards[i] && snd_cards[i] != card && !strcmp(id, snd_cards[i]->id))
			return false;
	return true;
}

/* Letters and digits of nid; a leading digit gets src's first letter, or "D", in front. */
static void copy_valid_id_string(snd_card *card, const char *src, const char *nid)
{
	char *id = card->id;
	while (*nid && !isalnum(*nid))
		nid++;
	if (isdigit(*nid))
		*id++ = isalpha(*src) ? *src : 'D';
	while (*nid && size_t(id - card->id) < sizeof(card->id) - 1) {
		if (isalnum(*nid))
			*id++ = *nid;
		nid++;
	}
	*id = 0;
}

/* [C] held. */
static void snd_card_set_id_no_lock(snd_card *card, const char *src, const char *nid)
{
	char source[sizeof(card->longname)], word[sizeof(card->longname)];
	strlcpy(source, src, sizeof(source));
	strlcpy(word, nid, sizeof(word));
	copy_valid_id_string(card, source, word);
	char *id = card->id;
	bool is_default = false;

	if (!*id || !strncmp(id, "card", 4)) {
		strcpy(id, "Default");
		is_default = true;
	}
	for (;;) {
		size_t len = strlen(id);
		size_t pos = len > 13 ? 13 : len;
		for (int loops = 0; loops < SND_CARDS; loops++) {
			if (card_id_ok(card, id))
				return;
			if (loops == 0) {
				id[pos] = '_';
				id[pos + 1] = '1';
				id[pos + 2] = 0;
			} else {
				id[pos + 1]++;
			}
		}
		if (is_default)
			break;
		strcpy(id, "Default");
		is_default = true;
	}
	pr_err("unable to set card id (%s)\n", id);
	snprintf(card->id, sizeof(card->id), "card%i", card->number);
}

static const char *last_word(const char *s)
{
	const char *nid = s;
	for (; *s; s++)
		if (isspace(*s) && isalnum(s[1]))
			nid = s + 1;
	return nid;
}

void snd_card_set_id(snd_card *card, const char *nid)
{
	if (!card || !nid || card->id[0])
		return;
	guard<mutex_held> g(&snd_card_mutex);
	snd_card_set_id_no_lock(card, nid, nid);
}

/* ---- sysfs attributes of "card%i" ---- */

static ssize_t card_id_show_attr(device *dev, device_attribute *, char *buf)
{
	snd_card *card = static_cast<snd_card *>(dev_get_drvdata(dev));
	return snprintf(buf, PAGE_SIZE, "%s\n", card ? card->id : "(null)");
}

static ssize_t card_id_store_attr(device *dev, device_attribute *, const char *buf, size_t count)
{
	snd_card *card = static_cast<snd_card *>(dev_get_drvdata(dev));
	if (!card)
		return -ENODEV;
	char buf1[sizeof(card->id)];
	size_t copy = count > sizeof(card->id) - 1 ? sizeof(card->id) - 1 : count;
	for (size_t idx = 0; idx < copy; idx++) {
		char c = buf[idx];
		if (!isalnum(c) && c != '_' && c != '-')
			return -EINVAL;
	}
	memcpy(buf1, buf, copy);
	buf1[copy] = 0;
	mutex_lock(&snd_card_mutex);
	if (!snd_info_check_reserved_words(buf1)) {
		mutex_unlock(&snd_card_mutex);
		return -EEXIST;
	}
	for (int idx = 0; idx < snd_ecards_limit && idx < SND_CARDS; idx++)
		if (snd_cards[idx] && !strcmp(snd_cards[idx]->id, buf1)) {
			mutex_unlock(&snd_card_mutex);
			return -EEXIST;
		}
	strcpy(card->id, buf1);
	snd_info_card_id_change(card);
	mutex_unlock(&snd_card_mutex);
	return count;
}

static ssize_t card_number_show_attr(device *dev, device_attribute *, char *buf)
{
	snd_card *card = static_cast<snd_card *>(dev_get_drvdata(dev));
	return snprintf(buf, PAGE_SIZE, "%i\n", card ? card->number : -1);
}

static const device_attribute card_id_attrs = __ATTR(id, 0644, card_id_show_attr, card_id_store_attr);
static const device_attribute card_number_attrs = __ATTR(number, 0444, card_number_show_attr, nullptr);

/* ---- Registration ---- */

int snd_card_register(snd_card *card)
{
	if (!card)
		return -EINVAL;
	if (!card->card_dev) {
		device *d = device_create(sound_class, card->dev, 0, card, "card%i", card->number);
		if (!IS_ERR(d))
			card->card_dev = d;
	}
	int err = snd_device_register_all(card);
	if (err < 0)
		return err;

	mutex_lock(&snd_card_mutex);
	if (snd_cards[card->number]) {
		mutex_unlock(&snd_card_mutex);
		return 0;
	}
	if (*card->id) {
		snd_card_set_id_no_lock(card, card->id, card->id);
	} else {
		const char *src = *card->shortname ? card->shortname : card->longname;
		snd_card_set_id_no_lock(card, src, last_word(src));
	}
	snd_cards[card->number] = card;
	mutex_unlock(&snd_card_mutex);

	if (snd_info_card_register(card) >= 0) {
		snd_info_entry *entry = snd_info_create_card_entry(card, "id", card->proc_root);
		if (entry) {
			entry->text.read = [](snd_info_entry *e, snd_info_buffer *buffer) {
				snd_iprintf(buffer, "%s\n", e->card->id);
			};
			if (snd_info_register(entry) < 0) {
				snd_info_free_entry(entry);
				entry = nullptr;
			}
		}
		card->proc_id = entry;
	}
	if (snd_mixer_oss_notify_callback)
		snd_mixer_oss_notify_callback(card, SND_MIXER_OSS_NOTIFY_REGISTER);
	if (card->card_dev) {
		err = device_create_file(card->card_dev, &card_id_attrs);
		if (err < 0)
			return err;
		err = device_create_file(card->card_dev, &card_number_attrs);
	}
	return err;
}

/* ---- Files of a disconnected card ---- */

static loff_t snd_disconnect_llseek(file *, loff_t, int) { return -ENODEV; }
static ssize_t snd_disconnect_read(file *, char *, size_t, loff_t *) { return -ENODEV; }
static ssize_t snd_disconnect_write(file *, const char *, size_t, loff_t *) { return -ENODEV; }
static unsigned snd_disconnect_poll(file *, poll_table *) { return POLLERR | POLLNVAL; }
static long snd_disconnect_ioctl(file *, unsigned, unsigned long) { return -ENODEV; }
static int snd_disconnect_mmap(file *, vm_area_struct *) { return -ENODEV; }
static int snd_disconnect_fasync(int, file *, int) { return -ENODEV; }

static int snd_disconnect_release(inode *i, file *f)
{
	snd_card_file *mfile = nullptr;
	{
		guard<irqsave> g;
		snd_card_file *df;
		list_for_each_entry(df, &shutdown_files, shutdown_list) {
			if (df->filp == f) {
				mfile = df;
				list_del_init(&df->shutdown_list);
				break;
			}
		}
	}
	if (!mfile) {
		panic("%s(%p, %p) failed!", __func__, static_cast<void *>(i), static_cast<void *>(f));
	}
	if ((f->f_flags & FASYNC) && mfile->disconnected_f_op->fasync)
		mfile->disconnected_f_op->fasync(-1, f, 0);
	return mfile->disconnected_f_op->release ? mfile->disconnected_f_op->release(i, f) : 0;
}

static const file_operations snd_shutdown_f_ops = {
	.owner = nullptr,
	.llseek = snd_disconnect_llseek,
	.read = snd_disconnect_read,
	.write = snd_disconnect_write,
	.poll = snd_disconnect_poll,
	.unlocked_ioctl = snd_disconnect_ioctl,
	.compat_ioctl = snd_disconnect_ioctl,
	.mmap = snd_disconnect_mmap,
	.release = snd_disconnect_release,
	.fasync = snd_disconnect_fasync,
};

int snd_card_disconnect(snd_card *card)
{
	if (!card)
		return -EINVAL;
	{
		guard<irqsave> g;
		if (card->shutdown)
			return 0;
		card->shutdown = 1;
	}

	mutex_lock(&snd_card_mutex);
	if (snd_cards[card->number] == card)
		snd_cards[card->number] = nullptr;
	snd_cards_lock &= ~(1u << card->number);
	mutex_unlock(&snd_card_mutex);

	{
		guard<irqsave> g;
		snd_card_file *mfile;
		list_for_each_entry(mfile, &card->files_list, list) {
			mfile->disconnected_f_op = mfile->filp->f_op;
			list_add(&mfile->shutdown_list, &shutdown_files);
			mfile->filp->f_op = &snd_shutdown_f_ops;
		}
	}

	if (snd_mixer_oss_notify_callback)
		snd_mixer_oss_notify_callback(card, SND_MIXER_OSS_NOTIFY_DISCONNECT);
	if (snd_device_disconnect_all(card) < 0)
		pr_err("not all devices for card %i can be disconnected\n", card->number);
	snd_info_card_disconnect(card);
	if (card->card_dev) {
		device_unregister(card->card_dev);
		card->card_dev = nullptr;
	}
	return 0;
}

/* ---- Release ---- */

static void snd_card_do_free(snd_card *card)
{
	if (snd_mixer_oss_notify_callback)
		snd_mixer_oss_notify_callback(card, SND_MIXER_OSS_NOTIFY_FREE);
	if (snd_device_free_all(card, 0x0000) < 0)
		pr_err("unable to free all devices (pre)\n");
	if (snd_device_free_all(card, 0x1000) < 0)
		pr_err("unable to free all devices (normal)\n");
	if (snd_device_free_all(card, 0x2000) < 0)
		pr_err("unable to free all devices (post)\n");
	if (card->private_free)
		card->private_free(card);
	snd_info_free_entry(card->proc_id);
	if (snd_info_card_free(card) < 0)
		pr_warn("unable to free card info\n");
	kfree(card);
}

void snd_card_unref(snd_card *card)
{
	if (__atomic_sub_fetch(&card->refcount, 1, __ATOMIC_ACQ_REL))
		return;
	wake_up(&card->shutdown_sleep);
	if (card->free_on_last_close)
		snd_card_do_free(card);
}

int snd_card_free_when_closed(snd_card *card)
{
	if (!card)
		return -EINVAL;
	__atomic_add_fetch(&card->refcount, 1, __ATOMIC_ACQ_REL);
	snd_card_disconnect(card);
	card->free_on_last_close = 1;
	snd_card_unref(card);
	return 0;
}

int snd_card_free(snd_card *card)
{
	if (!card)
		return -EINVAL;
	snd_card_disconnect(card);
	DEFINE_WAIT(wait);
	for (;;) {
		prepare_to_wait(&card->shutdown_sleep, &wait, TASK_UNINTERRUPTIBLE);
		if (!__atomic_load_n(&card->refcount, __ATOMIC_ACQUIRE))
			break;
		schedule();
	}
	finish_wait(&card->shutdown_sleep, &wait);
	snd_card_do_free(card);
	return 0;
}

/* ---- Open files ---- */

int snd_card_file_add(snd_card *card, file *f)
{
	snd_card_file *mfile = static_cast<snd_card_file *>(kmalloc(sizeof(*mfile), GFP_KERNEL | __GFP_ZERO));
	if (!mfile)
		return -ENOMEM;
	mfile->filp = f;
	INIT_LIST_HEAD(&mfile->shutdown_list);
	guard<irqsave> g;
	if (card->shutdown) {
		kfree(mfile);
		return -ENODEV;
	}
	list_add(&mfile->list, &card->files_list);
	__atomic_add_fetch(&card->refcount, 1, __ATOMIC_ACQ_REL);
	return 0;
}

int snd_card_file_remove(snd_card *card, file *f)
{
	snd_card_file *found = nullptr;
	{
		guard<irqsave> g;
		snd_card_file *mfile;
		list_for_each_entry(mfile, &card->files_list, list) {
			if (mfile->filp == f) {
				list_del(&mfile->list);
				list_del(&mfile->shutdown_list);
				found = mfile;
				break;
			}
		}
	}
	if (!found) {
		pr_err("Tovra card file remove problem (%p)\n", static_cast<void *>(f));
		return -ENOENT;
	}
	if (found->disconnected_f_op)
		module_put(found->disconnected_f_op->owner);
	kfree(found);
	snd_card_unref(card);
	return 0;
}

/* ---- Components ---- */

int snd_component_add(snd_card *card, const char *component)
{
	size_t len = strlen(component);
	const char *ptr = strstr(card->components, component);
	while (ptr) {
		if (ptr[len] == '\0' || ptr[len] == ' ')
			return 1;
		ptr = strstr(ptr + 1, component);
	}
	if (strlen(card->components) + 1 + len + 1 > sizeof(card->components))
		return -ENOMEM;
	if (card->components[0] != '\0')
		strcat(card->components, " ");
	strcat(card->components, component);
	return 0;
}

/* ---- /proc/asound/cards and the boot list ---- */

static void snd_card_info_read(snd_info_entry *, snd_info_buffer *buffer)
{
	int count = 0;
	for (int idx = 0; idx < SND_CARDS; idx++) {
		guard<mutex_held> g(&snd_card_mutex);
		snd_card *card = snd_cards[idx];
		if (card) {
			count++;
			snd_iprintf(buffer, "%2i [%-15s]: %s - %s\n", idx, card->id, card->driver, card->shortname);
			snd_iprintf(buffer, "                      %s\n", card->longname);
		}
	}
	if (!count)
		snd_iprintf(buffer, "--- no soundcards ---\n");
}

/* The card part of the OSS status text. */
void snd_card_info_read_oss(snd_info_buffer *buffer)
{
	int count = 0;
	for (int idx = 0; idx < SND_CARDS; idx++) {
		guard<mutex_held> g(&snd_card_mutex);
		snd_card *card = snd_cards[idx];
		if (card) {
			count++;
			snd_iprintf(buffer, "%s\n", card->longname);
		}
	}
	if (!count)
		snd_iprintf(buffer, "--- no soundcards ---\n");
}

static snd_info_entry *snd_card_info_entry;

int __init snd_card_info_init()
{
	snd_card_info_entry = snd_info_text_entry("cards", nullptr, snd_card_info_read);
	return snd_card_info_entry ? 0 : -ENOMEM;
}

int snd_card_info_done()
{
	snd_info_free_entry(snd_card_info_entry);
	snd_card_info_entry = nullptr;
	return 0;
}

static int __init tovra_sound_last_init()
{
	pr_info("Tovra device list:\n");
	int ok = 0;
	for (int idx = 0; idx < SND_CARDS; idx++)
		if (snd_cards[idx]) {
			pr_info("  #%i: %s\n", idx, snd_cards[idx]->longname);
			ok++;
		}
	if (!ok)
		pr_info("  No soundcards found.\n");
	return 0;
}
late_initcall(tovra_sound_last_init, 016);
