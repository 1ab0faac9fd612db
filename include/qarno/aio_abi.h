/*
 * The user records of asynchronous I/O: the control block a process
 * submits, the completion record, and the header of the completion ring
 * mapped into the process. All little-endian, as the processor is.
 */
#pragma once

#include <qarno/types.h>

using aio_context_t = unsigned long;

enum : u16 {
	IOCB_CMD_PREAD = 0,
	IOCB_CMD_PWRITE = 1,
	IOCB_CMD_FSYNC = 2,
	IOCB_CMD_FDSYNC = 3,
	IOCB_CMD_PREADV = 7,
	IOCB_CMD_PWRITEV = 8,
};

constexpr u32 IOCB_FLAG_RESFD = 1u << 0;

struct io_event {
	u64 data;
	u64 obj;  /* the iocb's user address */
	s64 res;
	s64 res2;
};
static_assert(sizeof(io_event) == 32, "an event is 32 bytes in the ring and in io_getevents");

struct iocb {
	u64 aio_data;
	u32 aio_key;
	u32 aio_reserved1;
	u16 aio_lio_opcode;
	s16 aio_reqprio;
	u32 aio_fildes;
	u64 aio_buf;
	u64 aio_nbytes;
	s64 aio_offset;
	u64 aio_reserved2;
	u32 aio_flags;
	u32 aio_resfd;
};
static_assert(sizeof(iocb) == 64, "the control block is 64 bytes");
static_assert(__builtin_offsetof(iocb, aio_lio_opcode) == 16 && __builtin_offsetof(iocb, aio_buf) == 24 &&
		      __builtin_offsetof(iocb, aio_offset) == 40 && __builtin_offsetof(iocb, aio_flags) == 56,
	      "control block layout");

constexpr u32 AIO_RING_MAGIC = 0xa10a10a1, AIO_RING_COMPAT_FEATURES = 1, AIO_RING_INCOMPAT_FEATURES = 0;

struct aio_ring {
	u32 id;   /* the context's handle */
	u32 nr;   /* event slots */
	u32 head; /* the consumer's; written by the process too */
	u32 tail;
	u32 magic;
	u32 compat_features;
	u32 incompat_features;
	u32 header_length;
	/* io_event slots follow */
};
static_assert(sizeof(aio_ring) == 32 && sizeof(aio_ring) == sizeof(io_event), "the header fills slot 0");
