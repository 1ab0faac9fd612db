/*
 * The keyboard requests the VT ioctls pass on: keyboard and meta modes,
 * keymap entries, function strings, the accent table, LEDs and the
 * scancode-to-keycode maps of the attached devices. The tables are read by
 * the key-event path with interrupts masked, so every change to them is
 * made under the same masking, with memory allocated before and freed
 * after it.
 */
#include <qarno/capability.h>
#include <qarno/consolemap.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/input.h>
#include <qarno/irqflags.h>
#include <qarno/kbd_kern.h>
#include <qarno/mutex.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include "keymap.h"

namespace {

/* Serialises the function-string requests: the layout of the buffer changes only under it. */
DEFINE_MUTEX(func_mutex);

// Carries one request through the handle walk: ke holds the scancode and keycode, error the result
// of the last device asked.
struct getset_keycode_data {
	input_keymap_entry ke;
	int error;
};

// Returns 1 once a device has answered without error and 0 otherwise; each call overwrites error,
// so an earlier device's failure does not outlast a later success.
int getkeycode_helper(input_handle *handle, void *data)
{
	auto *d = static_cast<getset_keycode_data *>(data);
	d->error = input_get_keycode(handle->dev, &d->ke);
	return d->error == 0;
}

int setkeycode_helper(input_handle *handle, void *data)
{
	auto *d = static_cast<getset_keycode_data *>(data);
	d->error = input_set_keycode(handle->dev, &d->ke);
	return d->error == 0;
}

} // namespace

int getkeycode(unsigned scancode)
{
	// The -ENODEV set here survives only if the helper is never called, that is, when no device is
	// attached to kbd_handler.
	getset_keycode_data d = { .ke = { .flags = 0, .len = sizeof(scancode), .index = 0, .keycode = 0, .scancode = {} },
				  .error = -ENODEV };
	memcpy(d.ke.scancode, &scancode, sizeof(scancode));
	input_handler_for_each_handle(&kbd_handler, &d, getkeycode_helper);
	return d.error ? d.error : (int)d.ke.keycode;
}

int setkeycode(unsigned scancode, unsigned keycode)
{
	getset_keycode_data d = { .ke = { .flags = 0, .len = sizeof(scancode), .index = 0, .keycode = keycode, .scancode = {} },
				  .error = -ENODEV };
	memcpy(d.ke.scancode, &scancode, sizeof(scancode));
	input_handler_for_each_handle(&kbd_handler, &d, setkeycode_helper);
	return d.error;
}

int vt_do_kdskbmode(int console, unsigned arg)
{
	kbd_struct *kb = kbd_table + console;
	guard<irqsave> g;
	// The two translating modes also recompute the modifier state, under the masking
	// do_compute_shiftstate() needs; an unknown mode leaves kbdmode as it was.
	switch (arg) {
	case K_RAW: kb->kbdmode = VC_RAW; return 0;
	case K_MEDIUMRAW: kb->kbdmode = VC_MEDIUMRAW; return 0;
	case K_XLATE: kb->kbdmode = VC_XLATE; do_compute_shiftstate(); return 0;
	case K_UNICODE: kb->kbdmode = VC_UNICODE; do_compute_shiftstate(); return 0;
	case K_OFF: kb->kbdmode = VC_OFF; return 0;
	}
	return -EINVAL;
}

int vt_do_kdgkbmode(int console)
{
	switch (kbd_table[console].kbdmode) {
	case VC_RAW: return K_RAW;
	case VC_MEDIUMRAW: return K_MEDIUMRAW;
	case VC_UNICODE: return K_UNICODE;
	case VC_OFF: return K_OFF;
	}
	return K_XLATE;
}

int vt_do_kdskbmeta(int console, unsigned arg)
{
	kbd_struct *kb = kbd_table + console;
	guard<irqsave> g;
	// The VC_META bit set means an escape prefix, clear means the meta bit. The read-modify-write
	// is masked so that no other change to modeflags is lost in between.
	if (arg == K_METABIT)
		kb->modeflags &= ~(1 << VC_META);
	else if (arg == K_ESCPREFIX)
		kb->modeflags |= 1 << VC_META;
	else
		return -EINVAL;
	return 0;
}

int vt_do_kdgkbmeta(int console)
{
	return kbd_table[console].modeflags >> VC_META & 1 ? K_ESCPREFIX : K_METABIT;
}

int vt_do_kbkeycode_ioctl(int cmd, void *arg, int perm)
{
	auto *user = static_cast<kbkeycode *>(arg);
	kbkeycode tmp;
	if (user_read_block(&tmp, user, sizeof(tmp)))
		return -EFAULT;
	if (cmd == KDGETKEYCODE) {
		int kc = getkeycode(tmp.scancode);
		// A negative kc is an error code and goes back as the return value; it is never written to
		// the user's keycode field.
		return kc < 0 ? kc : user_write_value(kc, &user->keycode);
	}
	if (!perm)
		return -EPERM;
	return setkeycode(tmp.scancode, tmp.keycode);
}

namespace {

/* Entry i of map s set to the valid user keysym v; a missing map is made of *spare. [K] held. 0 or -EPERM. */
int store_entry(unsigned s, unsigned i, u16 v, u16 **spare)
{
	u16 *key_map = key_maps[s];
	if (!key_map) {
		if (keymap_count >= MAX_NR_OF_USER_KEYMAPS && !capable(CAP_SYS_RESOURCE))
			return -EPERM;
		// Takes over the caller's allocation; clearing *spare keeps the caller's kfree() from
		// freeing a map now in use. The caller must pass a spare whenever the map is missing.
		key_map = key_maps[s] = *spare;
		*spare = nullptr;
		key_map[0] = K_ALLOCATED;
		for (int j = 1; j < NR_KEYS; j++)
			key_map[j] = K_HOLE;
		keymap_count++;
	}
	// Compared in user form: a stored K_HOLE, 0xF200, becomes 0x0200, so writing 0x0200 over a
	// hole returns early without a capability check.
	u16 ov = U(key_map[i]);
	if (v == ov)
		return 0;
	// Checks the old and the new value, so that without CAP_SYS_ADMIN the SAK key can be neither
	// assigned nor overwritten.
	if ((ov == U(K_SAK) || v == U(K_SAK)) && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	key_map[i] = U(v);
	if (!s && (KTYP(ov) == KT_SHIFT || KTYP(v) == KT_SHIFT))
		do_compute_shiftstate();
	return 0;
}

} // namespace

int vt_do_kdsk_ioctl(int cmd, void *arg, int perm, int console)
{
	auto *user = static_cast<kbentry *>(arg);
	kbd_struct *kb = kbd_table + console;
	kbentry kbe;
	if (user_read_block(&kbe, user, sizeof(kbe)))
		return -EFAULT;
	// Without the capability the caller's perm is dropped, which stops changes below but leaves
	// KDGKBENT working.
	if (!capable(CAP_SYS_TTY_CONFIG))
		perm = 0;
	unsigned i = kbe.kb_index, s = kbe.kb_table;
	u16 v = kbe.kb_value;

	if (cmd == KDGKBENT) {
		u16 val;
		{
			guard<irqsave> g;
			if (u16 *key_map = key_maps[s]) {
				val = U(key_map[i]);
				// Outside Unicode mode a Unicode keysym reads as a hole: stored 0x00E9 has the
				// user form 0xF0E9, whose type 0xF0 is not below NR_TYPES.
				if (kb->kbdmode != VC_UNICODE && KTYP(val) >= NR_TYPES)
					val = U(K_HOLE);
			} else {
				// Entry 0 tells a missing map from one full of holes; the other entries read as
				// holes in both cases.
				val = i ? U(K_HOLE) : U(K_NOSUCHMAP);
			}
		}
		return user_write_value(val, &user->kb_value);
	}

	if (!perm)
		return -EPERM;
	// K_NOSUCHMAP written to entry 0 removes the whole map. Map 0 always stays, though the request
	// still returns 0.
	if (!i && v == U(K_NOSUCHMAP)) {
		u16 *freed = nullptr;
		{
			guard<irqsave> g;
			u16 *key_map = key_maps[s];
			if (s && key_map) {
				key_maps[s] = nullptr;
				// Only a map marked K_ALLOCATED came from kmalloc() and was counted; any other is
				// just unlinked, as freeing it would corrupt the allocator.
				if (key_map[0] == K_ALLOCATED) {
					freed = key_map;
					keymap_count--;
				}
			}
		}
		kfree(freed);
		return 0;
	}
	if (KTYP(v) < NR_TYPES) {
		if (KVAL(v) > max_vals[KTYP(v)])
			return -EINVAL;
	} else if (kb->kbdmode != VC_UNICODE) {
		return -EINVAL;
	}
	/* Entry 0 only checks the value: some keyboards send keycode 0. */
	if (!i)
		return 0;

	/* Memory for a missing map is taken unmasked; one another request made meanwhile leaves it spare. */
	u16 *spare = nullptr;
	int ret;
	// The first pass may find neither map nor spare; it then leaves the masked section, since
	// GFP_KERNEL may sleep, and looks again with a spare in hand. The second pass always stores.
	for (;;) {
		{
			guard<irqsave> g;
			if (key_maps[s] || spare) {
				ret = store_entry(s, i, v, &spare);
				break;
			}
		}
		spare = static_cast<u16 *>(kmalloc(NR_KEYS * sizeof(u16), GFP_KERNEL));
		if (!spare)
			return -ENOMEM;
	}
	kfree(spare);
	return ret;
}

namespace {

constexpr int MAX_STRING = sizeof(kbsentry::kb_string) - 1;

/* Stores s as string i, growing the buffer when it does not fit. [F] held. 0 or -ENOMEM. */
int set_func_string(unsigned i, const char *s)
{
	// Strings lie packed in index order, so string i ends where the next non-null one, fj, begins.
	// With "ab" at offset 0 as string 0 and "xyz" at 3 as string 2, setting string 1 to "hi" gives
	// fj = 3 and delta = 1 + 2; "xyz" moves to 6 and "hi" goes in at 3.
	char *q = func_table[i];
	char *first_free = funcbufptr + (funcbufsize - funcbufleft);
	unsigned j = i + 1;
	while (j < MAX_NR_FUNC && !func_table[j])
		j++;
	char *fj = j < MAX_NR_FUNC ? func_table[j] : first_free;
	// A new string also needs its terminator, hence the 1; a replaced one already has it, so "abc"
	// to "hello" costs 2.
	int delta = (q ? -(int)strlen(q) : 1) + (int)strlen(s);

	if (delta <= funcbufleft) {
		// Text and pointers move in one masked section, or a key event could follow a pointer into
		// half-moved text.
		guard<irqsave> g;
		if (j < MAX_NR_FUNC) {
			memmove(fj + delta, fj, first_free - fj);
			for (unsigned k = j; k < MAX_NR_FUNC; k++)
				if (func_table[k])
					func_table[k] += delta;
		}
		if (!q)
			func_table[i] = fj;
		funcbufleft -= delta;
		strcpy(func_table[i], s);
		return 0;
	}

	int sz = 256;
	while (sz < funcbufsize - funcbufleft + delta)
		sz <<= 1;
	auto *fnw = static_cast<char *>(kmalloc(sz, GFP_KERNEL));
	if (!fnw)
		return -ENOMEM;
	char *old = funcbufptr;
	{
		guard<irqsave> g;
		// Set to the old address first: the loop up to j then rebases it into the new buffer with
		// the rest.
		if (!q)
			func_table[i] = fj;
		if (fj > old)
			memmove(fnw, old, fj - old);
		for (unsigned k = 0; k < j; k++)
			if (func_table[k])
				func_table[k] = fnw + (func_table[k] - old);
		if (first_free > fj) {
			memmove(fnw + (fj - old) + delta, fj, first_free - fj);
			for (unsigned k = j; k < MAX_NR_FUNC; k++)
				if (func_table[k])
					func_table[k] = fnw + (func_table[k] - old) + delta;
		}
		funcbufptr = fnw;
		// Must come before funcbufsize changes. With 12 left of 512, delta 20 and sz 1024, this
		// gives 504, which is 1024 less the 520 used.
		funcbufleft = funcbufleft - delta + sz - funcbufsize;
		funcbufsize = sz;
		strcpy(func_table[i], s);
	}
	// The initial func_buf is a static array and must not reach kfree().
	if (old != func_buf)
		kfree(old);
	return 0;
}

} // namespace

int vt_do_kdgkb_ioctl(int cmd, void *arg, int perm)
{
	auto *user = static_cast<kbsentry *>(arg);
	auto *kbs = static_cast<kbsentry *>(kmalloc(sizeof(kbsentry), GFP_KERNEL));
	if (!kbs)
		return -ENOMEM;
	int ret = 0;
	if (user_read_block(kbs, user, sizeof(*kbs))) {
		ret = -EFAULT;
		goto out;
	}
	// User space may send no terminator, and set_func_string() relies on one for strlen() and
	// strcpy().
	kbs->kb_string[MAX_STRING] = 0;

	if (cmd == KDGKBSENT) {
		/* Copied out from a private copy: a set may move the buffer meanwhile. */
		int len = 0;
		bool longer = false;
		mutex_lock(&func_mutex);
		if (const char *p = func_table[kbs->kb_func]) {
			while (p[len] && len < MAX_STRING) {
				kbs->kb_string[len] = p[len];
				len++;
			}
			// Text remains beyond MAX_STRING: the caller gets the shortened string, terminated,
			// together with -EOVERFLOW.
			longer = p[len];
		}
		mutex_unlock(&func_mutex);
		kbs->kb_string[len] = 0;
		if (user_write_block(user->kb_string, kbs->kb_string, len + 1))
			ret = -EFAULT;
		else if (longer)
			ret = -EOVERFLOW;
	} else if (!perm || !capable(CAP_SYS_TTY_CONFIG)) {
		ret = -EPERM;
	} else {
		mutex_lock(&func_mutex);
		ret = set_func_string(kbs->kb_func, reinterpret_cast<char *>(kbs->kb_string));
		mutex_unlock(&func_mutex);
	}
out:
	kfree(kbs);
	return ret;
}

int vt_do_diacrit(unsigned cmd, void *arg, int perm)
{
	switch (cmd) {
	case KDGKBDIACR: {
		auto *user = static_cast<kbdiacrs *>(arg);
		auto *dia = static_cast<kbdiacr *>(kmalloc(MAX_DIACR * sizeof(kbdiacr), GFP_KERNEL));
		if (!dia)
			return -ENOMEM;
		unsigned n;
		{
			// The table is copied out masked and written to user space afterwards, as a user
			// access may fault and sleep.
			guard<irqsave> g;
			n = accent_table_size;
			for (unsigned i = 0; i < n; i++) {
				dia[i].diacr = (u8)conv_uni_to_8bit(accent_table[i].diacr);
				dia[i].base = (u8)conv_uni_to_8bit(accent_table[i].base);
				dia[i].result = (u8)conv_uni_to_8bit(accent_table[i].result);
			}
		}
		int ret = 0;
		if (user_write_value(n, &user->kb_cnt) || user_write_block(user->entries, dia, n * sizeof(kbdiacr)))
			ret = -EFAULT;
		kfree(dia);
		return ret;
	}
	case KDGKBDIACRUC: {
		auto *user = static_cast<kbdiacrsuc *>(arg);
		auto *dia = static_cast<kbdiacruc *>(kmalloc(MAX_DIACR * sizeof(kbdiacruc), GFP_KERNEL));
		if (!dia)
			return -ENOMEM;
		unsigned n;
		{
			guard<irqsave> g;
			n = accent_table_size;
			memcpy(dia, accent_table, n * sizeof(kbdiacruc));
		}
		int ret = 0;
		if (user_write_value(n, &user->kb_cnt) || user_write_block(user->entries, dia, n * sizeof(kbdiacruc)))
			ret = -EFAULT;
		kfree(dia);
		return ret;
	}
	case KDSKBDIACR:
	case KDSKBDIACRUC: {
		if (!perm)
			return -EPERM;
		bool uc = cmd == KDSKBDIACRUC;
		unsigned ct;
		if (user_read_value(ct, static_cast<unsigned *>(arg)))
			return -EFAULT;
		if (ct >= MAX_DIACR)
			return -EINVAL;
		void *buf = nullptr;
		// A count of 0 skips the copy and empties the table; buf stays null, which kfree()
		// accepts.
		if (ct) {
			size_t entry = uc ? sizeof(kbdiacruc) : sizeof(kbdiacr);
			buf = memdup_user(static_cast<u8 *>(arg) + sizeof(unsigned), ct * entry);
			if (IS_ERR(buf))
				return PTR_ERR(buf);
		}
		{
			// Count and entries change together, so a key event never sees the new count with old
			// entries.
			guard<irqsave> g;
			accent_table_size = ct;
			for (unsigned i = 0; i < ct; i++) {
				if (uc) {
					accent_table[i] = static_cast<kbdiacruc *>(buf)[i];
				} else {
					const kbdiacr &d = static_cast<kbdiacr *>(buf)[i];
					accent_table[i] = { conv_8bit_to_uni(d.diacr), conv_8bit_to_uni(d.base),
							    conv_8bit_to_uni(d.result) };
				}
			}
		}
		kfree(buf);
		return 0;
	}
	}
	return -EINVAL;
}

int vt_do_kdskled(int console, int cmd, unsigned long arg, int perm)
{
	kbd_struct *kb = kbd_table + console;
	switch (cmd) {
	case KDGKBLED: {
		// Current flags go in the low nibble, defaults in the high one: 2 and 4 give 0x42, which
		// KDSKBLED splits the same way.
		u8 v = kb->ledflagstate | kb->default_ledflagstate << 4;
		return user_write_value(v, reinterpret_cast<u8 *>(arg));
	}
	case KDSKBLED:
		if (!perm)
			return -EPERM;
		if (arg & ~0x77ul)
			return -EINVAL;
		{
			guard<irqsave> g;
			kb->ledflagstate = arg & 7;
			kb->default_ledflagstate = arg >> 4 & 7;
		}
		set_leds();
		return 0;
	case KDGETLED:
		return user_write_value(getledstate(), reinterpret_cast<u8 *>(arg));
	case KDSETLED:
		if (!perm)
			return -EPERM;
		setledstate(kb, arg);
		return 0;
	}
	return -ENOIOCTLCMD;
}
