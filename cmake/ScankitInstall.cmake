# Installation as a Linux driver: the shared libraries (with SOVERSION) and
# the shipped settings in a private <libdir>/scankit/ (the driver reads its
# settings beside libscankit.so and loads libscandev.so and libscansim.so
# beside libscanplatform.so), public headers, scankit.pc, the CMake package
# config, the udev rules. Everything found at run time is found relative to
# the installed files, so an installed tree can move to another prefix.
set(SCANKIT_LIBRARIES scankit scantext scanplatform scandev scansim)
set_target_properties(${SCANKIT_LIBRARIES} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${SCANKIT_SOVERSION}
    INSTALL_RPATH "$ORIGIN")
set_target_properties(scankit_tool PROPERTIES
    INSTALL_RPATH "$ORIGIN/../${SCANKIT_PRIVATE_LIBDIR}")
install(TARGETS ${SCANKIT_LIBRARIES} LIBRARY DESTINATION ${SCANKIT_PRIVATE_LIBDIR})
install(FILES ${SCANKIT_DATA_FILES} DESTINATION ${SCANKIT_PRIVATE_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/scankit
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")

# udev reads its rules from the system's directory; an installation into
# another prefix keeps them under that prefix, for a package to pick up.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(SCANKIT_UDEV_DEFAULT /usr/lib/udev/rules.d)
else()
    set(SCANKIT_UDEV_DEFAULT lib/udev/rules.d)
endif()
set(SCANKIT_UDEV_RULES_DIR ${SCANKIT_UDEV_DEFAULT} CACHE STRING "Where the udev rules are installed")
install(FILES ${PROJECT_SOURCE_DIR}/data/udev/60-scankit.rules DESTINATION ${SCANKIT_UDEV_RULES_DIR})

set(SCANKIT_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH SCANKIT_PC_TO_PREFIX /prefix/${SCANKIT_PC_DIR} /prefix)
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

# The SANE backend sits in <libdir>/sane/ and finds the project's
# libraries in the private directory beside it.
if(TARGET sane-scankit)
    set_target_properties(sane-scankit PROPERTIES INSTALL_RPATH "$ORIGIN/../scankit")
endif()
