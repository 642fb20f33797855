# What `cmake --install` puts where, the CMake package for projects that run the suite, and
# the Debian and tar packages cpack makes of it. The suite finds its files relative to its own
# executable, so the installed tree can be unpacked or moved anywhere.

install(TARGETS varoro_veda EXPORT varoro_veda_targets RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# Never beside the suite in bin/: the stand-in would shadow the real zarn on PATH.
install(TARGETS zarn RUNTIME DESTINATION "${VARORO_INSTALL_LIBEXECDIR}")
install(DIRECTORY tests/golden/live/ DESTINATION "${VARORO_INSTALL_DATADIR}/golden/live")
install(FILES README.md DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# The man page: the hand-written sections of man/varoro_veda.1.in around the options of --help.
set(man_page "${PROJECT_BINARY_DIR}/varoro_veda.1")
add_custom_command(OUTPUT "${man_page}"
  COMMAND "${CMAKE_COMMAND}" -D SUITE=$<TARGET_FILE:varoro_veda> -D VERSION=${PROJECT_VERSION}
          -D TEMPLATE=${PROJECT_SOURCE_DIR}/man/varoro_veda.1.in -D OUTPUT=${man_page}
          -P "${PROJECT_SOURCE_DIR}/cmake/man_page.cmake"
  DEPENDS varoro_veda man/varoro_veda.1.in cmake/man_page.cmake
  VERBATIM)
add_custom_target(varoro_veda_man ALL DEPENDS "${man_page}")
install(FILES "${man_page}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

include(CMakePackageConfigHelpers)
set(package_config_dir "${CMAKE_INSTALL_LIBDIR}/cmake/varoro_veda")
install(EXPORT varoro_veda_targets NAMESPACE varoro_veda:: FILE varoro_vedaTargets.cmake
        DESTINATION "${package_config_dir}")
# The suite is a program, usable from a project of any word size.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/varoro_vedaConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES cmake/varoro_vedaConfig.cmake cmake/varoro_veda_checks.cmake
              "${PROJECT_BINARY_DIR}/varoro_vedaConfigVersion.cmake"
        DESTINATION "${package_config_dir}")

set(CPACK_PACKAGE_NAME varoro_veda)
set(CPACK_PACKAGE_VENDOR "varoro_veda maintainers")
set(CPACK_PACKAGE_CONTACT "Seed aa04a396 maintainers <maintainers@users.noreply.c-seed-aa04a396.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Black-box conformance suite for the live command group of zarn")
set(CPACK_PACKAGE_DESCRIPTION "varoro_veda runs fifteen checks of `zarn live` against recorded and fixed
expectations, each in a throw-away home directory, and reports them as text, JSON or JUnit
XML. It bundles a stand-in zarn and its golden files, and a CMake package that registers
each check as a CTest test of a project that builds zarn.")
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES ON)
# Debian package names take no underscore.
set(CPACK_DEBIAN_PACKAGE_NAME varoro-veda)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
