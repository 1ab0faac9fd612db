/*
 * UBIFS space budgeting: every change takes a worst-case estimate of the
 * flash its write-back and the index growth will need before it dirties
 * anything, so that a write that succeeded reaches the flash. The same
 * figures give the free space statfs reports.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/sched/core.h>
#include <qarno/writeback.h>
#include "ubifs.h"

namespace {

/* Passes of room-making that may free nothing before budgeting gives up. */
constexpr int MAX_MKSPC_RETRIES = 4;

/* Write-back turns pessimistic estimates of dirty inodes and pages into real, smaller, writes. */
void shrink_liability(ubifs_fs_info *c)
{
	super_block *sb = c->vfs_sb;
	down_read(&sb->s_umount);
	writeback_inodes_sb(sb, WB_REASON_FS_FREE_SPACE);
	up_read(&sb->s_umount);
}

/* Garbage-collects one dirty LEB and hands it back to the free pool. */
int run_gc(ubifs_fs_info *c)
{
	down_read(&c->commit_sem);
	int lnum = ubifs_garbage_collect(c, 1);
	up_read(&c->commit_sem);
	if (lnum < 0)
		return lnum;
	return ubifs_change_one_lp(c, lnum, LP_NO_CHANGE, LP_NO_CHANGE, 0, LPROPS_TAKEN, 0);
}

long long get_liability(const ubifs_fs_info *c)
{
	return c->budg_idx_growth + c->budg_data_growth + c->budg_dd_growth;
}

/* Forces write-back, garbage collection and a commit until something was freed. */
int make_free_space(ubifs_fs_info *c)
{
	int retries = 0;
	do {
		long long liab1 = get_liability(c);
		shrink_liability(c);
		long long liab2 = get_liability(c);
		if (liab2 < liab1)
			return -EAGAIN;

		int err = run_gc(c);
		if (!err)
			return -EAGAIN;
		if (err != -EAGAIN && err != -ENOSPC)
			return err;

		err = ubifs_run_commit(c);
		if (err)
			return err;
	} while (++retries < MAX_MKSPC_RETRIES);
	return -ENOSPC;
}

/* Index LEBs still to be found among the empty ones; the budget fails if they are not there. */
int reserved_idx_lebs(const ubifs_fs_info *c, int min_idx_lebs)
{
	return min_idx_lebs > c->lp_stats.idx_lebs ? min_idx_lebs - c->lp_stats.idx_lebs : 0;
}

int usable_idx_lebs(const ubifs_fs_info *c)
{
	return c->lp_stats.empty_lebs + c->freeable_cnt + c->idx_gc_cnt - c->lp_stats.taken_empty_lebs;
}

int do_budget_space(ubifs_fs_info *c)
{
	int min_idx_lebs = ubifs_calc_min_idx_lebs(c);
	if (reserved_idx_lebs(c, min_idx_lebs) > usable_idx_lebs(c))
		return -ENOSPC;

	long long available = ubifs_calc_available(c, min_idx_lebs);
	long long outstanding = c->budg_data_growth + c->budg_dd_growth;
	if (available < outstanding)
		return -ENOSPC;
	if ((unsigned long long)(available - outstanding) <= c->rp_size && !can_use_rp(c))
		return -ENOSPC;

	c->min_idx_lebs = min_idx_lebs;
	return 0;
}

int calc_idx_growth(const ubifs_fs_info *c, const ubifs_budget_req *req)
{
	int znodes = int(req->new_ino) + int(req->new_page) + int(req->new_dent);
	return znodes * c->max_idx_node_sz;
}

int calc_data_growth(const ubifs_fs_info *c, const ubifs_budget_req *req)
{
	int growth = 0;
	if (req->new_ino)
		growth += c->inode_budget;
	if (req->new_page)
		growth += c->page_budget;
	if (req->new_dent)
		growth += c->dent_budget;
	return growth + int(req->new_ino_d);
}

int calc_dd_growth(const ubifs_fs_info *c, const ubifs_budget_req *req)
{
	int growth = 0;
	if (req->dirtied_page)
		growth += c->page_budget;
	if (req->dirtied_ino)
		growth += c->inode_budget << (req->dirtied_ino - 1);
	if (req->mod_dent)
		growth += c->dent_budget;
	return growth + int(req->dirtied_ino_d);
}

void check_req(const ubifs_budget_req *req)
{
	ubifs_assert(req->new_ino_d <= UBIFS_MAX_INO_DATA);
	ubifs_assert(req->dirtied_ino <= 4);
	ubifs_assert(req->dirtied_ino_d <= UBIFS_MAX_INO_DATA * 4);
	ubifs_assert(!(req->new_ino_d & 7));
	ubifs_assert(!(req->dirtied_ino_d & 7));
}

} // namespace

int ubifs_calc_min_idx_lebs(ubifs_fs_info *c)
{
	unsigned long long idx_size = c->old_idx_sz + c->budg_idx_growth + c->uncommitted_idx;
	/* A commit writes the new index before the old one is freed, three times the size stays free. */
	idx_size = idx_size + (idx_size << 1);
	unsigned long long lebs = (idx_size + c->idx_leb_size - 1) / (unsigned long long)c->idx_leb_size;
	/* The index head cannot be used for filling gaps. */
	lebs += 1;
	if (lebs < 2)
		lebs = 2;
	return int(lebs);
}

long long ubifs_calc_available(const ubifs_fs_info *c, int min_idx_lebs)
{
	long long available = c->main_bytes - c->lp_stats.total_used;
	/*
	 * Besides the index reserve: the LEB garbage collection keeps, the
	 * heads but one (each kind of write has its own), and one LEB for
	 * deletions, which are never budgeted.
	 */
	int subtract_lebs = min_idx_lebs + 1 + (c->jhead_cnt - 1) + 1;
	available -= (long long)subtract_lebs * c->leb_size;
	available -= c->lp_stats.total_dead;
	available -= c->lp_stats.total_dark;
	/* The dark space of index LEBs is not in the dark total. */
	if (c->lp_stats.idx_lebs > min_idx_lebs)
		available -= (long long)(c->lp_stats.idx_lebs - min_idx_lebs) * c->dark_wm;
	return available > 0 ? available : 0;
}

int can_use_rp(ubifs_fs_info *c)
{
	if (current_cred()->fsuid == c->rp_uid || capable(CAP_SYS_RESOURCE) ||
	    (c->rp_gid != 0 && in_group_p(c->rp_gid)))
		return 1;
	return 0;
}

int ubifs_budget_space(ubifs_fs_info *c, ubifs_budget_req *req)
{
	check_req(req);
	int data_growth = calc_data_growth(c, req);
	int dd_growth = calc_dd_growth(c, req);
	if (!data_growth && !dd_growth)
		return 0;
	int idx_growth = calc_idx_growth(c, req);
	bool retried = false;
	int err;

again:
	if (c->nospace && (c->nospace_rp || !can_use_rp(c)))
		return -ENOSPC;

	ubifs_assert(c->budg_idx_growth >= 0 && c->budg_data_growth >= 0 && c->budg_dd_growth >= 0);
	c->budg_idx_growth += idx_growth;
	c->budg_data_growth += data_growth;
	c->budg_dd_growth += dd_growth;

	err = do_budget_space(c);
	if (!err) {
		req->idx_growth = idx_growth;
		req->data_growth = data_growth;
		req->dd_growth = dd_growth;
		return 0;
	}

	c->budg_idx_growth -= idx_growth;
	c->budg_data_growth -= data_growth;
	c->budg_dd_growth -= dd_growth;
	if (req->fast)
		return err;

	err = make_free_space(c);
	_cond_resched();
	if (err == -EAGAIN)
		goto again;
	if (err == -ENOSPC) {
		if (!retried) {
			retried = true;
			goto again;
		}
		c->nospace = 1;
		if (can_use_rp(c) || c->rp_size == 0)
			c->nospace_rp = 1;
		return -ENOSPC;
	}
	ubifs_err("cannot budget space, error %d", err);
	return err;
}

void ubifs_release_budget(ubifs_fs_info *c, ubifs_budget_req *req)
{
	check_req(req);
	if (req->recalculate) {
		req->data_growth = calc_data_growth(c, req);
		req->dd_growth = calc_dd_growth(c, req);
		req->idx_growth = calc_idx_growth(c, req);
	} else {
		ubifs_assert(req->idx_growth >= 0 && req->data_growth >= 0 && req->dd_growth >= 0);
	}
	if (!req->data_growth && !req->dd_growth)
		return;

	c->nospace = c->nospace_rp = 0;
	c->budg_idx_growth -= req->idx_growth;
	/* The index nodes it stood for are written by the next commit. */
	c->uncommitted_idx += req->idx_growth;
	c->budg_data_growth -= req->data_growth;
	c->budg_dd_growth -= req->dd_growth;
	c->min_idx_lebs = ubifs_calc_min_idx_lebs(c);

	ubifs_assert(c->budg_idx_growth >= 0 && c->budg_data_growth >= 0 && c->budg_dd_growth >= 0);
	ubifs_assert(c->min_idx_lebs < c->main_lebs);
	ubifs_assert(!(c->budg_idx_growth & 7) && !(c->budg_data_growth & 7) && !(c->budg_dd_growth & 7));
}

void ubifs_convert_page_budget(ubifs_fs_info *c)
{
	/* A page found on the flash adds no index node. */
	c->budg_idx_growth -= c->max_idx_node_sz;
	c->budg_data_growth -= c->page_budget;
	c->budg_dd_growth += c->page_budget;
	c->min_idx_lebs = ubifs_calc_min_idx_lebs(c);
}

void ubifs_release_dirty_inode_budget(ubifs_fs_info *c, ubifs_inode *ui)
{
	ubifs_budget_req req = {};
	req.dd_growth = c->inode_budget + ubifs_align(ui->data_len, 8);
	ubifs_release_budget(c, &req);
}

long long ubifs_reported_space(const ubifs_fs_info *c, long long free)
{
	/* Each block is charged its largest data node and its share of three times the index. */
	int f = c->fanout > 3 ? c->fanout >> 1 : 2;
	int divisor = UBIFS_MAX_DATA_NODE_SZ + (c->max_idx_node_sz * 3) / (f - 1);
	unsigned long long r = (unsigned long long)free * UBIFS_BLOCK_SIZE;
	return (long long)(r / (unsigned long long)divisor);
}

long long ubifs_get_free_space_nolock(ubifs_fs_info *c)
{
	ubifs_assert(c->min_idx_lebs == ubifs_calc_min_idx_lebs(c));
	long long outstanding = c->budg_data_growth + c->budg_dd_growth;
	long long available = ubifs_calc_available(c, c->min_idx_lebs);

	/* A file written into empty LEBs loses only the per-LEB overhead, not the dark watermark. */
	int lebs = usable_idx_lebs(c) - reserved_idx_lebs(c, c->min_idx_lebs);
	available += (long long)lebs * (c->dark_wm - c->leb_overhead);

	if (available > outstanding)
		return ubifs_reported_space(c, available - outstanding);
	return 0;
}

long long ubifs_get_free_space(ubifs_fs_info *c)
{
	return ubifs_get_free_space_nolock(c);
}
