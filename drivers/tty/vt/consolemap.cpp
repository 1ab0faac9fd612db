/*
 * Console character maps: the translation tables' requests, the Unicode
 * maps with their sharing by reference count and merging of identical
 * maps, and the inverse arrays that turn glyphs back into characters.
 */
#include <qarno/console.h>
#include <qarno/console_struct.h>
#include <qarno/consolemap.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

// Turns characters into font glyphs and back for each console. conv_uni_to_pc walks a tree of 32,
// 32 and 64 slots, while inverse_translate reads flat arrays rebuilt from that tree and from the
// translation tables. A map is changed in a fixed order: make it private to the console, insert
// the pairs, then merge it with an equal map or rebuild its inverses. Consoles share a map by
// refcount. The set and get requests take the console lock; con_set_default_unimap,
// con_copy_unimap and con_free_unimap take none themselves.
constexpr int MAX_GLYPH = 512;

/* The table each console uses now, for the byte inverse. [C] */
static u8 inv_translate[MAX_NR_CONSOLES];
// Names the default map while one exists, but holds no reference to it, so con_release_unimap must
// clear it when that map is emptied.
uni_pagedir *dflt;

static uni_pagedir *map_of(vc_record *vc) { return *vc->uni_pagedir_loc; }

// Remembers the table number so that inverse_translate later reverses the same table. The result
// points at the live table, not at a copy.
u16 *set_translate(int m, vc_record *vc)
{
	inv_translate[vc->num] = m;
	return translations[m];
}

// Gives a glyph from 0 to 511 or a negative reason: -1 for control codes, -2 for zero-width
// characters, -3 when there is no map and -4 when nothing is found.
int conv_uni_to_pc(vc_record *vc, long ucs)
{
	if (ucs > 0xffff)
		return -4;
	if (ucs < 0x20)
		return -1;
	if (ucs == 0xfeff || (ucs >= 0x200b && ucs <= 0x200f))
		return -2;
	// 0xf000 to 0xf1ff name a font position directly and need no map: 0xf041 gives glyph 0x41.
	if ((ucs & ~0x1ffl) == 0xf000)
		return ucs & 0x1ff;
	uni_pagedir *p = vc ? map_of(vc) : nullptr;
	if (!p)
		return -3;
	// The 16 bits split 5-5-6. 0x2592 goes to slot 4 here, then slot 22, then entry 18.
	u16 **p1 = p->uni_pgdir[ucs >> 11];
	if (!p1)
		return -4;
	u16 *p2 = p1[(ucs >> 6) & 31];
	if (!p2)
		return -4;
	int glyph = p2[ucs & 63];
	// Unfilled entries hold 0xffff, which fails this test and becomes -4.
	return glyph < MAX_GLYPH ? glyph : -4;
}

/* Calls f(code point, glyph) for every stored entry in code-point order while it returns true. */
template <typename F> static bool for_each_entry(const uni_pagedir *p, F f)
{
	for (int i = 0; i < 32; i++) {
		u16 **p1 = p->uni_pgdir[i];
		if (!p1)
			continue;
		for (int j = 0; j < 32; j++) {
			u16 *p2 = p1[j];
			if (!p2)
				continue;
			// Unfilled entries of an allocated block are visited too, so each callback has to deal
			// with 0xffff.
			for (int k = 0; k < 64; k++)
				if (!f((u16)((i << 11) + (j << 6) + k), p2[k]))
					return false;
		}
	}
	return true;
}

/* Earlier bytes of 32 and above win over later ones; control bytes give way. */
static void set_inverse_transl(vc_record *vc, uni_pagedir *p, int i)
{
	u8 *q = p->inverse_translations[i];
	if (!q) {
		q = (u8 *)kmalloc(MAX_GLYPH, GFP_KERNEL);
		// Without memory the array stays null and inverse_translate answers with the glyph number
		// itself.
		if (!q)
			return;
		p->inverse_translations[i] = q;
	}
	memset(q, 0, MAX_GLYPH);
	for (int j = 0; j < 256; j++) {
		// The lookup goes through vc's map, so vc must already point at p.
		int glyph = conv_uni_to_pc(vc, translations[i][j]);
		// If bytes 5, 65 and 200 all show one glyph, 65 replaces 5 and 200 is then refused.
		if (glyph >= 0 && glyph < MAX_GLYPH && q[glyph] < 32)
			q[glyph] = j;
	}
}

static void set_inverse_trans_unicode(uni_pagedir *p)
{
	u16 *q = p->inverse_trans_unicode;
	if (!q) {
		q = (u16 *)kmalloc(MAX_GLYPH * sizeof(u16), GFP_KERNEL);
		if (!q)
			return;
		p->inverse_trans_unicode = q;
	}
	memset(q, 0, MAX_GLYPH * sizeof(u16));
	for_each_entry(p, [q](u16 ucs, u16 glyph) {
		// The first code point of 32 or more wins, which is the lowest one because entries arrive
		// in order.
		if (glyph < MAX_GLYPH && q[glyph] < 32)
			q[glyph] = ucs;
		return true;
	});
}

static void set_all_inverses(vc_record *vc, uni_pagedir *p)
{
	for (int i = 0; i < 4; i++)
		set_inverse_transl(vc, p, i);
	set_inverse_trans_unicode(p);
}

u16 inverse_translate(vc_record *vc, int glyph, int use_unicode)
{
	if (glyph < 0 || glyph >= MAX_GLYPH)
		return 0;
	uni_pagedir *p = map_of(vc);
	if (!p)
		return glyph;
	if (use_unicode)
		return p->inverse_trans_unicode ? p->inverse_trans_unicode[glyph] : glyph;
	// The array is picked by the table that set_translate last recorded for this console.
	u8 *q = p->inverse_translations[inv_translate[vc->num]];
	return q ? q[glyph] : glyph;
}

void update_user_maps()
{
	uni_pagedir *last = nullptr;
	for (auto &c : vc_cons) {
		if (!c.d)
			continue;
		uni_pagedir *p = map_of(c.d);
		// Neighbouring consoles on one map need a single rebuild. Sharers further apart repeat it
		// with the same result.
		if (p && p != last) {
			set_inverse_transl(c.d, p, USER_MAP);
			set_inverse_trans_unicode(p);
			last = p;
		}
	}
}

int con_set_trans_old(unsigned char *table)
{
	u8 in[256];
	if (user_read_block(in, table, sizeof(in)))
		return -EFAULT;
	console_lock();
	// Old-style bytes are font positions, so each one is stored in the direct range: 0x41 becomes
	// 0xf041.
	for (int i = 0; i < 256; i++)
		translations[USER_MAP][i] = 0xf000 | in[i];
	update_user_maps();
	console_unlock();
	return 0;
}

int con_get_trans_old(unsigned char *table)
{
	u8 out[256];
	console_lock();
	for (int i = 0; i < 256; i++) {
		int ch = conv_uni_to_pc(vc_cons[fg_console].d, translations[USER_MAP][i]);
		// The mask catches negative codes as well as glyphs above 255, neither of which fits the
		// byte format.
		out[i] = (ch & ~0xff) ? 0 : ch;
	}
	console_unlock();
	return user_write_block(table, out, sizeof(out)) ? -EFAULT : 0;
}

int con_set_trans_new(u16 *table)
{
	u16 in[256];
	if (user_read_block(in, table, sizeof(in)))
		return -EFAULT;
	console_lock();
	memcpy(translations[USER_MAP], in, sizeof(in));
	update_user_maps();
	console_unlock();
	return 0;
}

int con_get_trans_new(u16 *table)
{
	u16 out[256];
	console_lock();
	memcpy(out, translations[USER_MAP], sizeof(out));
	console_unlock();
	return user_write_block(table, out, sizeof(out)) ? -EFAULT : 0;
}

/* Frees the blocks and inverse arrays; the record itself stays. */
static void con_release_unimap(uni_pagedir *p)
{
	// Otherwise con_set_default_unimap would hand out an emptied map as the default.
	if (p == dflt)
		dflt = nullptr;
	for (auto &p1 : p->uni_pgdir) {
		if (!p1)
			continue;
		for (int j = 0; j < 32; j++)
			kfree(p1[j]);
		kfree(p1);
		// The record can be filled again after this, so no freed pointer may stay in it.
		p1 = nullptr;
	}
	for (auto &q : p->inverse_translations) {
		kfree(q);
		q = nullptr;
	}
	kfree(p->inverse_trans_unicode);
	p->inverse_trans_unicode = nullptr;
}

static void put_unimap(uni_pagedir *p)
{
	if (p && !--p->refcount) {
		con_release_unimap(p);
		kfree(p);
	}
}

void con_free_unimap(vc_record *vc)
{
	uni_pagedir *p = map_of(vc);
	*vc->uni_pagedir_loc = nullptr;
	put_unimap(p);
}

static bool same_map(const uni_pagedir *p, const uni_pagedir *q)
{
	for (int j = 0; j < 32; j++) {
		u16 **p1 = p->uni_pgdir[j], **q1 = q->uni_pgdir[j];
		if (!p1 && !q1)
			continue;
		// A missing block differs from a present one, even one with nothing but 0xffff in it.
		if (!p1 || !q1)
			return false;
		for (int k = 0; k < 32; k++) {
			if (!p1[k] && !q1[k])
				continue;
			if (!p1[k] || !q1[k] || memcmp(p1[k], q1[k], 64 * sizeof(u16)))
				return false;
		}
	}
	return true;
}

/* Moves vc onto another console's identical map, freeing p: 1 when one was found. */
static int con_unify_unimap(vc_record *vc, uni_pagedir *p)
{
	for (auto &c : vc_cons) {
		if (!c.d)
			continue;
		uni_pagedir *q = map_of(c.d);
		// The sums are a cheap first test; same_map decides.
		if (!q || q == p || q->sum != p->sum || !same_map(p, q))
			continue;
		q->refcount++;
		*vc->uni_pagedir_loc = q;
		con_release_unimap(p);
		kfree(p);
		return 1;
	}
	return 0;
}

static int con_insert_unipair(uni_pagedir *p, u16 unicode, u16 fontpos)
{
	// A reference to the slot, so that a new block is linked into the tree as it is allocated. If
	// the next level fails, con_release_unimap still finds and frees this one.
	u16 **&p1 = p->uni_pgdir[unicode >> 11];
	if (!p1) {
		p1 = (u16 **)kmalloc(32 * sizeof(u16 *), GFP_KERNEL | __GFP_ZERO);
		if (!p1)
			return -ENOMEM;
	}
	u16 *&p2 = p1[(unicode >> 6) & 31];
	if (!p2) {
		p2 = (u16 *)kmalloc(64 * sizeof(u16), GFP_KERNEL);
		if (!p2)
			return -ENOMEM;
		memset(p2, 0xff, 64 * sizeof(u16));
	}
	p2[unicode & 63] = fontpos;
	// Adding makes the sum independent of insertion order: glyph 3 for 0x41 contributes 0x300041.
	p->sum += ((unsigned long)fontpos << 20) + unicode;
	return 0;
}

/* Leaves vc with an empty map of its own. Console lock held. */
static int con_do_clear_unimap(vc_record *vc)
{
	uni_pagedir *p = map_of(vc);
	if (p && p->readonly)
		return -EIO;
	// With two holders the count drops to 1 and vc gets a new record. A sole holder reaches 0 and
	// reuses its record below.
	if (!p || --p->refcount) {
		uni_pagedir *q = (uni_pagedir *)kmalloc(sizeof(*q), GFP_KERNEL | __GFP_ZERO);
		if (!q) {
			if (p)
				p->refcount++;
			return -ENOMEM;
		}
		q->refcount = 1;
		*vc->uni_pagedir_loc = q;
	} else {
		p->refcount++;
		// con_release_unimap leaves the sum alone, so it is reset here for the entries to come.
		p->sum = 0;
		con_release_unimap(p);
	}
	return 0;
}

int con_clear_unimap(vc_record *vc, void *)
{
	console_lock();
	int ret = con_do_clear_unimap(vc);
	console_unlock();
	return ret;
}

/* Gives vc a private copy of its shared map p. */
static int copy_shared_unimap(vc_record *vc, uni_pagedir *p)
{
	int err = con_do_clear_unimap(vc);
	if (err)
		return err;
	uni_pagedir *q = map_of(vc);
	bool copied = for_each_entry(p, [q](u16 ucs, u16 glyph) {
		return glyph == 0xffff || !con_insert_unipair(q, ucs, glyph);
	});
	if (!copied) {
		*vc->uni_pagedir_loc = p;
		// Takes back the reference that the clear dropped, leaving vc as it was before the call.
		p->refcount++;
		con_release_unimap(q);
		kfree(q);
		return -ENOMEM;
	}
	return 0;
}

int con_set_unimap(vc_record *vc, u16 ct, unipair *list)
{
	/* Every pair is read once before anything changes, so a bad buffer leaves the map as it was. */
	if (!user_range_ok(list, ct * sizeof(unipair)))
		return -EFAULT;
	for (unsigned i = 0; i < ct; i++) {
		unipair u;
		if (user_read_value(u.unicode, &list[i].unicode) || user_read_value(u.fontpos, &list[i].fontpos))
			return -EFAULT;
	}
	console_lock();
	int err = 0;
	uni_pagedir *p = map_of(vc);
	if (p && p->readonly)
		err = -EIO;
	else if (!ct)
		goto out;
	else if (!p)
		err = con_do_clear_unimap(vc);
	else if (p->refcount > 1)
		err = copy_shared_unimap(vc, p);
	else if (p == dflt)
		dflt = nullptr;
	if (err)
		goto out;
	// Any of the branches above may have given vc another record.
	p = map_of(vc);
	for (unsigned i = 0; i < ct; i++) {
		unipair u;
		if (user_read_value(u.unicode, &list[i].unicode) || user_read_value(u.fontpos, &list[i].fontpos)) {
			err = -EFAULT;
			break;
		}
		// A pair that finds no memory is skipped and the rest still go in, with -ENOMEM reported
		// at the end.
		if (con_insert_unipair(p, u.unicode, u.fontpos))
			err = -ENOMEM;
	}
	if (!con_unify_unimap(vc, p))
		set_all_inverses(vc, p);
out:
	console_unlock();
	return err;
}

int con_set_default_unimap(vc_record *vc)
{
	uni_pagedir *p = map_of(vc);
	if (dflt) {
		if (p == dflt)
			return 0;
		dflt->refcount++;
		*vc->uni_pagedir_loc = dflt;
		put_unimap(p);
		return 0;
	}
	int err = con_do_clear_unimap(vc);
	if (err)
		return err;
	p = map_of(vc);
	// A flat list of code points, cut up by the counts: with counts 1 and 2, the first value
	// belongs to glyph 0 and the next two to glyph 1.
	const u16 *q = dfont_unitable;
	for (int i = 0; i < 256; i++)
		for (int j = dfont_unicount[i]; j; j--)
			if (con_insert_unipair(p, *q++, i))
				err = -ENOMEM;
	if (con_unify_unimap(vc, p)) {
		// p is gone after the merge, so the map vc now shares becomes the default.
		dflt = map_of(vc);
		return err;
	}
	set_all_inverses(vc, p);
	dflt = p;
	return err;
}

int con_copy_unimap(vc_record *dst_vc, vc_record *src_vc)
{
	uni_pagedir *q = map_of(src_vc);
	if (!q)
		return -EINVAL;
	if (map_of(dst_vc) == q)
		return 0;
	// q outlives this because src_vc still holds it.
	con_free_unimap(dst_vc);
	q->refcount++;
	*dst_vc->uni_pagedir_loc = q;
	return 0;
}

int con_get_unimap(vc_record *vc, u16 ct, u16 *uct, unipair *list)
{
	if (!user_range_ok(uct, sizeof(*uct)) || !user_range_ok(list, ct * sizeof(unipair)))
		return -EFAULT;
	int err = 0;
	unsigned ect = 0;
	console_lock();
	uni_pagedir *p = map_of(vc);
	if (p)
		for_each_entry(p, [&](u16 ucs, u16 glyph) {
			if (glyph >= MAX_GLYPH)
				return true;
			if (ect < ct && !err &&
			    (user_write_value(ucs, &list[ect].unicode) || user_write_value(glyph, &list[ect].fontpos)))
				err = -EFAULT;
			// Counts past ct as well, so the caller learns the size it needs: 300 entries with ct
			// 100 write 100 pairs, report 300 and return -ENOMEM.
			ect++;
			return true;
		});
	console_unlock();
	if (user_write_value((u16)ect, uct))
		return -EFAULT;
	if (err)
		return err;
	return ect <= ct ? 0 : -ENOMEM;
}

u32 conv_8bit_to_uni(unsigned char c)
{
	u16 uni = translations[USER_MAP][c];
	// A direct entry for its own byte stands for that byte: 0xf041 at 0x41 gives 0x41.
	return uni == (0xf000 | c) ? c : uni;
}

// The reverse of conv_8bit_to_uni by linear search. The lowest matching byte wins, and -1 means
// there is none.
int conv_uni_to_8bit(u32 ucs)
{
	for (int c = 0; c < 256; c++) {
		u16 t = translations[USER_MAP][c];
		if (t == ucs || (t == (0xf000 | c) && ucs == (u32)c))
			return c;
	}
	return -1;
}

int console_map_init()
{
	// The first console without a map builds the default, and later ones normally just take a
	// reference to it.
	for (auto &c : vc_cons)
		if (c.d && !map_of(c.d))
			con_set_default_unimap(c.d);
	return 0;
}
