# The Debian package (`cmake --build build --target package`): the Hub whole under
# QUOR_PREFIX_APP (/opt/quordsp-hub), where its install helper replaces it on each update, and
# the entry points the desktop looks for (desktop entry, icons, AppStream data, the helper's
# polkit action) with the Debian documents in /usr/share.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quordsp-hub)
set(CPACK_PACKAGE_VENDOR QuorDSP)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "QuorDSP <${QUOR_SUPPORT}>")
set(CPACK_PACKAGE_HOMEPAGE_URL ${QUOR_SITE})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "companion app for QuorDSP's audio plug-ins")
set(CPACK_PACKAGE_DESCRIPTION
    "QuorDSP Hub signs in to a QuorDSP account, shows the catalogue beside\n"
    "the plug-ins installed on this computer, and installs, updates and\n"
    "removes them. Every download is checked against its SHA-256 and\n"
    "QuorDSP's signature before it is installed. VST3 plug-ins go to\n"
    "~/.vst3, where Linux hosts find them.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX ${QUOR_PREFIX_APP})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# pkexec runs the install helper of a self-update; GStreamer's plug-ins play the hover click.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pkexec, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good")

# Moves the desktop's entry points out of the prefix and adds the Debian documents.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageLayout.cmake)
set(CPACK_QUOR_PACKAGE_DIR ${PROJECT_SOURCE_DIR}/resources/package)
set(CPACK_QUOR_SITE ${QUOR_SITE})
set(CPACK_QUOR_SUPPORT ${QUOR_SUPPORT})

include(CPack)
