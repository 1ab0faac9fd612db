/*
 * UBIFS inside: its messages and the compressors of data blocks.
 */
#pragma once

#include <qarno/printk.h>
#include <qarno/sched.h>
#include "ubifs-media.h"

#define ubifs_err(fmt, ...) \
	printk(KERN_ERR "UBIFS error (pid %d): %s: " fmt "\n", task_pid_nr(current), __func__, ##__VA_ARGS__)
#define ubifs_warn(fmt, ...) \
	printk(KERN_WARNING "UBIFS warning (pid %d): %s: " fmt "\n", task_pid_nr(current), __func__, ##__VA_ARGS__)
#define ubifs_msg(fmt, ...) printk(KERN_NOTICE "UBIFS: " fmt "\n", ##__VA_ARGS__)

struct crypto_tfm;
struct mutex;

/* One compression type bound to its crypto compressor. */
struct ubifs_compressor {
	int compr_type;
	crypto_tfm *cc;        /* null for "none" and until set up */
	::mutex *comp_mutex;   /* the transform holds state: one task at a time */
	::mutex *decomp_mutex;
	const char *name;
	const char *capi_name; /* null: not compiled in */
};

extern ubifs_compressor *ubifs_compressors[UBIFS_COMPR_TYPES_CNT];

int ubifs_compressors_init();
void ubifs_compressors_exit();
/* Compresses one block, or stores it as it is: *out_len and *compr_type say which. Never fails. */
void ubifs_compress(const void *in_buf, int in_len, void *out_buf, int *out_len, int *compr_type);
/* 0 or an error; *out_len is the room on entry, the bytes made on return. */
int ubifs_decompress(const void *in_buf, int in_len, void *out_buf, int *out_len, int compr_type);

inline bool ubifs_compr_present(int compr_type) { return ubifs_compressors[compr_type]->capi_name; }
inline const char *ubifs_compr_name(int compr_type) { return ubifs_compressors[compr_type]->name; }
