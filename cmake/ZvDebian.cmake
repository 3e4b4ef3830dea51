# SPDX-License-Identifier: Apache-2.0
# The Debian packages: cpack -G DEB in a tree configured with
# -DCMAKE_INSTALL_PREFIX=/usr (scripts/test makes them in its Release tree).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zomvara)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ZOMVARA")
set(CPACK_PACKAGE_CONTACT "ZOMVARA maintainers <maintainers@zomvara.invalid>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://zomvara.invalid/")
# The licence of every package; Debian has no control field for it, so each
# package carries packaging/copyright (machine-readable) as
# /usr/share/doc/<package>/copyright, installed by ZvInstall.cmake.
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL lib dev tools desk)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file for libzomvara2, so that hosts packaged later depend on it.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# zomvara-tools links libzomvara.so.2 of this build: dpkg-shlibdeps finds it
# here, and the dependency on libzomvara2 is given by name below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/interface-library)
set(zv_exact "(= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_LIB_PACKAGE_NAME libzomvara2)
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${ZV_PACKAGING}/debian/libzomvara2/triggers)
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_LIB_DESCRIPTION
"hotel key-card encoder interface library
libzomvara is the interface library that hotel front-desk software loads to
issue, read and cancel the MIFARE Classic key cards of door locks on a
serial card encoder. It keeps a register of issued cards in SQLite and can
answer other programs over a small TCP text service.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libzomvara-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libzomvara2 ${zv_exact}")
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)
set(CPACK_COMPONENT_DEV_DESCRIPTION
"hotel key-card encoder interface library - development files
The header zomvara.h, the pkg-config file and the CMake package
(find_package(zomvara), target zomvara::zomvara) for building front-desk
hosts against libzomvara.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME zomvara-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libzomvara2 ${zv_exact}")
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ${ZV_PACKAGING}/debian/zomvara-tools/postinst)
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
"hotel key-card encoder tools: command line, simulator, socket service
zomvara issues, reads and cancels key cards and keeps the card register from
a terminal or a script. zomvara-encoder-sim plays the serial card encoder
on a pseudo-terminal, for developing hosts without hardware. The package
also holds the register schemas, example settings and the systemd unit
zomvara-serve@.service for the socket service.")

set(CPACK_DEBIAN_DESK_PACKAGE_NAME zomvara-desk-demo)
set(CPACK_DEBIAN_DESK_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_DESK_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-wqy-zenhei")
set(CPACK_COMPONENT_DESK_DESCRIPTION
"desk tool demos with a SIMULATED USB encoder (no real cards)
EncoderDemo and CardMaker, the front-desk tools of the USB key-card encoder,
with a stand-in for its library libTelvoro that SIMULATES THE ENCODER: the
card on it is a line in a text file, and no real card is ever read or
written. For demonstration and training only; do not install it on a front
desk that must make real cards.")

include(CPack)
