# Installation and packages: `cmake --install` puts the programs, the man pages, the manual,
# the example configuration, the changelog and the copyright file where a Debian system keeps
# them; `cpack` in a build directory makes a .tar.gz and a .deb of the same files.

include(GNUInstallDirs)

install(TARGETS quorvint mirelund RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# strip keeps the compiler's .comment and the .note section; Debian's own packages drop both,
# so a stripped install (`cmake --install --strip`, and cpack) drops them too.
if(CMAKE_OBJCOPY)
  foreach(program quorvint mirelund)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(
          COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>\"
          COMMAND_ERROR_IS_FATAL ANY)
      endif()")
  endforeach()
endif()

# The changelog of a Debian package whose version has no Debian revision must be a Debian
# changelog, so NEWS.md is written in that form, newest release on top, and a new version
# needs its entry there before it builds.
file(STRINGS ${PROJECT_SOURCE_DIR}/NEWS.md quorvint_news_top LIMIT_COUNT 1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/NEWS.md)
string(REPLACE "." "\\." quorvint_version_pattern ${PROJECT_VERSION})
if(NOT quorvint_news_top MATCHES "^${PROJECT_NAME} \\(${quorvint_version_pattern}\\) ")
  message(FATAL_ERROR "NEWS.md starts with \"${quorvint_news_top}\": version ${PROJECT_VERSION} "
                      "needs its entry on top, as \"${PROJECT_NAME} (${PROJECT_VERSION}) ...\"")
endif()

# Man pages and the changelog go in compressed, as Debian keeps them; the manual stays plain
# text under the name that the programs' error messages give. gzip -n leaves the name and
# time out of the header, so the same sources make the same package.
set(quorvint_man_pages quorvint.1 mirelund.1)
find_program(QUORVINT_GZIP gzip)
if(QUORVINT_GZIP)
  function(quorvint_compressed_copy source copy)
    add_custom_command(
      OUTPUT ${copy}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
      COMMAND ${QUORVINT_GZIP} -9 -n -f ${copy}
      DEPENDS ${source}
      JOB_POOL quorvint_jobs
      VERBATIM)
  endfunction()

  set(quorvint_compressed_pages)
  foreach(page IN LISTS quorvint_man_pages)
    quorvint_compressed_copy(${PROJECT_SOURCE_DIR}/docs/${page} ${CMAKE_BINARY_DIR}/man/${page})
    list(APPEND quorvint_compressed_pages ${CMAKE_BINARY_DIR}/man/${page}.gz)
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${quorvint_compressed_pages})
  install(FILES ${quorvint_compressed_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  quorvint_compressed_copy(${PROJECT_SOURCE_DIR}/NEWS.md ${CMAKE_BINARY_DIR}/doc/changelog)
  add_custom_target(changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog.gz)
  install(FILES ${CMAKE_BINARY_DIR}/doc/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  list(TRANSFORM quorvint_man_pages PREPEND ${PROJECT_SOURCE_DIR}/docs/)
  install(FILES ${quorvint_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/NEWS.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
          RENAME changelog)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/docs/QUORVINT.DOC ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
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
  add_test(NAME docs_lint COMMAND ${PROJECT_SOURCE_DIR}/tests/docs_test.sh ${PROJECT_SOURCE_DIR}
                                   $<TARGET_FILE:quorvint> $<TARGET_FILE:mirelund>)
  set_tests_properties(docs_lint PROPERTIES SKIP_RETURN_CODE 77)
endif()
