# The Debian package: `cpack -G DEB` in a build tree makes
# tessival_<version>_<arch>.deb from the tree's install rules (the program,
# its desktop entry and icons, tessival-relay-sim and tessival-record; those
# rules stay beside their targets). This file owns the package's control
# fields and the test that builds and inspects the package (tests/package).
# Run-time dependencies come from dpkg-shlibdeps, so the package follows
# whatever libraries the binaries link.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessival)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Vellmarch)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Level II market depth viewer")
set(CPACK_PACKAGE_DESCRIPTION
  "Tessival shows the live level-2 market depth, Time & Sales and order-flow
statistics of one symbol in a desktop window, fed by a relay over WebSocket.
The package also holds tessival-relay-sim, a local relay simulator, and
tessival-record, which records a relay session for the simulator to replay.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tessival maintainers <tessival@vellmarch.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)

if(TESSIVAL_BUILD_TESTS)
  # Needs the program and the tools built; the sanitizer trees build neither
  # and their test presets leave this test out.
  add_test(NAME package_deb
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/package/run ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
  set_tests_properties(package_deb PROPERTIES
    ENVIRONMENT "CPACK=${CMAKE_CPACK_COMMAND}"
    TIMEOUT 300)
endif()
