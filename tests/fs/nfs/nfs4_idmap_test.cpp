/*
 * Identity mapping of version 4: numeric names, answers from the
 * request-key program ("id_resolver" keys), and the daemon's "idmap" pipe
 * ("id_legacy" keys), whose 140-byte message is checked byte for byte as
 * the daemon reads it. The test task plays the daemon; a second task makes
 * the lookup, which waits for the key's construction.
 */
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/netns.h>
#include <net/sunrpc/rpc_pipe_fs.h>
#include <qarno/binfmts.h>
#include <qarno/dcache.h>
#include <qarno/file.h>
#include <qarno/key.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/mount.h>
#include <net/net_namespace.h>
#include <qarno/namei.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/syscalls.h>
#include "fs/nfs/nfs4_fs.h"
#include "security/keys/internal.h"
#include "tests/fs/exec_recorder.h"
#include "tests/fs/proc/proc_fixture.h"
#include "tests/ktest/test_cred.h"
#include "tests/ktest/irqs_on.h"

namespace {

/* ---- the request-key program: answers from a table, else gives up ---- */

struct rk_answer {
	const char *desc;
	const char *payload;
	size_t len;
};
constinit const rk_answer *rk_answers = nullptr;
constinit int rk_runs = 0;
char rk_seen[EXEC_STRING_LEN];

constexpr char RK_MAGIC[4] = {'I', 'D', 'M', '\n'};

int load_request_key(binprm *bprm)
{
	if (memcmp(bprm->buf, RK_MAGIC, sizeof(RK_MAGIC)))
		return -ENOEXEC;
	rk_runs++;
	static exec_record seen;
	memset(&seen, 0, sizeof(seen));
	unsigned long pos = bprm->p;
	execfx::read_strings(bprm, &pos, bprm->argc, seen.argv);
	s32 serial = 0;
	for (const char *p = seen.argv[2]; *p; p++)
		serial = serial * 10 + (*p - '0');
	set_addr_limit(KERNEL_ADDR_LIMIT);
	if (keyctl_assume_authority(serial) > 0) {
		key *k = key_lookup(serial);
		if (!IS_ERR(k)) {
			strlcpy(rk_seen, k->description, sizeof(rk_seen));
			key_put(k);
		}
		for (const rk_answer *a = rk_answers; a && a->desc; a++)
			if (strcmp(a->desc, rk_seen) == 0)
				keyctl_instantiate_key(serial, a->payload, a->len, 0);
	}
	execfx::exit_as_program(bprm, 0);
}

constinit binfmt rk_format = {
	.lh = {},
	.module = nullptr,
	.load_binary = load_request_key,
	.load_shlib = nullptr,
	.core_dump = nullptr,
	.min_coredump = 0,
};

/* /sbin/request-key is ours for a scope; what another suite put there comes back. */
struct request_key_program {
	char old[4];
	int oldlen = 0;
	explicit request_key_program(const rk_answer *answers)
	{
		static constinit bool inserted = false;
		if (!inserted) {
			insert_binfmt(&rk_format);
			inserted = true;
		}
		file *f = filp_open("/sbin/request-key", O_RDONLY, 0);
		if (!IS_ERR(f)) {
			oldlen = kernel_read(f, 0, old, sizeof(old));
			fput(f);
		}
		execfx::mkdir("/sbin");
		execfx::put_file("/sbin/request-key", RK_MAGIC, sizeof(RK_MAGIC));
		rk_answers = answers;
	}
	~request_key_program()
	{
		rk_answers = nullptr;
		if (oldlen > 0)
			execfx::put_file("/sbin/request-key", old, oldlen);
		else
			sys_unlink("/sbin/request-key");
	}
	request_key_program(const request_key_program &) = delete;
};

/* ---- a version-4 client with its pipe in rpc_pipefs on /idmap-pipefs ---- */

struct idmap_client {
	unsigned long old_limit = get_addr_limit();
	long mounted;
	rpc_clnt clnt = {};
	nfs_client clp = {};
	nfs_server server = {};
	dentry *dir = nullptr;
	int err = -ENOENT;
	char pipe_path[64];
	explicit idmap_client(const char *dirname)
	{
		set_addr_limit(KERNEL_ADDR_LIMIT);
		sys_mkdir("/idmap-pipefs", 0755);
		mounted = do_mount("rpc_pipefs", "/idmap-pipefs", "rpc_pipefs", 0, nullptr);
		super_block *sb = sunrpc_net_of(&init_net)->pipefs_sb;
		dentry *nfs_dir = sb ? rpc_d_lookup_sb(sb, "nfs") : nullptr;
		if (nfs_dir) {
			dir = rpc_create_client_dir(nfs_dir, dirname, &clnt);
			dput(nfs_dir);
		}
		if (IS_ERR_OR_NULL(dir))
			return;
		clnt.cl_dentry = dir;
		clp.cl_net = &init_net;
		clp.cl_rpcclient = &clnt;
		server.nfs_client = &clp;
		snprintf(pipe_path, sizeof(pipe_path), "/idmap-pipefs/nfs/%s/idmap", dirname);
		err = nfs_idmap_new(&clp);
	}
	~idmap_client()
	{
		nfs_idmap_delete(&clp);
		if (!IS_ERR_OR_NULL(dir))
			rpc_remove_client_dir(dir);
		if (!mounted)
			sys_umount("/idmap-pipefs", 0);
		set_addr_limit(old_limit);
	}
	idmap_client(const idmap_client &) = delete;
};

/* The lookup of a second task: a name to a uid. */
struct lookup_job {
	const nfs_server *server;
	const char *name;
	u32 uid;
	int result;
	bool done;
};

int lookup_task(void *arg)
{
	lookup_job *j = static_cast<lookup_job *>(arg);
	j->result = nfs_map_name_to_uid(j->server, j->name, strlen(j->name), &j->uid);
	j->done = true;
	do_exit(0);
}

long start_lookup(lookup_job *job)
{
	task_struct *me = get_current();
	me->flags |= PF_KTHREAD;
	long nr = kernel_thread(lookup_task, job, SIGCHLD);
	me->flags &= ~PF_KTHREAD;
	return nr;
}

bool reap(long nr) { return nr > 0 && sys_wait4(nr, nullptr, 0, nullptr) == nr; }

/* The daemon's read of one message: its length (0 when none came). */
long daemon_read(file *f, unsigned char *buf, size_t n)
{
	for (int tries = 0; tries < 200; tries++) {
		loff_t p = 0;
		long r = vfs_read(f, reinterpret_cast<char *>(buf), n, &p);
		if (r != 0)
			return r;
		schedule_timeout_uninterruptible(1);
	}
	return 0;
}

long daemon_write(file *f, const void *buf, size_t n)
{
	loff_t p = 0;
	return vfs_write(f, static_cast<const char *>(buf), n, &p);
}

/* A daemon's answer: the 140 bytes in this host's order. */
struct answer_msg {
	unsigned char b[140] = {};
	answer_msg(u8 type, u8 conv, const char *name, u32 id, u8 status)
	{
		b[0] = type;
		b[1] = conv;
		memcpy(b + 2, name, strlen(name) < 128 ? strlen(name) : 128);
		memcpy(b + 132, &id, 4);
		b[136] = status;
	}
};

/* The key of that type and description, or null. */
const key *key_named(const char *type, const char *desc)
{
	for (rb_node *n = rb_first(&key_serial_tree); n; n = rb_next(n)) {
		const key *k = rb_entry(n, key, serial_node);
		if (!strcmp(k->type->name, type) && k->description && !strcmp(k->description, desc))
			return k;
	}
	return nullptr;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, nfs4_idmap, numbers_bypass_the_key_service_and_numeric_ids_are_sent_as_numbers)
{
	request_key_program prog(nullptr);
	nfs_client clp = {};
	nfs_server server = {};
	server.nfs_client = &clp;
	static const struct {
		const char *name;
		int ret;
		u32 uid;
		int runs;              /* request-key programs run */
	} cases[] = {
		{"1000", 0, 1000, 0},
		{"0x10", 0, 16, 0},
		{"010", 0, 8, 0},
		{"4294967295", -ERANGE, 0, 0},
		/* names with a domain, and numbers too long to be one, go to the key service */
		{"1000@example.net", -EINVAL, 0, 1},
		{"1234567890123456", -EINVAL, 0, 1},
	};
	for (const auto &c : cases) {
		int before = rk_runs;
		u32 uid = 77;
		KT_EXPECT_EQ(nfs_map_name_to_uid(&server, c.name, strlen(c.name), &uid), c.ret);
		KT_EXPECT_EQ(uid, c.ret == 0 ? c.uid : 77u);
		KT_EXPECT_EQ(rk_runs - before, c.runs);
	}
	KT_EXPECT_STREQ(rk_seen, "uid:1234567890123456");

	/* Without an answer an id goes out as its number; with numeric ids, without asking. */
	char buf[16] = {};
	int before = rk_runs;
	KT_EXPECT_EQ(nfs_map_uid_to_name(&server, 1000, buf, sizeof(buf)), 4);
	KT_EXPECT_MEMEQ(buf, "1000", 4);
	KT_EXPECT_EQ(rk_runs - before, 1);
	KT_EXPECT_STREQ(rk_seen, "user:1000");
	server.caps |= NFS_CAP_UIDGID_NOMAP;
	before = rk_runs;
	memset(buf, 0, sizeof(buf));
	KT_EXPECT_EQ(nfs_map_gid_to_group(&server, 0, buf, sizeof(buf)), 1);
	KT_EXPECT_STREQ(buf, "0");
	KT_EXPECT_EQ(rk_runs, before);
}

KTEST_AT(KT_STAGE_MOUNTS, nfs4_idmap, the_request_key_program_answers_both_ways)
{
	static const rk_answer answers[] = {
		{"uid:alice@example.net", "1000", 4},
		{"gid:staff@example.net", "-2", 2},
		{"user:1001", "carol@example.net", 17},
		{"uid:huge@example.net", "12345678901234", 14}, /* longer than an id's 11 bytes */
		{"uid:nobody@example.net", "4294967294", 10},   /* above the signed 32-bit range */
		{nullptr, nullptr, 0},
	};
	request_key_program prog(answers);
	nfs_client clp = {};
	nfs_server server = {};
	server.nfs_client = &clp;
	u32 id = 0;
	KT_EXPECT_EQ(nfs_map_name_to_uid(&server, "alice@example.net", 17, &id), 0);
	KT_EXPECT_EQ(id, 1000u);
	KT_EXPECT_STREQ(rk_seen, "uid:alice@example.net");
	/* The second lookup is served by the resolver's keyring. */
	int before = rk_runs;
	id = 0;
	KT_EXPECT_EQ(nfs_map_name_to_uid(&server, "alice@example.net", 17, &id), 0);
	KT_EXPECT_EQ(id, 1000u);
	KT_EXPECT_EQ(rk_runs, before);
	/* A signed answer keeps its low 32 bits. */
	KT_EXPECT_EQ(nfs_map_group_to_gid(&server, "staff@example.net", 17, &id), 0);
	KT_EXPECT_EQ(id, 0xFFFFFFFEu);
	KT_EXPECT_EQ(nfs_map_name_to_uid(&server, "huge@example.net", 16, &id), -EINVAL);
	id = 0;
	KT_EXPECT_EQ(nfs_map_name_to_uid(&server, "nobody@example.net", 18, &id), 0);
	KT_EXPECT_EQ(id, 0xFFFFFFFEu);
	char name[32] = {};
	KT_EXPECT_EQ(nfs_map_uid_to_name(&server, 1001, name, sizeof(name)), 17);
	KT_EXPECT_STREQ(name, "carol@example.net");
}

KTEST_AT(KT_STAGE_MOUNTS, nfs4_idmap, the_daemon_reads_the_message_and_its_answer_is_cached)
{
	kt_irqs_on irqs;
	request_key_program prog(nullptr);
	idmap_client ic("clnt-idmap1");
	KT_ASSERT_EQ(ic.err, 0);
	file *f = filp_open(ic.pipe_path, O_RDWR, 0);
	KT_ASSERT_TRUE(!IS_ERR(f));
	static lookup_job job;
	job = {&ic.server, "bob@example.net", 0, 1, false};
	long nr = start_lookup(&job);
	unsigned char msg[200] = {};
	KT_ASSERT_EQ(daemon_read(f, msg, sizeof(msg)), 140);
	unsigned char want[140] = {};
	want[0] = 0;                    /* user */
	want[1] = 1;                    /* name to id */
	memcpy(want + 2, "bob@example.net", 15);
	KT_EXPECT_MEMEQ(msg, want, 140);

	answer_msg a(0, 1, "bob@example.net", 1000, 0x08);
	KT_EXPECT_EQ(daemon_write(f, a.b, 140), 140);
	KT_EXPECT_TRUE(reap(nr));
	KT_EXPECT_EQ(job.result, 0);
	KT_EXPECT_EQ(job.uid, 1000u);
	/* kept as the digits and their NUL, for the cache's lifetime */
	const key *k = key_named("id_legacy", "uid:bob@example.net");
	KT_ASSERT_NOT_NULL(k);
	const user_key_payload *pl = static_cast<const user_key_payload *>(k->payload);
	KT_ASSERT_NOT_NULL(pl);
	KT_EXPECT_EQ(pl->datalen, 5);
	KT_EXPECT_MEMEQ(pl->data, "1000", 5);
	KT_EXPECT_EQ(nfs_idmap_cache_timeout, 600);
	s32 left = k->expiry - key_now();
	KT_EXPECT_TRUE(left > 598 && left <= 600);

	/* The answer is cached: the same name again asks nobody. */
	u32 uid = 0;
	KT_EXPECT_EQ(nfs_map_name_to_uid(&ic.server, "bob@example.net", 15, &uid), 0);
	KT_EXPECT_EQ(uid, 1000u);
	loff_t p = 0;
	KT_EXPECT_EQ(vfs_read(f, reinterpret_cast<char *>(msg), sizeof(msg), &p), 0);

	/* Id to name: the message carries the id, the answer's name becomes the key. */
	static char name[32];
	static struct {
		const nfs_server *server;
		int result;
	} rjob;
	rjob = {&ic.server, 0};
	task_struct *me = get_current();
	me->flags |= PF_KTHREAD;
	nr = kernel_thread(
		[](void *) -> int {
			rjob.result = nfs_map_uid_to_name(rjob.server, 1002, name, sizeof(name));
			do_exit(0);
		},
		nullptr, SIGCHLD);
	me->flags &= ~PF_KTHREAD;
	KT_ASSERT_EQ(daemon_read(f, msg, sizeof(msg)), 140);
	unsigned char want2[140] = {};
	want2[1] = 0;                   /* id to name */
	u32 id = 1002;
	memcpy(want2 + 132, &id, 4);
	KT_EXPECT_MEMEQ(msg, want2, 140);
	answer_msg a2(0, 0, "dave@example.net", 1002, 0x08);
	KT_EXPECT_EQ(daemon_write(f, a2.b, 140), 140);
	KT_EXPECT_TRUE(reap(nr));
	KT_EXPECT_EQ(rjob.result, 16);
	KT_EXPECT_MEMEQ(name, "dave@example.net", 16);
	proct::close(f);
}

KTEST_AT(KT_STAGE_MOUNTS, nfs4_idmap, bad_answers_and_a_closed_pipe_fail_the_lookup)
{
	kt_irqs_on irqs;
	request_key_program prog(nullptr);
	idmap_client ic("clnt-idmap2");
	KT_ASSERT_EQ(ic.err, 0);
	file *f = filp_open(ic.pipe_path, O_RDWR, 0);
	KT_ASSERT_TRUE(!IS_ERR(f));
	/* No lookup pending. */
	answer_msg stray(0, 1, "x@example.net", 1, 0x08);
	KT_EXPECT_EQ(daemon_write(f, stray.b, 140), -ENOKEY);

	answer_msg full(0, 1, "full@example.net", 5, 0x08);
	memset(full.b + 2, 'x', 128); /* no NUL in the name */
	const struct {
		const char *name;     /* looked up */
		size_t len;           /* of the answer */
		answer_msg answer;
		long written;
	} cases[] = {
		{"short@example.net", 139, answer_msg(0, 1, "short@example.net", 5, 0x08), -ENOSPC},
		{"full@example.net", 140, full, -EINVAL},
		{"fail@example.net", 140, answer_msg(0, 1, "fail@example.net", 5, 0x00), -ENOKEY},
		{"other@example.net", 140, answer_msg(0, 1, "someone@example.net", 5, 0x08), -ENOKEY},
		{"group@example.net", 140, answer_msg(1, 1, "group@example.net", 5, 0x08), -ENOKEY},
	};
	for (const auto &c : cases) {
		static lookup_job job;
		job = {&ic.server, c.name, 0, 1, false};
		long nr = start_lookup(&job);
		unsigned char msg[140];
		KT_EXPECT_EQ(daemon_read(f, msg, sizeof(msg)), 140);
		KT_EXPECT_EQ(daemon_write(f, c.answer.b, c.len), c.written);
		KT_EXPECT_TRUE(reap(nr));
		KT_EXPECT_EQ(job.result, -EINVAL);
	}

	/* An answer before the whole message was read: the rest still reads as it was. */
	{
		static lookup_job job;
		job = {&ic.server, "early@example.net", 0, 1, false};
		long nr = start_lookup(&job);
		unsigned char head[10];
		KT_EXPECT_EQ(daemon_read(f, head, sizeof(head)), 10);
		answer_msg a(0, 1, "early@example.net", 1234, 0x08);
		KT_EXPECT_EQ(daemon_write(f, a.b, 140), 140);
		KT_EXPECT_TRUE(reap(nr));
		KT_EXPECT_EQ(job.result, 0);
		KT_EXPECT_EQ(job.uid, 1234u);
		void *reuse = kmalloc(sizeof(rpc_pipe_msg) + 140 + 16, GFP_KERNEL);
		if (reuse)
			memset(reuse, 0x5A, sizeof(rpc_pipe_msg) + 140 + 16);
		unsigned char rest[130];
		loff_t p = 0;
		KT_EXPECT_EQ(vfs_read(f, reinterpret_cast<char *>(rest), sizeof(rest), &p), 130);
		KT_EXPECT_MEMEQ(rest, "early@example.net" + 8, 9);
		kfree(reuse);
	}

	/* The daemon goes away while a lookup waits. */
	static lookup_job job;
	job = {&ic.server, "gone@example.net", 0, 1, false};
	long nr = start_lookup(&job);
	unsigned char msg[140];
	KT_EXPECT_EQ(daemon_read(f, msg, sizeof(msg)), 140);
	proct::close(f);
	KT_EXPECT_TRUE(reap(nr));
	KT_EXPECT_EQ(job.result, -EINVAL);
	/* With no daemon at all the lookup fails at once. */
	job = {&ic.server, "nodaemon@example.net", 0, 1, false};
	nr = start_lookup(&job);
	KT_EXPECT_TRUE(reap(nr));
	KT_EXPECT_EQ(job.result, -EINVAL);
}
