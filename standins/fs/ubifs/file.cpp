/*
 * UBIFS file, directory and symbolic-link operations, until they exist:
 * the tables are empty, so a mounted volume shows its root and inode
 * attributes but no entries or data, and inode flags stay as read.
 */
#include "../../../fs/ubifs/ubifs.h"

constinit const inode_operations ubifs_file_inode_operations = {};
constinit const inode_operations ubifs_dir_inode_operations = {};
constinit const inode_operations ubifs_symlink_inode_operations = {};
constinit const file_operations ubifs_file_operations = {};
constinit const file_operations ubifs_dir_operations = {};
constinit const address_space_operations ubifs_file_address_operations = {};

void ubifs_set_inode_flags(inode *) {}
