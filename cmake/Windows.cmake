# The Windows program's folder: Tindra.exe with FFmpeg's DLLs beside it, as in the build folder so in the
# installer and the zip (scripts/build-windows stages it with `cmake --install` and packs it).

# FFmpeg's DLLs, from the prefix that pkg-config found their headers in.
pkg_get_variable(TINDRA_FFMPEG_PREFIX libavformat prefix)
file(GLOB TINDRA_FFMPEG_DLLS ${TINDRA_FFMPEG_PREFIX}/bin/*.dll)
if(NOT TINDRA_FFMPEG_DLLS)
    message(FATAL_ERROR "No FFmpeg DLLs in ${TINDRA_FFMPEG_PREFIX}/bin: build them with scripts/build-windows-libraries")
endif()

# The program loads them from its own folder only.
add_custom_command(TARGET Tindra POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TINDRA_FFMPEG_DLLS} $<TARGET_FILE_DIR:Tindra>
    VERBATIM)

install(TARGETS Tindra RUNTIME DESTINATION .)
install(FILES ${TINDRA_FFMPEG_DLLS} DESTINATION .)
install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
