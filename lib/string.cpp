/*
 * Byte-string and memory routines. They allocate nothing, sleep never and
 * take no locks, so any context may call them. Characters compare as
 * unsigned bytes. The block copy and fill, memcpy and memset, are the
 * architecture's (they share their code with the user copies); memmove
 * calls memcpy. Everything else is a plain byte loop.
 */
#include <qarno/bug.h>
#include <qarno/ctype.h>
#include <qarno/errno.h>
#include <qarno/string.h>

/*
 * The compiler would otherwise recognise the byte and word loops below as
 * memcpy/memset/strlen idioms and replace them with calls: the string
 * routines would then call symbols that do not exist (ours have C++
 * linkage).
 */
#pragma GCC optimize("no-tree-loop-distribute-patterns", "no-partial-inlining")

namespace {

typedef u64 __attribute__((may_alias, aligned(8))) dword_t;

} // namespace

extern "C" void *memmove(void *dst, const void *src, size_t n)
{
	uintptr_t d = (uintptr_t)dst, s = (uintptr_t)src;
	if (s >= d + n || d >= s + n)
		return memcpy(dst, src, n);

	u8 *dp = static_cast<u8 *>(dst);
	const u8 *sp = static_cast<const u8 *>(src);
	if (s < d) {
		/* Source below: copy from the top, so no byte is overwritten before it is read. */
		while (n--)
			dp[n] = sp[n];
	} else {
		for (size_t i = 0; i < n; i++)
			dp[i] = sp[i];
	}
	return dst;
}

extern "C" int memcmp(const void *a, const void *b, size_t n)
{
	const u8 *p = static_cast<const u8 *>(a), *q = static_cast<const u8 *>(b);
	for (; n; n--, p++, q++)
		if (*p != *q)
			return *p - *q;
	return 0;
}

size_t strlen(const char *s)
{
	const char *p = s;
	while (*p)
		p++;
	return p - s;
}

size_t strnlen(const char *s, size_t count)
{
	const char *p = s;
	/* The count is tested first: s + count may be the end of readable memory. */
	while (count && *p) {
		p++;
		count--;
	}
	return p - s;
}

char *strcpy(char *dst, const char *src)
{
	char *d = dst;
	while ((*d++ = *src++))
		;
	return dst;
}

/* Pads with NULs up to count; no NUL is written when src has count or more characters. */
char *strncpy(char *dst, const char *src, size_t count)
{
	size_t i = 0;
	for (; i < count && src[i]; i++)
		dst[i] = src[i];
	for (; i < count; i++)
		dst[i] = '\0';
	return dst;
}

char *strcat(char *dst, const char *src)
{
	strcpy(dst + strlen(dst), src);
	return dst;
}

char *strncat(char *dst, const char *src, size_t count)
{
	if (!count)
		return dst;
	char *d = dst + strlen(dst);
	while (count-- && *src)
		*d++ = *src++;
	*d = '\0';
	return dst;
}

size_t strlcpy(char *dst, const char *src, size_t size)
{
	size_t ret = strlen(src);
	if (size) {
		size_t len = ret >= size ? size - 1 : ret;
		memcpy(dst, src, len);
		dst[len] = '\0';
	}
	return ret;
}

size_t strlcat(char *dst, const char *src, size_t count)
{
	size_t dsize = strlen(dst);
	size_t len = strlen(src);
	size_t res = dsize + len;

	/* dst must already be a string inside its buffer; past that we would write blind. */
	if (dsize >= count)
		BUG();
	dst += dsize;
	count -= dsize;
	if (len >= count)
		len = count - 1;
	memcpy(dst, src, len);
	dst[len] = '\0';
	return res;
}

int strcmp(const char *s1, const char *s2)
{
	const u8 *a = reinterpret_cast<const u8 *>(s1), *b = reinterpret_cast<const u8 *>(s2);
	while (*a && *a == *b) {
		a++;
		b++;
	}
	return *a - *b;
}

int strncmp(const char *s1, const char *s2, size_t count)
{
	const u8 *a = reinterpret_cast<const u8 *>(s1), *b = reinterpret_cast<const u8 *>(s2);
	for (; count; count--, a++, b++)
		if (*a != *b || !*a)
			return *a - *b;
	return 0;
}

int strcasecmp(const char *s1, const char *s2)
{
	int c1, c2;
	do {
		c1 = tolower(*s1++);
		c2 = tolower(*s2++);
	} while (c1 == c2 && c1);
	return c1 - c2;
}

/* A len of 0 compares nothing: 0. */
int strncasecmp(const char *s1, const char *s2, size_t len)
{
	if (!len)
		return 0;
	int c1, c2;
	do {
		c1 = tolower(*s1++);
		c2 = tolower(*s2++);
	} while (--len && c1 == c2 && c1);
	return c1 - c2;
}

/* Unlike strncasecmp, an end of string returns the other side unfolded. */
int strnicmp(const char *s1, const char *s2, size_t len)
{
	unsigned char c1 = 0, c2 = 0;
	if (len) {
		do {
			c1 = *s1++;
			c2 = *s2++;
			if (!c1 || !c2)
				break;
			if (c1 == c2)
				continue;
			c1 = tolower(c1);
			c2 = tolower(c2);
			if (c1 != c2)
				break;
		} while (--len);
	}
	return (int)c1 - (int)c2;
}

char *strchr(const char *s, int c)
{
	for (; *s != (char)c; s++)
		if (!*s)
			return nullptr;
	return const_cast<char *>(s);
}

char *strrchr(const char *s, int c)
{
	const char *p = s + strlen(s);
	for (;;) {
		if (*p == (char)c)
			return const_cast<char *>(p);
		if (p == s)
			return nullptr;
		p--;
	}
}

char *strnchr(const char *s, size_t count, int c)
{
	for (; count && *s; count--, s++)
		if (*s == (char)c)
			return const_cast<char *>(s);
	return nullptr;
}

size_t strspn(const char *s, const char *accept)
{
	size_t n = 0;
	for (; s[n]; n++) {
		const char *a = accept;
		while (*a && *a != s[n])
			a++;
		if (!*a)
			break;
	}
	return n;
}

size_t strcspn(const char *s, const char *reject)
{
	size_t n = 0;
	for (; s[n]; n++)
		for (const char *r = reject; *r; r++)
			if (*r == s[n])
				return n;
	return n;
}

char *strpbrk(const char *s, const char *set)
{
	for (; *s; s++)
		for (const char *t = set; *t; t++)
			if (*t == *s)
				return const_cast<char *>(s);
	return nullptr;
}

char *strsep(char **cursor, const char *delim)
{
	char *s = *cursor;
	if (!s)
		return nullptr;
	char *end = s + strcspn(s, delim);
	if (*end) {
		*end = '\0';
		*cursor = end + 1;
	} else {
		*cursor = nullptr;
	}
	return s;
}

char *strstr(const char *s1, const char *s2)
{
	size_t l2 = strlen(s2);
	if (!l2)
		return const_cast<char *>(s1);
	for (size_t l1 = strlen(s1); l1 >= l2; l1--, s1++)
		if (!memcmp(s1, s2, l2))
			return const_cast<char *>(s1);
	return nullptr;
}

/* The window's bytes are compared as they are: a NUL inside it does not end s1. */
char *strnstr(const char *s1, const char *s2, size_t len)
{
	size_t l2 = strlen(s2);
	if (!l2)
		return const_cast<char *>(s1);
	for (; len >= l2; len--, s1++)
		if (!memcmp(s1, s2, l2))
			return const_cast<char *>(s1);
	return nullptr;
}

void *memchr(const void *s, int c, size_t n)
{
	const u8 *p = static_cast<const u8 *>(s);
	for (; n; n--, p++)
		if (*p == (u8)c)
			return const_cast<u8 *>(p);
	return nullptr;
}

/* c is compared as an int, so a value outside 0-255 matches nothing. */
void *memscan(void *addr, int c, size_t size)
{
	u8 *p = static_cast<u8 *>(addr);
	for (; size; size--, p++)
		if (*p == c)
			return p;
	return p;
}

static const u8 *check_bytes(const u8 *p, u8 value, size_t n)
{
	for (; n; n--, p++)
		if (*p != value)
			return p;
	return nullptr;
}

void *memchr_inv(const void *start, int c, size_t bytes)
{
	const u8 *p = static_cast<const u8 *>(start);
	u8 value = (u8)c;

	if (bytes <= 16)
		return const_cast<u8 *>(check_bytes(p, value, bytes));

	size_t prefix = -(uintptr_t)p & 7;
	if (prefix) {
		const u8 *r = check_bytes(p, value, prefix);
		if (r)
			return const_cast<u8 *>(r);
		p += prefix;
		bytes -= prefix;
	}
	u64 pattern = 0x0101010101010101ull * value;
	for (size_t words = bytes / 8; words; words--, p += 8)
		if (*reinterpret_cast<const dword_t *>(p) != pattern)
			return const_cast<u8 *>(check_bytes(p, value, 8));
	return const_cast<u8 *>(check_bytes(p, value, bytes % 8));
}

char *skip_spaces(const char *s)
{
	while (isspace(*s))
		s++;
	return const_cast<char *>(s);
}

/* Trailing white space is cut off in place; leading white space is only skipped. */
char *strim(char *s)
{
	size_t size = strlen(s);
	if (!size)
		return s;
	while (size && isspace(s[size - 1]))
		size--;
	s[size] = '\0';
	return skip_spaces(s);
}

/* Equal, or equal but for one newline ending one of them (as written by echo). */
bool sysfs_streq(const char *s1, const char *s2)
{
	while (*s1 && *s1 == *s2) {
		s1++;
		s2++;
	}
	if (*s1 == *s2)
		return true;
	if (!*s1 && *s2 == '\n' && !s2[1])
		return true;
	if (*s1 == '\n' && !s1[1] && !*s2)
		return true;
	return false;
}

/* Only the first character counts: "yes", "no" and "1abc" are all accepted. */
int strtobool(const char *s, bool *result)
{
	switch (s[0]) {
	case 'y':
	case 'Y':
	case '1':
		*result = true;
		return 0;
	case 'n':
	case 'N':
	case '0':
		*result = false;
		return 0;
	default:
		return -EINVAL;
	}
}
