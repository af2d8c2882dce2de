# Installation and the two Debian packages (cpack -G DEB, run by scripts/package):
#   quarn-kinlet  (component "app"):     the app, its desktop entry, icons, AppStream metainfo, manual page,
#                                        and the speech libraries in /usr/lib/quarn-kinlet
#   quarn-service (component "service"): the service, its systemd unit, /etc/default/quarn-service and
#                                        manual page, both generated from the built binary's --help
# `cmake --install <build> --component app --prefix ~/.local` installs the app for one user (where its
# self-update can replace it); the service component writes to /etc and /lib/systemd and is meant for
# the package.
include(GNUInstallDirs)

# Both packages carry the app's version: the one it reports and compares updates against.
file(STRINGS ${PROJECT_SOURCE_DIR}/config/app_config.h kinlet_version_line REGEX "kVersion = \"[^\"]+\"")
string(REGEX REPLACE ".*kVersion = \"([^\"]+)\".*" "\\1" KINLET_VERSION "${kinlet_version_line}")
if(NOT KINLET_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "cannot read the app's version from config/app_config.h")
endif()
if(NOT KINLET_VERSION STREQUAL PROJECT_VERSION)
  message(WARNING "config/app_config.h says ${KINLET_VERSION}, the project says ${PROJECT_VERSION}; "
                  "the packages use ${KINLET_VERSION}")
endif()
# SOURCE_DATE_EPOCH, when set, fixes these dates (reproducible packages).
string(TIMESTAMP KINLET_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP KINLET_RELEASE_DATE_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)

set(kinlet_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(kinlet_generated ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${kinlet_generated})
find_program(KINLET_HELP2MAN help2man)
find_program(KINLET_GZIP gzip REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# Debian's changelog and copyright for a package's doc directory.
function(kinlet_package_docs package component)
  set(KINLET_DEB_PACKAGE ${package})
  configure_file(${kinlet_packaging}/deb/changelog.in ${kinlet_generated}/${package}/changelog @ONLY)
  add_custom_command(
    OUTPUT ${kinlet_generated}/${package}/changelog.gz
    COMMAND ${KINLET_GZIP} -9n -c ${kinlet_generated}/${package}/changelog > ${kinlet_generated}/${package}/changelog.gz
    DEPENDS ${kinlet_generated}/${package}/changelog)
  add_custom_target(${package}-changelog ALL DEPENDS ${kinlet_generated}/${package}/changelog.gz)
  add_dependencies(kinlet-package-inputs ${package}-changelog)
  install(FILES ${kinlet_generated}/${package}/changelog.gz ${kinlet_packaging}/deb/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endfunction()

# A manual page, compressed as Debian ships them. COMMAND... writes the page to OUTPUT (unzipped).
function(kinlet_manual_page target component)
  cmake_parse_arguments(M "" "" "COMMAND;DEPENDS" ${ARGN})
  set(page ${kinlet_generated}/${target}.1)
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${M_COMMAND}
    COMMAND ${KINLET_GZIP} -9nf ${page}
    DEPENDS ${target} ${M_DEPENDS}
    VERBATIM)
  add_custom_target(${target}-manual ALL DEPENDS ${page}.gz)
  add_dependencies(kinlet-package-inputs ${target}-manual)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()

set(kinlet_components)
# What the packages hold; scripts/package builds just this, and cpack does not rebuild everything.
add_custom_target(kinlet-package-inputs)
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

if(TARGET quarn-kinlet)
  list(APPEND kinlet_components app)
  add_dependencies(kinlet-package-inputs quarn-kinlet quarn-kinlet-cli)
  # The window app and its command-line door without the desktop's libraries, for scripts.
  if(TARGET kinlet_whisper)
    # whisper.cpp, ggml and ggml's CPU modules go to a private directory (src/whisper/CMakeLists.txt),
    # found relative to the program in the build tree too: a release is the build tree's program,
    # and after the updater installs it it must find the installed libraries, not the build's.
    set_target_properties(quarn-kinlet quarn-kinlet-cli PROPERTIES INSTALL_RPATH "$ORIGIN/../${KINLET_SPEECH_LIBDIR}"
                                                                   BUILD_WITH_INSTALL_RPATH ON)
  endif()
  install(TARGETS quarn-kinlet quarn-kinlet-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT app)
  install(FILES ${kinlet_packaging}/quarn-kinlet.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
          COMPONENT app)
  foreach(icon IN ITEMS "32x32.png:32x32" "128x128.png:128x128" "128x128@2x.png:256x256")
    string(REPLACE ":" ";" icon "${icon}")
    list(GET icon 0 file)
    list(GET icon 1 size)
    install(FILES ${PROJECT_SOURCE_DIR}/icons/${file} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
            RENAME quarn-kinlet.png COMPONENT app)
  endforeach()
  configure_file(${kinlet_packaging}/appstream/com.quarn.kinlet.metainfo.xml
                 ${kinlet_generated}/com.quarn.kinlet.metainfo.xml @ONLY)
  install(FILES ${kinlet_generated}/com.quarn.kinlet.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
          COMPONENT app)
  if(KINLET_HELP2MAN)
    kinlet_manual_page(
      quarn-kinlet app
      COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 ${KINLET_HELP2MAN} --no-info --no-discard-stderr --section=1
              "--name=the /quarn kinlet list: who's building what, DM with context" --version-string=${KINLET_VERSION}
              --output=${kinlet_generated}/quarn-kinlet.1 $<TARGET_FILE:quarn-kinlet>)
    kinlet_manual_page(
      quarn-kinlet-cli app
      COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 ${KINLET_HELP2MAN} --no-info --no-discard-stderr --section=1
              "--name=the kinlet's commands without its window, for scripts" --version-string=${KINLET_VERSION}
              --output=${kinlet_generated}/quarn-kinlet-cli.1 $<TARGET_FILE:quarn-kinlet-cli>)
  else()
    message(STATUS "help2man not found: no manual pages for quarn-kinlet and quarn-kinlet-cli (scripts/setup installs it)")
  endif()
  kinlet_package_docs(quarn-kinlet app)
endif()

if(TARGET quarn-service)
  list(APPEND kinlet_components service)
  install(TARGETS quarn-service RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT service)
  install(FILES ${kinlet_packaging}/systemd/quarn-service.service DESTINATION /lib/systemd/system
          COMPONENT service)
  set(kinlet_service_files ${kinlet_packaging}/deb/service-files-from-help)
  add_custom_command(
    OUTPUT ${kinlet_generated}/quarn-service.default
    COMMAND ${Python3_EXECUTABLE} ${kinlet_service_files} defaults $<TARGET_FILE:quarn-service>
            ${kinlet_generated}/quarn-service.default
    DEPENDS quarn-service ${kinlet_service_files}
    VERBATIM)
  add_custom_target(quarn-service-defaults ALL DEPENDS ${kinlet_generated}/quarn-service.default)
  add_dependencies(kinlet-package-inputs quarn-service quarn-service-defaults)
  # Readable by root only: it may hold the OAuth, state and TURN secrets.
  install(FILES ${kinlet_generated}/quarn-service.default DESTINATION /etc/default RENAME quarn-service
          PERMISSIONS OWNER_READ OWNER_WRITE COMPONENT service)
  kinlet_manual_page(
    quarn-service service
    COMMAND ${Python3_EXECUTABLE} ${kinlet_service_files} manual $<TARGET_FILE:quarn-service>
            ${kinlet_generated}/quarn-service.1 ${KINLET_VERSION} ${KINLET_RELEASE_DATE}
    DEPENDS ${kinlet_service_files})
  kinlet_package_docs(quarn-service service)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quarn-kinlet)
set(CPACK_PACKAGE_VERSION ${KINLET_VERSION})
set(CPACK_PACKAGE_VENDOR "Quarn")
set(CPACK_PACKAGE_CONTACT "Quarn Kinlet maintainers <kinlet@quarn.dev>")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL ${kinlet_components})
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                WORLD_READ WORLD_EXECUTE)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://quarn.dev)

set(CPACK_DEBIAN_APP_PACKAGE_NAME quarn-kinlet)
string(CONCAT CPACK_COMPONENT_APP_DESCRIPTION
       "/quarn kinlet list: see who's building what, DM with context\n"
       "A small always-on-top window listing the builders of the /quarn network\n"
       "and what they are working on, with messages, pairing, live sessions and\n"
       "calls.")
# Both programs speak HTTPS through libcurl or OpenSSL and need the system's trust store for it. Screen
# sharing on Wayland reads the desktop portal's cast through PipeWire's GStreamer plugin (X11 needs none).
set(CPACK_DEBIAN_APP_PACKAGE_RECOMMENDS "ca-certificates, gstreamer1.0-pipewire")
# The microphone's libraries are opened when a transcription starts, and libcurl with the first
# request, so the linker does not list them.
set(CPACK_DEBIAN_APP_PACKAGE_DEPENDS "libpulse0, libcurl4")

set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME quarn-service)
set(CPACK_DEBIAN_SERVICE_PACKAGE_SECTION net)
string(CONCAT CPACK_COMPONENT_SERVICE_DESCRIPTION
       "web service of the /quarn network, for the Quarn Kinlet app\n"
       "HTTP and server-sent events for the Quarn Kinlet app: accounts and\n"
       "tokens, presence, messages, pairing, live sessions, rooms, call\n"
       "signalling and update checks. SQLite by default; PostgreSQL and Redis\n"
       "for several instances behind a reverse proxy.")
set(CPACK_DEBIAN_SERVICE_PACKAGE_RECOMMENDS "ca-certificates")
set(CPACK_DEBIAN_SERVICE_PACKAGE_SUGGESTS "postgresql, redis-server")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
    ${kinlet_packaging}/deb/service/conffiles ${kinlet_packaging}/deb/service/postinst
    ${kinlet_packaging}/deb/service/prerm ${kinlet_packaging}/deb/service/postrm)
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
