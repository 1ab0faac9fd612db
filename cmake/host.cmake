# qarno-sim: the kernel with the product's board layer, the simulation
# layer (kept in libsim.a, which the link script places outside the
# simulated RAM) and every test.
file(GLOB SIM_SRCS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/*.cpp)
add_library(sim STATIC ${SIM_SRCS})
qarno_kernel_target(sim)
# The machine reads the run queue for its deadlock check: "kernel/sched/sched.h".
target_include_directories(sim PRIVATE ${CMAKE_SOURCE_DIR})

add_library(board_bcm7325 OBJECT ${BCM7325_SRCS})
qarno_kernel_target(board_bcm7325)

file(GLOB_RECURSE TEST_SRCS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*.cpp)
list(FILTER TEST_SRCS EXCLUDE REGEX "/tests/emul/")
# The tests that catch a stopped machine (the *_stop_test.cpp files) run
# after the rest of their suite, so what a stop leaves meets no other test.
set(STOP_TEST_SRCS ${TEST_SRCS})
list(FILTER STOP_TEST_SRCS INCLUDE REGEX "_stop_test\\.cpp$")
list(FILTER TEST_SRCS EXCLUDE REGEX "_stop_test\\.cpp$")
list(APPEND TEST_SRCS ${STOP_TEST_SRCS})
if(QARNO_TESTS_BUILD)
  # A configuration that adds checks to the kernel's own code links the
  # plain hosted build's test objects (built first, see the Makefile): the
  # checks are for the kernel, and compiling the tests twice was a third
  # of the two builds' time. The kernel's objects come first in the link,
  # so an inline function both define keeps the kernel's checked copy.
  set(objs "")
  foreach(src ${TEST_SRCS} ${QARNO_TEST_DATA_SRCS})
    file(RELATIVE_PATH rel ${CMAKE_BINARY_DIR} ${src})
    if(rel MATCHES "^\\.\\./")
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    endif()
    list(APPEND objs ${QARNO_TESTS_BUILD}/CMakeFiles/ktests.dir/${rel}${CMAKE_CXX_OUTPUT_EXTENSION})
  endforeach()
  add_library(ktests OBJECT IMPORTED)
  set_target_properties(ktests PROPERTIES IMPORTED_OBJECTS "${objs}")
else()
  add_library(ktests OBJECT ${TEST_SRCS} ${QARNO_TEST_DATA_SRCS})
  qarno_kernel_target(ktests)
  # Tests reach the internal headers of the tree and each other's fixtures
  # from the tree root: "kernel/sched/sched.h", "sim/sim.h", "tests/...".
  target_include_directories(ktests PRIVATE ${CMAKE_SOURCE_DIR})
  # Tests of a file run in the order they are written.
  target_compile_options(ktests PRIVATE -fno-toplevel-reorder)
  # Tests are checked code, not measured code: built without optimisation's
  # cost, they halve the hosted builds' time. The benchmarks (the files
  # named for them) keep -O2. Functions stay word aligned, as on the
  # processor: a test's exception vector jumps to one.
  set(CHECK_TEST_SRCS ${TEST_SRCS})
  list(FILTER CHECK_TEST_SRCS EXCLUDE REGEX "bench[^/]*\\.cpp$")
  set_source_files_properties(${CHECK_TEST_SRCS} PROPERTIES COMPILE_OPTIONS "-Og;-falign-functions=4")
endif()

set(SIM_LDS ${CMAKE_SOURCE_DIR}/sim/qarno-sim.lds)
add_executable(qarno-sim
  $<TARGET_OBJECTS:kernel_common> $<TARGET_OBJECTS:board_bcm7325>
  $<TARGET_OBJECTS:ktests>)
# do_exit is wrapped by tests/ktest/exit_recorder.cpp, do_notify_resume by
# tests/ktest/notify_resume_hook.cpp, the object and page allocators by
# tests/kernel/fork_fault_test.cpp, sys_mmap_pgoff by tests/ktest/mmap_recorder.cpp, get_random_int by
# tests/ktest/random_int_recorder.cpp, the swap calls of tmpfs by tests/ktest/swap_recorder.cpp, icmp_send by
# tests/ktest/icmp_recorder.cpp, the NFSv4 client-id and session calls of the state files (and the
# RPC client clones of their flavour retries) by tests/fs/nfs/nfs4_script.cpp, the kernel mounts of
# referrals and submounts by tests/fs/nfs/nfs4namespace_test.cpp, what a delegation
# return calls of the open, lock, recovery and write-back code by tests/fs/nfs/nfs4_deleg_script.cpp,
# the delegation calls of the callback operations by tests/fs/nfs/callback_fixture.cpp,
# the lock manager's grant matching and reboot handling by tests/fs/lockd/svcproc_test.cpp.
# lld: its three links (scripts/link-kallsyms) take a third of the time.
target_link_options(qarno-sim PRIVATE
  -fuse-ld=lld -m32 -nostdlib -static -no-pie -Wl,--wrap=_Z7do_exitl -Wl,--wrap=do_notify_resume -Wl,--wrap=_Z14sys_mmap_pgoffmmmmmm -Wl,--wrap=_Z14get_random_intv
  -Wl,--wrap=_Z9icmp_sendP6skbuffiij
  -Wl,--wrap=_Z16kmem_cache_allocP10kmem_cachej -Wl,--wrap=_Z15kmem_cache_freeP10kmem_cachePv
  -Wl,--wrap=_Z18kmem_cache_destroyP10kmem_cache -Wl,--wrap=_Z18free_hot_cold_pageP4pagei -Wl,--wrap=_Z12__free_pagesP4pagej
  -Wl,--wrap=_Z11alloc_pagesjj
  -Wl,--wrap=_Z16__get_free_pagesjj -Wl,--wrap=_Z9__kmallocjj -Wl,--wrap=_Z5kfreePKv
  -Wl,--wrap=_Z13get_swap_pagev -Wl,--wrap=_Z9swap_freem -Wl,--wrap=_Z16swap_shmem_allocm
  -Wl,--wrap=_Z17add_to_swap_cacheP4pagemj -Wl,--wrap=_Z22delete_from_swap_cacheP4page
  -Wl,--wrap=_Z17lookup_swap_cachem -Wl,--wrap=_Z12shmem_swapinmj
  -Wl,--wrap=_Z14swap_writepageP4pageP17writeback_control -Wl,--wrap=_Z19free_swap_and_cachem
  -Wl,--wrap=_Z14page_swapcountP4page
  -Wl,--wrap=_Z21nfs4_proc_setclientidP10nfs_clientjtP8rpc_credP20nfs4_setclientid_res
  -Wl,--wrap=_Z29nfs4_proc_setclientid_confirmP10nfs_clientP20nfs4_setclientid_resP8rpc_cred
  -Wl,--wrap=_Z21nfs4_proc_exchange_idP10nfs_clientP8rpc_cred -Wl,--wrap=_Z24nfs4_proc_create_sessionP10nfs_clientP8rpc_cred
  -Wl,--wrap=_Z25nfs4_proc_destroy_sessionP12nfs4_sessionP8rpc_cred
  -Wl,--wrap=_Z30nfs4_proc_bind_conn_to_sessionP10nfs_clientP8rpc_cred
  -Wl,--wrap=_Z24nfs4_proc_get_lease_timeP10nfs_clientP10nfs_fsinfo
  -Wl,--wrap=_Z22nfs40_walk_client_listP10nfs_clientPS0_P8rpc_cred -Wl,--wrap=_Z22nfs41_walk_client_listP10nfs_clientPS0_P8rpc_cred
  -Wl,--wrap=_Z13nfs4_do_closeP10nfs4_stateji -Wl,--wrap=_Z26nfs_expire_all_delegationsP10nfs_client
  -Wl,--wrap=_Z23nfs_delegations_presentP10nfs_client
  -Wl,--wrap=_Z25nfs_delegation_find_inodeP10nfs_clientPK6nfs_fh
  -Wl,--wrap=_Z33nfs_async_inode_return_delegationP5inodePK12nfs4_stateid
  -Wl,--wrap=_Z31nfs_expire_all_delegation_typesP10nfs_clientj
  -Wl,--wrap=_Z25rpc_clone_client_set_authP8rpc_clntj -Wl,--wrap=_Z19rpc_shutdown_clientP8rpc_clnt
  -Wl,--wrap=_Z16rpc_clone_clientP8rpc_clnt -Wl,--wrap=_Z14vfs_kern_mountP7fs_typeiPKcPv
  -Wl,--wrap=_Z21nfs4_proc_delegreturnP5inodeP8rpc_credPK12nfs4_stateidi
  -Wl,--wrap=_Z27nfs4_open_delegation_recallP16nfs_open_contextP10nfs4_statePK12nfs4_stateid
  -Wl,--wrap=_Z27nfs4_lock_delegation_recallP10nfs4_stateP9file_lock
  -Wl,--wrap=_Z32nfs_inode_find_state_and_recoverP5inodePK12nfs4_stateid
  -Wl,--wrap=_Z27nfs4_schedule_state_managerP10nfs_client -Wl,--wrap=_Z22nfs4_wait_clnt_recoverP10nfs_client
  -Wl,--wrap=_Z10nfs_wb_allP5inode -Wl,--wrap=_Z13filemap_flushP13address_space
  -Wl,--wrap=_Z13nlmclnt_grantPK8sockaddrPK8nlm_lock -Wl,--wrap=_Z17nlm_host_rebootedPK10nlm_reboot
  -Wl,-L,${CMAKE_SOURCE_DIR}/arch/mips -Wl,-T,${SIM_LDS} -Wl,--build-id=sha1)
# The host's 32-bit libgcc, of the hosted build's own ABI, for what the
# kernel's helpers (arch/mips/lib/libgcc.cpp) leave to it. The images link
# none: the cross toolchain's is of another float ABI and position-dependence.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${QARNO_ARCH_FLAGS} -print-libgcc-file-name
  OUTPUT_VARIABLE QARNO_LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE)
target_link_libraries(qarno-sim PRIVATE -Wl,--whole-archive sim -Wl,--no-whole-archive qarno_deps ${QARNO_LIBGCC})
set_target_properties(qarno-sim PROPERTIES LINK_DEPENDS
  "${SIM_LDS};${CMAKE_SOURCE_DIR}/arch/mips/kernel-sections.lds")
