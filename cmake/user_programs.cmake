# The user-program test (tests/emul/user_programs.test): the programs of
# tests/emul/user built as static programs against the cross C library,
# and the external image that holds them with busybox and their /init.
if(QARNO_BUILD STREQUAL "mips")
  set(user_dir ${CMAKE_SOURCE_DIR}/tests/emul/user)
  set(user_out ${CMAKE_BINARY_DIR}/user-programs)
  set(user_progs ident procs files memory waits terms vt screens vts clock threads ipc shm sched ns cputime coredump trace reboot
    threads_dyn)
  # Linked against the shared C library, whose files the image list places; the others are static.
  set(user_dynamic threads_dyn)
  list(APPEND user_progs input)
  list(APPEND user_progs logs)
  list(APPEND user_progs rc)
  list(APPEND user_progs vmcalls)
  list(APPEND user_progs oom)
  list(APPEND user_progs memhog)
  list(APPEND user_progs i2c)
  list(APPEND user_progs fb)
  list(APPEND user_progs eventfd)
  list(APPEND user_progs inotify)
  list(APPEND user_progs locks)
  list(APPEND user_progs epoll)
  list(APPEND user_progs aio)
  list(APPEND user_progs sysctl)
  list(APPEND user_progs netif)
  list(APPEND user_progs mcast)
  # Packet sockets' rings and fan-out, and the sender of the tcpdump capture (tests/emul/packet.test).
  list(APPEND user_progs packet)
  # usbfs's requests, run by the USB test (tests/emul/usb).
  list(APPEND user_progs usbfs)
  # hiddev's requests and events, run by the USB test.
  list(APPEND user_progs hiddev)
  # The sound timer through the distribution's sound library.
  list(APPEND user_progs sndtimer)
  list(APPEND user_dynamic sndtimer)
  # The user side of the driver-module test's network module (tests/emul/driver_modules.test).
  list(APPEND user_progs ext_net)
  # The regulatory agent of the wireless configuration test (tests/emul/vo80211.test).
  list(APPEND user_progs reg_agent)
  # The entropy credit of the mwifiex test (tests/emul/mwifiex.test), for the supplicant's crypto library.
  list(APPEND user_progs entropy)
  # The box's listeners and Fast Open client on the wire (tests/emul/tcp_open.test, tests/emul/wire/bench).
  list(APPEND user_progs tcp_open)
  # A connection whose IP options change while it sends (tests/emul/wire.test).
  list(APPEND user_progs ipopt)
  # mount(2) with the NFS binary record (tests/emul/nfs_mount.test).
  list(APPEND user_progs nfsbin)
  # One fcntl lock taken, held or asked about (tests/emul/nfs_locks.test).
  list(APPEND user_progs fcntl_lock)
  # The board's TCP readers of every kind (tests/emul/tcp_readers.test).
  list(APPEND user_progs readers)
  set(user_bins)
  foreach(prog ${user_progs})
    set(prog_flags -static)
    if(prog IN_LIST user_dynamic)
      set(prog_flags)
    endif()
    if(prog STREQUAL "threads" OR prog STREQUAL "coredump" OR prog STREQUAL "threads_dyn" OR prog STREQUAL "readers")
      list(APPEND prog_flags -pthread)
    endif()
    set(prog_libs)
    if(prog STREQUAL "sndtimer")
      set(prog_libs ${CMAKE_SOURCE_DIR}/.deps/distro/root/usr/lib/mipsel-linux-gnu/libasound.so.2)
    endif()
    add_custom_command(OUTPUT ${user_out}/${prog}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${user_out}
      COMMAND ${QARNO_MIPS_CC} -O2 -Wall ${prog_flags} -o ${user_out}/${prog} ${user_dir}/${prog}.c ${prog_libs}
      DEPENDS ${user_dir}/${prog}.c ${user_dir}/check.h ${user_dir}/vt_requests.h
      COMMENT "Building the user program ${prog}"
      VERBATIM)
    list(APPEND user_bins ${user_out}/${prog})
  endforeach()
  initramfs_image(${CMAKE_BINARY_DIR}/user-initrd.cpio ${user_dir}/user.list none
    ENV QARNO_BUSYBOX=${CMAKE_SOURCE_DIR}/.deps/busybox/busybox QARNO_USER_PROGS=${user_out}
      QARNO_MODULES=${QARNO_MODULES_DIR}
    DEPENDS ${user_bins} ${user_dir}/init ${user_dir}/strace.sh ${CMAKE_SOURCE_DIR}/.deps/busybox/busybox
            ${CMAKE_SOURCE_DIR}/.deps/distro/.fetched)
  # The video test's program (tests/emul/vidq2_compliance.test) is in the image too.
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/user-initrd.cpio APPEND DEPENDS ${user_dir}/vidq2.sh)
  # The sequencer test's script.
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/user-initrd.cpio APPEND DEPENDS ${user_dir}/seq.sh)
  # The remote-control modules the rc program loads.
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/user-initrd.cpio APPEND
    DEPENDS ${QARNO_MODULES_DIR}/ir_decoders.ko ${QARNO_MODULES_DIR}/rc_loopback.ko)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/user-initrd.cpio APPEND DEPENDS ${user_dir}/i2c.sh)
  # The sound test's script and the tests' card module.
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/user-initrd.cpio APPEND
    DEPENDS ${user_dir}/sound.sh ${QARNO_MODULES_DIR}/snd_test_card.ko)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/user-initrd.cpio APPEND
    DEPENDS ${user_dir}/kernel_settings.sh ${CMAKE_SOURCE_DIR}/kernel/kernel.config)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/user-initrd.cpio APPEND DEPENDS ${user_dir}/fb.sh)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/user-initrd.cpio APPEND DEPENDS ${user_dir}/mtd.sh)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/user-initrd.cpio APPEND DEPENDS ${user_dir}/swap_pressure.sh)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/user-initrd.cpio APPEND DEPENDS ${user_dir}/mtdblock.sh)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/user-initrd.cpio APPEND DEPENDS ${user_dir}/nor_flash.sh)
  # The key test's script, handler and request-key configuration.
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/user-initrd.cpio APPEND
    DEPENDS ${user_dir}/keys.sh ${user_dir}/key-handler.sh ${user_dir}/request-key.conf ${user_dir}/hosts
            ${user_dir}/nsswitch.conf)
  # The RPC test's daemon script.
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/user-initrd.cpio APPEND DEPENDS ${user_dir}/rpc.sh)
  add_custom_target(user_initrd ALL DEPENDS ${CMAKE_BINARY_DIR}/user-initrd.cpio)
endif()

# The DVB test on the emulated board (tests/emul/dvb.test): the test image
# boots with its test receiver registered and an external image holding
# the static program tests/emul/user/dvb.c, the streams tests/vectors/dvb-streams
# makes on the host with what ffmpeg's and tstools' programs extracted from
# them, and the distribution's dvb-fe-tool and dvbv5-zap with their libraries
# and a library preloaded under them.
if(QARNO_BUILD STREQUAL "mips")
  set(dvb_out ${CMAKE_BINARY_DIR}/dvb-streams)
  set(dvb_streams ${dvb_out}/stream.ts ${dvb_out}/bad.ts ${dvb_out}/v100.es ${dvb_out}/a101.es
    ${dvb_out}/a101_bad.es ${dvb_out}/pat.bin ${dvb_out}/pmt2.bin ${dvb_out}/expect)
  add_custom_command(OUTPUT ${dvb_streams}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/vectors/dvb-streams ${dvb_out}
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/vectors/dvb-streams
    COMMENT "Making the DVB test streams"
    VERBATIM)
  add_custom_command(OUTPUT ${user_out}/dvb
    COMMAND ${CMAKE_COMMAND} -E make_directory ${user_out}
    COMMAND ${QARNO_MIPS_CC} -static -O2 -Wall -o ${user_out}/dvb ${user_dir}/dvb.c
    DEPENDS ${user_dir}/dvb.c ${user_dir}/check.h
    COMMENT "Building the user program dvb"
    VERBATIM)
  initramfs_image(${CMAKE_BINARY_DIR}/dvb-initrd.cpio ${CMAKE_SOURCE_DIR}/tests/emul/dvb.list none
    ENV QARNO_BUSYBOX=${CMAKE_SOURCE_DIR}/.deps/busybox/busybox QARNO_USER_PROGS=${user_out} QARNO_DVB_STREAMS=${dvb_out}
    DEPENDS ${user_out}/dvb ${dvb_streams} ${CMAKE_SOURCE_DIR}/tests/emul/dvb.init
            ${CMAKE_SOURCE_DIR}/tests/emul/dvb_channels.conf ${CMAKE_SOURCE_DIR}/.deps/busybox/busybox
            ${CMAKE_SOURCE_DIR}/.deps/distro/.fetched)
  add_custom_target(dvb_initrd ALL DEPENDS ${CMAKE_BINARY_DIR}/dvb-initrd.cpio)
endif()

# The PCM test on the emulated board (tests/emul/sound_pcm.test): the malta
# image boots an external image holding the tests' card module, the
# distribution's aplay, arecord and speaker-test, sox with its OSS driver,
# aumix and amixer, and the sound files the host's sox makes (tests/vectors/pcm-wavs).
if(QARNO_BUILD STREQUAL "mips")
  set(pcm_wavs_out ${CMAKE_BINARY_DIR}/pcm-wavs)
  add_custom_command(OUTPUT ${pcm_wavs_out}/long_48000_2.wav
    COMMAND ${CMAKE_SOURCE_DIR}/tests/vectors/pcm-wavs ${pcm_wavs_out}
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/vectors/pcm-wavs
    COMMENT "Making the PCM test's sound files"
    VERBATIM)
  initramfs_image(${CMAKE_BINARY_DIR}/pcm-initrd.cpio ${CMAKE_SOURCE_DIR}/tests/emul/sound_pcm.list none
    ENV QARNO_BUSYBOX=${CMAKE_SOURCE_DIR}/.deps/busybox/busybox QARNO_MODULES=${QARNO_MODULES_DIR}
      QARNO_PCM_WAVS=${pcm_wavs_out} QARNO_OSS=${CMAKE_SOURCE_DIR}/.deps/oss/root
    DEPENDS ${pcm_wavs_out}/long_48000_2.wav ${QARNO_MODULES_DIR}/snd_test_card.ko
            ${CMAKE_SOURCE_DIR}/tests/emul/sound_pcm.init ${CMAKE_SOURCE_DIR}/.deps/busybox/busybox
            ${CMAKE_SOURCE_DIR}/.deps/distro/.fetched ${CMAKE_SOURCE_DIR}/.deps/oss/.fetched)
  add_custom_target(pcm_initrd ALL DEPENDS ${CMAKE_BINARY_DIR}/pcm-initrd.cpio)
endif()

# The wireless test on the emulated board (tests/emul/wireless.test): the
# malta image boots an external image holding the tests' radio and RF-kill
# modules and the distribution's rfkill, iwconfig, iwlist and iwgetid
# (fetched apart by scripts/setup).
if(QARNO_BUILD STREQUAL "mips")
  initramfs_image(${CMAKE_BINARY_DIR}/wireless-initrd.cpio ${CMAKE_SOURCE_DIR}/tests/emul/wireless.list none
    ENV QARNO_BUSYBOX=${CMAKE_SOURCE_DIR}/.deps/busybox/busybox QARNO_MODULES=${QARNO_MODULES_DIR}
      QARNO_WEXT_DISTRO=${CMAKE_SOURCE_DIR}/.deps/wext/root
    DEPENDS ${QARNO_MODULES_DIR}/wl_radio.ko ${QARNO_MODULES_DIR}/rfkill_test.ko
            ${CMAKE_SOURCE_DIR}/tests/emul/wireless.init ${CMAKE_SOURCE_DIR}/.deps/busybox/busybox
            ${CMAKE_SOURCE_DIR}/.deps/wext/.fetched)
  add_custom_target(wireless_initrd ALL DEPENDS ${CMAKE_BINARY_DIR}/wireless-initrd.cpio)
endif()

# The wireless configuration test on the emulated board (tests/emul/vo80211.test):
# the malta image boots an external image holding the tests' radio module,
# the test's regulatory agent, libnl's genl-ctrl-list and a copy of iw made
# to ask for the family as "vo80211" (tests/vectors/vo80211-copy).
if(QARNO_BUILD STREQUAL "mips")
  set(vo80211_root ${CMAKE_SOURCE_DIR}/.deps/vo80211/root)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/vo80211-iw
    COMMAND ${CMAKE_SOURCE_DIR}/tests/vectors/vo80211-copy ${vo80211_root}/sbin/iw ${CMAKE_BINARY_DIR}/vo80211-iw
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/vectors/vo80211-copy ${CMAKE_SOURCE_DIR}/.deps/vo80211/.fetched
    COMMENT "Copying iw for the vo80211 family"
    VERBATIM)
  initramfs_image(${CMAKE_BINARY_DIR}/vo80211-initrd.cpio ${CMAKE_SOURCE_DIR}/tests/emul/vo80211.list none
    ENV QARNO_BUSYBOX=${CMAKE_SOURCE_DIR}/.deps/busybox/busybox QARNO_MODULES=${QARNO_MODULES_DIR}
      QARNO_USER_PROGS=${user_out} QARNO_VO80211=${vo80211_root} QARNO_VO80211_IW=${CMAKE_BINARY_DIR}/vo80211-iw
    DEPENDS ${user_out}/reg_agent ${CMAKE_BINARY_DIR}/vo80211-iw ${QARNO_MODULES_DIR}/wl_radio.ko
            ${CMAKE_SOURCE_DIR}/tests/emul/vo80211.init ${CMAKE_SOURCE_DIR}/.deps/busybox/busybox
            ${CMAKE_SOURCE_DIR}/.deps/vo80211/.fetched)
  add_custom_target(vo80211_initrd ALL DEPENDS ${CMAKE_BINARY_DIR}/vo80211-initrd.cpio)
  # The link test (tests/emul/vo80211_link.test): the radio module, the same copy of iw and the
  # distribution's rfkill of the wireless test.
  initramfs_image(${CMAKE_BINARY_DIR}/vo80211-link-initrd.cpio ${CMAKE_SOURCE_DIR}/tests/emul/vo80211_link.list
    none
    ENV QARNO_BUSYBOX=${CMAKE_SOURCE_DIR}/.deps/busybox/busybox QARNO_MODULES=${QARNO_MODULES_DIR}
      QARNO_VO80211=${vo80211_root} QARNO_VO80211_IW=${CMAKE_BINARY_DIR}/vo80211-iw
      QARNO_WEXT_DISTRO=${CMAKE_SOURCE_DIR}/.deps/wext/root
    DEPENDS ${CMAKE_BINARY_DIR}/vo80211-iw ${QARNO_MODULES_DIR}/wl_radio.ko
            ${CMAKE_SOURCE_DIR}/tests/emul/vo80211_link.init ${CMAKE_SOURCE_DIR}/.deps/busybox/busybox
            ${CMAKE_SOURCE_DIR}/.deps/vo80211/.fetched ${CMAKE_SOURCE_DIR}/.deps/wext/.fetched)
  add_custom_target(vo80211_link_initrd ALL DEPENDS ${CMAKE_BINARY_DIR}/vo80211-link-initrd.cpio)
  # The mwifiex test (tests/emul/mwifiex.test): the chip module, the same copy of iw, and copies of
  # the distribution's wpa_supplicant and hostapd made the same way.
  set(wpa_root ${CMAKE_SOURCE_DIR}/.deps/wpa/root)
  foreach(prog wpa_supplicant hostapd)
    set(prog_in ${wpa_root}/sbin/${prog})
    if(prog STREQUAL "hostapd")
      set(prog_in ${wpa_root}/usr/sbin/${prog})
    endif()
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/vo80211-${prog}
      COMMAND ${CMAKE_SOURCE_DIR}/tests/vectors/vo80211-copy ${prog_in} ${CMAKE_BINARY_DIR}/vo80211-${prog}
      DEPENDS ${CMAKE_SOURCE_DIR}/tests/vectors/vo80211-copy ${CMAKE_SOURCE_DIR}/.deps/wpa/.fetched
      COMMENT "Copying ${prog} for the vo80211 family"
      VERBATIM)
  endforeach()
  # What the images holding those copies are made with and from.
  set(wpa_env QARNO_BUSYBOX=${CMAKE_SOURCE_DIR}/.deps/busybox/busybox QARNO_MODULES=${QARNO_MODULES_DIR}
    QARNO_USER_PROGS=${user_out} QARNO_VO80211=${vo80211_root} QARNO_VO80211_IW=${CMAKE_BINARY_DIR}/vo80211-iw
    QARNO_WPA=${wpa_root} QARNO_WPA_SUPPLICANT=${CMAKE_BINARY_DIR}/vo80211-wpa_supplicant
    QARNO_HOSTAPD=${CMAKE_BINARY_DIR}/vo80211-hostapd)
  set(wpa_deps ${CMAKE_BINARY_DIR}/vo80211-iw ${CMAKE_BINARY_DIR}/vo80211-wpa_supplicant
    ${CMAKE_BINARY_DIR}/vo80211-hostapd ${user_out}/entropy ${CMAKE_SOURCE_DIR}/.deps/busybox/busybox
    ${CMAKE_SOURCE_DIR}/.deps/vo80211/.fetched ${CMAKE_SOURCE_DIR}/.deps/wpa/.fetched)
  initramfs_image(${CMAKE_BINARY_DIR}/mwifiex-initrd.cpio ${CMAKE_SOURCE_DIR}/tests/emul/mwifiex.list none
    ENV ${wpa_env}
    DEPENDS ${wpa_deps} ${QARNO_MODULES_DIR}/mwifiex_net.ko ${CMAKE_SOURCE_DIR}/tests/emul/mwifiex.init)
  add_custom_target(mwifiex_initrd ALL DEPENDS ${CMAKE_BINARY_DIR}/mwifiex-initrd.cpio)
  # The WPA2 test (tests/emul/vo80211_wpa.test): two of the tests' radios and the same copies.
  initramfs_image(${CMAKE_BINARY_DIR}/vo80211-wpa-initrd.cpio ${CMAKE_SOURCE_DIR}/tests/emul/vo80211_wpa.list none
    ENV ${wpa_env}
    DEPENDS ${wpa_deps} ${QARNO_MODULES_DIR}/wl_radio.ko ${CMAKE_SOURCE_DIR}/tests/emul/vo80211_wpa.init
            ${CMAKE_SOURCE_DIR}/tests/emul/vo80211_wpa.conf ${CMAKE_SOURCE_DIR}/tests/emul/vo80211_wpa_wrong.conf
            ${CMAKE_SOURCE_DIR}/tests/emul/vo80211_wpa_hostapd.conf)
  add_custom_target(vo80211_wpa_initrd ALL DEPENDS ${CMAKE_BINARY_DIR}/vo80211-wpa-initrd.cpio)
endif()
