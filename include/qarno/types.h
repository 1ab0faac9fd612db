/* Fixed-width types of the kernel, the same in both builds (ILP32, little-endian). */
#pragma once

typedef unsigned char u8;
typedef signed char s8;
typedef unsigned short u16;
typedef signed short s16;
typedef unsigned int u32;
typedef signed int s32;
typedef unsigned long long u64;
typedef signed long long s64;

constexpr int S16_MAX = 0x7fff;

typedef __SIZE_TYPE__ size_t;
typedef __PTRDIFF_TYPE__ ptrdiff_t;
typedef long ssize_t;
typedef unsigned long uintptr_t;
typedef long intptr_t;
typedef long long loff_t;
typedef unsigned short umode_t;

static_assert(sizeof(long) == 4 && sizeof(void *) == 4, "ILP32 data model");
static_assert(sizeof(u64) == 8 && alignof(u64) == 8, "64-bit fields align to 8 bytes");

#define NULL nullptr
