# Run by `cmake --install`: makes the system's state directory
# <localstatedir>/lib/scankit, where root and the scanner group's service
# accounts keep what the driver writes at run time. Installed as root (and
# not into a DESTDIR staging tree, whose owner is the package's business), it
# is root's and the scanner group's: 2770 root:<group> (setgid, so what is
# made there stays in the group), or 0700 root when the group does not
# exist. Otherwise it is made with the installing user's defaults and its
# ownership is left to the administrator.
if(IS_ABSOLUTE "${SCANKIT_STATE_DIR}")
    set(dir "$ENV{DESTDIR}${SCANKIT_STATE_DIR}")
else()
    set(dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${SCANKIT_STATE_DIR}")
endif()
message(STATUS "Installing: ${dir}")
file(MAKE_DIRECTORY "${dir}")
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(uid STREQUAL "0" AND "$ENV{DESTDIR}" STREQUAL "")
    execute_process(COMMAND getent group "${SCANKIT_GROUP}" RESULT_VARIABLE nogroup OUTPUT_QUIET)
    if(nogroup EQUAL 0)
        execute_process(COMMAND chown "root:${SCANKIT_GROUP}" "${dir}")
        execute_process(COMMAND chmod 2770 "${dir}")
    else()
        message(STATUS "No group ${SCANKIT_GROUP}: ${dir} is root's alone (0700)")
        execute_process(COMMAND chown root "${dir}")
        execute_process(COMMAND chmod 0700 "${dir}")
    endif()
endif()
