/*
 * System V IPC as user space sees it (o32, little-endian): the flags and
 * commands, and the records the calls read and write. The kernel side
 * lives in ipc/.
 */
#pragma once

#include <qarno/types.h>

constexpr int IPC_PRIVATE = 0;

/* Flags of the get and operation calls. */
constexpr int IPC_CREAT = 0x200;
constexpr int IPC_EXCL = 0x400;
constexpr int IPC_NOWAIT = 0x800;

/* Control commands of every kind; IPC_64 in a command selects the 64-bit-style records. */
constexpr int IPC_RMID = 0;
constexpr int IPC_SET = 1;
constexpr int IPC_STAT = 2;
constexpr int IPC_INFO = 3;
constexpr int IPC_64 = 0x100;
constexpr int IPC_OLD = 0;

/* Identities that the caller cannot see. */
constexpr u32 IPC_OVERFLOW_ID = 65534;

struct ipc64_perm {
	s32 key;
	u32 uid, gid, cuid, cgid;
	u32 mode;
	u16 seq;
	u16 pad;
	u32 unused1, unused2;
};
static_assert(sizeof(ipc64_perm) == 36 && __builtin_offsetof(ipc64_perm, mode) == 20 &&
	      __builtin_offsetof(ipc64_perm, seq) == 24 && __builtin_offsetof(ipc64_perm, unused1) == 28);

struct ipc_perm {
	s32 key;
	u32 uid, gid, cuid, cgid;
	u32 mode;
	u16 seq;
};
static_assert(sizeof(ipc_perm) == 28 && __builtin_offsetof(ipc_perm, seq) == 24);

/* Messages. */
constexpr int MSG_NOERROR = 0x1000;
constexpr int MSG_EXCEPT = 0x2000;
constexpr int MSG_COPY = 0x4000;
constexpr int MSG_STAT = 11;
constexpr int MSG_INFO = 12;

struct msqid64_ds {
	ipc64_perm msg_perm;
	u32 msg_stime, unused1;
	u32 msg_rtime, unused2;
	u32 msg_ctime, unused3;
	u32 msg_cbytes, msg_qnum, msg_qbytes;
	s32 msg_lspid, msg_lrpid;
	u32 unused4, unused5;
};
static_assert(sizeof(msqid64_ds) == 88 && __builtin_offsetof(msqid64_ds, msg_stime) == 36 &&
	      __builtin_offsetof(msqid64_ds, msg_rtime) == 44 && __builtin_offsetof(msqid64_ds, msg_ctime) == 52 &&
	      __builtin_offsetof(msqid64_ds, msg_cbytes) == 60 && __builtin_offsetof(msqid64_ds, msg_qbytes) == 68 &&
	      __builtin_offsetof(msqid64_ds, msg_lspid) == 72 && __builtin_offsetof(msqid64_ds, msg_lrpid) == 76);

struct msqid_ds {
	ipc_perm msg_perm;
	u32 msg_first, msg_last; /* kernel pointers once: always 0 */
	u32 msg_stime, msg_rtime, msg_ctime;
	u32 msg_lcbytes, msg_lqbytes;
	u16 msg_cbytes, msg_qnum, msg_qbytes;
	s32 msg_lspid, msg_lrpid;
};
static_assert(sizeof(msqid_ds) == 72 && __builtin_offsetof(msqid_ds, msg_stime) == 36 &&
	      __builtin_offsetof(msqid_ds, msg_lcbytes) == 48 && __builtin_offsetof(msqid_ds, msg_cbytes) == 56 &&
	      __builtin_offsetof(msqid_ds, msg_qbytes) == 60 && __builtin_offsetof(msqid_ds, msg_lspid) == 64 &&
	      __builtin_offsetof(msqid_ds, msg_lrpid) == 68);

struct msginfo {
	s32 msgpool, msgmap, msgmax, msgmnb, msgmni, msgssz, msgtql;
	u16 msgseg;
};
static_assert(sizeof(msginfo) == 32 && __builtin_offsetof(msginfo, msgtql) == 24 &&
	      __builtin_offsetof(msginfo, msgseg) == 28);

/* Semaphores. */
constexpr int SEM_UNDO = 0x1000;
constexpr int GETPID = 11, GETVAL = 12, GETALL = 13, GETNCNT = 14, GETZCNT = 15, SETVAL = 16, SETALL = 17;
constexpr int SEM_STAT = 18, SEM_INFO = 19;
constexpr int SEMVMX = 32767;
constexpr int SEMAEM = SEMVMX;

struct semid64_ds {
	ipc64_perm sem_perm;
	u32 sem_otime, sem_ctime;
	u32 sem_nsems;
	u32 unused1, unused2;
};
static_assert(sizeof(semid64_ds) == 56 && __builtin_offsetof(semid64_ds, sem_otime) == 36 &&
	      __builtin_offsetof(semid64_ds, sem_nsems) == 44);

struct semid_ds {
	ipc_perm sem_perm;
	u32 sem_otime, sem_ctime;
	u32 sem_base, sem_pending, sem_pending_last, undo; /* kernel pointers once: always 0 */
	u16 sem_nsems;
};
static_assert(sizeof(semid_ds) == 56 && __builtin_offsetof(semid_ds, sem_otime) == 28 &&
	      __builtin_offsetof(semid_ds, sem_ctime) == 32 && __builtin_offsetof(semid_ds, sem_nsems) == 52);

struct seminfo {
	s32 semmap, semmni, semmns, semmnu, semmsl, semopm, semume, semusz, semvmx, semaem;
};
static_assert(sizeof(seminfo) == 40 && __builtin_offsetof(seminfo, semusz) == 28);

struct sembuf {
	u16 sem_num;
	s16 sem_op;
	s16 sem_flg;
};
static_assert(sizeof(sembuf) == 6 && __builtin_offsetof(sembuf, sem_op) == 2 &&
	      __builtin_offsetof(sembuf, sem_flg) == 4);

/* The ipc(2) operations. */
constexpr int SEMOP = 1, SEMGET = 2, SEMCTL = 3, SEMTIMEDOP = 4;
constexpr int MSGSND = 11, MSGRCV = 12, MSGGET = 13, MSGCTL = 14;
constexpr int SHMAT = 21, SHMDT = 22, SHMGET = 23, SHMCTL = 24;

struct timespec;
struct task_struct;
struct ipc_namespace;

/* The only IPC namespace: every task's. */
extern ipc_namespace init_ipc_ns;

long sys_ipc(unsigned int call, int first, unsigned long second, unsigned long third, void *ptr, long fifth);
long sys_msgget(s32 key, int msgflg);
long sys_msgsnd(int msqid, void *msgp, size_t msgsz, int msgflg);
long sys_msgrcv(int msqid, void *msgp, size_t msgsz, long msgtyp, int msgflg);
long sys_msgctl(int msqid, int cmd, void *buf);
long sys_semget(s32 key, int nsems, int semflg);
long sys_semop(int semid, sembuf *tsops, unsigned nsops);
long sys_semtimedop(int semid, sembuf *tsops, unsigned nsops, const timespec *timeout);
/* arg is the union of the C library: a value or a user pointer. */
long sys_semctl(int semid, int semnum, int cmd, unsigned long arg);

/* Process creation and exit: the semaphore undo list shared (CLONE_SYSVSEM) or not, and applied. */
int copy_semundo(unsigned long clone_flags, task_struct *tsk);
void exit_sem(task_struct *tsk);

/* Shared memory: flags of get and attach, commands, the segment and limit records (ipc/shm.cpp). */
constexpr int SHM_HUGETLB = 0x800, SHM_NORESERVE = 0x1000;
constexpr int SHM_RDONLY = 0x1000, SHM_RND = 0x2000, SHM_REMAP = 0x4000, SHM_EXEC = 0x8000;
constexpr int SHM_LOCK = 11, SHM_UNLOCK = 12, SHM_STAT = 13, SHM_INFO = 14;
/* Mode bits beyond the permissions: removed (gone at the last detach), locked in memory. */
constexpr int SHM_DEST = 0x200, SHM_LOCKED = 0x400;
/* The attach alignment. */
constexpr unsigned long SHMLBA = 0x40000;

struct shmid64_ds {
	ipc64_perm shm_perm;
	u32 shm_segsz;
	u32 shm_atime, shm_dtime, shm_ctime;
	s32 shm_cpid, shm_lpid;
	u32 shm_nattch;
	u32 unused1, unused2;
};
static_assert(sizeof(shmid64_ds) == 72 && __builtin_offsetof(shmid64_ds, shm_segsz) == 36 &&
	      __builtin_offsetof(shmid64_ds, shm_cpid) == 52 && __builtin_offsetof(shmid64_ds, shm_nattch) == 60);

struct shmid_ds {
	ipc_perm shm_perm;
	u32 shm_segsz;
	u32 shm_atime, shm_dtime, shm_ctime;
	s32 shm_cpid, shm_lpid;
	u16 shm_nattch, shm_unused;
	u32 shm_unused2, shm_unused3; /* kernel pointers once: always 0 */
};
static_assert(sizeof(shmid_ds) == 64 && __builtin_offsetof(shmid_ds, shm_segsz) == 28 &&
	      __builtin_offsetof(shmid_ds, shm_nattch) == 52);

struct shminfo64 {
	u32 shmmax, shmmin, shmmni, shmseg, shmall;
	u32 unused1, unused2, unused3, unused4;
};
static_assert(sizeof(shminfo64) == 36);

struct shminfo {
	s32 shmmax, shmmin, shmmni, shmseg, shmall;
};
static_assert(sizeof(shminfo) == 20);

struct shm_info {
	s32 used_ids;
	u32 shm_tot, shm_rss, shm_swp, swap_attempts, swap_successes;
};
static_assert(sizeof(shm_info) == 24);

long sys_shmget(s32 key, size_t size, int shmflg);
/* The attach address in *raddr: 0 or a negative error. shmlba: the alignment unit. */
long do_shmat(int shmid, unsigned long shmaddr, int shmflg, unsigned long *raddr, unsigned long shmlba);
long sys_shmdt(unsigned long shmaddr);
long sys_shmctl(int shmid, int cmd, void *buf);
/* Process exit: the segments the task created forget it, and are destroyed with shm_rmid_forced. */
void exit_shm(task_struct *tsk);
/* After shm_rmid_forced is set: segments with neither creator nor attachment go. */
void shm_destroy_orphaned(ipc_namespace *ns);
struct file;
bool is_file_shm_hugepages(file *f);
