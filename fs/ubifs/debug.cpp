/*
 * The diagnostic side of UBIFS: the texts of node types, keys, journal
 * heads and commit states; node and LEB dumps for error paths; the debug
 * switches; and the power-cut emulation that makes LEB changes fail at
 * random places while its switch is on, to exercise recovery.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/hexdump.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/mtd/ubi.h>
#include <qarno/random.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/vmalloc.h>
#include "ubifs.h"

u8 ubifs_dbg;

namespace {

// Room for the longest key text. The bad-type form with two words of eight hex digits takes 38
// characters and a terminator.
constexpr int DBG_KEY_BUF_LEN = 48;

const char *get_key_fmt(int fmt) { return fmt == UBIFS_SIMPLE_KEY_FMT ? "simple" : "unknown/invalid format"; }

// Like the other text functions here, it answers for any number, because dumps are made of nodes
// whose fields may be damaged.
const char *get_key_hash(int hash)
{
	switch (hash) {
	case UBIFS_KEY_HASH_R5: return "R5";
	case UBIFS_KEY_HASH_TEST: return "test";
	default: return "unknown/invalid name hash";
	}
}

// The names are indexed by key type, so their order must follow the key type values. The range
// test comes before the table access.
const char *get_key_type(int type)
{
	static constexpr const char *names[] = { "inode", "data", "direntry", "xentry", "truncate" };
	return type >= 0 && type < UBIFS_KEY_TYPES_CNT ? names[type] : "unknown/invalid key";
}

const char *dbg_gtype(int type)
{
	static constexpr const char *names[] = { "no node group", "in node group", "last of node group" };
	return type >= 0 && type <= UBIFS_LAST_OF_NODE_GROUP ? names[type] : "unknown";
}

// Prints the type both as a number and as text, so that a value without a name can still be read
// from the log.
void dump_ch(const ubifs_ch *ch)
{
	pr_err("\tmagic          %#x\n", ch->magic.get());
	pr_err("\tcrc            %#x\n", ch->crc.get());
	pr_err("\tnode_type      %d (%s)\n", ch->node_type, dbg_ntype(ch->node_type));
	pr_err("\tgroup_type     %d (%s)\n", ch->group_type, dbg_gtype(ch->group_type));
	pr_err("\tsqnum          %llu\n", (unsigned long long)ch->sqnum.get());
	pr_err("\tlen            %u\n", ch->len.get());
}

void dump_sb(const ubifs_sb_node *sup)
{
	u32 flags = sup->flags.get();
	pr_err("\tkey_hash       %d (%s)\n", sup->key_hash, get_key_hash(sup->key_hash));
	pr_err("\tkey_fmt        %d (%s)\n", sup->key_fmt, get_key_fmt(sup->key_fmt));
	pr_err("\tflags          %#x\n", flags);
	// The double negation turns a masked bit, whatever its position, into 0 or 1.
	pr_err("\t  big_lpt      %u\n", !!(flags & UBIFS_SB_BIG_LPT));
	pr_err("\t  space_fixup  %u\n", !!(flags & UBIFS_SB_SPACE_FIXUP));
	pr_err("\tmin_io_size    %u\n", sup->min_io_size.get());
	pr_err("\tleb_size       %u\n", sup->leb_size.get());
	pr_err("\tleb_cnt        %u\n", sup->leb_cnt.get());
	pr_err("\tmax_leb_cnt    %u\n", sup->max_leb_cnt.get());
	pr_err("\tmax_bud_bytes  %llu\n", (unsigned long long)sup->max_bud_bytes.get());
	pr_err("\tlog_lebs       %u\n", sup->log_lebs.get());
	pr_err("\tlpt_lebs       %u\n", sup->lpt_lebs.get());
	pr_err("\torph_lebs      %u\n", sup->orph_lebs.get());
	pr_err("\tjhead_cnt      %u\n", sup->jhead_cnt.get());
	pr_err("\tfanout         %u\n", sup->fanout.get());
	pr_err("\tlsave_cnt      %u\n", sup->lsave_cnt.get());
	pr_err("\tdefault_compr  %u\n", unsigned(sup->default_compr.get()));
	pr_err("\trp_size        %llu\n", (unsigned long long)sup->rp_size.get());
	pr_err("\trp_uid         %u\n", sup->rp_uid.get());
	pr_err("\trp_gid         %u\n", sup->rp_gid.get());
	pr_err("\tfmt_version    %u\n", sup->fmt_version.get());
	pr_err("\ttime_gran      %u\n", sup->time_gran.get());
	pr_err("\tUUID           %pUB\n", sup->uuid);
}

// Shows the fields that fill_master sets at each commit, and also highest_inum, gc_lnum and
// leb_cnt, which fill_master leaves alone.
void dump_mst(const ubifs_mst_node *mst)
{
	pr_err("\thighest_inum   %llu\n", (unsigned long long)mst->highest_inum.get());
	pr_err("\tcommit number  %llu\n", (unsigned long long)mst->cmt_no.get());
	pr_err("\tflags          %#x\n", mst->flags.get());
	pr_err("\tlog_lnum       %u\n", mst->log_lnum.get());
	pr_err("\troot_lnum      %u\n", mst->root_lnum.get());
	pr_err("\troot_offs      %u\n", mst->root_offs.get());
	pr_err("\troot_len       %u\n", mst->root_len.get());
	pr_err("\tgc_lnum        %u\n", mst->gc_lnum.get());
	pr_err("\tihead_lnum     %u\n", mst->ihead_lnum.get());
	pr_err("\tihead_offs     %u\n", mst->ihead_offs.get());
	pr_err("\tindex_size     %llu\n", (unsigned long long)mst->index_size.get());
	pr_err("\tlpt_lnum       %u\n", mst->lpt_lnum.get());
	pr_err("\tlpt_offs       %u\n", mst->lpt_offs.get());
	pr_err("\tnhead_lnum     %u\n", mst->nhead_lnum.get());
	pr_err("\tnhead_offs     %u\n", mst->nhead_offs.get());
	pr_err("\tltab_lnum      %u\n", mst->ltab_lnum.get());
	pr_err("\tltab_offs      %u\n", mst->ltab_offs.get());
	pr_err("\tlsave_lnum     %u\n", mst->lsave_lnum.get());
	pr_err("\tlsave_offs     %u\n", mst->lsave_offs.get());
	pr_err("\tlscan_lnum     %u\n", mst->lscan_lnum.get());
	pr_err("\tleb_cnt        %u\n", mst->leb_cnt.get());
	pr_err("\tempty_lebs     %u\n", mst->empty_lebs.get());
	pr_err("\tidx_lebs       %u\n", mst->idx_lebs.get());
	pr_err("\ttotal_free     %llu\n", (unsigned long long)mst->total_free.get());
	pr_err("\ttotal_dirty    %llu\n", (unsigned long long)mst->total_dirty.get());
	pr_err("\ttotal_used     %llu\n", (unsigned long long)mst->total_used.get());
	pr_err("\ttotal_dead     %llu\n", (unsigned long long)mst->total_dead.get());
	pr_err("\ttotal_dark     %llu\n", (unsigned long long)mst->total_dark.get());
}

// Prints the fixed fields only; of the data that may follow them it gives just the length.
void dump_ino(const ubifs_fs_info *c, const ubifs_ino_node *ino)
{
	char key_buf[DBG_KEY_BUF_LEN];
	// The key is first read from its on-flash form into a ubifs_key, which is what
	// dbg_snprintf_key takes.
	ubifs_key key = key_read(ino->key);
	pr_err("\tkey            %s\n", dbg_snprintf_key(c, &key, key_buf, DBG_KEY_BUF_LEN));
	pr_err("\tcreat_sqnum    %llu\n", (unsigned long long)ino->creat_sqnum.get());
	pr_err("\tsize           %llu\n", (unsigned long long)ino->size.get());
	pr_err("\tnlink          %u\n", ino->nlink.get());
	pr_err("\tatime          %lld.%u\n", (long long)ino->atime_sec.get(), ino->atime_nsec.get());
	pr_err("\tmtime          %lld.%u\n", (long long)ino->mtime_sec.get(), ino->mtime_nsec.get());
	pr_err("\tctime          %lld.%u\n", (long long)ino->ctime_sec.get(), ino->ctime_nsec.get());
	pr_err("\tuid            %u\n", ino->uid.get());
	pr_err("\tgid            %u\n", ino->gid.get());
	pr_err("\tmode           %u\n", ino->mode.get());
	pr_err("\tflags          %#x\n", ino->flags.get());
	pr_err("\txattr_cnt      %u\n", ino->xattr_cnt.get());
	pr_err("\txattr_size     %u\n", ino->xattr_size.get());
	pr_err("\txattr_names    %u\n", ino->xattr_names.get());
	pr_err("\tcompr_type     %#x\n", unsigned(ino->compr_type.get()));
	pr_err("\tdata len       %u\n", ino->data_len.get());
}

void dump_dent(const ubifs_fs_info *c, const ubifs_dent_node *dent)
{
	char key_buf[DBG_KEY_BUF_LEN];
	ubifs_key key = key_read(dent->key);
	int nlen = dent->nlen.get();
	pr_err("\tkey            %s\n", dbg_snprintf_key(c, &key, key_buf, DBG_KEY_BUF_LEN));
	pr_err("\tinum           %llu\n", (unsigned long long)dent->inum.get());
	pr_err("\ttype           %d\n", dent->type);
	pr_err("\tnlen           %d\n", nlen);
	pr_err("\tname           ");
	// A length above the limit means the node is damaged, so the name is left out instead of being
	// read past its end. Otherwise printing stops at nlen characters or at the first zero byte,
	// whichever comes first.
	if (nlen > UBIFS_MAX_NLEN)
		pr_cont("(bad name length, not printing, bad or corrupted node)");
	else
		for (int i = 0; i < nlen && dent->name[i]; i++)
			pr_cont("%c", dent->name[i]);
	pr_cont("\n");
}

void dump_data(const ubifs_fs_info *c, const ubifs_data_node *dn)
{
	char key_buf[DBG_KEY_BUF_LEN];
	ubifs_key key = key_read(dn->key);
	// The data length is not stored by itself: it is the node length less the fixed part. It is
	// negative when a damaged node claims to be shorter than that part, in which case the dump
	// below prints no bytes.
	int dlen = int(dn->ch.len.get()) - UBIFS_DATA_NODE_SZ;
	pr_err("\tkey            %s\n", dbg_snprintf_key(c, &key, key_buf, DBG_KEY_BUF_LEN));
	pr_err("\tsize           %u\n", dn->size.get());
	pr_err("\tcompr_typ      %d\n", int(dn->compr_type.get()));
	pr_err("\tdata size      %d\n", dlen);
	pr_err("\tdata:\n");
	/* A damaged length must not walk the dump off the node: no data node holds more than a block. */
	print_hex_dump(KERN_ERR, "\t", DUMP_PREFIX_OFFSET, 32, 1, dn->data, size_t(max(0, min(dlen, UBIFS_BLOCK_SIZE))), 0);
}

void dump_idx(const ubifs_fs_info *c, const ubifs_idx_node *idx)
{
	char key_buf[DBG_KEY_BUF_LEN];
	int n = idx->child_cnt.get();
	pr_err("\tchild_cnt      %d\n", n);
	pr_err("\tlevel          %d\n", int(idx->level.get()));
	pr_err("\tBranches:\n");
	// The distance between branches depends on the key length. A key_len that is still zero is
	// replaced by the simple key length, so that the branches are still stepped over correctly.
	int key_len = c->key_len ? c->key_len : UBIFS_SK_LEN;
	for (int i = 0; i < n && i < c->fanout - 1; i++) {
		const ubifs_branch *br =
			reinterpret_cast<const ubifs_branch *>(idx->branches + i * (UBIFS_BRANCH_SZ + key_len));
		// Each branch is found at a fixed stride from the start of the array: with the keys of one
		// format all the same size, branch 2 begins two whole strides in.
		ubifs_key key = key_read(br->key);
		pr_err("\t%d: LEB %d:%d len %d key %s\n", i, int(br->lnum.get()), int(br->offs.get()), int(br->len.get()),
		       dbg_snprintf_key(c, &key, key_buf, DBG_KEY_BUF_LEN));
	}
}

// The commit number and a flag share one 64-bit field: the top bit marks the last node and the
// lower 63 bits are the number. For example, 0x8000000000000005 prints as commit 5 with the flag
// 1.
void dump_orph(const ubifs_fs_info *c, const ubifs_orph_node *orph)
{
	u64 cmt = orph->cmt_no.get();
	pr_err("\tcommit number  %llu\n", (unsigned long long)(cmt & 0x7FFFFFFFFFFFFFFFull));
	pr_err("\tlast node flag %llu\n", (unsigned long long)(cmt >> 63));
	// The inode numbers fill the rest of the node at eight bytes each, so 24 bytes after the fixed
	// part make three of them. The count is printed as the node claims it, before it is limited
	// for the loop.
	int n = (int(orph->ch.len.get()) - UBIFS_ORPH_NODE_SZ) / 8;
	pr_err("\t%d orphan inode numbers:\n", n);
	/* As with data: a damaged length stops at what a LEB can hold. */
	n = max(0, min(n, (c->leb_size - UBIFS_ORPH_NODE_SZ) / 8));
	for (int i = 0; i < n; i++)
		pr_err("\t  ino %llu\n", (unsigned long long)orph->inos[i].get());
}

} // namespace

const char *dbg_ntype(int type)
{
	// The table has the full size of the type range, so a type added without a text here would
	// yield a null pointer. The order must follow the node type values.
	static constexpr const char *names[UBIFS_NODE_TYPES_CNT] = {
		"inode node", "data node", "direntry node", "xentry node", "truncate node", "padding node",
		"superblock node", "master node", "reference node", "indexing node", "commit start node", "orphan node",
	};
	return type >= 0 && type < UBIFS_NODE_TYPES_CNT ? names[type] : "unknown node";
}

const char *dbg_cstate(int cmt_state)
{
	// Indexed by the commit state that commit.cpp keeps in cmt_state; the order of the texts must
	// follow the state values up to COMMIT_BROKEN.
	static constexpr const char *names[] = {
		"commit resting", "background commit requested", "commit required", "BACKGROUND commit running",
		"commit running and required", "broken commit",
	};
	return cmt_state >= 0 && cmt_state <= COMMIT_BROKEN ? names[cmt_state] : "unknown commit state";
}

const char *dbg_jhead(int jhead)
{
	// The number in each text is the journal head's index, beginning with the GC head.
	static constexpr const char *names[] = { "0 (GC)", "1 (base)", "2 (data)" };
	return jhead >= GCHD && jhead <= DATAHD ? names[jhead] : "unknown journal head";
}

// Writes the text into the caller's buffer and returns that same buffer, so that the call can
// stand as an argument of a print. Callers that print several keys in one statement need a buffer
// for each.
const char *dbg_snprintf_key(const ubifs_fs_info *c, const ubifs_key *key, char *buffer, int len)
{
	int type = key_type(*key), n;
	// The words of the key are interpreted only if the key format is the known one; otherwise just
	// the format number is printed.
	if (c->key_fmt != UBIFS_SIMPLE_KEY_FMT) {
		n = snprintf(buffer, size_t(len), "bad key format %d", c->key_fmt);
	} else {
		switch (type) {
		case UBIFS_INO_KEY:
		case UBIFS_TRUN_KEY:
			n = snprintf(buffer, size_t(len), "(%lu, %s)", (unsigned long)key_inum(*key), get_key_type(type));
			break;
		case UBIFS_DATA_KEY:
			n = snprintf(buffer, size_t(len), "(%lu, %s, %u)", (unsigned long)key_inum(*key), get_key_type(type),
				     key_block(*key));
			break;
		case UBIFS_DENT_KEY:
		case UBIFS_XENT_KEY:
			n = snprintf(buffer, size_t(len), "(%lu, %s, %#08x)", (unsigned long)key_inum(*key),
				     get_key_type(type), key_hash(*key));
			break;
		default:
			n = snprintf(buffer, size_t(len), "(bad key type: %#08x, %#08x)", key->w[0], key->w[1]);
		}
	}
	// snprintf returns the length the full text would have had, so this catches a buffer that was
	// too small; the text itself is cut and still terminated.
	ubifs_assert(n < len);
	return buffer;
}

// Prints the common header and then the body that node_type calls for. The CRC is not verified
// here, so any field may hold nonsense, and the helpers that follow a length taken from the node
// limit it themselves.
void ubifs_dump_node(const ubifs_fs_info *c, const void *node)
{
	const ubifs_ch *ch = static_cast<const ubifs_ch *>(node);
	// Without the magic number neither type nor length means anything, so only as many bytes as a
	// common header are shown in hex.
	if (ch->magic.get() != UBIFS_NODE_MAGIC) {
		pr_err("Not a node, first %zu bytes:", size_t(UBIFS_CH_SZ));
		print_hex_dump(KERN_ERR, "", DUMP_PREFIX_OFFSET, 32, 1, node, UBIFS_CH_SZ, 1);
		return;
	}
	dump_ch(ch);
	switch (ch->node_type) {
	case UBIFS_PAD_NODE:
		pr_err("\tpad_len        %u\n", static_cast<const ubifs_pad_node *>(node)->pad_len.get());
		break;
	case UBIFS_SB_NODE:
		dump_sb(static_cast<const ubifs_sb_node *>(node));
		break;
	case UBIFS_MST_NODE:
		dump_mst(static_cast<const ubifs_mst_node *>(node));
		break;
	case UBIFS_REF_NODE: {
		const ubifs_ref_node *ref = static_cast<const ubifs_ref_node *>(node);
		pr_err("\tlnum           %u\n", ref->lnum.get());
		pr_err("\toffs           %u\n", ref->offs.get());
		pr_err("\tjhead          %u\n", ref->jhead.get());
		break;
	}
	case UBIFS_INO_NODE:
		dump_ino(c, static_cast<const ubifs_ino_node *>(node));
		break;
	case UBIFS_DENT_NODE:
	case UBIFS_XENT_NODE:
		dump_dent(c, static_cast<const ubifs_dent_node *>(node));
		break;
	case UBIFS_DATA_NODE:
		dump_data(c, static_cast<const ubifs_data_node *>(node));
		break;
	case UBIFS_TRUN_NODE: {
		const ubifs_trun_node *trun = static_cast<const ubifs_trun_node *>(node);
		pr_err("\tinum           %u\n", trun->inum.get());
		pr_err("\told_size       %llu\n", (unsigned long long)trun->old_size.get());
		pr_err("\tnew_size       %llu\n", (unsigned long long)trun->new_size.get());
		break;
	}
	case UBIFS_IDX_NODE:
		dump_idx(c, static_cast<const ubifs_idx_node *>(node));
		break;
	case UBIFS_CS_NODE:
		pr_err("\tcommit number  %llu\n",
		       (unsigned long long)static_cast<const ubifs_cs_node *>(node)->cmt_no.get());
		break;
	case UBIFS_ORPH_NODE:
		dump_orph(c, static_cast<const ubifs_orph_node *>(node));
		break;
	// The header has already been printed, so an unknown type still leaves its length and sequence
	// number in the log.
	default:
		pr_err("node type %d was not recognized\n", ch->node_type);
	}
}

static const char *itype_name(int type)
{
	static constexpr const char *names[] = { "file", "dir", "symlink", "blkdev", "char dev", "fifo", "socket" };
	return type >= 0 && type < UBIFS_ITYPES_CNT ? names[type] : "unknown/invalid type";
}

// For a directory the entries are listed as well, by a search through the TNC that may read flash
// and allocate memory. The caller must not hold tnc_mutex, as the assertion demands.
void ubifs_dump_inode(ubifs_fs_info *c, const ::inode *inode)
{
	const ubifs_inode *ui = ubifs_inode_of(inode);
	pr_err("Dump in-memory inode:");
	pr_err("\tinode          %lu\n", inode->i_ino);
	pr_err("\tsize           %llu\n", (unsigned long long)i_size_read(inode));
	pr_err("\tnlink          %u\n", inode->i_nlink);
	pr_err("\tuid            %u\n", (unsigned)inode->i_uid);
	pr_err("\tgid            %u\n", (unsigned)inode->i_gid);
	pr_err("\tatime          %u.%u\n", (unsigned)inode->i_atime.tv_sec, (unsigned)inode->i_atime.tv_nsec);
	pr_err("\tmtime          %u.%u\n", (unsigned)inode->i_mtime.tv_sec, (unsigned)inode->i_mtime.tv_nsec);
	pr_err("\tctime          %u.%u\n", (unsigned)inode->i_ctime.tv_sec, (unsigned)inode->i_ctime.tv_nsec);
	pr_err("\tcreat_sqnum    %llu\n", ui->creat_sqnum);
	pr_err("\txattr_size     %u\n", ui->xattr_size);
	pr_err("\txattr_cnt      %u\n", ui->xattr_cnt);
	pr_err("\txattr_names    %u\n", ui->xattr_names);
	pr_err("\tdirty          %u\n", (unsigned)ui->dirty);
	pr_err("\txattr          %u\n", (unsigned)ui->xattr);
	pr_err("\tbulk_read      %u\n", (unsigned)ui->bulk_read);
	pr_err("\tsynced_i_size  %llu\n", (unsigned long long)ui->synced_i_size);
	pr_err("\tui_size        %llu\n", (unsigned long long)ui->ui_size);
	pr_err("\tflags          %d\n", ui->flags);
	pr_err("\tcompr_type     %d\n", int(ui->compr_type));
	pr_err("\tlast_page_read %lu\n", ui->last_page_read);
	pr_err("\tread_in_a_row  %lu\n", ui->read_in_a_row);
	pr_err("\tdata_len       %d\n", ui->data_len);
	if (!S_ISDIR(inode->i_mode))
		return;
	pr_err("List of directory entries:\n");
	ubifs_assert(!mutex_is_locked(&c->tnc_mutex));
	// Hash 0 with no name is the lowest entry key of this directory, so the search begins before
	// its first entry.
	ubifs_key key = dent_key_init_hash(u32(inode->i_ino), 0);
	const u8 *name = nullptr;
	int nlen = 0, count = 2;
	ubifs_dent_node *prev = nullptr;
	for (;;) {
		ubifs_dent_node *dent = ubifs_tnc_next_ent(c, &key, name, nlen);
		if (IS_ERR(dent)) {
			// -ENOENT is the ordinary end of the directory; other errors are printed, and they end
			// the listing too.
			if (PTR_ERR(dent) != -ENOENT)
				pr_err("error %ld\n", PTR_ERR(dent));
			break;
		}
		pr_err("\t%d: %s (%s)\n", count++, reinterpret_cast<const char *>(dent->name), itype_name(dent->type));
		/* The next search starts after this entry: its key and name stay until then. */
		kfree(prev);
		// The entry just returned is kept for one more round because name points into it. The key
		// is a copy, but freeing the node now would leave the next search with a dangling name.
		prev = dent;
		key = key_read(dent->key);
		name = dent->name;
		nlen = dent->nlen.get();
	}
	// Frees the last entry, which no later round has released; with an empty directory this is a
	// null pointer, which kfree accepts.
	kfree(prev);
}

// Prints every node in the scan result. offs appears only in the heading and does not limit which
// nodes are shown.
void ubifs_dump_sleb(const ubifs_fs_info *c, const ubifs_scan_leb *sleb, int offs)
{
	pr_err("(pid %d) start dumping scanned data from LEB %d:%d\n", task_pid_nr(current), sleb->lnum, offs);
	ubifs_scan_node *snod;
	list_for_each_entry(snod, &sleb->nodes, list) {
		// Printing a whole LEB can take long, so other tasks get a chance to run between nodes.
		_cond_resched();
		pr_err("Dumping node at LEB %d:%d len %d\n", sleb->lnum, snod->offs, snod->len);
		ubifs_dump_node(c, snod->node);
	}
}

// Scans the LEB afresh from offset 0 into a buffer of its own, so the caller needs no scan result.
// A failed allocation or scan is reported in the log and the dump is given up. May sleep.
void ubifs_dump_leb(const ubifs_fs_info *c, int lnum)
{
	pr_err("(pid %d) start dumping LEB %d\n", task_pid_nr(current), lnum);
	void *buf = vmalloc((unsigned long)c->leb_size);
	if (!buf) {
		ubifs_err("cannot allocate memory for dumping LEB %d", lnum);
		return;
	}
	ubifs_scan_leb *sleb = ubifs_scan(c, lnum, 0, buf, 0);
	if (IS_ERR(sleb)) {
		ubifs_err("scan error %d", int(PTR_ERR(sleb)));
		vfree(buf);
		return;
	}
	pr_err("LEB %d has %d nodes ending at %d\n", lnum, sleb->nodes_cnt, sleb->endpt);
	ubifs_scan_node *snod;
	list_for_each_entry(snod, &sleb->nodes, list) {
		_cond_resched();
		pr_err("Dumping node at LEB %d:%d len %d\n", lnum, snod->offs, snod->len);
		ubifs_dump_node(c, snod->node);
	}
	pr_err("(pid %d) finish dumping LEB %d\n", task_pid_nr(current), lnum);
	// The scan result was built over buf, so it is taken down before the buffer is freed.
	ubifs_scan_destroy(sleb);
	vfree(buf);
}

// The zeroed memory matters: pc_cnt of 0 means that no power cut has been arranged yet, and
// old_zroot_len of 0 tells dbg_check_old_index that it knows no old root.
int ubifs_debugging_init(ubifs_fs_info *c)
{
	c->dbg = static_cast<ubifs_debug_info *>(kmalloc(sizeof(ubifs_debug_info), GFP_KERNEL | __GFP_ZERO));
	return c->dbg ? 0 : -ENOMEM;
}

void ubifs_debugging_exit(ubifs_fs_info *c)
{
	kfree(c->dbg);
	// The index check tests for a null pointer and then does nothing. The dbg_leb functions below
	// read c->dbg without such a test and must not be called after this.
	c->dbg = nullptr;
}

namespace {

/* A new pseudo-random number modulo out is below n. */
bool chance(unsigned n, unsigned out) { return prandom_u32() % out < n; }

/* 1 when the operation on lnum is to fail now; after that every change fails. */
int power_cut_emulated(ubifs_fs_info *c, int lnum, int write)
{
	ubifs_debug_info *d = c->dbg;
	ubifs_assert(dbg_is_power_cut(c));
	// The first call arranges the cut for this mount: one time in four after a delay of up to a
	// minute, one in four after a number of calls, and half the time with no delay at all.
	if (!d->pc_cnt) {
		if (chance(1, 2)) {
			unsigned long delay;
			if (chance(1, 2)) {
				d->pc_delay = 1;
				delay = prandom_u32() % 60000;
				d->pc_timeout = jiffies + msecs_to_jiffies(unsigned(delay));
				ubifs_warn("failing after %lums", delay);
			} else {
				d->pc_delay = 2;
				delay = prandom_u32() % 10000;
				d->pc_cnt_max = unsigned(delay);
				ubifs_warn("failing after %lu calls", delay);
			}
		}
		d->pc_cnt = 1;
	}
	// A delay only postpones the dice below. Once it has passed, each call still fails merely with
	// the chance that its LEB's area gives it. time_before stays correct when jiffies wraps.
	if (d->pc_delay == 1 && time_before(jiffies, d->pc_timeout))
		return 0;
	// Counting starts at 1 and includes the first call. With pc_cnt_max at 5, four calls pass and
	// the fifth is the first to reach the dice.
	if (d->pc_delay == 2 && d->pc_cnt++ < d->pc_cnt_max)
		return 0;

	// The odds vary by area, so that rarely changed LEBs are hit as well as busy ones. Where a
	// write has two throws both must go against it: here a write fails once in 40 (1/2 times
	// 1/20), a map or unmap once in 20.
	if (lnum == UBIFS_SB_LNUM) {
		if (write && chance(1, 2))
			return 0;
		if (chance(19, 20))
			return 0;
		ubifs_warn("failing in super block LEB %d", lnum);
	} else if (lnum == UBIFS_MST_LNUM || lnum == UBIFS_MST_LNUM + 1) {
		if (chance(19, 20))
			return 0;
		ubifs_warn("failing in master LEB %d", lnum);
	} else if (lnum >= UBIFS_LOG_LNUM && lnum <= c->log_last) {
		// A log write fails once in 40000 (1/100 times 1/400), a map or unmap once in 400.
		if (write && chance(99, 100))
			return 0;
		if (chance(399, 400))
			return 0;
		ubifs_warn("failing in log LEB %d", lnum);
	} else if (lnum >= c->lpt_first && lnum <= c->lpt_last) {
		// An LPT write fails once in 160 (1/8 times 1/20), other changes once in 20.
		if (write && chance(7, 8))
			return 0;
		if (chance(19, 20))
			return 0;
		ubifs_warn("failing in LPT LEB %d", lnum);
	} else if (lnum >= c->orph_first && lnum <= c->orph_last) {
		// An orphan write fails once in 20 and other changes once in 10.
		if (write && chance(1, 2))
			return 0;
		if (chance(9, 10))
			return 0;
		ubifs_warn("failing in orphan LEB %d", lnum);
	} else if (lnum == c->ihead_lnum) {
		if (chance(99, 100))
			return 0;
		ubifs_warn("failing in index head LEB %d", lnum);
	} else if (c->jheads && lnum == c->jheads[GCHD].wbuf.lnum) {
		if (chance(9, 10))
			return 0;
		ubifs_warn("failing in GC head LEB %d", lnum);
	} else if (write && !RB_EMPTY_ROOT(&c->bud_tree) && !ubifs_search_bud(c, lnum)) {
		if (chance(19, 20))
			return 0;
		ubifs_warn("failing in non-bud LEB %d", lnum);
	} else if (c->cmt_state == COMMIT_RUNNING_BACKGROUND || c->cmt_state == COMMIT_RUNNING_REQUIRED) {
		if (chance(999, 1000))
			return 0;
		ubifs_warn("failing in bud LEB %d commit running", lnum);
	} else {
		if (chance(9999, 10000))
			return 0;
		ubifs_warn("failing in bud LEB %d commit not running", lnum);
	}

	// From now on the dbg_leb functions refuse every change before doing anything, as a device
	// without power would. Nothing here clears the flag again.
	d->pc_happened = 1;
	ubifs_warn("========== Power cut emulated ==========");
	dump_stack();
	return 1;
}

} // namespace

// Unlike the other changes, a write that is cut still reaches the flash in part, so that recovery
// meets half-written nodes. The caller gets -EROFS even if UBI wrote the shortened data without
// error.
int dbg_leb_write(ubifs_fs_info *c, int lnum, const void *buf, int offs, int len)
{
	if (c->dbg->pc_happened)
		return -EROFS;
	int failing = power_cut_emulated(c, lnum, 1);
	if (failing) {
		/* What a cut write leaves: a random length, its tail (to a write unit) 0xFF or random. */
		u8 *p = static_cast<u8 *>(const_cast<void *>(buf));
		// Any length from 0 to len can come out. With len 4096 and a write size of 2048, a from of
		// 700 gives a to of 2048: bytes 700 to 2047 are spoiled and 2048 bytes are written.
		unsigned from = prandom_u32() % (unsigned(len) + 1);
		unsigned to = min(unsigned(len), unsigned(ubifs_align(int(from), c->max_write_size)));
		bool ffs = chance(1, 2);
		for (unsigned i = from; i < to; i++)
			p[i] = ffs ? 0xFF : u8(prandom_u32());
		ubifs_warn("filled bytes %u-%u with %s", from, to - 1, ffs ? "0xFFs" : "random data");
		len = int(to);
		ubifs_warn("actually write %d bytes to LEB %d:%d (the buffer was corrupted)", len, lnum, offs);
	}
	// An error from UBI itself takes precedence over the emulated one.
	int err = ubi_leb_write(c->ubi, lnum, buf, offs, len);
	if (err)
		return err;
	return failing ? -EROFS : 0;
}

// The dice are thrown before and after the change. A cut before it leaves the old contents, and a
// cut after it leaves the new ones while the caller is told of a failure. No torn state is made,
// since UBI replaces a LEB atomically.
int dbg_leb_change(ubifs_fs_info *c, int lnum, const void *buf, int len)
{
	if (c->dbg->pc_happened || power_cut_emulated(c, lnum, 1))
		return -EROFS;
	int err = ubi_leb_change(c->ubi, lnum, buf, len);
	if (err)
		return err;
	return power_cut_emulated(c, lnum, 1) ? -EROFS : 0;
}

// Follows the pattern of dbg_leb_change, but passes 0 for write, which skips the extra throw that
// makes failing writes rarer in some areas.
int dbg_leb_unmap(ubifs_fs_info *c, int lnum)
{
	if (c->dbg->pc_happened || power_cut_emulated(c, lnum, 0))
		return -EROFS;
	int err = ubi_leb_unmap(c->ubi, lnum);
	if (err)
		return err;
	return power_cut_emulated(c, lnum, 0) ? -EROFS : 0;
}

int dbg_leb_map(ubifs_fs_info *c, int lnum)
{
	if (c->dbg->pc_happened || power_cut_emulated(c, lnum, 0))
		return -EROFS;
	int err = ubi_leb_map(c->ubi, lnum);
	if (err)
		return err;
	// The LEB is already mapped when this second throw fails, so a caller that sees -EROFS cannot
	// conclude that nothing was changed.
	return power_cut_emulated(c, lnum, 0) ? -EROFS : 0;
}
