# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package: `cpack -G DEB` in a build directory (a Release build is the one to ship).
# Runtime dependencies come from dpkg-shlibdeps (dpkg-dev and file must be installed).
set(CPACK_PACKAGE_NAME glidewisp)
set(CPACK_PACKAGE_VENDOR "Glidewisp developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Glidewisp developers <dev@glidewisp.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "use a phone's touch screen as the desktop's touchpad")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME glidewisp)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Glidewisp developers <dev@glidewisp.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "http://${GLIDEWISP_SITE}/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The fetch helper asks libcurl for its protocols by name (CURLOPT_PROTOCOLS_STR), which came
# with 7.85; the library's symbols alone would allow older ones. A shlibs.local beside the
# staged files makes dpkg-shlibdeps write that one libcurl dependency itself.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/ShlibsLocal.cmake)
# The long description; CPack puts the summary line above it and indents it. An empty line
# separates paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Glidewisp is the desktop side of a phone touchpad. A companion app on the
phone sends every touch to this computer over the local network (UDP port
8228); Glidewisp recognises the gestures (move, tap, two-finger tap and
scroll, three-finger drag) and drives the X pointer through XTest.

Its small window lists the computer's addresses to type into the phone app
and flashes a picture per gesture; closed, it waits in the notification
area. Only senders on this computer or its local networks are heard.
The package also holds glidewisp-send, which sends touch events from the
command line to try the desktop side without a phone.")

include(CPack)
