# Installation and the Debian package, included by the top CMakeLists.txt
# after both builds are defined.
#
# `cmake --install build --prefix DIR` puts the players and renderers in
# bin/, the demo song in share/quilvane/, a desktop entry per player in
# share/applications/, the AppStream metainfo in share/metainfo/, the icon in
# the hicolor theme, the manual pages (compressed) in share/man/man1/, the
# renderers' bash completion in share/bash-completion/completions/ and the
# copyright and changelog in share/doc/quilvane/. `cpack -G DEB` in the build tree packs the same files
# under /usr as build/quilvane_VERSION_ARCH.deb.
include(GNUInstallDirs)

set(QUILVANE_DEMO_SONG cascade.mid)  # in assets/ and in share/quilvane/
set(QUILVANE_ICON_SIZES 16 24 32 48 64 128 256)  # assets/icons/quilvane-N.png
set(QUILVANE_PACKAGE_MAINTAINER
    "Quilvane maintainers <maintainers@users.noreply.c-seed-9b245924.example>"
    CACHE STRING "Maintainer field of the Debian package")
set(QUILVANE_DATA_DIR ${CMAKE_INSTALL_DATADIR}/quilvane)
set(QUILVANE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/quilvane)
set(QUILVANE_GENERATED ${CMAKE_BINARY_DIR}/packaging)

# The date of the newest changelog entry dates the manual pages.
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog QUILVANE_TRAILERS REGEX "^ -- ")
list(GET QUILVANE_TRAILERS 0 QUILVANE_NEWEST_TRAILER)
string(REGEX MATCH "[0-9]+ [A-Z][a-z][a-z] [0-9][0-9][0-9][0-9]" QUILVANE_RELEASE_DATE
       "${QUILVANE_NEWEST_TRAILER}")

find_program(QUILVANE_GZIP gzip REQUIRED)
set(QUILVANE_COMPRESSED "")
# quilvane_compress(FILE): FILE.gz beside FILE at build time, compressed the
# way Debian wants it (best compression, no name or time stamp inside).
function(quilvane_compress file)
  add_custom_command(OUTPUT ${file}.gz
                     COMMAND ${QUILVANE_GZIP} -9nkf ${file}
                     DEPENDS ${file} VERBATIM)
  set(QUILVANE_COMPRESSED ${QUILVANE_COMPRESSED} ${file}.gz PARENT_SCOPE)
endfunction()

foreach(STEPS 19 24)
  if(STEPS EQUAL 19)
    set(BINS 208)
    set(WIDTH 1040)
    set(OTHER 24)
    set(TUNING_NOTE "Every MIDI key plays the nearest of the 19 steps (8.25 Hz at bin 3); pitch bends reach the steps between the keys.")
  else()
    set(BINS 256)
    set(WIDTH 1280)
    set(OTHER 19)
    set(TUNING_NOTE "Every MIDI key falls exactly on an even bin (27.5 Hz at bin 42); pitch bends reach the quarter tones between the keys.")
  endif()
  set(OTHER_PLAYER "quilvane\\-${OTHER}")
  set(OTHER_RENDERER "quilvane\\-render\\-${OTHER}")
  set(DEMO_SONG ${QUILVANE_DEMO_SONG})

  set(page ${QUILVANE_GENERATED}/man/quilvane-render-${STEPS}.1)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/man/quilvane-render.1.in ${page} @ONLY)
  quilvane_compress(${page})
  install(TARGETS quilvane-render-${STEPS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The installed programs resolve every symbol at start-up and keep their
  # relocation tables read-only afterwards, as Debian builds programs.
  target_link_options(quilvane-render-${STEPS} PRIVATE -Wl,-z,relro,-z,now)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # The player's page and desktop entry are made in every build (the tests
  # check them) and installed with the player.
  set(page ${QUILVANE_GENERATED}/man/quilvane-${STEPS}.1)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/man/quilvane.1.in ${page} @ONLY)
  quilvane_compress(${page})
  set(entry ${QUILVANE_GENERATED}/quilvane-${STEPS}.desktop)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/quilvane.desktop.in ${entry} @ONLY)
  if(TARGET quilvane-${STEPS})
    install(TARGETS quilvane-${STEPS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    target_link_options(quilvane-${STEPS} PRIVATE -Wl,-z,relro,-z,now)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${entry} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  endif()
endforeach()

configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog ${QUILVANE_GENERATED}/changelog COPYONLY)
quilvane_compress(${QUILVANE_GENERATED}/changelog)

# The AppStream metainfo: the players as one desktop application, its
# releases from the changelog, and, once the project has the addresses, its
# home page and its screenshot (the 24-step renderer's picture of the demo
# song, made here in packaging/screenshots/ to be published at
# QUILVANE_SCREENSHOT_URL). The project has no public home yet, so both are
# empty and left out of the metainfo: a validator that checks addresses
# must find none that does not exist. The component's name stays under the
# reserved .example domain until there is a real one.
set(QUILVANE_APPSTREAM_ID example.quilvane.Quilvane)
set(QUILVANE_HOMEPAGE "" CACHE STRING
    "The project's home page, named by the AppStream metainfo (none when empty)")
set(QUILVANE_SCREENSHOT_URL "" CACHE STRING
    "Where the metainfo's screenshot (packaging/screenshots/quilvane-24.png) is published (none when empty)")
# The placeholders that earlier builds kept in their caches (under the
# reserved .example domain) name nothing: cleared.
foreach(address QUILVANE_HOMEPAGE QUILVANE_SCREENSHOT_URL)
  if(${address} MATCHES "^[a-z]+://[^/]*\\.example(/|$)")
    set(${address} "" CACHE STRING "An address of the AppStream metainfo (none when empty)" FORCE)
  endif()
endforeach()
set(QUILVANE_SCREENSHOT_FRAME 2700)  # 45 s into the demo: a flood of notes
set(QUILVANE_METAINFO ${QUILVANE_GENERATED}/${QUILVANE_APPSTREAM_ID}.metainfo.xml)
set(QUILVANE_SCREENSHOT ${QUILVANE_GENERATED}/screenshots/quilvane-24.png)
find_program(QUILVANE_PYTHON python3 REQUIRED)
add_custom_command(
  OUTPUT ${QUILVANE_SCREENSHOT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QUILVANE_GENERATED}/screenshots
  COMMAND quilvane-render-24 --quiet --png ${QUILVANE_SCREENSHOT} --frame ${QUILVANE_SCREENSHOT_FRAME}
          ${CMAKE_SOURCE_DIR}/assets/${QUILVANE_DEMO_SONG}
  DEPENDS quilvane-render-24 ${CMAKE_SOURCE_DIR}/assets/${QUILVANE_DEMO_SONG} VERBATIM)
add_custom_command(
  OUTPUT ${QUILVANE_METAINFO}
  COMMAND ${QUILVANE_PYTHON} ${CMAKE_SOURCE_DIR}/packaging/metainfo.py
          ${CMAKE_SOURCE_DIR}/packaging/quilvane.metainfo.xml.in
          ${CMAKE_SOURCE_DIR}/packaging/changelog ${QUILVANE_METAINFO}
          ID=${QUILVANE_APPSTREAM_ID} HOMEPAGE=${QUILVANE_HOMEPAGE}
          SCREENSHOT_URL=${QUILVANE_SCREENSHOT_URL} SCREENSHOT_WIDTH=1280 SCREENSHOT_HEIGHT=720
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/metainfo.py
          ${CMAKE_SOURCE_DIR}/packaging/quilvane.metainfo.xml.in
          ${CMAKE_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(quilvane-install-files ALL
                  DEPENDS ${QUILVANE_COMPRESSED} ${QUILVANE_METAINFO} ${QUILVANE_SCREENSHOT})
if(TARGET quilvane-19 AND TARGET quilvane-24)
  install(FILES ${QUILVANE_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

# The bash completion (packaging/bash-completion/quilvane): one file under
# the first program's name and a link to it under each other's, so that
# bash-completion finds it whichever program is completed first.
set(QUILVANE_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
set(completions quilvane-render-19 quilvane-render-24)
if(TARGET quilvane-19 AND TARGET quilvane-24)
  list(APPEND completions quilvane-19 quilvane-24)
endif()
list(POP_FRONT completions first)
file(MAKE_DIRECTORY ${QUILVANE_GENERATED}/completions)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/bash-completion/quilvane
        DESTINATION ${QUILVANE_COMPLETION_DIR} RENAME ${first})
foreach(name ${completions})
  file(CREATE_LINK ${first} ${QUILVANE_GENERATED}/completions/${name} SYMBOLIC)
  install(FILES ${QUILVANE_GENERATED}/completions/${name} DESTINATION ${QUILVANE_COMPLETION_DIR})
endforeach()

install(FILES ${CMAKE_SOURCE_DIR}/assets/${QUILVANE_DEMO_SONG} DESTINATION ${QUILVANE_DATA_DIR})
foreach(size ${QUILVANE_ICON_SIZES})
  install(FILES ${CMAKE_SOURCE_DIR}/assets/icons/quilvane-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME quilvane.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${QUILVANE_GENERATED}/changelog.gz
        DESTINATION ${QUILVANE_DOC_DIR})

# The committed icons are what their generator draws.
add_test(NAME packaging.icons
         COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/icongen/icongen.py --check
                 --output-dir ${CMAKE_SOURCE_DIR}/assets/icons)

# ---- The Debian package --------------------------------------------------
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGE_NAME quilvane)
set(CPACK_PACKAGE_VENDOR "Quilvane maintainers")
set(CPACK_PACKAGE_CONTACT "${QUILVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MIDI player that draws every note, in 19 or 24 steps per octave")
set(CPACK_PACKAGE_DESCRIPTION
    "Quilvane turns a Standard MIDI File into sound and moving pictures. It reads
the whole file once, turns every note into energy on a grid of pitch bins by
audio frames, synthesizes the song ahead of time with square-wave oscillators
tuned to 19 or 24 equal steps per octave, and plays it while drawing a
scrolling picture of the grid, a keyboard and running statistics. It plays
songs of a few notes and of millions of notes (black MIDI) alike.

The package holds the two players, quilvane-19 and quilvane-24, and the
offline renderers quilvane-render-19 and quilvane-render-24, which write the
same song as statistics, a WAV file, PNG pictures or a video.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# zenity: the players' file dialogs; ffmpeg: the renderers' video export.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "zenity, ffmpeg")
include(CPack)
