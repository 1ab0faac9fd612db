/*
 * Long names and their 8.3 aliases: a name from the VFS made into UTF-16
 * units, checked for characters FAT cannot hold, and given a short alias
 * that no entry of the directory has yet.
 */
#pragma once

#include <qarno/nls.h>
#include <qarno/types.h>
#include "fat.h"

/* The sum a long name's slots carry of their alias's 11 bytes. */
u8 fat_checksum(const u8 *name);

/* The name's length without its trailing dots. */
unsigned vfat_striptail_len(unsigned len, const unsigned char *name);

/*
 * The name in UTF-16 (through UTF-8, or the I/O table with ':xxxx'
 * escapes under uni_xlate) into out, which holds at least 261 units,
 * padded with a 0 and 0xFFFF to a whole number of slots. 0 with *longlen
 * the name's units and *outlen the padded count; -EINVAL, -ENAMETOOLONG.
 */
int vfat_name_to_unicode(const u8 *name, int len, u16 *out, int *longlen, int *outlen, bool utf8, bool uni_xlate,
			 const nls_charset_table *io);

/* Whether FAT cannot hold the name: control characters, any of the quote, asterisk, slash, colon, angle brackets, question mark, backslash and bar, or a space at the end. */
bool vfat_is_used_badchars(const u16 *s, int len);

/* Whether an entry of the directory has exactly this alias. */
using vfat_alias_used = bool (*)(void *dir, const u8 *name);

/*
 * The alias of a long name of ulen units, in the disk code page, unique
 * in the directory: 1 when the alias alone names the file (with *lcase its
 * case bits), 0 when the long name goes with it, -EINVAL for a name
 * without a base, -EEXIST when a plain 8.3 name is taken already.
 */
int vfat_create_shortname(const nls_charset_table *cp, u16 shortname, bool numeric_tail, const u16 *uname,
			  int ulen, u8 *name_res, u8 *lcase, vfat_alias_used used, void *dir);
