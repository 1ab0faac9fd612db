/* Matching option strings against pattern tables, and reading what matched. */
#include <qarno/ctype.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/parser.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "kstrtox.h"

namespace {

// Walks pattern and string together, literal text first, then one conversion, recording each
// argument as a range inside s without copying. match_token tries it on each table row in turn,
// and the match_ helpers later read the ranges. A null pattern matches everything, and a failed
// match may leave args partly written.
bool match_one(const char *s, const char *p, substring args[])
{
	int argc = 0;

	if (!p)
		return true;

	for (;;) {
		const char *meta = strchr(p, '%');
		// The last literal must equal all that remains, so "size=%u" refuses "size=10k".
		if (!meta)
			return strcmp(p, s) == 0;
		if (strncmp(p, s, (size_t)(meta - p)) != 0)
			return false;
		s += meta - p;
		p = meta + 1;

		long len = -1;
		if (isdigit(*p)) {
			// Moves p past the width as well as reading it. Only %s uses the width.
			len = (long)simple_strtoul(p, const_cast<char **>(&p), 10);
		} else if (*p == '%') {
			if (*s++ != '%')
				return false;
			p++;
			continue;
		}

		if (argc >= MAX_OPT_ARGS)
			return false;

		char *to;
		args[argc].from = s;
		switch (*p++) {
		case 's': {
			size_t str_len = strlen(s);
			if (str_len == 0)
				return false;
			// Without a width %s takes the whole rest; a width is a maximum, so "%3s" takes 2
			// characters from "ab".
			if (len == -1 || (size_t)len > str_len)
				len = (long)str_len;
			args[argc].to = s + len;
			break;
		}
		case 'd':
			// The value is dropped here; only the stopping place matters, and match_int and its
			// siblings parse the range again.
			simple_strtol(s, &to, 0);
			goto num;
		case 'u':
			simple_strtoul(s, &to, 0);
			goto num;
		case 'o':
			simple_strtoul(s, &to, 8);
			goto num;
		case 'x':
			simple_strtoul(s, &to, 16);
		num:
			if (to == s)
				return false;
			args[argc].to = to;
			break;
		default:
			return false;
		}
		s = args[argc].to;
		argc++;
	}
}

/* Reads as simple_strtol does, but requires a digit: a lone sign or prefix is no number. */
int match_number(const substring *s, int *result, unsigned int base)
{
	// The range is not NUL-terminated, so it is copied before the string parsers see it.
	size_t len = (size_t)(s->to - s->from);
	char *buf = (char *)kmalloc(len + 1, GFP_KERNEL);
	if (!buf)
		return -ENOMEM;
	memcpy(buf, s->from, len);
	buf[len] = '\0';

	const char *digits = buf[0] == '-' ? buf + 1 : buf;
	unsigned int b = base;
	unsigned long long ignored;
	digits = _parse_integer_fixup_radix(digits, &b);
	int ret = -EINVAL;
	if ((_parse_integer(digits, b, &ignored) & ~KSTRTOX_OVERFLOW) != 0) {
		*result = (int)simple_strtol(buf, nullptr, base);
		ret = 0;
	}
	kfree(buf);
	return ret;
}

} // namespace

// The loop has no bound: the table must end with a null pattern, whose token means that nothing
// else matched.
int match_token(const char *s, const match_pattern *table, substring args[])
{
	const match_pattern *p = table;
	while (!match_one(s, p->pattern, args))
		p++;
	return p->token;
}

// Base 0 follows the prefix, so "010" is 8 and "0x10" is 16.
int match_int(const substring *s, int *result) { return match_number(s, result, 0); }
int match_octal(const substring *s, int *result) { return match_number(s, result, 8); }
int match_hex(const substring *s, int *result) { return match_number(s, result, 16); }

// Returns the full length, so a result of size or more means the copy was cut. With size 0 nothing
// is written.
size_t match_strlcpy(char *dest, const substring *src, size_t size)
{
	size_t ret = (size_t)(src->to - src->from);

	if (size) {
		size_t len = ret >= size ? size - 1 : ret;
		memcpy(dest, src->from, len);
		dest[len] = '\0';
	}
	return ret;
}

// The caller frees the copy with kfree; null means the allocation failed.
char *match_strdup(const substring *s)
{
	size_t len = (size_t)(s->to - s->from);
	char *p = (char *)kmalloc(len + 1, GFP_KERNEL);
	if (p) {
		memcpy(p, s->from, len);
		p[len] = '\0';
	}
	return p;
}
