/*
 * The o32 call table: 349 entries, numbers 4000-4348, each the handler
 * and its declared argument count. Every handler keeps the prototype its
 * owner gives it; an adapter made per handler takes the entry's eight
 * argument words and passes them as the handler's own parameters, 64-bit
 * ones from an even-aligned pair of words (low word first) as o32 lays
 * them out. For handlers of up to four words the adapter compiles to a
 * tail call.
 */
#include <qarno/binfmts.h>
#include <qarno/cred.h>
#include <qarno/eventpoll.h>
#include <qarno/fcntl.h>
#include <qarno/ipc.h>
#include <qarno/key.h>
#include <qarno/net.h>
#include <qarno/pipe.h>
#include <qarno/poll.h>
#include <qarno/posix-timers.h>
#include <qarno/ptrace.h>
#include <qarno/signal.h>
#include <qarno/signalfd.h>
#include <qarno/syscalls.h>
#include <qarno/timerfd.h>
#include <qarno/time.h>
#include <qarno/type_traits.h>
#include <asm/abi.h>
#include <asm/cacheflush.h>
#include <asm/syscall.h>

namespace {

/* The first argument word of parameter i; with a trailing int, i = count gives the words used. */
template <typename... A> constexpr int word_of(int i)
{
	// An array needs at least one element, so the parameter list must not be empty. The adapter
	// keeps to this for handlers without parameters by adding an int to the list.
	constexpr int sizes[] = { (int)sizeof(A)... };
	int w = 0;
	// The loop has no bound of its own: i must be smaller than the number of types. A larger i
	// would read past the array, which the compiler rejects when the call is a constant
	// expression.
	for (int k = 0;; k++) {
		// Rounds up to an even word, so 1 becomes 2 and 2 stays 2. The skipped word belongs to no
		// parameter.
		if (sizes[k] == 8)
			w = (w + 1) & ~1;
		// Tested after the rounding and before the parameter's own size is added, so the result is
		// where the parameter really starts, with any skipped word counted in.
		if (k == i)
			return w;
		// Any type that is not 8 bytes takes one whole word, even a char or a short.
		w += sizes[k] == 8 ? 2 : 1;
	}
}

// The last case traced: the first int takes word 0, the 64-bit value moves from word 1 to 2 and
// fills 2 and 3, the next int takes 4, and parameter 3 starts at 5. The second case shows that no
// word is skipped when two ints already end on an even boundary.
static_assert(word_of<int, long long>(1) == 2 && word_of<int, int, long long>(2) == 2 &&
	      word_of<long long, int>(1) == 2 && word_of<int, long long, int, int>(3) == 5,
	      "64-bit parameters start at an even word");

// Rebuilds one parameter from the argument words, starting at the index that word_of gives. For a
// 64-bit type both at and at + 1 must lie inside the array.
template <typename T> T from_words(const long *w, int at)
{
	// Both halves go through u32 first, so a low word with its top bit set is not sign-extended
	// over the high half. Words 0x10 and 1 give 0x100000010; words -1 and 0 give 0xffffffff, not
	// -1.
	if constexpr (sizeof(T) == 8)
		return (T)((u64)(u32)w[at] | (u64)(u32)w[at + 1] << 32);
	else if constexpr (kt::is_pointer<T>)
		return reinterpret_cast<T>(w[at]);
	else
		return (T)w[at];
}

// Carries a list of indexes in its type alone, so that a specialisation can deduce them as a pack.
template <int... I> struct ints {};
// Counts N down and puts each new number in front of the list. For 3 the steps are <2, 2>, <1, 1,
// 2> and <0, 0, 1, 2>, which ends as ints<0, 1, 2>.
template <int N, int... I> struct make_ints : make_ints<N - 1, N - 1, I...> {};
// Ends the recursion: at N = 0 this specialisation is the closer match, and its type is inherited
// by every step above it. For N = 0 at the start the list is empty, as a handler without
// parameters needs.
template <int... I> struct make_ints<0, I...> {
	using type = ints<I...>;
};

// Declared but never defined, so a handler whose type fits neither specialisation below stops the
// build. Users name only F; the function type is deduced from it and Seq starts as void.
template <auto F, typename Fn = decltype(F), typename Seq = void> struct adapter;

// The form that adapter<F> selects. It splits the handler's type into result and parameters, makes
// one index per parameter and inherits call from the specialisation that has those indexes.
template <auto F, typename R, typename... A> struct adapter<F, R (*)(A...), void>
	: adapter<F, R (*)(A...), typename make_ints<sizeof...(A)>::type> {
	// Counts the argument words the handler takes, by asking where one more int after its
	// parameters would start. For (int, long long) that is 4: word 0, a skipped word, then words 2
	// and 3. The added int is not 8 bytes, so it causes no rounding itself, and a handler without
	// parameters gives 0.
	static constexpr int words = word_of<A..., int>(sizeof...(A));
};

// Deduces the parameter types and their indexes as two packs of equal length, so that one
// expansion can walk both together. It is chosen only when Seq is an index list, so it does not
// compete with the void form.
template <auto F, typename R, typename... A, int... I> struct adapter<F, R (*)(A...), ints<I...>> {
	// Gives every handler the same eight-word signature, whatever its own prototype, so all of
	// them fit one table field. Under o32 the first four words arrive in registers and the other
	// four on the stack.
	static long call(long a0, long a1, long a2, long a3, long a4, long a5, long a6, long a7)
	{
		// Putting the words in an array lets from_words address them by number. For a handler
		// without parameters the expansion below is empty and nothing reads the array, hence the
		// attribute.
		[[maybe_unused]] const long w[8] = { a0, a1, a2, a3, a4, a5, a6, a7 };
		// Expands to one from_words call per parameter: for (int, long long) the handler gets word
		// 0 and the pair at word 2. The result is cast to long, so a handler that returns void
		// does not compile here.
		return (long)F(from_words<A>(w, word_of<A...>(I))...);
	}
};

// Makes one table entry, as a constant, from a handler and its declared argument count. The count
// is a template parameter so that the checks inside can run while compiling.
template <auto F, int nargs> constexpr sys_call_entry o32_entry()
{
	// The adapter has eight words to hand out, so a larger count could not be met.
	static_assert(nargs >= 0 && nargs <= 8);
	// A handler that already has the table's function type goes in directly, without an adapter
	// and without the word check below.
	if constexpr (kt::is_same<decltype(F), syscall_fn>) {
		// The byte offset of the last declared word from the fifth, the first one on the stack: 5
		// gives 0, 6 gives 4 and 8 gives 12. Counts up to 4 give a negative value, as 3 gives -8,
		// which marks an entry with no stack words.
		return { F, (nargs - 5) * 4 };
	} else {
		/* a0-a3 always arrive in registers; only words 5-8 depend on the declared count. */
		static_assert(adapter<F>::words <= (nargs < 4 ? 4 : nargs),
			      "the handler takes more words than its entry declares");
		// The check above lets a small count pass for handlers that stay within the registers:
		// sys_sigsuspend is declared with 0 and takes one word, and 1 <= 4 holds. A handler that
		// takes six words needs a declared count of at least 6, since the offset stored here is
		// computed from the count and not from the prototype.
		return { &adapter<F>::call, (nargs - 5) * 4 };
	}
}

} // namespace

// The handler's address becomes a template argument, so its adapter calls it by name and not
// through a pointer. The adapter depends on the handler alone: the many sys_ni_syscall entries
// with different counts share one and differ only in the offset.
#define O32(name, nargs) o32_entry<&name, nargs>()

// The position alone decides the number: entry i serves call 4000 + i, so sys_sigaction, at index
// 67, is 4067. The numbers at the line ends are labels that the compiler does not check, and a
// line added or removed in the middle shifts every call after it. Unused numbers therefore keep a
// sys_ni_syscall entry. Extra entries fail to compile, but missing ones at the end would be filled
// with null handlers. constinit demands that the whole table is a compile-time constant, and
// extern "C" gives it an unmangled name that other objects can link to.
extern "C" constinit const sys_call_entry sys_call_table[NR_O32_CALLS] = {
	O32(sys_syscall, 8), /* 4000 */
	O32(sys_exit, 1), /* 4001 */
	O32(__sys_fork, 0), /* 4002 */
	O32(sys_read, 3), /* 4003 */
	O32(sys_write, 3), /* 4004 */
	O32(sys_open, 3), /* 4005 */
	O32(sys_close, 1), /* 4006 */
	O32(sys_waitpid, 3), /* 4007 */
	O32(sys_creat, 2), /* 4008 */
	O32(sys_link, 2), /* 4009 */
	O32(sys_unlink, 1), /* 4010 */
	O32(__sys_execve, 0), /* 4011 */
	O32(sys_chdir, 1), /* 4012 */
	O32(sys_time, 1), /* 4013 */
	O32(sys_mknod, 3), /* 4014 */
	O32(sys_chmod, 2), /* 4015 */
	O32(sys_lchown, 3), /* 4016 */
	O32(sys_ni_syscall, 0), /* 4017 */
	O32(sys_ni_syscall, 0), /* 4018 */
	O32(sys_lseek, 3), /* 4019 */
	O32(sys_getpid, 0), /* 4020 */
	O32(sys_mount, 5), /* 4021 */
	O32(sys_oldumount, 1), /* 4022 */
	O32(sys_setuid, 1), /* 4023 */
	O32(sys_getuid, 0), /* 4024 */
	O32(sys_stime, 1), /* 4025 */
	O32(sys_ptrace, 4), /* 4026 */
	O32(sys_alarm, 1), /* 4027 */
	O32(sys_ni_syscall, 0), /* 4028 */
	O32(sys_pause, 0), /* 4029 */
	O32(sys_utime, 2), /* 4030 */
	O32(sys_ni_syscall, 0), /* 4031 */
	O32(sys_ni_syscall, 0), /* 4032 */
	O32(sys_access, 2), /* 4033 */
	O32(sys_nice, 1), /* 4034 */
	O32(sys_ni_syscall, 0), /* 4035 */
	O32(sys_sync, 0), /* 4036 */
	O32(sys_kill, 2), /* 4037 */
	O32(sys_rename, 2), /* 4038 */
	O32(sys_mkdir, 2), /* 4039 */
	O32(sys_rmdir, 1), /* 4040 */
	O32(sys_dup, 1), /* 4041 */
	O32(sysm_pipe, 0), /* 4042 */
	O32(sys_times, 1), /* 4043 */
	O32(sys_ni_syscall, 0), /* 4044 */
	O32(sys_brk, 1), /* 4045 */
	O32(sys_setgid, 1), /* 4046 */
	O32(sys_getgid, 0), /* 4047 */
	O32(sys_ni_syscall, 0), /* 4048 */
	O32(sys_geteuid, 0), /* 4049 */
	O32(sys_getegid, 0), /* 4050 */
	O32(sys_ni_syscall, 1), /* 4051 */
	O32(sys_umount, 2), /* 4052 */
	O32(sys_ni_syscall, 0), /* 4053 */
	O32(sys_ioctl, 3), /* 4054 */
	O32(sys_fcntl, 3), /* 4055 */
	O32(sys_ni_syscall, 2), /* 4056 */
	O32(sys_setpgid, 2), /* 4057 */
	O32(sys_ni_syscall, 0), /* 4058 */
	O32(sys_olduname, 1), /* 4059 */
	O32(sys_umask, 1), /* 4060 */
	O32(sys_chroot, 1), /* 4061 */
	O32(sys_ustat, 2), /* 4062 */
	O32(sys_dup2, 2), /* 4063 */
	O32(sys_getppid, 0), /* 4064 */
	O32(sys_getpgrp, 0), /* 4065 */
	O32(sys_setsid, 0), /* 4066 */
	O32(sys_sigaction, 3), /* 4067 */
	O32(sys_sgetmask, 0), /* 4068 */
	O32(sys_ssetmask, 1), /* 4069 */
	O32(sys_setreuid, 2), /* 4070 */
	O32(sys_setregid, 2), /* 4071 */
	O32(sys_sigsuspend, 0), /* 4072 */
	O32(sys_sigpending, 1), /* 4073 */
	O32(sys_sethostname, 2), /* 4074 */
	O32(sys_setrlimit, 2), /* 4075 */
	O32(sys_getrlimit, 2), /* 4076 */
	O32(sys_getrusage, 2), /* 4077 */
	O32(sys_gettimeofday, 2), /* 4078 */
	O32(sys_settimeofday, 2), /* 4079 */
	O32(sys_getgroups, 2), /* 4080 */
	O32(sys_setgroups, 2), /* 4081 */
	O32(sys_ni_syscall, 0), /* 4082 */
	O32(sys_symlink, 2), /* 4083 */
	O32(sys_ni_syscall, 0), /* 4084 */
	O32(sys_readlink, 3), /* 4085 */
	O32(sys_uselib, 1), /* 4086 */
	O32(sys_swapon, 2), /* 4087 */
	O32(sys_reboot, 3), /* 4088 */
	O32(sys_old_readdir, 3), /* 4089 */
	O32(sys_mips_mmap, 6), /* 4090 */
	O32(sys_munmap, 2), /* 4091 */
	O32(sys_truncate, 2), /* 4092 */
	O32(sys_ftruncate, 2), /* 4093 */
	O32(sys_fchmod, 2), /* 4094 */
	O32(sys_fchown, 3), /* 4095 */
	O32(sys_getpriority, 2), /* 4096 */
	O32(sys_setpriority, 3), /* 4097 */
	O32(sys_ni_syscall, 0), /* 4098 */
	O32(sys_statfs, 2), /* 4099 */
	O32(sys_fstatfs, 2), /* 4100 */
	O32(sys_ni_syscall, 0), /* 4101 */
	O32(sys_socketcall, 2), /* 4102 */
	O32(sys_syslog, 3), /* 4103 */
	O32(sys_setitimer, 3), /* 4104 */
	O32(sys_getitimer, 2), /* 4105 */
	O32(sys_newstat, 2), /* 4106 */
	O32(sys_newlstat, 2), /* 4107 */
	O32(sys_newfstat, 2), /* 4108 */
	O32(sys_uname, 1), /* 4109 */
	O32(sys_ni_syscall, 0), /* 4110 */
	O32(sys_vhangup, 0), /* 4111 */
	O32(sys_ni_syscall, 0), /* 4112 */
	O32(sys_ni_syscall, 0), /* 4113 */
	O32(sys_wait4, 4), /* 4114 */
	O32(sys_swapoff, 1), /* 4115 */
	O32(sys_sysinfo, 1), /* 4116 */
	O32(sys_ipc, 6), /* 4117 */
	O32(sys_fsync, 1), /* 4118 */
	O32(sys_sigreturn, 0), /* 4119 */
	O32(__sys_clone, 6), /* 4120 */
	O32(sys_setdomainname, 2), /* 4121 */
	O32(sys_newuname, 1), /* 4122 */
	O32(sys_ni_syscall, 0), /* 4123 */
	O32(sys_adjtimex, 1), /* 4124 */
	O32(sys_mprotect, 3), /* 4125 */
	O32(sys_sigprocmask, 3), /* 4126 */
	O32(sys_ni_syscall, 0), /* 4127 */
	O32(sys_init_module, 5), /* 4128 */
	O32(sys_delete_module, 1), /* 4129 */
	O32(sys_ni_syscall, 0), /* 4130 */
	O32(sys_ni_syscall, 4), /* 4131 */
	O32(sys_getpgid, 1), /* 4132 */
	O32(sys_fchdir, 1), /* 4133 */
	O32(sys_bdflush, 2), /* 4134 */
	O32(sys_sysfs, 3), /* 4135 */
	O32(sys_personality, 1), /* 4136 */
	O32(sys_ni_syscall, 0), /* 4137 */
	O32(sys_setfsuid, 1), /* 4138 */
	O32(sys_setfsgid, 1), /* 4139 */
	O32(sys_llseek, 5), /* 4140 */
	O32(sys_getdents, 3), /* 4141 */
	O32(sys_select, 5), /* 4142 */
	O32(sys_flock, 2), /* 4143 */
	O32(sys_msync, 3), /* 4144 */
	O32(sys_readv, 3), /* 4145 */
	O32(sys_writev, 3), /* 4146 */
	O32(sys_cacheflush, 3), /* 4147 */
	O32(sys_cachectl, 3), /* 4148 */
	O32(sys_sysmips, 4), /* 4149 */
	O32(sys_ni_syscall, 0), /* 4150 */
	O32(sys_getsid, 1), /* 4151 */
	O32(sys_fdatasync, 1), /* 4152 */
	O32(sys_sysctl, 1), /* 4153 */
	O32(sys_mlock, 2), /* 4154 */
	O32(sys_munlock, 2), /* 4155 */
	O32(sys_mlockall, 1), /* 4156 */
	O32(sys_munlockall, 0), /* 4157 */
	O32(sys_sched_setparam, 2), /* 4158 */
	O32(sys_sched_getparam, 2), /* 4159 */
	O32(sys_sched_setscheduler, 3), /* 4160 */
	O32(sys_sched_getscheduler, 1), /* 4161 */
	O32(sys_sched_yield, 0), /* 4162 */
	O32(sys_sched_get_priority_max, 1), /* 4163 */
	O32(sys_sched_get_priority_min, 1), /* 4164 */
	O32(sys_sched_rr_get_interval, 2), /* 4165 */
	O32(sys_nanosleep, 2), /* 4166 */
	O32(sys_mremap, 5), /* 4167 */
	O32(sys_accept, 3), /* 4168 */
	O32(sys_bind, 3), /* 4169 */
	O32(sys_connect, 3), /* 4170 */
	O32(sys_getpeername, 3), /* 4171 */
	O32(sys_getsockname, 3), /* 4172 */
	O32(sys_getsockopt, 5), /* 4173 */
	O32(sys_listen, 2), /* 4174 */
	O32(sys_recv, 4), /* 4175 */
	O32(sys_recvfrom, 6), /* 4176 */
	O32(sys_recvmsg, 3), /* 4177 */
	O32(sys_send, 4), /* 4178 */
	O32(sys_sendmsg, 3), /* 4179 */
	O32(sys_sendto, 6), /* 4180 */
	O32(sys_setsockopt, 5), /* 4181 */
	O32(sys_shutdown, 2), /* 4182 */
	O32(sys_socket, 3), /* 4183 */
	O32(sys_socketpair, 4), /* 4184 */
	O32(sys_setresuid, 3), /* 4185 */
	O32(sys_getresuid, 3), /* 4186 */
	O32(sys_ni_syscall, 0), /* 4187 */
	O32(sys_poll, 3), /* 4188 */
	O32(sys_ni_syscall, 0), /* 4189 */
	O32(sys_setresgid, 3), /* 4190 */
	O32(sys_getresgid, 3), /* 4191 */
	O32(sys_prctl, 5), /* 4192 */
	O32(sys_rt_sigreturn, 0), /* 4193 */
	O32(sys_rt_sigaction, 4), /* 4194 */
	O32(sys_rt_sigprocmask, 4), /* 4195 */
	O32(sys_rt_sigpending, 2), /* 4196 */
	O32(sys_rt_sigtimedwait, 4), /* 4197 */
	O32(sys_rt_sigqueueinfo, 3), /* 4198 */
	O32(sys_rt_sigsuspend, 0), /* 4199 */
	O32(sys_pread64, 6), /* 4200 */
	O32(sys_pwrite64, 6), /* 4201 */
	O32(sys_chown, 3), /* 4202 */
	O32(sys_getcwd, 2), /* 4203 */
	O32(sys_capget, 2), /* 4204 */
	O32(sys_capset, 2), /* 4205 */
	O32(sys_sigaltstack, 0), /* 4206 */
	O32(sys_sendfile, 4), /* 4207 */
	O32(sys_ni_syscall, 0), /* 4208 */
	O32(sys_ni_syscall, 0), /* 4209 */
	O32(sys_mips_mmap2, 6), /* 4210 */
	O32(sys_truncate64, 4), /* 4211 */
	O32(sys_ftruncate64, 4), /* 4212 */
	O32(sys_stat64, 2), /* 4213 */
	O32(sys_lstat64, 2), /* 4214 */
	O32(sys_fstat64, 2), /* 4215 */
	O32(sys_pivot_root, 2), /* 4216 */
	O32(sys_mincore, 3), /* 4217 */
	O32(sys_madvise, 3), /* 4218 */
	O32(sys_getdents64, 3), /* 4219 */
	O32(sys_fcntl64, 3), /* 4220 */
	O32(sys_ni_syscall, 0), /* 4221 */
	O32(sys_gettid, 0), /* 4222 */
	O32(sys_readahead, 5), /* 4223 */
	O32(sys_setxattr, 5), /* 4224 */
	O32(sys_lsetxattr, 5), /* 4225 */
	O32(sys_fsetxattr, 5), /* 4226 */
	O32(sys_getxattr, 4), /* 4227 */
	O32(sys_lgetxattr, 4), /* 4228 */
	O32(sys_fgetxattr, 4), /* 4229 */
	O32(sys_listxattr, 3), /* 4230 */
	O32(sys_llistxattr, 3), /* 4231 */
	O32(sys_flistxattr, 3), /* 4232 */
	O32(sys_removexattr, 2), /* 4233 */
	O32(sys_lremovexattr, 2), /* 4234 */
	O32(sys_fremovexattr, 2), /* 4235 */
	O32(sys_tkill, 2), /* 4236 */
	O32(sys_sendfile64, 5), /* 4237 */
	O32(sys_futex, 6), /* 4238 */
	O32(sys_sched_setaffinity, 3), /* 4239 */
	O32(sys_sched_getaffinity, 3), /* 4240 */
	O32(sys_io_setup, 2), /* 4241 */
	O32(sys_io_destroy, 1), /* 4242 */
	O32(sys_io_getevents, 5), /* 4243 */
	O32(sys_io_submit, 3), /* 4244 */
	O32(sys_io_cancel, 3), /* 4245 */
	O32(sys_exit_group, 1), /* 4246 */
	O32(sys_ni_syscall, 4), /* 4247 */
	O32(sys_epoll_create, 1), /* 4248 */
	O32(sys_epoll_ctl, 4), /* 4249 */
	O32(sys_epoll_wait, 4), /* 4250 */
	O32(sys_remap_file_pages, 5), /* 4251 */
	O32(sys_set_tid_address, 1), /* 4252 */
	O32(sys_restart_syscall, 0), /* 4253 */
	O32(sys_fadvise64_64, 7), /* 4254 */
	O32(sys_statfs64, 3), /* 4255 */
	O32(sys_fstatfs64, 2), /* 4256 */
	O32(sys_timer_create, 3), /* 4257 */
	O32(sys_timer_settime, 4), /* 4258 */
	O32(sys_timer_gettime, 2), /* 4259 */
	O32(sys_timer_getoverrun, 1), /* 4260 */
	O32(sys_timer_delete, 1), /* 4261 */
	O32(sys_clock_settime, 2), /* 4262 */
	O32(sys_clock_gettime, 2), /* 4263 */
	O32(sys_clock_getres, 2), /* 4264 */
	O32(sys_clock_nanosleep, 4), /* 4265 */
	O32(sys_tgkill, 3), /* 4266 */
	O32(sys_utimes, 2), /* 4267 */
	O32(sys_ni_syscall, 4), /* 4268 */
	O32(sys_ni_syscall, 0), /* 4269 */
	O32(sys_ni_syscall, 0), /* 4270 */
	O32(sys_ni_syscall, 4), /* 4271 */
	O32(sys_ni_syscall, 1), /* 4272 */
	O32(sys_ni_syscall, 5), /* 4273 */
	O32(sys_ni_syscall, 5), /* 4274 */
	O32(sys_ni_syscall, 2), /* 4275 */
	O32(sys_ni_syscall, 3), /* 4276 */
	O32(sys_ni_syscall, 0), /* 4277 */
	O32(sys_waitid, 5), /* 4278 */
	O32(sys_ni_syscall, 0), /* 4279 */
	O32(sys_add_key, 5), /* 4280 */
	O32(sys_request_key, 4), /* 4281 */
	O32(sys_keyctl, 5), /* 4282 */
	O32(sys_set_thread_area, 1), /* 4283 */
	O32(sys_inotify_init, 0), /* 4284 */
	O32(sys_inotify_add_watch, 3), /* 4285 */
	O32(sys_inotify_rm_watch, 2), /* 4286 */
	O32(sys_ni_syscall, 4), /* 4287 */
	O32(sys_openat, 4), /* 4288 */
	O32(sys_mkdirat, 3), /* 4289 */
	O32(sys_mknodat, 4), /* 4290 */
	O32(sys_fchownat, 5), /* 4291 */
	O32(sys_futimesat, 3), /* 4292 */
	O32(sys_fstatat64, 4), /* 4293 */
	O32(sys_unlinkat, 3), /* 4294 */
	O32(sys_renameat, 4), /* 4295 */
	O32(sys_linkat, 5), /* 4296 */
	O32(sys_symlinkat, 3), /* 4297 */
	O32(sys_readlinkat, 4), /* 4298 */
	O32(sys_fchmodat, 3), /* 4299 */
	O32(sys_faccessat, 3), /* 4300 */
	O32(sys_pselect6, 6), /* 4301 */
	O32(sys_ppoll, 5), /* 4302 */
	O32(sys_unshare, 1), /* 4303 */
	O32(sys_splice, 6), /* 4304 */
	O32(sys_sync_file_range, 7), /* 4305 */
	O32(sys_tee, 4), /* 4306 */
	O32(sys_vmsplice, 4), /* 4307 */
	O32(sys_ni_syscall, 6), /* 4308 */
	O32(sys_set_robust_list, 2), /* 4309 */
	O32(sys_get_robust_list, 3), /* 4310 */
	O32(sys_ni_syscall, 4), /* 4311 */
	O32(sys_getcpu, 3), /* 4312 */
	O32(sys_epoll_pwait, 6), /* 4313 */
	O32(sys_ioprio_set, 3), /* 4314 */
	O32(sys_ioprio_get, 2), /* 4315 */
	O32(sys_utimensat, 4), /* 4316 */
	O32(sys_signalfd, 3), /* 4317 */
	O32(sys_ni_syscall, 0), /* 4318 */
	O32(sys_eventfd, 1), /* 4319 */
	O32(sys_fallocate, 6), /* 4320 */
	O32(sys_timerfd_create, 2), /* 4321 */
	O32(sys_timerfd_gettime, 2), /* 4322 */
	O32(sys_timerfd_settime, 4), /* 4323 */
	O32(sys_signalfd4, 4), /* 4324 */
	O32(sys_eventfd2, 2), /* 4325 */
	O32(sys_epoll_create1, 1), /* 4326 */
	O32(sys_dup3, 3), /* 4327 */
	O32(sys_pipe2, 2), /* 4328 */
	O32(sys_inotify_init1, 1), /* 4329 */
	O32(sys_preadv, 6), /* 4330 */
	O32(sys_pwritev, 6), /* 4331 */
	O32(sys_rt_tgsigqueueinfo, 4), /* 4332 */
	O32(sys_ni_syscall, 5), /* 4333 */
	O32(sys_accept4, 4), /* 4334 */
	O32(sys_recvmmsg, 5), /* 4335 */
	O32(sys_ni_syscall, 2), /* 4336 */
	O32(sys_ni_syscall, 6), /* 4337 */
	O32(sys_prlimit64, 4), /* 4338 */
	O32(sys_ni_syscall, 5), /* 4339 */
	O32(sys_ni_syscall, 3), /* 4340 */
	O32(sys_clock_adjtime, 2), /* 4341 */
	O32(sys_syncfs, 1), /* 4342 */
	O32(sys_sendmmsg, 4), /* 4343 */
	O32(sys_setns, 2), /* 4344 */
	O32(sys_process_vm_readv, 6), /* 4345 */
	O32(sys_process_vm_writev, 6), /* 4346 */
	O32(sys_ni_syscall, 5), /* 4347 */
	O32(sys_finit_module, 3), /* 4348 */
};
