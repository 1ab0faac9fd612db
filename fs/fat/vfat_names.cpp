/*
 * Long names and their 8.3 aliases (see vfat_names.h).
 */
#include <qarno/ctype.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/string.h>
#include "vfat_names.h"

// Turns a long name into what a directory stores: UTF-16 units padded to whole slots, and an
// 11-byte alias. vfat_name_to_unicode produces the units that vfat_is_used_badchars and
// vfat_create_shortname work on. The alias builder passes them through to_shortname_char, which
// notes for base and extension whether anything was lost, then probes the directory through the
// caller's callback.
u8 fat_checksum(const u8 *name)
{
	u8 s = 0;
	// Each step rotates the sum right by one bit before adding, so byte order counts: 0x01 becomes
	// 0x80.
	for (int i = 0; i < FAT_SHORT_NAME; i++)
		s = u8(((s & 1) << 7) + (s >> 1) + name[i]);
	return s;
}

unsigned vfat_striptail_len(unsigned len, const unsigned char *name)
{
	while (len && name[len - 1] == '.')
		len--;
	return len;
}

namespace {

int hex_digit(u8 c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	// Setting bit 0x20 folds 'A' to 'F' onto 'a' to 'f', so one range test serves both.
	c = u8(c | 0x20);
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	return -1;
}

} // namespace

int vfat_name_to_unicode(const u8 *name, int len, u16 *out, int *longlen, int *outlen, bool utf8, bool uni_xlate,
			 const nls_charset_table *io)
{
	int n = 0;
	if (utf8) {
		// The limit lies above FAT_MAX_NAME so that an overlong name is noticed below instead of
		// being cut to a legal length.
		n = utf8s_to_utf16s(name, len, UTF16_HOST_ENDIAN, out, FAT_MAX_NAME + 2);
		if (n < 0)
			return n;
		if (n > FAT_MAX_NAME)
			return -ENAMETOOLONG;
	} else {
		for (int i = 0; i < len; n++) {
			// n may equal FAT_MAX_NAME here, so one unit too many can be written; the test after
			// the loop rejects it.
			if (n > FAT_MAX_NAME)
				return -ENAMETOOLONG;
			if (uni_xlate && name[i] == ':') {
				if (len - i < 5)
					return -EINVAL;
				u16 u = 0;
				for (int k = 1; k <= 4; k++) {
					int d = hex_digit(name[i + k]);
					if (d < 0)
						return -EINVAL;
					u = u16(u << 4 | d);
				}
				out[n] = u;
				i += 5;
				continue;
			}
			int used = io->char2uni(name + i, len - i, &out[n]);
			if (used <= 0)
				return -EINVAL;
			i += used;
		}
		if (n > FAT_MAX_NAME)
			return -ENAMETOOLONG;
	}
	*longlen = n;
	// A name that fills its slots exactly gets no terminator. With 13 units to a slot, 5 units
	// gain a 0 and seven 0xFFFF.
	if (n % VFAT_SLOT_UNITS) {
		out[n++] = 0;
		while (n % VFAT_SLOT_UNITS)
			out[n++] = 0xffff;
	}
	*outlen = n;
	return 0;
}

bool vfat_is_used_badchars(const u16 *s, int len)
{
	for (int i = 0; i < len; i++) {
		u16 c = s[i];
		if (c < 0x20 || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' ||
		    c == '\\' || c == '|')
			return true;
	}
	return len && s[len - 1] == ' ';
}

namespace {

// lower and upper start true and are cleared by contrary evidence, so "123" keeps both. valid
// falls when a unit is dropped or replaced, which rules out an alias standing alone.
struct shortname_case_info {
	bool lower = true, upper = true, valid = true;
};

bool vfat_skip_char(u16 c) { return c == '.' || c == ' '; }

bool vfat_replace_char(u16 c)
{
	return c == '[' || c == ']' || c == ';' || c == ',' || c == '+' || c == '=';
}

/* The alias bytes of one unit into buf: how many (0 when the unit is dropped). */
int to_shortname_char(const nls_charset_table *cp, u8 *buf, int size, u16 c, shortname_case_info *info)
{
	if (vfat_skip_char(c)) {
		info->valid = false;
		return 0;
	}
	if (vfat_replace_char(c)) {
		info->valid = false;
		buf[0] = '_';
		return 1;
	}
	int len = cp->uni2char(c, buf, size);
	if (len <= 0) {
		info->valid = false;
		buf[0] = '_';
		return 1;
	}
	if (len > 1) {
		info->lower = info->upper = false;
		return len;
	}
	u8 prev = buf[0];
	if (prev >= 0x7f)
		info->lower = info->upper = false;
	buf[0] = nls_toupper(cp, prev);
	if (isalpha(buf[0])) {
		if (buf[0] == prev)
			info->lower = false;
		else
			info->upper = false;
	}
	return 1;
}

} // namespace

int vfat_create_shortname(const nls_charset_table *cp, u16 shortname, bool numeric_tail, const u16 *uname,
			  int ulen, u8 *name_res, u8 *lcase, vfat_alias_used used, void *dir)
{
	shortname_case_info base_info, ext_info;
	bool is_shortname = true;

	/* The extension follows the last dot, unless that ends the name or only dots and spaces precede it. */
	int sz = ulen, ext_start = -1;
	for (int i = ulen - 1; i >= 0; i--) {
		if (uname[i] != '.')
			continue;
		if (i != ulen - 1) {
			int k = 0;
			while (k < i && vfat_skip_char(uname[k]))
				k++;
			if (k != i) {
				sz = i;
				ext_start = i + 1;
			}
		}
		break;
	}

	u8 base[9], ext[4], charbuf[6];
	int baselen = 0, numtail_baselen = 6, numtail2_baselen = 2;
	for (int i = 0; i < sz; i++) {
		int chl = to_shortname_char(cp, charbuf, sizeof charbuf, uname[i], &base_info);
		if (!chl)
			continue;
		// Remember the longest run of whole characters within 2 bytes, and below within 6, so that
		// a tail never splits one. Lengths 1, 3, 5, 7 give cuts at 1 and 5.
		if (baselen < 2 && baselen + chl > 2)
			numtail2_baselen = baselen;
		if (baselen < 6 && baselen + chl > 6)
			numtail_baselen = baselen;
		int chi;
		for (chi = 0; chi < chl; chi++) {
			base[baselen++] = charbuf[chi];
			if (baselen >= 8)
				break;
		}
		if (baselen >= 8) {
			if (chi < chl - 1 || i < sz - 1)
				is_shortname = false;
			break;
		}
	}
	if (!baselen)
		return -EINVAL;

	int extlen = 0;
	if (ext_start >= 0) {
		for (int i = ext_start; extlen < 3 && i < ulen; i++) {
			int chl = to_shortname_char(cp, charbuf, sizeof charbuf, uname[i], &ext_info);
			if (!chl)
				continue;
			if (extlen + chl > 3) {
				is_shortname = false;
				break;
			}
			for (int chi = 0; chi < chl; chi++)
				ext[extlen++] = charbuf[chi];
			if (extlen >= 3) {
				if (i + 1 < ulen)
					is_shortname = false;
				break;
			}
		}
	}
	/* A first byte 0xE5 would read as a deleted entry. */
	if (base[0] == 0xe5)
		base[0] = 0x05;

	memset(name_res, ' ', FAT_SHORT_NAME);
	memcpy(name_res, base, baselen);
	memcpy(name_res + 8, ext, extlen);
	*lcase = 0;
	if (is_shortname && base_info.valid && ext_info.valid) {
		if (used(dir, name_res))
			return -EEXIST;
		if (shortname & SHORTNAME_MAKE_UPPER)
			return base_info.upper && ext_info.upper;
		// Each part needs a uniform case: "readme.TXT" sets only CASE_LOWER_BASE, while
		// "ReadMe.txt" returns 0 and keeps its long name.
		if ((base_info.upper || base_info.lower) && (ext_info.upper || ext_info.lower)) {
			if (!base_info.upper && base_info.lower)
				*lcase |= CASE_LOWER_BASE;
			if (!ext_info.upper && ext_info.lower)
				*lcase |= CASE_LOWER_EXT;
			return 1;
		}
		return 0;
	}

	if (!numeric_tail && !used(dir, name_res))
		return 0;

	// "longfilename" becomes LONGFI~1. Byte 7 is blanked because a cut at 5 puts the digit in byte
	// 6 and would leave an old byte behind it.
	if (baselen > 6) {
		baselen = numtail_baselen;
		name_res[7] = ' ';
	}
	name_res[baselen] = '~';
	for (int i = 1; i < 10; i++) {
		name_res[baselen + 1] = u8('0' + i);
		if (!used(dir, name_res))
			return 0;
	}

	/* Nine taken: four hexadecimal digits of the tick count stand in for part of the base. */
	u32 x = u32(jiffies);
	int t = int((jiffies >> 16) & 7);
	if (baselen > 2) {
		baselen = numtail2_baselen;
		name_res[7] = ' ';
	}
	// For base LONGFILE, x ending in 0x1A2B and t 0 give LO1A2B~1.
	name_res[baselen + 4] = '~';
	name_res[baselen + 5] = u8('1' + t);
	for (;;) {
		char buf[8];
		snprintf(buf, sizeof buf, "%04X", x & 0xffff);
		memcpy(&name_res[baselen], buf, 4);
		if (!used(dir, name_res))
			return 0;
		// 11 is odd, so repeated steps reach all 65536 digit groups before one recurs.
		x -= 11;
	}
}
