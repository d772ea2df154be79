# SPDX-License-Identifier: GPL-3.0-or-later
# Run by CPack after staging, before the Debian generator calls dpkg-shlibdeps in the staging
# folder, which reads debian/shlibs.local there (the generator removes debian/ afterwards).
file(WRITE ${CPACK_TEMPORARY_DIRECTORY}/debian/shlibs.local "libcurl 4 libcurl4 (>= 7.85)\n")
