# The Windows program's folder: Tindra.exe with FFmpeg's DLLs beside it, as in the build folder so in the
# installer and the zip (scripts/build-windows stages it with `cmake --install` and packs it); and in it the
# VST3 module's bundle, VST3/Tindra.vst3, which the installer puts in the common VST3 folder.

# FFmpeg's DLLs, from the prefix that pkg-config found their headers in.
pkg_get_variable(TINDRA_FFMPEG_PREFIX libavformat prefix)
file(GLOB TINDRA_FFMPEG_DLLS ${TINDRA_FFMPEG_PREFIX}/bin/*.dll)
if(NOT TINDRA_FFMPEG_DLLS)
    message(FATAL_ERROR "No FFmpeg DLLs in ${TINDRA_FFMPEG_PREFIX}/bin: build them with scripts/build-windows-libraries")
endif()

# The program and the VST3 module load them from their own folders only.
foreach(target IN ITEMS Tindra TindraPlugin_VST3)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TINDRA_FFMPEG_DLLS} $<TARGET_FILE_DIR:${target}>
        VERBATIM)
endforeach()

install(TARGETS Tindra RUNTIME DESTINATION .)
install(FILES ${TINDRA_FFMPEG_DLLS} DESTINATION .)
install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
set(TINDRA_VST3_MODULE_FOLDER VST3/Tindra.vst3/Contents/x86_64-win)
install(TARGETS TindraPlugin_VST3 LIBRARY DESTINATION ${TINDRA_VST3_MODULE_FOLDER})
install(FILES ${TINDRA_FFMPEG_DLLS} DESTINATION ${TINDRA_VST3_MODULE_FOLDER})
