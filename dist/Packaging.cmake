# The Debian package: `cpack -G DEB` in the build folder (configure it with
# -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo for a package build).
# Runtime dependencies come from the programs themselves (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tidewatch)
set(CPACK_PACKAGE_VENDOR "Tidewatch developers")
set(CPACK_PACKAGE_CONTACT "Tidewatch developers <tidewatch@example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Live Activities for desktop applications")
set(CPACK_PACKAGE_DESCRIPTION
  "tidewatch follows an application's JSON state file and keeps one Live Activity in step with it;
Glimmerpane, the widget extension, draws its presentations; activityctl lists, dismisses and
renders activities, serves a live page of them and mirrors them into desktop notifications.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The opener that the live surface and the notifications use for links.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "dbus-user-session")
include(CPack)
