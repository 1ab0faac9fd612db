/* The memory utility routines, until they exist: the string copy that cache creation needs. */
#include <qarno/slab.h>
#include <qarno/string.h>

char *kstrdup(const char *s, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t len = strlen(s) + 1;
	char *buf = static_cast<char *>(__kmalloc(len, gfp));
	if (buf)
		memcpy(buf, s, len);
	return buf;
}
