# Installing both programs and the sample viewer (a stand-in host application for trying a
# parent) with their manual pages and the protocol reference, and one Debian package of them:
# `cmake --install <build>` and `cpack -G DEB` in the build tree.
include(GNUInstallDirs)

install(TARGETS kelm-viewer-grab kelm-media-join kelm-sample-viewer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages carry the project's version and are installed compressed, as Debian wants them.
# Both are made at configure time, so an install needs nothing built beyond the programs.
set(man_pages)
foreach(page kelm-viewer-grab.1 kelm-media-join.1 kelm-sample-viewer.1)
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page} ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
  execute_process(COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/man/${page} COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND man_pages ${PROJECT_BINARY_DIR}/man/${page}.gz)
endforeach()
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${PROJECT_SOURCE_DIR}/docs/protocol.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# KWin grants its window-management and screencast interfaces to the program a .desktop file names
# by its installed path: the file is written at install time, when the prefix is known (cpack
# installs under its own).
if(TARGET kelm_platform_wayland_kde)
  set(grant_template ${PROJECT_SOURCE_DIR}/viewer-grab/platform/wayland/kelm-viewer-grab.desktop.in)
  set(grant_file ${PROJECT_BINARY_DIR}/kelm-viewer-grab.desktop)
  install(CODE "
    file(READ \"${grant_template}\" text)
    string(REPLACE \"@KELM_VIEWER_GRAB_PATH@\"
           \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kelm-viewer-grab\" text \"\${text}\")
    file(WRITE \"${grant_file}\" \"\${text}\")")
  install(FILES ${grant_file} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/schema DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelm)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "kelm maintainers <kelm@localhost>" CACHE STRING
    "Maintainer named in the Debian package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "helpers that capture a viewer's composition and join picture and sound")
# The first line is the package's summary, the rest its long description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}
kelm-viewer-grab captures an application's windows, finds the composition shown in its
viewer and answers with a JPEG of it, over a line protocol of JSON objects.
kelm-media-join copies the first picture track of one file and the first sound track of
another, without re-encoding, into one MP4 file.
kelm-sample-viewer opens a window that plays the compositing application, for trying a
parent of kelm-viewer-grab without it.")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Dependencies come from the shared libraries the programs actually link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)
