# Where an installation puts what other programs must find: the SANE
# backend and its configuration, and the udev rules. Each is a cache
# variable, shown by the configure step; an absolute path is used as it is,
# a relative one is under the prefix.
#
# The prefixes /usr (a distribution's package) and /usr/local (a local
# administrator's build) are the system's: their files go where the system's
# SANE and udev read them. Any other prefix is a private tree, and keeps
# everything under the prefix (nothing is written outside it, so it
# installs without root).

string(REGEX REPLACE "/$" "" _scankit_prefix "${CMAKE_INSTALL_PREFIX}")
if(_scankit_prefix STREQUAL "/usr" OR _scankit_prefix STREQUAL "/usr/local")
    set(_scankit_system_prefix TRUE)
else()
    set(_scankit_system_prefix FALSE)
endif()

# SANE's dll loader reads the dll.d entries in its configuration directory
# and loads backends from the one backend directory it was built with:
# Debian's are /etc/sane.d and /usr/lib/<multiarch>/sane. A SANE that is
# installed says where through its pkg-config file (sane-backends.pc) or
# shows it by its directories; otherwise the Debian places are used.
set(_sane_conf "${SCANKIT_INSTALL_SYSCONFDIR}/sane.d")
set(_sane_backends "${CMAKE_INSTALL_LIBDIR}/sane")
set(_sane_found "no system SANE found")
if(_scankit_system_prefix)
    if(CMAKE_LIBRARY_ARCHITECTURE)
        set(_system_libdir "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}")
    else()
        set(_system_libdir "/usr/lib")
    endif()
    set(_sane_conf "/etc/sane.d")
    set(_sane_backends "${_system_libdir}/sane")
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
        pkg_get_variable(_sane_pc_libdir sane-backends libdir)
    endif()
    if(_sane_pc_libdir)
        set(_sane_backends "${_sane_pc_libdir}/sane")
        set(_sane_found "system SANE found by sane-backends.pc")
    elseif(EXISTS "/etc/sane.d/dll.conf" OR IS_DIRECTORY "/etc/sane.d/dll.d")
        set(_sane_found "system SANE found by /etc/sane.d")
        foreach(dir "${_system_libdir}/sane" /usr/lib/sane /usr/lib64/sane)
            if(IS_DIRECTORY "${dir}")
                set(_sane_backends "${dir}")
                break()
            endif()
        endforeach()
    endif()
endif()
set(SCANKIT_SANE_CONFIG_DIR "${_sane_conf}" CACHE PATH
    "SANE's configuration directory: dll.d/scankit and scankit.conf go here")
set(SCANKIT_SANE_BACKEND_DIR "${_sane_backends}" CACHE PATH
    "SANE's backend directory: libsane-scankit.so.1 goes here")

# udev reads /usr/lib/udev/rules.d (the distribution's) and /etc/udev/rules.d
# (the administrator's).
if(_scankit_prefix STREQUAL "/usr")
    set(_udev /usr/lib/udev/rules.d)
elseif(_scankit_system_prefix)
    set(_udev /etc/udev/rules.d)
else()
    set(_udev ${CMAKE_INSTALL_LIBDIR}/udev/rules.d)
endif()
set(SCANKIT_UDEV_RULES_DIR "${_udev}" CACHE PATH "Where the udev rules are installed")

# systemd reads /usr/lib/systemd/system (the distribution's) and
# /etc/systemd/system (the administrator's).
if(_scankit_prefix STREQUAL "/usr")
    set(_units /usr/lib/systemd/system)
elseif(_scankit_system_prefix)
    set(_units /etc/systemd/system)
else()
    set(_units ${CMAKE_INSTALL_LIBDIR}/systemd/system)
endif()
set(SCANKIT_SYSTEMD_UNIT_DIR "${_units}" CACHE PATH "Where the systemd unit of scankit serve is installed")

foreach(v SANE_CONFIG_DIR SANE_BACKEND_DIR UDEV_RULES_DIR SYSTEMD_UNIT_DIR)
    if(IS_ABSOLUTE "${SCANKIT_${v}}")
        set(SCANKIT_FULL_${v} "${SCANKIT_${v}}")
    else()
        set(SCANKIT_FULL_${v} "${_scankit_prefix}/${SCANKIT_${v}}")
    endif()
endforeach()
if(NOT _scankit_system_prefix)
    set(_sane_found "a private prefix: SANE finds the backend with SANE_CONFIG_DIR and a backend directory of its own only")
endif()
message(STATUS "SANE backend: ${SCANKIT_FULL_SANE_BACKEND_DIR}, configuration: ${SCANKIT_FULL_SANE_CONFIG_DIR} (${_sane_found})")
message(STATUS "udev rules: ${SCANKIT_FULL_UDEV_RULES_DIR}")

# The backend reads scankit.conf from SANE's configuration directory; one
# under <sysconfdir> moves with an installed tree as <sysconfdir> does.
add_compile_definitions(SCANKIT_SANE_CONFIG_DIR="${SCANKIT_FULL_SANE_CONFIG_DIR}")

# The directories above, and <sysconfdir>, <localstatedir> and <libdir>,
# were chosen for the configured prefix: /usr has /etc, /var and the
# multiarch library directory, other prefixes have them under the prefix.
# `cmake --install --prefix` with /usr for a tree configured for another
# prefix (or the other way round) would put /usr/etc/sane.d,
# /usr/var/lib/scankit and /usr/lib: refused, with the configure line.
install(CODE "
string(REGEX REPLACE \"/$\" \"\" _now \"\${CMAKE_INSTALL_PREFIX}\")
if(NOT _now STREQUAL \"${_scankit_prefix}\" AND (_now STREQUAL \"/usr\" OR \"${_scankit_prefix}\" STREQUAL \"/usr\"))
    message(FATAL_ERROR \"This build tree is configured for the prefix ${_scankit_prefix}, whose directories differ from those of \${_now}: configure it with -DCMAKE_INSTALL_PREFIX=\${_now} to install there\")
endif()")
