/* Uevents: the message and variables, the set's hooks, suppression, the fixed environment's bounds, the helper and action names. */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/slab.h>
#include "kobject_fixture.h"
#include "tests/ktest/console_text.h"
#include "tests/fs/exec_recorder.h"
#include "tests/ktest/exported.h"

namespace {

/* The set "demo", an object a at the top and b under it in the set: b's path is /a/b. */
struct demo {
	// Made by kset_create_and_add in demo_init and given back by kset_unregister in demo_exit.
	kset *set;
	tobj a, b;
};

// Only b is put in the set, and before its kobject_add. a has neither a set nor a parent, so it
// serves as the object for which no set can be found. Passing ops gives the set its hooks; the
// default leaves it without.
bool demo_init(demo *d, const kset_uevent_ops *ops = nullptr)
{
	d->set = kset_create_and_add("demo", ops, nullptr);
	if (!d->set)
		return false;
	tobj_init(&d->a);
	tobj_init(&d->b);
	d->b.kobj.kset = d->set;
	return kobject_add(&d->a.kobj, nullptr, "a") == 0 && kobject_add(&d->b.kobj, &d->a.kobj, "b") == 0;
}

void demo_exit(demo *d)
{
	// The order is child, parent, set: b still refers to both a and the set until its last put.
	kobject_put(&d->b.kobj);
	kobject_put(&d->a.kobj);
	kset_unregister(d->set);
}

/* The helper "/sbin/hotplug" is a recorded program whose exec fails with -ENOENT. */
void hotplug_recorded()
{
	exec_recorder_install();
	KT_EXPECT_EQ(execfx::put_file("/sbin/hotplug", execfx::RECORDED, sizeof(execfx::RECORDED)), 0);
	// uevent_helper is global and outlives the test, so each caller empties it again before it
	// ends; otherwise later events would go on running the program.
	strlcpy(uevent_helper, "/sbin/hotplug", sizeof(uevent_helper));
	exec_result = -ENOENT;
	exec_exit_code = -1;
}

} // namespace

/* Numbering starts again here: start-up has announced the objects of /sys/module before any test. */
KTEST(lib_uevent, the_first_add_is_the_whole_57_byte_message_with_seqnum_1)
{
	demo d;
	KT_ASSERT_TRUE(demo_init(&d));
	KT_EXPECT_GT(uevent_seqnum, 0ull);
	uevent_seqnum = 0;
	uevents::listen(true);
	// The count runs on across tests, so deliveries are compared with a value taken just before
	// the event.
	int sent = uevents::received();
	KT_EXPECT_EQ(kobject_uevent(&d.b.kobj, KOBJ_ADD), 0);
	uevents::listen(false);
	KT_ASSERT_EQ(uevents::received(), sent + 1);
	// The header and the four variables each end in a NUL: 9 + 11 + 13 + 15 + 9 = 57 bytes. The
	// last NUL is the one the string literal adds by itself.
	static const char want[] = "add@/a/b\0ACTION=add\0DEVPATH=/a/b\0SUBSYSTEM=demo\0SEQNUM=1";
	KT_EXPECT_EQ(uevents::last().len, 57u);
	KT_EXPECT_MEMEQ(uevents::last().data, want, 57);
	/* From the kernel's port 0 to group 1. */
	KT_EXPECT_EQ(uevents::last().portid, 0u);
	KT_EXPECT_EQ(uevents::last().group, 1u);
	KT_EXPECT_TRUE(d.b.kobj.state_add_uevent_sent);

	/* Without listeners nothing is built, but the number is taken. */
	KT_EXPECT_EQ(kobject_uevent(&d.b.kobj, KOBJ_CHANGE), 0);
	KT_EXPECT_EQ(uevents::received(), sent + 1);
	KT_EXPECT_EQ(uevent_seqnum, 2ull);
	demo_exit(&d);
}

KTEST(lib_uevent, the_set_is_found_upwards_and_suppression_is_the_objects_own)
{
	demo d;
	KT_ASSERT_TRUE(demo_init(&d));
	tobj c;
	tobj_init(&c);
	KT_ASSERT_EQ(kobject_add(&c.kobj, &d.b.kobj, "c"), 0);
	uevents::listen(true);
	KT_EXPECT_EQ(kobject_uevent(&c.kobj, KOBJ_ONLINE), 0);
	KT_EXPECT_STREQ(reinterpret_cast<const char *>(uevents::last().data), "online@/a/b/c");
	KT_EXPECT_TRUE(broadcast_has("SUBSYSTEM=demo"));
	KT_EXPECT_TRUE(broadcast_has("DEVPATH=/a/b/c"));

	int sent = uevents::received();
	// Unlike an event without listeners, a suppressed one must not use up a number, so the counter
	// is saved along with the deliveries.
	u64 seq = uevent_seqnum;
	c.kobj.uevent_suppress = 1;
	KT_EXPECT_EQ(kobject_uevent(&c.kobj, KOBJ_OFFLINE), 0);
	KT_EXPECT_EQ(uevents::received(), sent);
	KT_EXPECT_EQ(uevent_seqnum, seq);
	c.kobj.uevent_suppress = 0;
	// The search for the set passes through b on its way up from c, yet b's own flag must not
	// silence c.
	d.b.kobj.uevent_suppress = 1;
	KT_EXPECT_EQ(kobject_uevent(&c.kobj, KOBJ_OFFLINE), 0);
	KT_EXPECT_EQ(uevents::received(), sent + 1);
	d.b.kobj.uevent_suppress = 0;

	/* No set anywhere up the chain. */
	KT_EXPECT_EQ(kobject_uevent(&d.a.kobj, KOBJ_CHANGE), -EINVAL);
	uevents::listen(false);
	kobject_put(&c.kobj);
	demo_exit(&d);
}

namespace {

// These answers steer the hooks below from inside a test. They are shared state, so a test that
// changes one puts it back: 1 lets events through, a null name drops them, and a nonzero
// uevent_answer is returned as the hook's error.
constinit int filter_answer = 1;
constinit const char *name_answer = "named";
constinit int uevent_answer;

int test_filter(kset *, kobject *) { return filter_answer; }
const char *test_name(kset *, kobject *) { return name_answer; }
int test_uevent(kset *, kobject *, kobj_uevent_env *env)
{
	// With no error set, the hook adds EXTRA=7 and passes on whatever add_uevent_var returns.
	return uevent_answer ? uevent_answer : add_uevent_var(env, "EXTRA=%d", 7);
}
const kset_uevent_ops hooks = { .filter = test_filter, .name = test_name, .uevent = test_uevent };

} // namespace

KTEST(lib_uevent, the_sets_hooks_filter_name_and_extend_the_event)
{
	demo d;
	KT_ASSERT_TRUE(demo_init(&d, &hooks));
	uevents::listen(true);
	char old[] = "DEVPATH_OLD=/x";
	char *ext[] = { old, nullptr };
	u64 seq = uevent_seqnum;
	KT_EXPECT_EQ(kobject_uevent_env(&d.b.kobj, KOBJ_MOVE, ext), 0);
	char want[96];
	// The %c conversions with 0 write the separating NULs, which a %s could not. snprintf counts
	// them in n, so n + 1 is the whole message with its final NUL. The order checked is the
	// caller's strings first, then the hook's variable, and SEQNUM last.
	int n = snprintf(want, sizeof(want), "move@/a/b%cACTION=move%cDEVPATH=/a/b%cSUBSYSTEM=named%cDEVPATH_OLD=/x%c"
					     "EXTRA=7%cSEQNUM=%llu", 0, 0, 0, 0, 0, 0, (unsigned long long)seq + 1);
	KT_EXPECT_EQ(uevents::last().len, (unsigned)n + 1);
	KT_EXPECT_MEMEQ(uevents::last().data, want, n + 1);

	int sent = uevents::received();
	// Being filtered out and having no subsystem name both count as success, 0, although nothing
	// is sent.
	filter_answer = 0;
	KT_EXPECT_EQ(kobject_uevent(&d.b.kobj, KOBJ_CHANGE), 0);
	filter_answer = 1;
	name_answer = nullptr;
	KT_EXPECT_EQ(kobject_uevent(&d.b.kobj, KOBJ_CHANGE), 0);
	name_answer = "named";
	KT_EXPECT_EQ(uevents::received(), sent);

	/* A failing hook cancels the event, so the last put sends no remove. */
	uevent_answer = -EIO;
	KT_EXPECT_EQ(kobject_uevent(&d.b.kobj, KOBJ_ADD), -EIO);
	uevent_answer = 0;
	KT_EXPECT_FALSE(d.b.kobj.state_add_uevent_sent);
	// Only the move event took a number; the filtered, the nameless and the failed event all ended
	// before that step.
	KT_EXPECT_EQ(uevent_seqnum, seq + 1);
	// The listener is still on during the teardown, so a remove event sent by the last put would
	// show up in the count below.
	demo_exit(&d);
	KT_EXPECT_EQ(uevents::received(), sent);
	uevents::listen(false);
}

KTEST(lib_uevent, a_full_buffer_or_key_table_fails_the_variable_with_its_warning)
{
	kt_expect_warning("add_uevent_var");
	// Zeroed memory is an empty environment: buflen and envp_idx both start at 0.
	kobj_uevent_env *env = static_cast<kobj_uevent_env *>(kmalloc(sizeof(*env), GFP_KERNEL | __GFP_ZERO));
	KT_ASSERT_NOT_NULL(env);
	static char big[UEVENT_BUFFER_SIZE];
	memset(big, 'v', sizeof(big) - 2);
	big[sizeof(big) - 2] = '\0';
	/* 2046 characters and the NUL fill the buffer but one byte. */
	KT_EXPECT_EQ(add_uevent_var(env, "%s", big), 0);
	KT_EXPECT_EQ(env->buflen, UEVENT_BUFFER_SIZE - 1);
	size_t mark = log_mark();
	// "X" needs two bytes with its NUL and only one is left. The failed call must leave envp_idx
	// and buflen as they were, which is checked below.
	KT_EXPECT_EQ(add_uevent_var(env, "X"), -ENOMEM);
	KT_EXPECT_TRUE(logged_since(mark, "add_uevent_var: buffer size too small\n"));
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/lib/kobject_uevent:"));
	KT_EXPECT_EQ(env->envp_idx, 1);
	KT_EXPECT_EQ(env->buflen, UEVENT_BUFFER_SIZE - 1);
	// An empty string needs just its NUL, so it takes the last byte exactly; the next one finds no
	// room at all.
	KT_EXPECT_EQ(add_uevent_var(env, "%s", ""), 0);
	KT_EXPECT_EQ(env->buflen, UEVENT_BUFFER_SIZE);
	KT_EXPECT_EQ(add_uevent_var(env, "%s", ""), -ENOMEM);

	memset(env, 0, sizeof(*env));
	// These strings take only 182 bytes together, so it is the pointer table that runs out here
	// and not the buffer.
	for (int i = 0; i < UEVENT_NUM_ENVP; i++)
		KT_ASSERT_EQ(add_uevent_var(env, "K%d=1", i), 0);
	mark = log_mark();
	KT_EXPECT_EQ(add_uevent_var(env, "K=1"), -ENOMEM);
	KT_EXPECT_TRUE(logged_since(mark, "add_uevent_var: too many keys\n"));
	KT_EXPECT_STREQ(env->envp[31], "K31=1");
	kfree(env);
}

namespace {

/* The extra strings E0=0 .. E(n-1)=0, null-terminated, in static storage. */
char **extras(int n)
{
	// Room for at most 32 strings and the null. Every call rewrites the same storage, so a list is
	// good only until the next call.
	static char text[32][8];
	static char *list[33];
	for (int i = 0; i < n; i++) {
		snprintf(text[i], sizeof(text[i]), "E%d=0", i);
		list[i] = text[i];
	}
	list[n] = nullptr;
	return list;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, lib_uevent, thirty_two_variables_leave_no_room_for_seqnum_and_use_the_number_up)
{
	kt_expect_warning("add_uevent_var");
	demo d;
	KT_ASSERT_TRUE(demo_init(&d));
	hotplug_recorded();
	uevents::listen(true);
	int sent = uevents::received(), execs = exec_calls;
	u64 seq = uevent_seqnum;
	size_t mark = log_mark();
	// ACTION, DEVPATH and SUBSYSTEM with 29 extras make 32 variables, which fill the table; SEQNUM
	// would be the 33rd.
	KT_EXPECT_EQ(kobject_uevent_env(&d.b.kobj, KOBJ_CHANGE, extras(29)), -ENOMEM);
	KT_EXPECT_TRUE(logged_since(mark, "add_uevent_var: too many keys\n"));
	KT_EXPECT_EQ(uevents::received(), sent);
	KT_EXPECT_EQ(exec_calls, execs);
	// The number is taken before SEQNUM is added, so the failure leaves a gap in the sequence.
	KT_EXPECT_EQ(uevent_seqnum, seq + 1);
	uevent_helper[0] = '\0';
	uevents::listen(false);
	demo_exit(&d);
}

KTEST_AT(KT_STAGE_MOUNTS, lib_uevent, the_helper_gets_the_subsystem_and_home_and_path_after_seqnum)
{
	kt_expect_warning("kobject_uevent_env");
	demo d;
	KT_ASSERT_TRUE(demo_init(&d));
	hotplug_recorded();
	int execs = exec_calls;
	// No listener is on here: a configured helper is enough to have the event built. The error of
	// its exec comes back as the result of the call.
	KT_EXPECT_EQ(kobject_uevent(&d.b.kobj, KOBJ_CHANGE), -ENOENT);
	KT_ASSERT_EQ(exec_calls, execs + 1);
	KT_EXPECT_STREQ(exec_last.path, "/sbin/hotplug");
	KT_EXPECT_EQ(exec_last.argc, 2);
	KT_EXPECT_STREQ(exec_last.argv[0], "/sbin/hotplug");
	KT_EXPECT_STREQ(exec_last.argv[1], "demo");
	// The four variables of the event, then HOME and PATH, which are added for the helper alone.
	KT_ASSERT_EQ(exec_last.envc, 6);
	char seq[32];
	snprintf(seq, sizeof(seq), "SEQNUM=%llu", (unsigned long long)uevent_seqnum);
	KT_EXPECT_STREQ(exec_last.envp[0], "ACTION=change");
	KT_EXPECT_STREQ(exec_last.envp[3], seq);
	KT_EXPECT_STREQ(exec_last.envp[4], "HOME=/");
	KT_EXPECT_STREQ(exec_last.envp[5], "PATH=/sbin:/bin:/usr/sbin:/usr/bin");

	/* 30 variables with SEQNUM leave one slot: the helper's environment would end without its null. */
	execs = exec_calls;
	size_t mark = log_mark();
	KT_EXPECT_EQ(kobject_uevent_env(&d.b.kobj, KOBJ_CHANGE, extras(26)), -ENOMEM);
	KT_EXPECT_TRUE(logged_since(mark, "add_uevent_var: too many keys\n"));
	KT_EXPECT_EQ(exec_calls, execs);
	// 3 + 25 extras + SEQNUM + HOME + PATH make 31 entries, and the last of the 32 slots stays
	// free for the null. One extra more, as above, would fill that slot too, so the helper must
	// not run.
	KT_EXPECT_EQ(kobject_uevent_env(&d.b.kobj, KOBJ_CHANGE, extras(25)), -ENOENT);
	KT_EXPECT_EQ(exec_calls, execs + 1);
	KT_EXPECT_EQ(exec_last.envc, 31);
	uevent_helper[0] = '\0';
	demo_exit(&d);
}

KTEST(lib_uevent, action_names_match_whole_with_one_trailing_newline_or_nul)
{
	static const struct {
		const char *buf;
		size_t count;
		int ret;
		kobject_action type;
	} cases[] = {
		{ "change\n", 7, 0, KOBJ_CHANGE }, { "online\0", 7, 0, KOBJ_ONLINE }, { "add", 3, 0, KOBJ_ADD },
		{ "offline", 7, 0, KOBJ_OFFLINE }, { "chan", 4, -EINVAL, KOBJ_MAX }, { "\n", 1, -EINVAL, KOBJ_MAX },
		{ "", 0, -EINVAL, KOBJ_MAX },       { "add\n\n", 5, -EINVAL, KOBJ_MAX }, { "adds", 4, -EINVAL, KOBJ_MAX },
		/* A NUL inside the bytes: the name before it is no match, nor is anything read past a name. */
		{ "add\0remove", 10, -EINVAL, KOBJ_MAX }, { "remove\0change", 13, -EINVAL, KOBJ_MAX },
	};
	for (const auto &c : cases) {
		// KOBJ_MAX marks the result as untouched: the refused rows expect to find it still there.
		kobject_action type = KOBJ_MAX;
		KT_EXPECT_EQ(kobject_action_type(c.buf, c.count, &type), c.ret);
		KT_EXPECT_EQ(type, c.type);
	}
}

namespace {

/* Namespace tags are plain addresses; the listener carries receiver_tag. */
constinit int init_tag, other_tag;
// The tests of delivery turn on two tags: receiver_tag is the listener's namespace and object_tag,
// below, the child's. Both are changed between events.
constinit const void *receiver_tag;
const void *receiver_ns(sock *sk) { return sk == uevents::listener() ? receiver_tag : nullptr; }
const void *initial_ns() { return &init_tag; }
const kobj_ns_type_operations net_ns_ops = { KOBJ_NS_TYPE_NET, nullptr, receiver_ns, initial_ns, nullptr };

// The parent's type makes its children namespaced; the child's type then says, through object_ns,
// which namespace the child is in.
const kobj_ns_type_operations *children_in_net(kobject *) { return &net_ns_ops; }
constinit const void *object_tag;
const void *object_ns(kobject *) { return object_tag; }

kobj_type ns_parent_ktype = { .release = tobj_release, .child_ns_type = children_in_net };
kobj_type ns_child_ktype = { .release = tobj_release, .ns = object_ns };

} // namespace

extern const kobj_ns_type_operations *kobj_ns_ops_tbl[KOBJ_NS_TYPES];

KTEST_AT(KT_STAGE_MOUNTS, lib_uevent, namespaced_objects_reach_receivers_and_the_helper_of_their_namespace_only)
{
	/* The test's type stands in for the net class's, registered at start-up. */
	const kobj_ns_type_operations *boot = kobj_ns_ops_tbl[KOBJ_NS_TYPE_NET];
	// The slot is emptied so that the registration finds it free; the start-up entry goes back in
	// at the end of the test.
	kobj_ns_ops_tbl[KOBJ_NS_TYPE_NET] = nullptr;
	KT_ASSERT_EQ(kobj_ns_type_register(&net_ns_ops), 0);
	demo d;
	KT_ASSERT_TRUE(demo_init(&d));
	tobj p, c;
	// These objects have types of their own and do not go through tobj_init, so their stack
	// storage is cleared by hand.
	memset(&p, 0, sizeof(p));
	memset(&c, 0, sizeof(c));
	KT_ASSERT_EQ(kobject_init_and_add(&p.kobj, &ns_parent_ktype, &d.b.kobj, "net"), 0);
	/* A namespaced directory takes only tagged children. */
	object_tag = &init_tag;
	KT_ASSERT_EQ(kobject_init_and_add(&c.kobj, &ns_child_ktype, &p.kobj, "eth0"), 0);
	hotplug_recorded();
	uevents::listen(true);

	// Object and receiver are both in the initial namespace: the event is delivered and the helper
	// runs. The results of these calls are not checked, because the recorded helper always fails
	// its exec.
	receiver_tag = &init_tag;
	int execs = exec_calls;
	int got = uevents::received();
	kobject_uevent(&c.kobj, KOBJ_CHANGE);
	KT_EXPECT_EQ(uevents::received(), got + 1);
	KT_EXPECT_EQ(exec_calls, execs + 1);

	// The receiver has moved away, so it gets nothing. The helper follows the object's namespace
	// and not the receiver's, so it still runs.
	receiver_tag = &other_tag;
	kobject_uevent(&c.kobj, KOBJ_CHANGE);
	KT_EXPECT_EQ(uevents::received(), got + 1);
	KT_EXPECT_EQ(exec_calls, execs + 2);

	// Now the object shares the receiver's namespace but has left the initial one: delivered, with
	// no helper run.
	object_tag = &other_tag;
	kobject_uevent(&c.kobj, KOBJ_CHANGE);
	KT_EXPECT_EQ(uevents::received(), got + 2);
	KT_EXPECT_EQ(exec_calls, execs + 2);

	/* The parent itself has no namespaced parent: every receiver gets it. */
	kobject_uevent(&p.kobj, KOBJ_CHANGE);
	KT_EXPECT_EQ(uevents::received(), got + 3);
	KT_EXPECT_EQ(exec_calls, execs + 3);

	receiver_tag = nullptr;
	uevents::listen(false);
	uevent_helper[0] = '\0';
	kobject_put(&c.kobj);
	kobject_put(&p.kobj);
	demo_exit(&d);
	kobj_ns_ops_tbl[KOBJ_NS_TYPE_NET] = boot;
}

/* A driver's own objects and its set's hook send and extend their events. */
KTEST(lib_uevent, a_module_can_send_events_and_add_variables)
{
	static const offered_symbol calls[] = { OFFERED(kobject_uevent), OFFERED(kobject_uevent_env),
						OFFERED(add_uevent_var) };
	// The 3 is the length of calls and has to grow with the table.
	KT_EXPECT_STREQ(not_exported(calls, 3), "");
}
