/* The whole text of a sequential file, as its operations produce it for one read. */
#pragma once

#include <qarno/seq_file.h>

/* Walks op over buf with private_data as open would set it; the text, cut to fit and NUL-terminated. */
template <size_t N> const char *seq_text(const seq_operations &op, char (&buf)[N], void *private_data = nullptr)
{
	seq_file m = {};
	m.buf = buf;
	m.size = N;
	m.private_data = private_data;
	loff_t pos = 0;
	for (void *v = op.start(&m, &pos); v; v = op.next(&m, v, &pos))
		op.show(&m, v);
	op.stop(&m, nullptr);
	buf[m.count < N ? m.count : N - 1] = 0;
	return buf;
}
