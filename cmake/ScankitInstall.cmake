# Installation as a Linux driver:
#   <libdir>/libscankit.so.0, libscantext.so.0   the public libraries (with
#                                                 their development links)
#   <libdir>/scankit/                             private: libscanplatform,
#       the modules loaded at run time (libscandev, libscansim; no
#       development links) and the shipped settings, which the driver reads
#       beside libscanplatform
#   <includedir>/scankit/, scankit.pc, the CMake package config, the tool,
#   its man page, the SANE backend and its configuration, the udev rules.
# Everything found at run time is found relative to the installed files
# (run paths with $ORIGIN), so a private tree can move to another prefix.

# Each shared library exports its designed interface only (see the files).
foreach(lib scankit scantext scandev scanplatform scansim sane-scankit)
    string(REPLACE "sane-scankit" "sane" map ${lib})
    set(map ${PROJECT_SOURCE_DIR}/cmake/exports/${map}.map)
    target_link_options(${lib} PRIVATE "LINKER:--version-script=${map}")
    set_property(TARGET ${lib} APPEND PROPERTY LINK_DEPENDS ${map})
endforeach()

set(SCANKIT_PUBLIC_LIBRARIES scankit scantext)
set(SCANKIT_PRIVATE_LIBRARIES scanplatform scandev scansim)
set_target_properties(${SCANKIT_PUBLIC_LIBRARIES} ${SCANKIT_PRIVATE_LIBRARIES} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${SCANKIT_SOVERSION})
set_target_properties(scankit PROPERTIES INSTALL_RPATH "$ORIGIN;$ORIGIN/scankit")
set_target_properties(${SCANKIT_PRIVATE_LIBRARIES} PROPERTIES INSTALL_RPATH "$ORIGIN")
file(RELATIVE_PATH _bin_to_lib "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
set_target_properties(scankit_tool PROPERTIES
    INSTALL_RPATH "$ORIGIN/${_bin_to_lib};$ORIGIN/${_bin_to_lib}/scankit")
install(TARGETS ${SCANKIT_PUBLIC_LIBRARIES} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# Nothing links the private libraries from outside, and the modules are
# loaded by their versioned name: no development links.
install(TARGETS ${SCANKIT_PRIVATE_LIBRARIES} LIBRARY DESTINATION ${SCANKIT_PRIVATE_LIBDIR}
        NAMELINK_SKIP)
install(FILES ${SCANKIT_DATA_FILES} DESTINATION ${SCANKIT_PRIVATE_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/scankit
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
# The rules name the scanner group chosen here.
file(READ ${PROJECT_SOURCE_DIR}/data/udev/60-scankit.rules _rules)
string(REPLACE "GROUP=\"scanner\"" "GROUP=\"${SCANKIT_SCANNER_GROUP}\"" _rules "${_rules}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/install/60-scankit.rules CONTENT "${_rules}" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/data/udev/60-scankit.rules)
install(FILES ${CMAKE_BINARY_DIR}/install/60-scankit.rules DESTINATION ${SCANKIT_UDEV_RULES_DIR})
# The network service's unit, naming the installed tool and the group.
set(SCANKIT_FULL_BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
configure_file(${PROJECT_SOURCE_DIR}/data/systemd/scankit-serve.service.in
               ${CMAKE_BINARY_DIR}/install/scankit-serve.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/install/scankit-serve.service
        DESTINATION ${SCANKIT_SYSTEMD_UNIT_DIR})

# The SANE backend, its dll.d entry and its configuration. It finds the
# project's libraries relative to itself when it lies under the prefix.
string(REGEX REPLACE "/$" "" _prefix "${CMAKE_INSTALL_PREFIX}")
string(FIND "${SCANKIT_FULL_SANE_BACKEND_DIR}/" "${_prefix}/" _at)
if(_at EQUAL 0)
    file(RELATIVE_PATH _sane_to_lib "${SCANKIT_FULL_SANE_BACKEND_DIR}" "${CMAKE_INSTALL_FULL_LIBDIR}")
    string(REGEX REPLACE "/$" "" _sane_to_lib "${_sane_to_lib}")
    set(_sane_rpath "$ORIGIN/${_sane_to_lib};$ORIGIN/${_sane_to_lib}/scankit")
else()
    set(_sane_rpath "${CMAKE_INSTALL_FULL_LIBDIR};${CMAKE_INSTALL_FULL_LIBDIR}/scankit")
endif()
set_target_properties(sane-scankit PROPERTIES INSTALL_RPATH "${_sane_rpath}")
install(TARGETS sane-scankit LIBRARY DESTINATION ${SCANKIT_SANE_BACKEND_DIR} NAMELINK_SKIP)
install(FILES ${PROJECT_SOURCE_DIR}/src/sane/dll.d/scankit DESTINATION ${SCANKIT_SANE_CONFIG_DIR}/dll.d)
install(FILES ${PROJECT_SOURCE_DIR}/src/sane/scankit.conf DESTINATION ${SCANKIT_SANE_CONFIG_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/src/sane/sane-scankit.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)

# pkg-config and find_package. A distribution's file names its prefix; a
# private tree's is relative to the file, so the tree can move. Neither adds
# a run path to the programs built with it: a library outside the loader's
# path is the program's business (the variable "rpath" has the flag).
set(SCANKIT_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(_scankit_system_prefix)
    set(SCANKIT_PC_PREFIX "${_prefix}")
else()
    file(RELATIVE_PATH _pc_to_prefix /prefix/${SCANKIT_PC_DIR} /prefix)
    set(SCANKIT_PC_PREFIX "\${pcfiledir}/${_pc_to_prefix}")
endif()
set(SCANKIT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/scankit)
file(RELATIVE_PATH SCANKIT_CMAKE_TO_PREFIX /prefix/${SCANKIT_CMAKE_DIR} /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/templates/scankit.pc.in
               ${CMAKE_BINARY_DIR}/install/scankit.pc @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/templates/scankitConfig.cmake.in
               ${CMAKE_BINARY_DIR}/install/scankitConfig.cmake @ONLY)
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/install/scankitConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/install/scankit.pc DESTINATION ${SCANKIT_PC_DIR})
install(FILES ${CMAKE_BINARY_DIR}/install/scankitConfig.cmake
              ${CMAKE_BINARY_DIR}/install/scankitConfigVersion.cmake
        DESTINATION ${SCANKIT_CMAKE_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The system's state directory (platform::Paths::SystemStateDir).
install(CODE "set(SCANKIT_STATE_DIR \"${SCANKIT_INSTALL_LOCALSTATEDIR}/lib/scankit\")
set(SCANKIT_GROUP \"${SCANKIT_SCANNER_GROUP}\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallStateDir.cmake)

# `cmake --build build --target uninstall` removes what the last
# `cmake --install` of this build tree installed (install_manifest.txt);
# the state directory and what the driver wrote there stay.
add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
            -P ${PROJECT_SOURCE_DIR}/cmake/Uninstall.cmake
    COMMENT "Removing the installed files")
