/* Sequential files, until they exist: seq_printf appends to the caller's buffer, as they will. */
#include <qarno/kernel.h>
#include <qarno/seq_file.h>

int seq_printf(seq_file *m, const char *fmt, ...)
{
	if (m->count < m->size) {
		va_list args;
		va_start(args, fmt);
		int len = vsnprintf(m->buf + m->count, m->size - m->count, fmt, args);
		va_end(args);
		if (m->count + len < m->size) {
			m->count += len;
			return 0;
		}
	}
	m->count = m->size;
	return -1;
}
