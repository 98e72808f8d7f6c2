# The Debian package: `cpack -G DEB` in the build folder (configure it with
# -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo for a package build).
# Runtime dependencies come from the programs themselves (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tidewatch)
set(CPACK_PACKAGE_VENDOR "Tidewatch developers")
# Who answers for the package, and its home page: the publisher's to give
# (-DTIDEWATCH_PACKAGE_MAINTAINER=..., -DTIDEWATCH_PACKAGE_HOMEPAGE=...). No
# home page is named until there is one; the changelog's trailer names the
# same maintainer.
set(TIDEWATCH_PACKAGE_MAINTAINER "Tidewatch developers <tidewatch@example.com>" CACHE STRING
  "The Maintainer of the Debian package, Name <address>")
set(TIDEWATCH_PACKAGE_HOMEPAGE "" CACHE STRING "The Homepage of the Debian package; none when empty")
set(CPACK_PACKAGE_CONTACT "${TIDEWATCH_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${TIDEWATCH_PACKAGE_HOMEPAGE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Live Activities for desktop applications")
# Lines of at most 80 characters, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION
  "tidewatch follows an application's JSON state file and keeps one Live
Activity in step with it; Glimmerpane, the widget extension, draws its
presentations; activityctl lists, checks, dismisses and renders activities,
serves a live page of them and mirrors them into desktop notifications.
Applications drive tidewatch through a small C library (libtidewatch) or a
Python module.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Python module is for the system's Python 3. The island and the
# notifications draw symbols and SVG icons through gdk-pixbuf's SVG loader,
# a plug-in that no library of ours links (so dpkg-shlibdeps cannot see it).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, librsvg2-common")
# libtidewatch: a shlibs file for packages built against it, and the
# loader's cache refreshed through its trigger when the library comes or
# goes.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
# The opener that the live surface and the notifications use for links.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "dbus-user-session")
include(CPack)
