/* ramfs's operation tables shared between its files. */
#pragma once

#include <qarno/fs.h>

extern const address_space_operations ramfs_aops;
extern const file_operations ramfs_file_operations;
extern const inode_operations ramfs_file_inode_operations;
