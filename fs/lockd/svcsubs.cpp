/*
 * The lock manager server's file table: every file opened through the
 * file-service binding, keyed by NFS file handle and shared by the locks,
 * blocks and shares on it; and the walks that drop (or mark) what
 * selected clients hold.
 */
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/lockd.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>

// Opens a file once for all lock requests on the same handle and closes it when nothing on it is
// left. nlm_lookup_file() finds or opens the record and takes a reference, nlm_release_file()
// gives it back, and nlm_file_mutex guards the table and the counts. The functions that drop or
// mark what clients hold run nlm_traverse_files() with a match function, which is applied to the
// blocks, shares and locks of each file visited. Opening and closing go through nlmsvc_ops, so it
// has to be set before a lookup.
const nlmsvc_binding *nlmsvc_ops;

namespace {

constexpr unsigned FILE_HASH_SIZE = 128;

hlist_head nlm_files[FILE_HASH_SIZE];
DEFINE_MUTEX(nlm_file_mutex);

/* Only the first 32 bytes count, whatever the handle's length. */
unsigned file_hash(const nfs_fh *f)
{
	unsigned tmp = 0;
	for (unsigned i = 0; i < NLM2_FHSIZE; i++)
		tmp += f->data[i];
	// The mask works as a remainder because the size is a power of two: 32 bytes of value 5 add up
	// to 160, and 160 & 127 is bucket 32.
	return tmp & (FILE_HASH_SIZE - 1);
}

bool nlm_file_inuse(nlm_file *file)
{
	if (file->f_count || !list_empty(&file->f_blocks) || file->f_shares)
		return true;
	lock_flocks();
	for (file_lock *fl = file->f_file->f_inode->i_flock; fl; fl = fl->fl_inode_next) {
		// Locks that others hold on the same inode have different operations and don't keep the
		// record. The list itself is searched because f_locks is just the count from the last
		// walk.
		if (fl->fl_lm_ops == &nlmsvc_lock_operations) {
			unlock_flocks();
			return true;
		}
	}
	unlock_flocks();
	file->f_locks = 0;
	return false;
}

// The caller holds nlm_file_mutex and has made sure that nothing refers to the file any more.
void nlm_close_and_free(nlm_file *file)
{
	hlist_del(&file->f_list);
	nlmsvc_ops->fclose(file->f_file);
	kfree(file);
}

/* 1 when an unlock failed, else 0. */
int nlm_traverse_locks(void *datum, nlm_file *file, nlm_host_match_fn_t match)
{
	inode *ino = file->f_file->f_inode;
again:
	// Each unlock drops the list lock, so the list may have changed: the walk starts again from
	// the head and the count from zero. On a return of 0, f_locks is the number of server locks
	// that stay.
	file->f_locks = 0;
	lock_flocks();
	for (file_lock *fl = ino->i_flock; fl; fl = fl->fl_inode_next) {
		if (fl->fl_lm_ops != &nlmsvc_lock_operations)
			continue;
		// Counted before the match, so a failed unlock leaves f_locks above zero and
		// nlm_traverse_files() doesn't close the file.
		file->f_locks++;
		if (!match(static_cast<nlm_host *>(fl->fl_owner), datum))
			continue;
		/* the unlock takes every lock of that owner on the file */
		file_lock lock;
		locks_init_lock(&lock);
		// Copied while the list lock is held, since fl may be gone once it is dropped.
		locks_copy_lock(&lock, fl);
		unlock_flocks();
		lock.fl_type = F_UNLCK;
		lock.fl_start = 0;
		lock.fl_end = OFFSET_MAX;
		if (vfs_lock_file(file->f_file, F_SETLK, &lock, nullptr) < 0) {
			printk("lockd: unlock failure in %s:%d\n", __FILE__, __LINE__);
			return 1;
		}
		goto again;
	}
	unlock_flocks();
	return 0;
}

int nlm_inspect_file(void *datum, nlm_file *file, nlm_host_match_fn_t match)
{
	nlmsvc_traverse_blocks(datum, file, match);
	nlmsvc_traverse_shares(datum, file, match);
	return nlm_traverse_locks(datum, file, match);
}

int nlm_traverse_files(void *datum, nlm_host_match_fn_t match, int (*is_failover_file)(void *, nlm_file *))
{
	int ret = 0;
	mutex_lock(&nlm_file_mutex);
	for (unsigned i = 0; i < FILE_HASH_SIZE; i++) {
		hlist_node *next;
		for (hlist_node *pos = nlm_files[i].first; pos; pos = next) {
			next = pos->next;
			nlm_file *file = hlist_entry(pos, nlm_file, f_list);
			if (is_failover_file && !is_failover_file(datum, file))
				continue;
			// The extra reference keeps the record in the table while the mutex is dropped: a
			// concurrent nlm_release_file() can't bring the count to zero.
			file->f_count++;
			mutex_unlock(&nlm_file_mutex);
			if (nlm_inspect_file(datum, file, match))
				ret = 1;
			mutex_lock(&nlm_file_mutex);
			file->f_count--;
			/* the next record may have gone while the mutex was dropped */
			next = pos->next;
			// f_locks can be relied on here because the inspection has just recounted it.
			if (list_empty(&file->f_blocks) && !file->f_locks && !file->f_shares && !file->f_count)
				nlm_close_and_free(file);
		}
	}
	mutex_unlock(&nlm_file_mutex);
	return ret;
}

int nlmsvc_always_match(nlm_host *, void *) { return 1; }

int nlmsvc_same_host(nlm_host *holder, void *host) { return holder == host; }

/* Dropped on the server's own initiative: the client stays registered with the status monitor. */
int nlmsvc_is_client(nlm_host *holder, void *)
{
	if (!holder->h_server)
		return 0;
	if (holder->h_nsmhandle)
		set_bit(NSM_STICKY, &holder->h_nsmhandle->sm_flags);
	return 1;
}

// Returns 0 so that the walk drops nothing: the marking is the whole effect. A null net marks the
// hosts of every namespace.
int nlmsvc_mark_host(nlm_host *holder, void *datum)
{
	::net *net = static_cast<::net *>(datum);
	if (!net || holder->net == net)
		holder->h_inuse = 1;
	return 0;
}

int nlmsvc_match_ip(nlm_host *holder, void *datum)
{
	// Compares the host's h_srcaddr, the server-side address, so it selects clients by the address
	// they used to reach this machine.
	return nlm_cmp_addr(reinterpret_cast<const sockaddr *>(&holder->h_srcaddr), static_cast<sockaddr *>(datum));
}

int nlmsvc_match_sb(void *datum, nlm_file *file)
{
	return file->f_file->f_path.dentry->d_sb == static_cast<super_block *>(datum);
}

} // namespace

__be32 nlm_lookup_file(svc_rqst *rqstp, nlm_file **result, nfs_fh *f)
{
	hlist_head *chain = &nlm_files[file_hash(f)];
	nlm_file *file = nullptr;
	__be32 nfserr = nlm_granted;
	mutex_lock(&nlm_file_mutex);
	for (hlist_node *pos = chain->first; pos; pos = pos->next) {
		nlm_file *cand = hlist_entry(pos, nlm_file, f_list);
		if (!nfs_compare_fh(&cand->f_handle, f)) {
			file = cand;
			break;
		}
	}
	if (!file) {
		file = static_cast<nlm_file *>(kmalloc(sizeof(nlm_file), GFP_KERNEL | __GFP_ZERO));
		if (!file) {
			nfserr = nlm_lck_denied_nolocks;
			goto out;
		}
		memcpy(&file->f_handle, f, sizeof(nfs_fh));
		__mutex_init(&file->f_mutex, "&file->f_mutex", nullptr);
		INIT_HLIST_NODE(&file->f_list);
		INIT_LIST_HEAD(&file->f_blocks);
		// Opened with the mutex held, so two requests for the same new handle can't create two
		// records.
		nfserr = nlmsvc_ops->fopen(rqstp, f, &file->f_file);
		if (nfserr) {
			kfree(file);
			goto out;
		}
		// Linked only after the open succeeded; the failure path above therefore needs no more
		// than a kfree().
		hlist_add_head(&file->f_list, chain);
	}
	*result = file;
	file->f_count++;
out:
	mutex_unlock(&nlm_file_mutex);
	return nfserr;
}

void nlm_release_file(nlm_file *file)
{
	mutex_lock(&nlm_file_mutex);
	// The count must drop first, because nlm_file_inuse() treats a non-zero count as use.
	if (--file->f_count == 0 && !nlm_file_inuse(file)) {
		if (!hlist_unhashed(&file->f_list))
			nlm_close_and_free(file);
		else
			printk(KERN_WARNING "lockd: attempt to release unknown file!\n");
	}
	mutex_unlock(&nlm_file_mutex);
}

void nlmsvc_mark_resources(::net *net) { nlm_traverse_files(net, nlmsvc_mark_host, nullptr); }

void nlmsvc_free_host_resources(nlm_host *host)
{
	if (nlm_traverse_files(host, nlmsvc_same_host, nullptr))
		printk(KERN_WARNING "lockd: couldn't remove all locks held by %s\n", host->h_name);
}

void nlmsvc_invalidate_all() { nlm_traverse_files(nullptr, nlmsvc_is_client, nullptr); }

int nlmsvc_unlock_all_by_sb(super_block *sb)
{
	// The file filter picks the files on sb, and then every holder matches. The walk by address
	// does the reverse: it visits all files and selects by host.
	return nlm_traverse_files(sb, nlmsvc_always_match, nlmsvc_match_sb) ? -EIO : 0;
}

int nlmsvc_unlock_all_by_ip(sockaddr *server_addr)
{
	return nlm_traverse_files(server_addr, nlmsvc_match_ip, nullptr) ? -EIO : 0;
}
