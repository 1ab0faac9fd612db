/* What the recording disk stand-in serves: the one block device a test makes read-only (NULL: none). */
#pragma once

struct block_device;
extern block_device *standin_read_only_bdev;
