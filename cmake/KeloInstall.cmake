# The installed layout of the suite (cmake --install, and the Debian package built from it):
#   bin/                      the programs
#   lib/kalvo/                the libraries that programs load at run time, and MANIFEST.sha256
#   share/...                 desktop entry, icon, MIME type, AppStream data, manual pages, completions
#   lib/systemd/user/         droxd as a user service started by its socket
# The programs find lib/kalvo from their own folder (../lib/kalvo), so the tree can live under any
# prefix. No program links against the suite's libraries: no run path is needed, in the build tree
# either (there the padding CMake gave the build run path for the install step left an empty entry,
# "$ORIGIN:", and so the loader looked for the C library in the current folder).
include(GNUInstallDirs)

set(KELO_INSTALL_SUITE_LIBDIR lib/kalvo)
set(KELO_PROGRAMS kalvocfg kalvo drox droxd kalvo-module-sim)
set(KELO_RUNTIME_LIBRARIES Linkora Lexica DROXBasic)
set_target_properties(${KELO_PROGRAMS} ${KELO_RUNTIME_LIBRARIES} PROPERTIES INSTALL_RPATH "" SKIP_BUILD_RPATH ON)

install(TARGETS ${KELO_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ${KELO_RUNTIME_LIBRARIES} LIBRARY DESTINATION ${KELO_INSTALL_SUITE_LIBDIR})

# The integrity manifest of the installed files, written after they are in place (a build tree's
# manifest would name the build's files).
set(_manifest_files "")
foreach(t ${KELO_PROGRAMS})
  string(APPEND _manifest_files " \"\${_root}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${t}>\"")
endforeach()
foreach(t ${KELO_RUNTIME_LIBRARIES})
  string(APPEND _manifest_files " \"\${_root}/${KELO_INSTALL_SUITE_LIBDIR}/$<TARGET_FILE_NAME:${t}>\"")
endforeach()
install(CODE "
  set(_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  message(STATUS \"Writing the integrity manifest: \${_root}/${KELO_INSTALL_SUITE_LIBDIR}/MANIFEST.sha256\")
  execute_process(COMMAND \"$<TARGET_FILE:kelo-manifest>\" \"\${_root}/${KELO_INSTALL_SUITE_LIBDIR}/MANIFEST.sha256\"
                  ${_manifest_files} RESULT_VARIABLE _r)
  if(NOT _r EQUAL 0)
    message(FATAL_ERROR \"the integrity manifest could not be written\")
  endif()
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${_root}/${KELO_INSTALL_SUITE_LIBDIR}/MANIFEST.sha256\")
")

# Manual pages and bash completions, written from the programs' own help.
set(KELO_DOC_DIR ${CMAKE_BINARY_DIR}/share)
find_program(KELO_GZIP gzip)
set(_pages
    "kalvo|configure, inspect and transmit Kalvo temperature module configurations|from-program"
    "kalvocfg|the wizard of Kalvo Configuration|"
    "drox|look at and change the CAN nets of droxd|"
    "droxd|the CAN driver daemon of Kalvo Configuration|"
    "kalvo-module-sim|simulated Kalvo temperature modules on a droxd bus|")
set(_doc_outputs "")
foreach(entry ${_pages})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 summary)
  list(GET parts 2 subcommands)
  set(page ${KELO_DOC_DIR}/man/man1/${name}.1)
  set(extra ${CMAKE_SOURCE_DIR}/packaging/${name}.extra.roff)
  set(commands COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${name}> -DNAME=${name} "-DSUMMARY=${summary}"
               -DVERSION=${PROJECT_VERSION} -DOUTPUT=${page} -DSUBCOMMANDS=${subcommands} -DEXTRA=${extra}
               -P ${CMAKE_SOURCE_DIR}/cmake/KeloManPage.cmake)
  set(installed ${page})
  if(KELO_GZIP)
    list(APPEND commands COMMAND ${KELO_GZIP} -9nf ${page})
    set(installed ${page}.gz)
  endif()
  set(depends ${name} ${CMAKE_SOURCE_DIR}/cmake/KeloManPage.cmake)
  if(EXISTS ${extra})
    list(APPEND depends ${extra})
  endif()
  add_custom_command(OUTPUT ${installed} ${commands}
                     DEPENDS ${depends}
                     COMMENT "Writing the manual page of ${name}" VERBATIM)
  list(APPEND _doc_outputs ${installed})
  install(FILES ${installed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
foreach(name kalvo drox)
  set(out ${KELO_DOC_DIR}/bash-completion/completions/${name})
  add_custom_command(OUTPUT ${out}
                     COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${name}> -DNAME=${name} -DOUTPUT=${out}
                             -P ${CMAKE_SOURCE_DIR}/cmake/KeloCompletion.cmake
                     DEPENDS ${name} ${CMAKE_SOURCE_DIR}/cmake/KeloCompletion.cmake
                     COMMENT "Writing the bash completion of ${name}" VERBATIM)
  list(APPEND _doc_outputs ${out})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endforeach()
add_custom_target(kelo_docs ALL DEPENDS ${_doc_outputs})

# The desktop: entry, icon, MIME type of .kalv files, AppStream data.
string(TIMESTAMP KELO_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(${CMAKE_SOURCE_DIR}/packaging/kalvocfg.metainfo.xml.in
               ${KELO_DOC_DIR}/metainfo/example.kelo.kalvocfg.metainfo.xml @ONLY)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kalvocfg.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/app/resources/kalvocfg.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kalvo-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        RENAME kalvo.xml)
install(FILES ${KELO_DOC_DIR}/metainfo/example.kelo.kalvocfg.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kalvo)

# droxd as a systemd user service started by its socket (the programs' autostart stays for machines
# without systemd).
# The service names droxd by its installed path, known only when installing (cmake --install --prefix).
install(FILES ${CMAKE_SOURCE_DIR}/packaging/droxd.socket DESTINATION lib/systemd/user)
install(CODE "
  file(READ \"${CMAKE_SOURCE_DIR}/packaging/droxd.service.in\" _service)
  string(REPLACE \"@KELO_INSTALLED_BINDIR@\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\" _service \"\${_service}\")
  set(_unit \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/user/droxd.service\")
  message(STATUS \"Installing: \${_unit}\")
  file(WRITE \"\${_unit}\" \"\${_service}\")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${_unit}\")
")

# The Debian package (scripts/package): dependencies from the programs' libraries (dpkg-shlibdeps),
# plus the Qt plugins that the wizard loads at run time.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kalvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
set(CPACK_PACKAGE_VENDOR "Kalvo Configuration")
set(CPACK_PACKAGE_CONTACT "Kalvo Configuration developers <kalvo@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configuration suite of the Kalvo CAN / CAN FD temperature module")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "The wizard kalvocfg and the command line kalvo configure the four-sensor temperature module "
  "(temperature unit, scaling, data types, CAN messages and LED ranges), save .kalv files, export "
  "CANdb (.dbc) and symbol (.sym) files, detect the modules on a CAN bus and transmit a configuration. "
  "droxd serves virtual CAN channels and the machine's SocketCAN interfaces, and kalvo-module-sim "
  "simulates modules for trying the suite without hardware.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "shared-mime-info, desktop-file-utils, hicolor-icon-theme, man-db")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "can-utils")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kalvo.example.invalid/")
set(CPACK_STRIP_FILES OFF)  # the manifest names the installed bytes
include(CPack)
