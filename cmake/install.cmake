# `cmake --install <build> [--prefix <folder>]` puts the program where a
# desktop finds it, under any prefix:
#   <prefix>/libexec/quennel/bin      quennel and quennel-guardian, side by side
#   <prefix>/libexec/quennel/apps     the editor page's files (../apps from the program)
#   <prefix>/bin/quennel              a link to the program, on PATH
#   <prefix>/share/applications       the desktop entry
#   <prefix>/share/icons/hicolor      the icon
#   <prefix>/share/man/man1           the manual page
# The program finds its page through its own folder (the link resolves to
# it), so the installed tree needs nothing else.
include(GNUInstallDirs)

set(QN_INSTALL_HOME ${CMAKE_INSTALL_LIBEXECDIR}/quennel)
install(TARGETS quennel quennel-guardian RUNTIME DESTINATION ${QN_INSTALL_HOME}/bin)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/apps/quennel ${PROJECT_SOURCE_DIR}/apps/common
  DESTINATION ${QN_INSTALL_HOME}/apps)
install(FILES ${PROJECT_SOURCE_DIR}/apps/page-files DESTINATION ${QN_INSTALL_HOME}/apps)
# jQuery and the code fields' editor come from npm at set-up, beside the
# page's own files: without them the page cannot work.
install(CODE "
  foreach(file jquery-3.2.1.min.js codemirror.js)
    if(NOT EXISTS \"${PROJECT_SOURCE_DIR}/apps/quennel/\${file}\")
      message(FATAL_ERROR \"apps/quennel/\${file} is missing: run scripts/setup first\")
    endif()
  endforeach()
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(CREATE_LINK ../${QN_INSTALL_HOME}/bin/quennel
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quennel\" SYMBOLIC)
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quennel\")
")
install(FILES ${PROJECT_SOURCE_DIR}/share/quennel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/share/quennel.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/share/quennel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
