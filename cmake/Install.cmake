# What `cmake --install` puts on a Linux system, and the Debian package made from it (cpack -G DEB).
include(GNUInstallDirs)

set(TINDRA_APP_ID org.example.tindra)

install(TARGETS Tindra RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES packaging/${TINDRA_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/${TINDRA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The same images the window carries.
foreach(size 16 32 48 256)
    install(FILES resources/icons/tindra-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${TINDRA_APP_ID}.png)
endforeach()

# The plugins, where LV2 and VST3 hosts look for them: /usr/lib/lv2 and /usr/lib/vst3 (under /usr/local
# by default). A plugin is a library that hosts load, not a program: it is not executable.
set(TINDRA_PLUGIN_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(TARGETS TindraPlugin_LV2 LIBRARY DESTINATION lib/lv2/tindra.lv2 PERMISSIONS ${TINDRA_PLUGIN_PERMISSIONS})
# The bundle's description, which the build writes beside the library.
foreach(description IN ITEMS manifest dsp ui)
    install(FILES ${TINDRA_PLUGIN_FOLDER}/LV2/Tindra.lv2/${description}.ttl DESTINATION lib/lv2/tindra.lv2)
endforeach()
install(TARGETS TindraPlugin_VST3
    LIBRARY DESTINATION lib/vst3/Tindra.vst3/Contents/${JUCE_TARGET_ARCHITECTURE}-linux
    PERMISSIONS ${TINDRA_PLUGIN_PERMISSIONS})

# Debian wants the licences, a compressed changelog and a manual page beside every program.
function(tindra_gzip source output)
    add_custom_command(OUTPUT ${output}
        COMMAND gzip -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/${source} > ${output}
        DEPENDS ${source}
        VERBATIM)
endfunction()

set(TINDRA_CHANGELOG_GZ ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
set(TINDRA_MANPAGE_GZ ${CMAKE_CURRENT_BINARY_DIR}/tindra.1.gz)
tindra_gzip(packaging/changelog ${TINDRA_CHANGELOG_GZ})
tindra_gzip(packaging/tindra.1 ${TINDRA_MANPAGE_GZ})
add_custom_target(tindra_package_docs ALL DEPENDS ${TINDRA_CHANGELOG_GZ} ${TINDRA_MANPAGE_GZ})
# Whatever builds the program (scripts/run builds nothing else) leaves all that `cmake --install` copies:
# the compressed documents and the plugins.
add_dependencies(Tindra tindra_package_docs TindraPlugin_LV2 TindraPlugin_VST3)
install(FILES packaging/copyright ${TINDRA_CHANGELOG_GZ} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tindra)
install(FILES ${TINDRA_MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME tindra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Tindra developers")
set(CPACK_PACKAGE_CONTACT "The Tindra developers <tindra@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small sampler instrument")
set(CPACK_PACKAGE_DESCRIPTION
    "Tindra plays one sound across all 128 MIDI notes: a sine tone, a grand\n\
piano, a solo viola, a taiko drum, or an audio file that you open or drop\n\
on its window, transposed around a root note you choose. Play it from the\n\
on-screen keyboard, the computer keyboard or MIDI inputs. Its interface\n\
speaks Chinese and English. The same instrument comes as LV2 and VST3\n\
plugins for digital audio workstations, whose sessions keep its sound.")
set(CPACK_PACKAGE_FILE_NAME tindra_${PROJECT_VERSION}_amd64)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://tindra.example.org)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# FFmpeg's libraries are loaded at run time (engine/FFmpegLibrary), where dpkg-shlibdeps cannot see them.
# The program loads the sonames of the headers it is built with (libavformat.so.<major>): the package
# depends on them as dpkg-shlibdeps would if it linked them, through the shlibs entry of the package that
# holds each soname on this system (libavformat59 on Debian 12, libavformat61 on Debian 13).
function(tindra_dlopen_depends out)
    find_path(TINDRA_FFMPEG_INCLUDE_DIR libavformat/avformat.h HINTS ${FFMPEG_INCLUDE_DIRS})
    set(depends "")
    foreach(library avformat avcodec avutil)
        string(TOUPPER ${library} upper)
        # FFmpeg 5.1 and later keep the major version in version_major.h, libavutil in version.h.
        set(header ${TINDRA_FFMPEG_INCLUDE_DIR}/lib${library}/version_major.h)
        if(NOT EXISTS ${header})
            set(header ${TINDRA_FFMPEG_INCLUDE_DIR}/lib${library}/version.h)
        endif()
        file(STRINGS ${header} line REGEX "^#define LIB${upper}_VERSION_MAJOR +[0-9]+")
        if(NOT line MATCHES "([0-9]+)$")
            message(FATAL_ERROR "no LIB${upper}_VERSION_MAJOR in ${header}")
        endif()
        set(major ${CMAKE_MATCH_1})
        set(soname lib${library}.so.${major})
        execute_process(COMMAND dpkg-query --search "*/${soname}"
            OUTPUT_VARIABLE owners RESULT_VARIABLE status ERROR_QUIET)
        if(NOT status EQUAL 0 OR NOT owners MATCHES "^([^:,]+)[^\n]*: [^\n]*/${soname}")
            message(WARNING "No installed package holds ${soname}: the Debian package will not depend on it")
            continue()
        endif()
        set(package ${CMAKE_MATCH_1})
        execute_process(COMMAND dpkg-query --control-show ${package} shlibs
            OUTPUT_VARIABLE shlibs ERROR_QUIET)
        if(shlibs MATCHES "(^|\n)lib${library} ${major} ([^\n]+)")
            list(APPEND depends "${CMAKE_MATCH_2}")
        else()
            list(APPEND depends ${package})
        endif()
    endforeach()
    list(JOIN depends ", " depends)
    set(${out} "${depends}" PARENT_SCOPE)
endfunction()
tindra_dlopen_depends(TINDRA_FFMPEG_DEPENDS)

# The interface needs a face with Chinese glyphs; the file dialog and the sound server are optional.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk | fonts-wqy-microhei, ${TINDRA_FFMPEG_DEPENDS}")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "zenity, pulseaudio | pipewire-pulse, libasound2-plugins")
include(CPack)
