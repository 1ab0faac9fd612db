/* The UBIFS commit, until it exists: no old-index check runs, so it needs no set-up. */
#include "../../../fs/ubifs/ubifs.h"

int dbg_old_index_check_init(ubifs_fs_info *) { return 0; }

/* With no journal there is nothing to commit, and nothing is freed by it. */
int ubifs_run_commit(ubifs_fs_info *) { return 0; }

/* The log's asks for a commit are only recorded, as no thread runs one. */
void ubifs_commit_required(ubifs_fs_info *c)
{
	if (c->cmt_state == COMMIT_RESTING || c->cmt_state == COMMIT_BACKGROUND)
		c->cmt_state = COMMIT_REQUIRED;
}

void ubifs_request_bg_commit(ubifs_fs_info *c)
{
	if (c->cmt_state == COMMIT_RESTING)
		c->cmt_state = COMMIT_BACKGROUND;
}
