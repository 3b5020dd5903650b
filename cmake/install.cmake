# Installation and the Debian package. Only the tool and its documentation
# are installed: the binary, the manual page, the bash completion, the
# change log, the licence and lintian's note on the static binary. The test programs have no install rules.
#
#   cmake --install <build dir> --prefix /usr/local
#   cpack --config <build dir>/CPackConfig.cmake -G DEB

include(GNUInstallDirs)

install(TARGETS varnel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR}
        RENAME copyright)

if(UNIX)
  # The manual page and the change log are installed compressed where gzip
  # is at hand, as Debian expects. -n keeps the name and time stamp out of
  # the archive, so the package is reproducible.
  find_program(VARNEL_GZIP gzip)
  set(VARNEL_MAN_PAGE ${PROJECT_SOURCE_DIR}/doc/varnel.1)
  set(VARNEL_CHANGELOG ${PROJECT_SOURCE_DIR}/doc/changelog)
  if(VARNEL_GZIP)
    set(compressed)
    foreach(source IN ITEMS ${VARNEL_MAN_PAGE} ${VARNEL_CHANGELOG})
      get_filename_component(name ${source} NAME)
      set(copy ${PROJECT_BINARY_DIR}/doc/${name})
      add_custom_command(
        OUTPUT ${copy}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
        COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
        COMMAND ${VARNEL_GZIP} -9 -n -f ${copy}
        DEPENDS ${source}
        COMMENT "Compressing ${name}"
        VERBATIM)
      list(APPEND compressed ${copy}.gz)
    endforeach()
    add_custom_target(varnel_docs ALL DEPENDS ${compressed})
    set(VARNEL_MAN_PAGE ${PROJECT_BINARY_DIR}/doc/varnel.1.gz)
    set(VARNEL_CHANGELOG ${PROJECT_BINARY_DIR}/doc/changelog.gz)
  endif()
  install(FILES ${VARNEL_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${VARNEL_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/completion/varnel
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME varnel)
endif()

set(VARNEL_MAINTAINER "The Varnel developers <varnel@example.org>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_PACKAGE_NAME varnel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Varnel developers")
set(CPACK_PACKAGE_CONTACT ${VARNEL_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "create and apply byte-for-byte patches to binary files")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VARNEL_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Varnel compares an original and a patched file of the same size and writes
a patch that records, for every region where they differ, its position and
both the old and the new bytes. The same patch applies the change and undoes
it, and every byte of the target is checked before the first write, so a
patch never damages a file it does not fit. A patch can carry a message for
the person who applies it, and can be packaged with Varnel itself into a
self-applying executable that the receiver simply starts next to the file to
fix.

Typical uses are firmware tweaks, game and ROM fixes and hot-fixes to
installed programs.")

include(CPack)
