/*
 * Option strings against pattern tables (mount options and the like).
 * A pattern is text with conversions: %s (the rest, or %<n>s at most n
 * characters; never empty), %d, %u, %o, %x (what the lenient parsers take;
 * at least one character), %% a literal '%'. At most MAX_OPT_ARGS
 * conversions per pattern.
 */
#pragma once

#include <qarno/types.h>

#define MAX_OPT_ARGS 3

/* One table entry; the table ends with an entry whose pattern is NULL. */
struct match_pattern {
	int token;
	const char *pattern;
};
typedef const match_pattern match_table[];

/* One matched argument: [from, to) of the option string. */
struct substring {
	const char *from;
	const char *to;
};

/*
 * The token of the first entry whose pattern matches the whole of s, its
 * arguments in args[0..MAX_OPT_ARGS-1]; the ending entry matches anything.
 */
int match_token(const char *s, const match_pattern *table, substring args[]);

/* 0 and the value in *result, -EINVAL (no digit; *result untouched) or -ENOMEM. */
int match_int(const substring *s, int *result); /* base detected from the text */
int match_octal(const substring *s, int *result);
int match_hex(const substring *s, int *result);

/* Copies min(length, size - 1) bytes and a NUL when size > 0; returns the length. */
size_t match_strlcpy(char *dest, const substring *src, size_t size);
/* A kmalloc'ed NUL-terminated copy, or NULL. */
char *match_strdup(const substring *s);
