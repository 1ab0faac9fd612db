/* Integers and sizes of boot options. */
#include <qarno/kernel.h>

int get_option(char **cursor, int *pint)
{
	char *cur = *cursor;

	if (!cur || !*cur)
		return 0;
	*pint = (int)simple_strtol(cur, cursor, 0);
	/* a minus sign without a digit is no number either */
	if (*cursor == cur + (*cur == '-')) {
		*cursor = cur;
		return 0;
	}
	if (**cursor == ',') {
		(*cursor)++;
		return 2;
	}
	if (**cursor == '-')
		return 3;
	return 1;
}

char *get_options(const char *str, int nints, int *ints)
{
	char *cur = const_cast<char *>(str);
	int i = 1;

	while (i < nints) {
		int res = get_option(&cur, ints + i);
		if (res == 0)
			break;
		if (res == 3) {
			/* a-b: store a .. b-1 here; the next round reads b itself */
			int lower = ints[i], upper;
			char *b = ++cur;
			if (!get_option(&b, &upper) || upper < lower)
				break;
			/* cut at the array's end: the range may be longer than the room */
			for (int x = lower; x < upper && i < nints; x++)
				ints[i++] = x;
			continue;
		}
		i++;
		if (res == 1)
			break;
	}
	ints[0] = i - 1;
	return cur;
}

unsigned long long memparse(const char *s, char **end)
{
	char *e;
	unsigned long long ret = simple_strtoull(s, &e, 0);

	switch (*e) {
	case 'G':
	case 'g':
		ret <<= 10;
		[[fallthrough]];
	case 'M':
	case 'm':
		ret <<= 10;
		[[fallthrough]];
	case 'K':
	case 'k':
		ret <<= 10;
		e++;
		break;
	default:
		break;
	}
	if (end)
		*end = e;
	return ret;
}
