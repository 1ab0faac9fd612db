/*
 * Flash partitions: a board's or a parser's table, turned into MTD
 * devices of their own that forward to the master's operations with the
 * partition's offset added.
 *
 * Locks: mtd_partitions_mutex guards the partition list, and is taken
 * before mtd_table_mutex.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/types.h>

struct module;
struct mtd_info;
struct nand_oob_layout;

/* Special offsets: right after the previous partition; at the next erase block after it; after it,
 * leaving size bytes at the end. */
constexpr u64 MTD_PART_OFS_APPEND = ~0ull, MTD_PART_OFS_NEXT_BLOCK = ~0ull - 1, MTD_PART_OFS_RETAIN = ~0ull - 2;
/* A size of 0: up to the end of the master. */
constexpr u64 MTD_PART_SIZ_FULL = 0;

struct mtd_partition {
	const char *name;
	u64 size;   /* bytes; 0: to the end of the device */
	u64 offset; /* bytes from the start of the device, or MTD_PART_OFS_* */
	u32 mask_flags; /* device flags this partition must not have */
	nand_oob_layout *ecc_layout; /* unused: partitions take the master's */
};

struct mtd_part_parser {
	list_head list;
	module *owner;
	const char *name;
	/* The number of entries of a new table stored in *pparts, 0 for none, or a negative error. */
	int (*parse)(mtd_info *master, mtd_partition **pparts, void *data);
};

int mtd_device_parse_register(mtd_info *master, const char *const *types, void *parser_data,
			      const mtd_partition *parts, int nr_parts);
int mtd_device_unregister(mtd_info *master);
int parse_mtd_partitions(mtd_info *master, const char *const *types, mtd_partition **pparts, void *data);
int register_mtd_parser(mtd_part_parser *parser);
int deregister_mtd_parser(mtd_part_parser *parser);
mtd_part_parser *get_partition_parser(const char *name);

int add_mtd_partitions(mtd_info *master, const mtd_partition *parts, int nbparts);
int del_mtd_partitions(mtd_info *master);
int mtd_add_partition(mtd_info *master, const char *name, s64 offset, s64 length);
int mtd_del_partition(mtd_info *master, int partno);
int mtd_is_partition(const mtd_info *mtd);
u64 mtd_get_device_size(const mtd_info *mtd);
