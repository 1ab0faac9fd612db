/*
 * /proc/sys: registered sysctl tables as a tree of directories, each a
 * red-black tree of the entries of every header inside it, by name. The
 * files call the entries' handlers while holding a use of their header.
 *
 * The sysctl lock is empty on this uniprocessor without preemption, but
 * allocations may sleep and let other registrants in: every lookup that
 * an allocation interrupted is made again after it.
 */
#include <asm/traps.h>
#include <qarno/attr.h>
#include <qarno/bootmem.h>
#include <qarno/bug.h>
#include <qarno/completion.h>
#include <qarno/cred.h>
#include <qarno/dcache.h>
#include <qarno/dirent.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/libfs.h>
#include <qarno/namei.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include <qarno/stdarg.h>
#include <qarno/string.h>
#include <qarno/sysctl.h>
#include "internal.h"

// Keeps sysctl tables in a directory tree per set and serves their entries as files. Registration
// walks the path, making directories as needed, and threads the table's entries into the last one;
// a table outside the root set also gets links in the root set's tree, which lookups follow into
// the caller's own set. In a header, nreg keeps it in the tree, used delays unregistration while a
// file operation runs, and count keeps its memory for inodes. When nreg reaches zero the links are
// dropped, users are waited for, the entries are erased and the memory is freed after an RCU grace
// period.
static ctl_table root_table[] = {
	{ .procname = "", .data = nullptr, .maxlen = 0, .mode = S_IFDIR | 0555, .child = nullptr,
	  .proc_handler = nullptr, .poll = nullptr, .extra1 = nullptr, .extra2 = nullptr },
	{},
};

// Filled in statically, so tables can be registered before any init code here has run. Its nreg of
// 1 belongs to the root directory itself, so balanced registrations below it do not bring it to
// zero.
static ctl_table_root sysctl_table_root = {
	.default_set = {
		.is_seen = nullptr,
		.dir = {
			.header = {
				{ { .table = root_table, .used = 0, .count = 1, .nreg = 1 } },
				nullptr, nullptr, &sysctl_table_root, &sysctl_table_root.default_set, nullptr, nullptr,
			},
			.root = RB_ROOT,
		},
	},
	.lookup = nullptr,
	.permissions = nullptr,
};

constexpr size_t SYSCTL_PATH_MAX = 4096;

/* The directory's path from the root, each name followed by '/', continuing the line begun: never cut. */
static void sysctl_print_dir(const ctl_dir *dir)
{
	if (dir->header.parent)
		sysctl_print_dir(dir->header.parent);
	printk(KERN_CONT "%s/", dir->header.table[0].procname);
}

// Orders names by their common prefix, then by length: "ip" against "ipv4" compares two equal
// bytes and gives 2 - 4 = -2, so the shorter sorts first. Lengths are passed in because a path
// component need not be terminated.
static int namecmp(const char *name1, int len1, const char *name2, int len2)
{
	int cmp = memcmp(name1, name2, size_t(len1 < len2 ? len1 : len2));
	return cmp ? cmp : len1 - len2;
}

// Takes no use and no registration: the result holds only until the caller sleeps, unless the
// caller secures the header first. *phead is written on a hit alone.
static ctl_table *find_entry(ctl_table_header **phead, ctl_dir *dir, const char *name, int namelen)
{
	rb_node *node = dir->root.node;
	while (node) {
		ctl_node *ctl_node = container_of(node, ::ctl_node, node);
		ctl_table_header *head = ctl_node->header;
		// The node array runs parallel to the table, so a node's index is its entry's index: the
		// node at head->node + 2 stands for head->table[2].
		ctl_table *entry = &head->table[ctl_node - head->node];
		int cmp = namecmp(name, namelen, entry->procname, int(strlen(entry->procname)));
		if (cmp < 0) {
			node = node->left;
		} else if (cmp > 0) {
			node = node->right;
		} else {
			*phead = head;
			return entry;
		}
	}
	return nullptr;
}

// Descends as find_entry does, remembering the empty child slot where the new node is linked
// before rebalancing. An equal name is refused with -EEXIST and leaves the tree unchanged.
// head->parent must already be set, as its tree is the one searched.
static int insert_entry(ctl_table_header *head, ctl_table *entry)
{
	rb_node *node = &head->node[entry - head->table].node;
	rb_node **p = &head->parent->root.node, *parent = nullptr;
	const char *name = entry->procname;
	int namelen = int(strlen(name));
	while (*p) {
		parent = *p;
		ctl_node *parent_node = container_of(parent, ctl_node, node);
		ctl_table_header *parent_head = parent_node->header;
		const ctl_table *parent_entry = &parent_head->table[parent_node - parent_head->node];
		int cmp = namecmp(name, namelen, parent_entry->procname, int(strlen(parent_entry->procname)));
		if (cmp < 0) {
			p = &(*p)->left;
		} else if (cmp > 0) {
			p = &(*p)->right;
		} else {
			printk(KERN_ERR "sysctl duplicate entry: ");
			sysctl_print_dir(head->parent);
			printk(KERN_CONT "/%s\n", entry->procname);
			return -EEXIST;
		}
	}
	rb_link_node(node, parent, p);
	rb_insert_color(node, &head->parent->root);
	return 0;
}

static void erase_entry(ctl_table_header *head, ctl_table *entry)
{
	rb_node *node = &head->node[entry - head->table].node;
	rb_erase(node, &head->parent->root);
}

// Starts a header with one registration and one memory reference, both the creator's, and no
// users. The nodes point back at the header so that a node found in a tree leads to its table; a
// set's root directory has no nodes, as it is an entry of no other directory.
static void init_header(ctl_table_header *head, ctl_table_root *root, ctl_table_set *set, ctl_node *node,
			ctl_table *table)
{
	head->table = table;
	head->ctl_table_arg = table;
	head->used = 0;
	head->count = 1;
	head->nreg = 1;
	head->unregistering = nullptr;
	head->root = root;
	head->set = set;
	head->parent = nullptr;
	head->node = node;
	if (node)
		for (ctl_table *entry = table; entry->procname; entry++, node++)
			node->header = head;
}

static void erase_header(ctl_table_header *head)
{
	for (ctl_table *entry = head->table; entry->procname; entry++)
		erase_entry(head, entry);
}

static void drop_sysctl_table(ctl_table_header *header);
static ctl_dir *find_subdir(ctl_dir *dir, const char *name, int namelen);
static int insert_header(ctl_dir *dir, ctl_table_header *header);

static ctl_table_set *const root_set = &sysctl_table_root.default_set;

/* The directory of the same path in set. */
static ctl_dir *xlate_dir(ctl_table_set *set, ctl_dir *dir)
{
	if (!dir->header.parent)
		return &set->dir;
	ctl_dir *parent = xlate_dir(set, dir->header.parent);
	if (IS_ERR(parent))
		return parent;
	const char *procname = dir->header.table[0].procname;
	return find_subdir(parent, procname, int(strlen(procname)));
}

/* An entry of dir that stands for entry: a directory for a directory, else a link to link_root. */
static ctl_table *find_link(ctl_table_header **phead, ctl_dir *dir, const ctl_table *entry, ctl_table_root *link_root)
{
	ctl_table *link = find_entry(phead, dir, entry->procname, int(strlen(entry->procname)));
	if (link && ((S_ISDIR(link->mode) && S_ISDIR(entry->mode)) || (S_ISLNK(link->mode) && link->data == link_root)))
		return link;
	return nullptr;
}

/* When dir has an entry for every one of table's, takes a registration on each: true. */
static bool get_links(ctl_dir *dir, ctl_table *table, ctl_table_root *link_root)
{
	ctl_table_header *head;
	for (ctl_table *entry = table; entry->procname; entry++)
		if (!find_link(&head, dir, entry, link_root))
			return false;
	// A second pass, so that a missing entry found halfway leaves no registration behind. One is
	// taken per entry, not per header: three names held by one header raise its nreg by 3, which
	// put_links gives back name by name.
	for (ctl_table *entry = table; entry->procname; entry++) {
		find_link(&head, dir, entry, link_root);
		head->nreg++;
	}
	return true;
}

// Builds the header, its nodes, the link table with a zeroed terminator and the names in one
// block, so a single kfree releases them. For names "a" and "bc" that is 2 nodes, 3 table slots
// and 2 + 3 = 5 bytes of text. The names are copied because another set's table with the same
// names may share the links and outlast this one.
static ctl_table_header *new_links(ctl_dir *dir, ctl_table *table, ctl_table_root *link_root)
{
	size_t nr = 0, names = 0;
	for (ctl_table *entry = table; entry->procname; entry++, nr++)
		names += strlen(entry->procname) + 1;
	auto *links = (ctl_table_header *)kmalloc(sizeof(ctl_table_header) + nr * sizeof(ctl_node) +
							  (nr + 1) * sizeof(ctl_table) + names,
						  GFP_KERNEL | __GFP_ZERO);
	if (!links)
		return nullptr;
	auto *node = (ctl_node *)(links + 1);
	auto *link_table = (ctl_table *)(node + nr);
	auto *link_name = (char *)(link_table + nr + 1);
	ctl_table *link = link_table;
	for (ctl_table *entry = table; entry->procname; entry++, link++) {
		size_t len = strlen(entry->procname) + 1;
		memcpy(link_name, entry->procname, len);
		link->procname = link_name;
		link->mode = S_IFLNK | 0777;
		// The root is what sysctl_follow_link needs to pick the reader's own set.
		link->data = link_root;
		link_name += len;
	}
	init_header(links, dir->header.root, dir->header.set, node, link_table);
	// One registration per entry, matching the one drop per entry in put_links.
	links->nreg = int(nr);
	return links;
}

/* Makes the common tree lead to a table of another set. */
static int insert_links(ctl_table_header *head)
{
	if (head->set == root_set)
		return 0;
	// An error here is not a failure. Where a directory exists only in the other set, the root set
	// holds a link by its name, so a lookup below it stops with -ENOTDIR; that one link already
	// leads to what is beneath.
	ctl_dir *core_parent = xlate_dir(root_set, head->parent);
	if (IS_ERR(core_parent) || get_links(core_parent, head->table, head->root))
		return 0;
	// Keeps the directory in place while new_links allocates, as others may unregister during the
	// sleep; the drop at the end gives it back.
	core_parent->header.nreg++;
	int err = -ENOMEM;
	ctl_table_header *links = new_links(core_parent, head->table, head->root);
	if (links) {
		err = 0;
		if (get_links(core_parent, head->table, head->root)) /* made meanwhile */
			kfree(links);
		else if ((err = insert_header(core_parent, links)))
			kfree(links);
	}
	drop_sysctl_table(&core_parent->header);
	return err;
}

static void put_links(ctl_table_header *header)
{
	if (header->set == root_set)
		return;
	ctl_dir *core_parent = xlate_dir(root_set, header->parent);
	if (IS_ERR(core_parent))
		return;
	// Undoes get_links or new_links one name at a time. The last drop on a link header takes it
	// out of the root set's tree, which is why the entries are looked up afresh for each name.
	for (ctl_table *entry = header->table; entry->procname; entry++) {
		ctl_table_header *link_head;
		if (find_link(&link_head, core_parent, entry, header->root)) {
			drop_sysctl_table(link_head);
		} else {
			printk(KERN_ERR "sysctl link missing during unregister: ");
			sysctl_print_dir(header->parent);
			printk(KERN_CONT "/%s\n", entry->procname);
		}
	}
}

// Puts a table, or a new directory's own entry, into dir, and keeps one registration on dir for as
// long as the header stays there. On failure that registration is dropped and parent is cleared,
// so the caller still owns header and frees it.
static int insert_header(ctl_dir *dir, ctl_table_header *header)
{
	dir->header.nreg++;
	// Set before the calls below, because insert_links, insert_entry and put_links reach the
	// directory through it.
	header->parent = dir;
	int err = insert_links(header);
	if (err) {
		header->parent = nullptr;
		drop_sysctl_table(&dir->header);
		return err;
	}
	for (ctl_table *entry = header->table; entry->procname; entry++) {
		err = insert_entry(header, entry);
		if (err) {
			/* Only the entries before this one are in the tree. */
			while (entry-- > header->table)
				erase_entry(header, entry);
			put_links(header);
			header->parent = nullptr;
			drop_sysctl_table(&dir->header);
			return err;
		}
	}
	return 0;
}

/* Grabs a use unless unregistration began. */
static bool use_table(ctl_table_header *p)
{
	if (p->unregistering)
		return false;
	p->used++;
	return true;
}

// The last user to leave wakes the unregistering task, if one waits.
static void unuse_table(ctl_table_header *p)
{
	if (!--p->used && p->unregistering)
		complete(p->unregistering);
}

// Marks a header whose users are gone. It is not null, so use_table keeps refusing, yet it points
// at no completion: the one waited on lives on the stack of start_unregistering and ends with it.
static ctl_table_header *const UNREGISTERED = (ctl_table_header *)-1;

/* Waits for the users, then takes the entries out of the tree. */
static void start_unregistering(ctl_table_header *p)
{
	if (p->used) {
		DECLARE_COMPLETION(wait);
		// From here use_table refuses new users, so the count can only fall and the wait ends with
		// the last present one.
		p->unregistering = &wait;
		wait_for_completion(&wait);
	}
	p->unregistering = (completion *)UNREGISTERED;
	erase_header(p);
}

static void free_head(rcu_callback *rcu) { kfree(container_of(rcu, ctl_table_header, rcu)); }

// Drops one memory reference; at zero the block is freed after a grace period, since an RCU path
// walk may still be reading the header through an inode.
void sysctl_head_put(ctl_table_header *head)
{
	if (!--head->count)
		call_rcu_sched(&head->rcu, free_head);
}

// Gives back one registration and, at zero, dismantles the header and moves on to its parent,
// which loses the registration insert_header took. Removing the sole table in "a/b" can thus
// remove "b" and then "a". It may sleep while users finish.
static void drop_sysctl_table(ctl_table_header *header)
{
	while (header) {
		// Read first, because the header may be gone after sysctl_head_put.
		ctl_dir *parent = header->parent;
		if (--header->nreg)
			return;
		// Links go before the entries, so that lookups through the root set stop finding names
		// about to vanish; the names and the parent are still needed to find them.
		put_links(header);
		start_unregistering(header);
		sysctl_head_put(header);
		header = parent ? &parent->header : nullptr;
	}
}

static ctl_table_header *sysctl_head_grab(ctl_table_header *head)
{
	return use_table(head) ? head : ERR_PTR<ctl_table_header>(-ENOENT);
}

// Accepts null, so that a lookup that found nothing can finish without a test.
static void sysctl_head_finish(ctl_table_header *head)
{
	if (head)
		unuse_table(head);
}

/* The inode's header; /proc/sys itself stands for the root directory. */
static ctl_table_header *grab_header(inode *i)
{
	ctl_table_header *head = PROC_I(i)->sysctl;
	if (!head)
		head = &sysctl_table_root.default_set.dir.header;
	return sysctl_head_grab(head);
}

// An entry whose header is being unregistered is reported as missing; otherwise the caller gets a
// use to finish.
static ctl_table *lookup_entry(ctl_table_header **phead, ctl_dir *dir, const char *name, int namelen)
{
	ctl_table_header *head;
	ctl_table *entry = find_entry(&head, dir, name, namelen);
	if (entry && use_table(head))
		*phead = head;
	else
		entry = nullptr;
	return entry;
}

static ctl_table_set *lookup_header_set(ctl_table_root *root, nsproxy *namespaces)
{
	return root->lookup ? root->lookup(root, namespaces) : &root->default_set;
}

/* Replaces a link and its grabbed header with the entry it leads to in the caller's set. */
static int sysctl_follow_link(ctl_table_header **phead, ctl_table **pentry)
{
	auto *root = (ctl_table_root *)(*pentry)->data;
	ctl_table_set *set = lookup_header_set(root, get_current()->nsproxy);
	// The link's directory is in the root set; the same path is sought in the caller's set, so two
	// processes opening one name can reach different tables.
	ctl_dir *dir = xlate_dir(set, (*phead)->parent);
	if (IS_ERR(dir))
		return int(PTR_ERR(dir));
	const char *procname = (*pentry)->procname;
	ctl_table_header *head;
	ctl_table *entry = find_entry(&head, dir, procname, int(strlen(procname)));
	if (!entry || !use_table(head))
		return -ENOENT;
	// The link is released after the target is held, and the pointers then change together, so
	// entry and header stay a matching pair.
	unuse_table(*phead);
	*phead = head;
	*pentry = entry;
	return 0;
}

void setup_sysctl_set(ctl_table_set *set, ctl_table_root *root, int (*is_seen)(ctl_table_set *))
{
	memset(set, 0, sizeof(*set));
	set->is_seen = is_seen;
	init_header(&set->dir.header, root, set, nullptr, root_table);
}

// A set must be empty by now: entries still in its tree would point into a directory that goes
// away with the set.
void retire_sysctl_set(ctl_table_set *set)
{
	WARN_ON(!RB_EMPTY_ROOT(&set->dir.root));
}

// Keeps no list of roots: a link carries its root in its data field, and that is where
// sysctl_follow_link finds it.
void register_sysctl_root(ctl_table_root *) {}

// A directory is a header with a table of one entry, its own name, which gets inserted into the
// parent. The block holds the directory, one node, two table slots (the second stays zero and ends
// the table) and the name with its terminator; the zeroed root is an empty tree.
static ctl_dir *new_dir(ctl_table_set *set, const char *name, int namelen)
{
	auto *new_ = (ctl_dir *)kmalloc(sizeof(ctl_dir) + sizeof(ctl_node) + 2 * sizeof(ctl_table) + size_t(namelen) + 1,
					GFP_KERNEL | __GFP_ZERO);
	if (!new_)
		return nullptr;
	auto *node = (ctl_node *)(new_ + 1);
	auto *table = (ctl_table *)(node + 1);
	auto *new_name = (char *)(table + 2);
	memcpy(new_name, name, size_t(namelen));
	new_name[namelen] = 0;
	table[0].procname = new_name;
	table[0].mode = S_IFDIR | 0555;
	init_header(&new_->header, set->dir.header.root, set, node, table);
	return new_;
}

// Takes no registration. The cast back to ctl_dir relies on directory entries coming from headers
// embedded in one, which the mode test establishes.
static ctl_dir *find_subdir(ctl_dir *dir, const char *name, int namelen)
{
	ctl_table_header *head;
	ctl_table *entry = find_entry(&head, dir, name, namelen);
	if (!entry)
		return ERR_PTR<ctl_dir>(-ENOENT);
	if (!S_ISDIR(entry->mode))
		return ERR_PTR<ctl_dir>(-ENOTDIR);
	return container_of(head, ctl_dir, header);
}

/* The subdirectory, made if missing, with a registration taken; the one on dir is dropped. */
static ctl_dir *get_subdir(ctl_dir *dir, const char *name, int namelen)
{
	ctl_table_set *set = dir->header.set;
	ctl_dir *new_ = nullptr;
	ctl_dir *subdir = find_subdir(dir, name, namelen);
	if (IS_ERR(subdir) && PTR_ERR(subdir) == -ENOENT) {
		new_ = new_dir(set, name, namelen);
		// Stands if new_dir failed, and is replaced by the repeated search otherwise.
		subdir = ERR_PTR<ctl_dir>(-ENOMEM);
		if (new_) {
			subdir = find_subdir(dir, name, namelen); /* another registrant may have made it */
			if (IS_ERR(subdir) && PTR_ERR(subdir) == -ENOENT) {
				int err = insert_header(dir, &new_->header);
				subdir = err ? ERR_PTR<ctl_dir>(err) : new_;
			}
			/* A directory that never reached the tree has no parent to be dropped from. */
			if (subdir != new_) {
				kfree(new_);
				new_ = nullptr;
			}
		}
	}
	if (!IS_ERR(subdir)) {
		// The caller's registration. An existing directory goes from n to n + 1; a new one goes
		// from 1 to 2 and returns to 1 below, when its creator's registration is dropped.
		subdir->header.nreg++;
	} else {
		printk(KERN_ERR "sysctl could not get directory: ");
		sysctl_print_dir(dir);
		printk(KERN_CONT "/%*.*s %ld\n", namelen, namelen, name, PTR_ERR(subdir));
	}
	// Dropped after the subdirectory is secured. If that was inserted here, it holds a
	// registration of its own on dir, so dir stays; on failure the drop may remove directories
	// this walk made.
	drop_sysctl_table(&dir->header);
	if (new_)
		drop_sysctl_table(&new_->header);
	return subdir;
}

// Reports one fault of an entry and returns -EINVAL for the caller to keep. The reason is cut at
// 31 characters.
static int sysctl_err(const char *path, ctl_table *table, const char *fmt, ...)
{
	char reason[32];
	va_list args;
	va_start(args, fmt);
	vscnprintf(reason, sizeof(reason), fmt, args);
	va_end(args);
	printk(KERN_ERR "sysctl table check failed: %s/%s %s\n", path, table->procname, reason);
	return -EINVAL;
}

// The listed handlers work on the table's data and maxlen, so an entry using them without either
// is refused; a handler of the caller's own may do without.
static bool needs_data(const ctl_table *table)
{
	proc_handler_fn *const handlers[] = {
		proc_dostring,		    proc_dointvec,	      proc_dointvec_minmax,
		proc_dointvec_jiffies,	    proc_dointvec_userhz_jiffies, proc_dointvec_ms_jiffies,
		proc_doulongvec_minmax,	    proc_doulongvec_ms_jiffies_minmax,
	};
	for (proc_handler_fn *h : handlers)
		if (table->proc_handler == h)
			return true;
	return false;
}

/* Every entry goes through every test, so one registration reports all its faults. */
static int sysctl_check_table(const char *path, ctl_table *table)
{
	int err = 0;
	for (; table->procname; table++) {
		if (table->child)
			err = sysctl_err(path, table, "Not a file");
		if (needs_data(table)) {
			if (!table->data)
				err = sysctl_err(path, table, "No data");
			if (!table->maxlen)
				err = sysctl_err(path, table, "No maxlen");
		}
		if (!table->proc_handler)
			err = sysctl_err(path, table, "No proc_handler");
		// Permits read and write bits and nothing else: 0644 passes, while 0755 & 0666 is 0644,
		// differs, and is refused. This also keeps directories and links out of callers' tables.
		if ((table->mode & 0666) != table->mode)
			err = sysctl_err(path, table, "bogus .mode 0%o", table->mode);
	}
	return err;
}

// Returns a header to unregister with, or null after any failure, with the directories made on the
// way dropped again. The table is used in place, not copied, so it must stay valid until it is
// unregistered.
ctl_table_header *__register_sysctl_table(ctl_table_set *set, const char *path, ctl_table *table)
{
	int nr_entries = 0;
	for (ctl_table *entry = table; entry->procname; entry++)
		nr_entries++;
	auto *header = (ctl_table_header *)kmalloc(sizeof(ctl_table_header) + sizeof(ctl_node) * size_t(nr_entries),
						   GFP_KERNEL | __GFP_ZERO);
	if (!header)
		return nullptr;
	init_header(header, set->dir.header.root, set, (ctl_node *)(header + 1), table);
	if (sysctl_check_table(path, table))
		goto fail;
	{
		ctl_dir *dir = &set->dir;
		dir->header.nreg++; /* the walk's own registration */
		const char *name = path;
		for (;;) {
			// Skips leading, doubled and trailing slashes alike: "net//ipv4/" yields "net" and
			// "ipv4", and an empty path leaves dir at the set's root.
			while (*name == '/')
				name++;
			if (!*name)
				break;
			const char *next = strchr(name, '/');
			int namelen = next ? int(next - name) : int(strlen(name));
			// Trades the registration on dir for one on the subdirectory, so the walk holds one at
			// a time and has none left to drop when this fails.
			dir = get_subdir(dir, name, namelen);
			if (IS_ERR(dir))
				goto fail;
			name += namelen;
		}
		int err = insert_header(dir, header);
		// If the insertion succeeded, the table's own registration now keeps the directory; if
		// not, this drop removes a directory nothing else uses.
		drop_sysctl_table(&dir->header);
		if (err)
			goto fail;
	}
	return header;
fail:
	kfree(header);
	dump_stack();
	return nullptr;
}

ctl_table_header *register_sysctl(const char *path, ctl_table *table)
{
	return __register_sysctl_table(&sysctl_table_root.default_set, path, table);
}

/* Appends "name/" at pos of the path buffer: the new end, or 0 when the text would reach the page. */
static size_t append_path(char *path, size_t pos, const char *name)
{
	size_t namelen = strlen(name);
	// Room is kept for the slash and the terminator. Appending "net" at 0 gives "net/" and returns
	// 4; since a successful append returns at least 1, 0 is free to mean failure.
	if (pos + namelen + 2 >= SYSCTL_PATH_MAX)
		return 0;
	memcpy(path + pos, name, namelen);
	path[pos + namelen] = '/';
	path[pos + namelen + 1] = 0;
	return pos + namelen + 1;
}

// Counts the headers a nested table needs: one for the files of a level, if it has some, plus
// those of its subdirectories. A level with files and two directories of files gives 1 + 1 + 1 =
// 3. An empty table counts 1, as it is registered too. Registration and unregistration must get
// the same number, so the tree must not change between them.
static int count_subheaders(ctl_table *table)
{
	if (!table || !table->procname)
		return 1;
	int has_files = 0, nr = 0;
	for (ctl_table *entry = table; entry->procname; entry++) {
		if (entry->child)
			nr += count_subheaders(entry->child);
		else
			has_files = 1;
	}
	return nr + has_files;
}

// Registers the files of this level under path, then descends into its directories. Headers made
// are stored through *subheader even if a later step fails, so that the caller can undo them.
static int register_leaf_sysctl_tables(char *path, size_t pos, ctl_table_header ***subheader, ctl_table_set *set,
				       ctl_table *table)
{
	int nr_files = 0, nr_dirs = 0;
	for (ctl_table *entry = table; entry->procname; entry++)
		(entry->child ? nr_dirs : nr_files)++;
	ctl_table *files = table, *copy = nullptr;
	// A mixed level cannot be registered as it is, since sysctl_check_table refuses entries with a
	// child: its files are copied into a table of their own, ended by the zeroed extra slot. A
	// level of files alone is used directly.
	if (nr_dirs && nr_files) {
		copy = (ctl_table *)kmalloc(sizeof(ctl_table) * size_t(nr_files + 1), GFP_KERNEL | __GFP_ZERO);
		if (!copy)
			return -ENOMEM;
		files = copy;
		for (ctl_table *entry = table; entry->procname; entry++)
			if (!entry->child)
				*copy++ = *entry;
		// Back to the start of the block: the loop advanced copy past the last file, and this is
		// the pointer to be freed later.
		copy = files;
	}
	if (nr_files || !nr_dirs) {
		ctl_table_header *header = __register_sysctl_table(set, path, files);
		if (!header) {
			kfree(copy);
			return -ENOMEM;
		}
		// Null when nothing was copied, so unregistering can free it without a test;
		// count_subheaders gives 1 for both forms.
		header->ctl_table_arg = copy;
		*(*subheader)++ = header;
	}
	for (ctl_table *entry = table; entry->procname; entry++) {
		if (!entry->child)
			continue;
		size_t child_pos = append_path(path, pos, entry->procname);
		if (!child_pos)
			return -ENAMETOOLONG;
		int err = register_leaf_sysctl_tables(path, child_pos, subheader, set, entry->child);
		// Cuts the child's name off again, so that the next directory is appended to this level's
		// path.
		path[pos] = 0;
		if (err)
			return err;
	}
	return 0;
}

// Registers a nested table below path. One header is enough for a single leaf; otherwise the
// result is a container with an array of the real headers behind it, which itself never enters the
// tree.
ctl_table_header *__register_sysctl_paths(ctl_table_set *set, const ctl_path *path, ctl_table *table)
{
	ctl_table *ctl_table_arg = table;
	int nr_subheaders = count_subheaders(table);
	ctl_table_header *header = nullptr;
	char *new_path = (char *)kmalloc(SYSCTL_PATH_MAX, GFP_KERNEL);
	if (!new_path)
		return nullptr;
	size_t pos = 0;
	new_path[0] = 0;
	for (const ctl_path *c = path; c->procname; c++)
		if (!(pos = append_path(new_path, pos, c->procname)))
			goto out;
	// A level that is just one directory moves into the path. The number of headers does not
	// change by this, and with a count of 1 the loop ends at the leaf table itself.
	while (table->procname && table->child && !table[1].procname) {
		if (!(pos = append_path(new_path, pos, table->procname)))
			goto out;
		table = table->child;
	}
	if (nr_subheaders == 1) {
		header = __register_sysctl_table(set, new_path, table);
		// The outermost table is kept, not the leaf, so that unregistering counts from the same
		// start as here.
		if (header)
			header->ctl_table_arg = ctl_table_arg;
	} else {
		header = (ctl_table_header *)kmalloc(sizeof(*header) + sizeof(ctl_table_header *) * size_t(nr_subheaders),
						     GFP_KERNEL | __GFP_ZERO);
		if (!header)
			goto out;
		auto **subheaders = (ctl_table_header **)(header + 1), **subh = subheaders;
		header->ctl_table_arg = ctl_table_arg;
		if (register_leaf_sysctl_tables(new_path, pos, &subh, set, table)) {
			// Undoes what was registered, newest first. The copy's address is read before the
			// header goes, and the copy is freed after, because taking the entries out of the tree
			// still reads their names.
			while (subh > subheaders) {
				ctl_table_header *made = *--subh;
				ctl_table *copy = made->ctl_table_arg;
				unregister_sysctl_table(made);
				kfree(copy);
			}
			kfree(header);
			header = nullptr;
		}
	}
out:
	kfree(new_path);
	return header;
}

ctl_table_header *register_sysctl_paths(const ctl_path *path, ctl_table *table)
{
	return __register_sysctl_paths(&sysctl_table_root.default_set, path, table);
}

ctl_table_header *register_sysctl_table(ctl_table *table)
{
	static const ctl_path null_path[] = { { nullptr } };
	return register_sysctl_paths(null_path, table);
}

void unregister_sysctl_table(ctl_table_header *header)
{
	if (!header)
		return;
	// Counting the original table tells a container from a plain header: above 1, an array of that
	// many headers follows it.
	int nr_subheaders = count_subheaders(header->ctl_table_arg);
	if (nr_subheaders > 1) {
		auto **subheaders = (ctl_table_header **)(header + 1);
		for (int i = nr_subheaders - 1; i >= 0; i--) {
			ctl_table_header *subh = subheaders[i];
			ctl_table *copy = subh->ctl_table_arg;
			unregister_sysctl_table(subh);
			kfree(copy);
		}
		kfree(header);
		return;
	}
	drop_sysctl_table(header);
}

void proc_sys_poll_notify(ctl_table_poll *poll)
{
	if (!poll)
		return;
	// Raised before the wake-up, so that a woken poller finds a number different from the one it
	// remembered.
	__atomic_add_fetch(&poll->event, 1, __ATOMIC_RELAXED);
	wake_up_interruptible(&poll->wait);
}

/* The VFS side. */

extern const file_operations proc_sys_file_operations, proc_sys_dir_file_operations;
// Namespace-scope constants have internal linkage in C++ unless declared extern, so these
// declarations let the inode code refer to operations defined further down.
extern const inode_operations proc_sys_inode_operations, proc_sys_dir_operations;
extern const dentry_operations proc_sys_dentry_operations;

static inode *proc_sys_make_inode(super_block *sb, ctl_table_header *head, ctl_table *table)
{
	inode *i = new_inode(sb);
	if (!i)
		return nullptr;
	i->i_ino = get_next_ino();
	// Keeps the header's memory for the inode, not its use: an inode left in the cache does not
	// hold up unregistration, and later operations notice it through grab_header. Taken once
	// new_inode has succeeded, so a failure leaves the count alone.
	head->count++;
	proc_inode *ei = PROC_I(i);
	ei->sysctl = head;
	ei->sysctl_entry = table;
	i->i_mtime = i->i_atime = i->i_ctime = current_kernel_time();
	i->i_mode = table->mode;
	if (!S_ISDIR(table->mode)) {
		i->i_mode |= S_IFREG;
		i->i_op = &proc_sys_inode_operations;
		i->i_fop = &proc_sys_file_operations;
	} else {
		i->i_op = &proc_sys_dir_operations;
		i->i_fop = &proc_sys_dir_file_operations;
	}
	return i;
}

// Holds the directory's header and the entry's until the dentry is in place. A link in the root
// set's tree is replaced by its target first, so the inode belongs to the caller's set and no link
// shows.
static dentry *proc_sys_lookup(inode *dir, dentry *d, unsigned)
{
	ctl_table_header *head = grab_header(dir);
	if (IS_ERR(head))
		return ERR_PTR<dentry>(PTR_ERR(head));
	ctl_dir *ctl_dir = container_of(head, ::ctl_dir, header);
	ctl_table_header *h = nullptr;
	dentry *err = ERR_PTR<dentry>(-ENOENT);
	ctl_table *p = lookup_entry(&h, ctl_dir, (const char *)d->d_name.name, int(d->d_name.len));
	if (p && S_ISLNK(p->mode)) {
		int ret = sysctl_follow_link(&h, &p);
		if (ret) {
			p = nullptr;
			err = ERR_PTR<dentry>(ret);
		}
	}
	if (p) {
		err = ERR_PTR<dentry>(-ENOMEM);
		inode *i = proc_sys_make_inode(dir->i_sb, h ? h : head, p);
		if (i) {
			err = nullptr;
			// Set before d_add makes the dentry visible, so that cached lookups go through
			// proc_sys_compare from the start.
			d_set_d_op(d, &proc_sys_dentry_operations);
			d_add(d, i);
		}
	}
	sysctl_head_finish(h);
	sysctl_head_finish(head);
	return err;
}

/* Root uses the owner bits, a member of group 0 the group bits, anyone else the other bits. */
static int test_perm(int mode, int op)
{
	const cred *c = current_cred();
	if (c->euid == 0)
		mode >>= 6;
	else if (in_egroup_p(0))
		mode >>= 3;
	// Fails if a requested bit is missing from the low three: with mode 0644, a member of group 0
	// is left with 4 there, so reading passes and writing gives -EACCES.
	if ((op & ~mode & (PERM_READ | PERM_WRITE | PERM_EXEC)) == 0)
		return 0;
	return -EACCES;
}

// A root with a permissions hook decides the mode itself, in place of the one in the table.
static int sysctl_perm(ctl_table_header *head, ctl_table *table, int op)
{
	int mode = head->root->permissions ? head->root->permissions(head, table) : table->mode;
	return test_perm(mode, op);
}

// The header's use is held while the handler runs, so unregistering waits for it and the table and
// its data stay. A refused access gives -EPERM, an entry without a handler -EINVAL.
static ssize_t proc_sys_call_handler(file *f, char *buf, size_t count, loff_t *ppos, int write)
{
	inode *i = file_inode(f);
	ctl_table_header *head = grab_header(i);
	if (IS_ERR(head))
		return PTR_ERR(head);
	ctl_table *table = PROC_I(i)->sysctl_entry;
	ssize_t error = -EPERM;
	if (!sysctl_perm(head, table, write ? PERM_WRITE : PERM_READ)) {
		error = -EINVAL;
		if (table->proc_handler) {
			// Goes in as the size asked for and comes back as the bytes handled; the handler's own
			// return value is 0 or an error.
			size_t res = count;
			error = table->proc_handler(table, write, buf, &res, ppos);
			if (!error)
				error = ssize_t(res);
		}
	}
	sysctl_head_finish(head);
	return error;
}

static ssize_t proc_sys_read(file *f, char *buf, size_t count, loff_t *ppos)
{
	return proc_sys_call_handler(f, buf, count, ppos, 0);
}

static ssize_t proc_sys_write(file *f, const char *buf, size_t count, loff_t *ppos)
{
	return proc_sys_call_handler(f, const_cast<char *>(buf), count, ppos, 1);
}

static int proc_sys_open(inode *i, file *f)
{
	ctl_table_header *head = grab_header(i);
	if (IS_ERR(head))
		return int(PTR_ERR(head));
	ctl_table *table = PROC_I(i)->sysctl_entry;
	// Remembers the event number at open, so that poll reports changes made after it.
	if (table->poll)
		f->private_data = (void *)(unsigned long)__atomic_load_n(&table->poll->event, __ATOMIC_RELAXED);
	sysctl_head_finish(head);
	return 0;
}

static unsigned proc_sys_poll(file *f, poll_table *wait)
{
	inode *i = file_inode(f);
	ctl_table_header *head = grab_header(i);
	if (IS_ERR(head))
		return POLLERR | POLLHUP;
	ctl_table *table = PROC_I(i)->sysctl_entry;
	unsigned ret = DEFAULT_POLLMASK;
	if (table->proc_handler && table->poll) {
		unsigned long event = (unsigned long)f->private_data;
		// Queued before the number is read: a notification that falls between the two steps either
		// shows in the number or wakes the waiter.
		poll_wait(f, &table->poll->wait, wait);
		unsigned long now = (unsigned long)__atomic_load_n(&table->poll->event, __ATOMIC_RELAXED);
		if (event != now) {
			// The new number is remembered, so a change is reported once per open file.
			f->private_data = (void *)now;
			ret = POLLIN | POLLRDNORM | POLLERR | POLLPRI;
		}
	}
	sysctl_head_finish(head);
	return ret;
}

/* A directory listing item through the dentry cache, so that it carries the inode number lookup gives. */
static int proc_sys_fill_cache(file *f, void *cookie, filldir_t fill, ctl_table_header *head, ctl_table *table)
{
	dentry *dir = f->f_path.dentry;
	hashed_name qname;
	qname.name = (const unsigned char *)table->procname;
	qname.len = u32(strlen(table->procname));
	qname.hash = full_name_hash(qname.name, qname.len);
	dentry *child = d_lookup(dir, &qname);
	if (!child) {
		child = d_alloc(dir, &qname);
		if (!child)
			return -ENOMEM;
		inode *i = proc_sys_make_inode(dir->d_sb, head, table);
		if (!i) {
			dput(child);
			return -ENOMEM;
		}
		d_set_d_op(child, &proc_sys_dentry_operations);
		d_add(child, i);
	}
	inode *i = child->d_inode;
	// 1 stands in when the cached dentry has no inode.
	unsigned long ino = i ? i->i_ino : 1;
	// The file type bits shifted down are the DT_ values: a directory's 0040000 gives 4, a regular
	// file's 0100000 gives 8.
	unsigned type = i ? i->i_mode >> 12 : DT_UNKNOWN;
	dput(child);
	// Turns a refusal by fill into 1, leaving negative values to mean a shortage of memory.
	return !!fill(cookie, table->procname, int(qname.len), f->f_pos, ino, type);
}

// Returns 1 at the end of the directory, 0 when the buffer filled up, and an error otherwise.
// Positions 0 and 1 are the dot entries; the rest count from 2 in name order.
static int proc_sys_readdir(file *f, void *cookie, filldir_t fill)
{
	dentry *d = f->f_path.dentry;
	inode *i = d->d_inode;
	ctl_table_header *head = grab_header(i);
	if (IS_ERR(head))
		return int(PTR_ERR(head));
	ctl_dir *ctl_dir = container_of(head, ::ctl_dir, header);
	int ret = 0;
	if (f->f_pos == 0) {
		if (fill(cookie, ".", 1, f->f_pos, i->i_ino, DT_DIR) < 0)
			goto out;
		f->f_pos++;
	}
	if (f->f_pos == 1) {
		if (fill(cookie, "..", 2, f->f_pos, d->d_parent->d_inode->i_ino, DT_DIR) < 0)
			goto out;
		f->f_pos++;
	}
	{
		loff_t pos = 2;
		for (rb_node *n = rb_first(&ctl_dir->root); n; n = rb_next(n)) {
			ctl_node *node = container_of(n, ctl_node, node);
			ctl_table_header *h = node->header;
			if (!use_table(h))
				continue;
			ctl_table *entry = &h->table[node - h->node];
			int err = 0;
			// With f_pos at 4, the entries counted 2 and 3 are passed over, the next is offered,
			// and f_pos becomes 5 if it fitted. If it did not, f_pos stays and the next call
			// offers it again.
			if (pos++ >= f->f_pos) {
				/* A link that leads nowhere for this caller is left out. */
				if (!S_ISLNK(entry->mode) || !sysctl_follow_link(&h, &entry)) {
					err = proc_sys_fill_cache(f, cookie, fill, h, entry);
					if (!err)
						f->f_pos = pos;
				}
			}
			sysctl_head_finish(h);
			/* A full buffer ends the call; a shortage is reported, not taken for the end of the directory. */
			if (err) {
				ret = err < 0 ? err : 0;
				goto out;
			}
		}
	}
	ret = 1;
out:
	sysctl_head_finish(head);
	return ret;
}

static int proc_sys_permission(inode *i, int mask)
{
	// Refused before the mode is looked at, so root cannot execute an entry either.
	if ((mask & PERM_EXEC) && S_ISREG(i->i_mode))
		return -EACCES;
	ctl_table_header *head = grab_header(i);
	if (IS_ERR(head))
		return int(PTR_ERR(head));
	ctl_table *table = PROC_I(i)->sysctl_entry;
	int error;
	if (!table) /* /proc/sys itself */
		error = (mask & PERM_WRITE) ? -EACCES : 0;
	else
		error = sysctl_perm(head, table, mask & ~PERM_NOT_BLOCK);
	sysctl_head_finish(head);
	return error;
}

static int proc_sys_setattr(dentry *d, attr_change *attr)
{
	inode *i = d->d_inode;
	// Mode and owner belong to the table. Other changes pass on to the usual check, so opening a
	// file with truncation, as a shell's > does, works.
	if (attr->valid & (ATTR_MODE | ATTR_UID | ATTR_GID))
		return -EPERM;
	int error = inode_change_ok(i, attr);
	if (error)
		return error;
	setattr_copy(i, attr);
	mark_inode_dirty(i);
	return 0;
}

static int proc_sys_getattr(vfsmount *, dentry *d, kstat *stat)
{
	inode *i = d->d_inode;
	ctl_table_header *head = grab_header(i);
	if (IS_ERR(head))
		return int(PTR_ERR(head));
	ctl_table *table = PROC_I(i)->sysctl_entry;
	generic_fillattr(i, stat);
	if (table)
		stat->mode = (stat->mode & S_IFMT) | table->mode;
	sysctl_head_finish(head);
	return 0;
}

static int proc_sys_revalidate(dentry *d, unsigned flags)
{
	// Under an RCU walk -ECHILD asks the VFS to retry with references held.
	if (flags & WALK_RCU)
		return -ECHILD;
	return !PROC_I(d->d_inode)->sysctl->unregistering;
}

// Nonzero makes the last dput discard the dentry instead of caching it, once its table is being
// unregistered.
static int proc_sys_delete(const dentry *d) { return !!PROC_I(d->d_inode)->sysctl->unregistering; }

// A set without an is_seen hook is visible to everyone; with one, the hook decides.
static bool sysctl_is_seen(ctl_table_header *p)
{
	ctl_table_set *set = p->set;
	if (p->unregistering)
		return false;
	return !set->is_seen || set->is_seen(set);
}

// Returns 0 for a match. One directory can hold several dentries of the same name, one per set, so
// equal names are not enough: the header must also be visible to the caller. Without this, a
// process could be given another namespace's cached entry.
static int proc_sys_compare(const dentry *, const inode *, const dentry *, const inode *i, unsigned len,
			    const char *str, const hashed_name *name)
{
	if (!i || name->len != len || memcmp(name->name, str, len))
		return 1;
	// During an RCU walk the inode may be on its way out, so a missing header counts as no match.
	ctl_table_header *head = PROC_I(i)->sysctl;
	return !head || !sysctl_is_seen(head);
}

constinit const file_operations proc_sys_file_operations = {
	.llseek = default_llseek,
	.read = proc_sys_read,
	.write = proc_sys_write,
	.poll = proc_sys_poll,
	.open = proc_sys_open,
};

constinit const file_operations proc_sys_dir_file_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.readdir = proc_sys_readdir,
};

constinit const inode_operations proc_sys_inode_operations = {
	.permission = proc_sys_permission,
	.setattr = proc_sys_setattr,
	.getattr = proc_sys_getattr,
};

constinit const inode_operations proc_sys_dir_operations = {
	.lookup = proc_sys_lookup,
	.permission = proc_sys_permission,
	.setattr = proc_sys_setattr,
	.getattr = proc_sys_getattr,
};

constinit const dentry_operations proc_sys_dentry_operations = {
	.d_revalidate = proc_sys_revalidate,
	.d_compare = proc_sys_compare,
	.d_delete = proc_sys_delete,
};

int __init proc_sys_init()
{
	proc_dir_entry *sys = proc_mkdir("sys", nullptr);
	if (sys) {
		// The entry is an ordinary /proc directory until here; these operations send lookups and
		// listings to the sysctl tree instead.
		sys->proc_iops = &proc_sys_dir_operations;
		sys->proc_fops = &proc_sys_dir_file_operations;
		sys->nlink = 0;
	}
	// Runs even if the directory could not be made.
	return sysctl_init();
}
