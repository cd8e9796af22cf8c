# Run by CPack once the install tree is staged, before it is packed: the desktop entry, icons,
# AppStream data and polkit action move from the prefix to /usr/share, where the desktop,
# AppStream and polkit look for them; the Debian documents are added beside them.
set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
set(prefix ${root}${CPACK_PACKAGING_INSTALL_PREFIX})
foreach(dir applications icons metainfo polkit-1)
  if(EXISTS ${prefix}/share/${dir})
    file(MAKE_DIRECTORY ${root}/usr/share)
    file(RENAME ${prefix}/share/${dir} ${root}/usr/share/${dir})
  endif()
endforeach()

set(doc ${root}/usr/share/doc/${CPACK_PACKAGE_NAME})
set(QUOR_SITE ${CPACK_QUOR_SITE})
set(QUOR_SUPPORT ${CPACK_QUOR_SUPPORT})
configure_file(${CPACK_QUOR_PACKAGE_DIR}/copyright.in ${doc}/copyright @ONLY)

set(PROJECT_VERSION ${CPACK_PACKAGE_VERSION})
set(QUOR_DEB_VERSION ${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(QUOR_DEB_MAINTAINER ${CPACK_PACKAGE_CONTACT})
string(TIMESTAMP QUOR_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CPACK_QUOR_PACKAGE_DIR}/changelog.in ${doc}/changelog.Debian @ONLY)
execute_process(COMMAND gzip -9nf ${doc}/changelog.Debian RESULT_VARIABLE zipped)
if(NOT zipped EQUAL 0)
  message(FATAL_ERROR "gzip could not compress the changelog")
endif()

configure_file(${CPACK_QUOR_PACKAGE_DIR}/lintian-overrides ${root}/usr/share/lintian/overrides/${CPACK_PACKAGE_NAME}
               COPYONLY)
