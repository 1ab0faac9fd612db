# Loadable modules: the kernel programs link with their symbol table, and
# the test modules of tests/emul/modules are built against this tree's
# headers as any module is (included before the builds' own files, which
# take the embedded modules into their tests).

# Every kernel program links three times (scripts/link-kallsyms): the symbol
# tables are made from the link before.
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_SOURCE_DIR}/scripts/link-kallsyms ${QARNO_PYTHON} ${CMAKE_C_COMPILER} ${QARNO_ARCH_FLAGS} --)
function(qarno_kallsyms_link_depends)
  foreach(tgt qarno-bcm7325.elf qarno-malta.elf qarno-malta-ktest.elf qarno-malta-poison.elf qarno-sim)
    if(TARGET ${tgt})
      set_property(TARGET ${tgt} APPEND PROPERTY LINK_DEPENDS
        "${CMAKE_SOURCE_DIR}/scripts/link-kallsyms;${CMAKE_SOURCE_DIR}/scripts/kallsyms;${CMAKE_SOURCE_DIR}/scripts/sort-extable")
    endif()
  endforeach()
endfunction()

# A module: one C++ file, the board's code flags, long calls (modules live
# in the vmalloc area, out of a jump's reach of the kernel), no debug data.
# The same objects in every build: the hosted builds' checking flags stay out.
find_program(QARNO_MIPS_CXX mipsel-linux-gnu-g++ REQUIRED)
set(module_common_flags ${QARNO_COMMON_FLAGS})
list(FILTER module_common_flags EXCLUDE REGEX "^-fsanitize|^-Wno-array-bounds")
list(FILTER module_common_flags EXCLUDE REGEX "^-fmacro-prefix-map=")
set(QARNO_MODULE_CODE_FLAGS -march=mips32r2 -EL -mno-abicalls -fno-pic -G0 -msoft-float -mlong-calls
  ${module_common_flags} ${QARNO_CXX_FLAGS} -g0)
set(QARNO_MODULE_FLAGS ${QARNO_MODULE_CODE_FLAGS} -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=/usr/src/kernel/
  -include ${CMAKE_SOURCE_DIR}/include/qarno/poison.h
  -I${CMAKE_SOURCE_DIR}/include -I${CMAKE_SOURCE_DIR}/arch/mips/include -DMODULE)
# Our own modules reach a subsystem's internal header from the tree root, as the tests do.
set(QARNO_OWN_MODULE_FLAGS -I${CMAKE_SOURCE_DIR})
set(QARNO_MODULES_DIR ${CMAKE_BINARY_DIR}/modules)
set(QARNO_TEST_MODULES qmod_param qmod_lib qmod_user qmod_fail qmod_fixup qmod_drv qmod_net qmod_cong qmod_km)
# The remote-control decoders and the loopback receiver: modules of the user-program image.
list(APPEND QARNO_TEST_MODULES ir_decoders rc_loopback)
# The tests' sound card: a module of the user-program image.
list(APPEND QARNO_TEST_MODULES snd_test_card)
# The host driver of the emulated board's IDE function: a module of the IDE test's image.
list(APPEND QARNO_TEST_MODULES qide)
# The emulator's PCI EHCI controller and raw bulk-only reads: modules of the USB test's image.
list(APPEND QARNO_TEST_MODULES qehci qbot)
# The emulator's PCI OHCI companion: a module of the USB test's image.
list(APPEND QARNO_TEST_MODULES qohci)
# A HID driver that asks for hiddev nodes: a module of the USB test's image.
list(APPEND QARNO_TEST_MODULES qhiddev)
# The tests' simulated radios (tests/net/wireless/radio): a module of the wireless tests' images.
list(APPEND QARNO_TEST_MODULES wl_radio)
# The tests' mwifiex chip (tests/drivers/net/wireless/mwifiex_sim): a bus-driver module of the mwifiex core.
list(APPEND QARNO_TEST_MODULES mwifiex_sim)
# Three RF-kill switches without a radio: a module of the wireless test's image.
list(APPEND QARNO_TEST_MODULES rfkill_test)
# The emulator's RTL8139 card: the tests' wire to the host (tests/emul/wire.test).
list(APPEND QARNO_TEST_MODULES q8139)
# A kernel RPC service that the host's rpcinfo lists and calls, and a kernel RPC client calling the
# host's program: modules of the RPC test's image.
list(APPEND QARNO_TEST_MODULES rpc_svctest rpc_clnttest)
# A files layout driver (layout type 1) for the pNFS core: a module of the layout test's image.
list(APPEND QARNO_TEST_MODULES pnfs_files)
# In a file server's place for the lock manager's server: a module of the NLM server test's image.
list(APPEND QARNO_TEST_MODULES nlmsvc_files)
# A Kerberos 5 GSS mechanism for RPCSEC_GSS: a module of the Kerberos NFS test's image.
list(APPEND QARNO_TEST_MODULES gss_krb5)
# The tests' mwifiex chip with open and WPA2-PSK networks: a module of the mwifiex test's image.
list(APPEND QARNO_TEST_MODULES mwifiex_net)
# A cache back end keeping its objects in memory, for NFS mounts with "fsc": a module of the
# FS-Cache test's image.
list(APPEND QARNO_TEST_MODULES fscache_mem)
set(QARNO_TEST_MODULE_FILES "")
foreach(mod ${QARNO_TEST_MODULES})
  set(src ${CMAKE_SOURCE_DIR}/tests/emul/modules/${mod}.cpp)
  set(ko ${QARNO_MODULES_DIR}/${mod}.ko)
  set(cpp ${CMAKE_BINARY_DIR}/generated/${mod}_ko.cpp)
  add_custom_command(OUTPUT ${ko} ${cpp}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QARNO_MODULES_DIR} ${CMAKE_BINARY_DIR}/generated
    COMMAND ${QARNO_MIPS_CXX} ${QARNO_MODULE_FLAGS} ${QARNO_OWN_MODULE_FLAGS} -DKBUILD_MODNAME=\"${mod}\" -MD -MF ${ko}.d -c -o ${ko} ${src}
    COMMAND ${CMAKE_COMMAND} -DNAME=${mod}_ko -DIN=${ko} -DOUT=${cpp} -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${src} ${CMAKE_SOURCE_DIR}/include/qarno/module.h ${CMAKE_SOURCE_DIR}/include/qarno/export.h
      ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    DEPFILE ${ko}.d
    COMMENT "Building the module ${mod}"
    VERBATIM)
  list(APPEND QARNO_TEST_MODULE_FILES ${ko})
  list(APPEND QARNO_TEST_DATA_SRCS ${cpp})
endforeach()

# The firmware file of the tests' mwifiex chip: the model takes any image with its magic first.
file(WRITE ${QARNO_MODULES_DIR}/mwifiex_sim.fw "MWSIMFW1 the tests' mwifiex chip\n")

# The emulator's module test (tests/emul/modules.test): the run image with the modules in /lib/modules.
if(QARNO_BUILD STREQUAL "mips")
  initramfs_image(${CMAKE_BINARY_DIR}/modules-initrd.cpio ${CMAKE_SOURCE_DIR}/tests/emul/modules/modules.list none
    ENV QARNO_BUSYBOX=${CMAKE_SOURCE_DIR}/.deps/busybox/busybox QARNO_MODULES=${QARNO_MODULES_DIR}
      QARNO_RUN_INIT=${CMAKE_SOURCE_DIR}/usr/run_init
    DEPENDS ${QARNO_TEST_MODULE_FILES} ${CMAKE_SOURCE_DIR}/usr/run_init ${CMAKE_SOURCE_DIR}/.deps/busybox/busybox)
  add_custom_target(modules_initrd ALL DEPENDS ${CMAKE_BINARY_DIR}/modules-initrd.cpio)
endif()

# What a module built outside the tree needs, in build/mips/module-sdk: the
# headers (include/ and the processor's asm/ in one include directory), the
# product image's symbol list and the loader's version magic
# (scripts/module-symbols), and module.mk with check-module for the
# module's own Makefile (cmake/module-sdk). tests/emul/driver_modules.test
# builds its modules against it alone.
if(QARNO_BUILD STREQUAL "mips")
  set(sdk ${CMAKE_BINARY_DIR}/module-sdk)
  file(GLOB_RECURSE sdk_headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/include/*.h ${CMAKE_SOURCE_DIR}/arch/mips/include/*.h)
  list(JOIN QARNO_MODULE_CODE_FLAGS " " QARNO_SDK_FLAGS)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/module-sdk/module.mk.in ${sdk}/module.mk @ONLY)
  add_custom_command(OUTPUT ${sdk}/include.stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${sdk}/include
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/include ${sdk}/include
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/arch/mips/include ${sdk}/include
    COMMAND ${CMAKE_COMMAND} -E touch ${sdk}/include.stamp
    DEPENDS ${sdk_headers}
    COMMENT "Installing the module headers"
    VERBATIM)
  find_program(QARNO_CXXFILT mipsel-linux-gnu-c++filt REQUIRED)
  add_custom_command(OUTPUT ${sdk}/symbols ${sdk}/vermagic ${sdk}/check-module
    COMMAND ${QARNO_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/module-symbols $<TARGET_FILE:qarno-bcm7325.elf>
      ${CMAKE_SOURCE_DIR}/include/qarno/module.h ${QARNO_CXXFILT} ${sdk}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/cmake/module-sdk/check-module ${sdk}/check-module
    DEPENDS qarno-bcm7325.elf ${CMAKE_SOURCE_DIR}/scripts/module-symbols ${CMAKE_SOURCE_DIR}/include/qarno/module.h
      ${CMAKE_SOURCE_DIR}/cmake/module-sdk/check-module
    COMMENT "Installing the module symbol list"
    VERBATIM)
  add_custom_target(module_sdk ALL DEPENDS ${sdk}/include.stamp ${sdk}/symbols)
endif()
