/*
 * What the recording descriptor-table stand-in serves: the files a test
 * installs at descriptors 0 to 7 (NULL: not open), looked up without a
 * reference.
 */
#pragma once

struct file;

constexpr unsigned STANDIN_NR_FILES = 8;
extern file *standin_files[STANDIN_NR_FILES];
