/* A command string into an argument vector: words at runs of white space, no quoting. */
#include <qarno/ctype.h>
#include <qarno/kernel.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

int count_argc(const char *str)
{
	int count = 0;
	bool was_space = true;

	for (; *str; str++) {
		if (isspace(*str)) {
			was_space = true;
		} else if (was_space) {
			was_space = false;
			count++;
		}
	}
	return count;
}

char *copy_word(const char *s, size_t len, gfp_t gfp)
{
	char *t = (char *)kmalloc(len + 1, gfp);
	if (t) {
		memcpy(t, s, len);
		t[len] = '\0';
	}
	return t;
}

} // namespace

void argv_free(char **argv)
{
	for (char **p = argv; *p; p++)
		kfree(*p);
	kfree(argv);
}

char **argv_split(gfp_t gfp, const char *str, int *argcp)
{
	int argc = count_argc(str);
	size_t size = sizeof(char *) * (size_t)(argc + 1);
	char **argv = (char **)kmalloc(size, gfp);

	if (!argv)
		return nullptr;
	/* zeroed, so that argv_free stops at the first word not yet copied */
	memset(argv, 0, size);

	char **argvp = argv;
	while (*str) {
		str = skip_spaces(str);
		if (!*str)
			break;
		const char *word = str;
		while (*str && !isspace(*str))
			str++;
		*argvp = copy_word(word, (size_t)(str - word), gfp);
		if (!*argvp) {
			argv_free(argv);
			return nullptr;
		}
		argvp++;
	}
	if (argcp)
		*argcp = argc;
	return argv;
}
