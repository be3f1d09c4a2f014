# Installation and packages: `cmake --install` puts the programs, the man pages, the manual
# and the example configuration where a Debian system keeps them; `cpack` in a build
# directory makes a .tar.gz and a .deb of the same files.

include(GNUInstallDirs)

install(TARGETS quorvint mirelund RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Man pages go in compressed, as every other page under /usr/share/man; the manual stays plain
# text under the name that the programs' error messages give.
set(quorvint_man_pages quorvint.1 mirelund.1)
find_program(QUORVINT_GZIP gzip)
if(QUORVINT_GZIP)
  set(quorvint_compressed_pages)
  foreach(page IN LISTS quorvint_man_pages)
    set(copy ${CMAKE_BINARY_DIR}/man/${page})
    add_custom_command(
      OUTPUT ${copy}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/docs/${page} ${copy}
      COMMAND ${QUORVINT_GZIP} -9 -n -f ${copy}
      DEPENDS ${PROJECT_SOURCE_DIR}/docs/${page}
      VERBATIM)
    list(APPEND quorvint_compressed_pages ${copy}.gz)
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${quorvint_compressed_pages})
  install(FILES ${quorvint_compressed_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  list(TRANSFORM quorvint_man_pages PREPEND ${PROJECT_SOURCE_DIR}/docs/)
  install(FILES ${quorvint_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/docs/QUORVINT.DOC DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/QUORVINT.CFG
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_GENERATOR "TGZ;DEB")
set(CPACK_PACKAGE_NAME quorvint)
set(CPACK_PACKAGE_VENDOR "Quorvint developers")
set(CPACK_PACKAGE_CONTACT "Quorvint developers <quorvint@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "user base level manager and ratio lister for Remote Access boards")
set(CPACK_PACKAGE_DESCRIPTION
    "quorvint adjusts every user's security level in a USERS.BBS users file from\n\
the upload:download ratio within a ladder of levels, with a bonus for users who\n\
post many messages per call. It also applies mass edits given on the command\n\
line, draws a daily lottery, and writes a run log and two top-ten bulletins.\n\
mirelund lists every user's level, uploads:downloads and messages:calls.\n\
Both run unattended from cron or a batch file.")
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
find_program(QUORVINT_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QUORVINT_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

include(CPack)

# Checks of what is installed: the installed quorvint runs the example, and both man pages
# render without a warning.
if(QUORVINT_BUILD_TESTS)
  add_test(NAME install_runs_example
           COMMAND ${PROJECT_SOURCE_DIR}/tests/install_test.sh ${CMAKE_BINARY_DIR}
                   $<TARGET_FILE:make_example_users>)
  add_test(NAME docs_lint COMMAND ${PROJECT_SOURCE_DIR}/tests/docs_test.sh ${PROJECT_SOURCE_DIR})
  set_tests_properties(docs_lint PROPERTIES SKIP_RETURN_CODE 77)
endif()
