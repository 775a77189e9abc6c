# System libraries that our own code calls directly (JUCE loads or links its own copies).
find_package(PkgConfig REQUIRED)

if(NOT WIN32)
    # Xlib: the window's icon sizes, and the test programs' X error handler.
    add_library(tindra_x11 INTERFACE)
    pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
    target_link_libraries(tindra_x11 INTERFACE PkgConfig::X11)

    # FreeType and fontconfig: finding the installed faces and reading them from their files.
    add_library(tindra_freetype INTERFACE)
    pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
    pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
    target_link_libraries(tindra_freetype INTERFACE PkgConfig::FREETYPE PkgConfig::FONTCONFIG)
endif()

# FFmpeg: its headers only. engine/FFmpegLibrary loads the libraries when a file first needs them;
# linking them would load over a hundred shared libraries at every start.
add_library(tindra_ffmpeg_headers INTERFACE)
pkg_check_modules(FFMPEG REQUIRED libavformat>=59 libavcodec>=59 libavutil>=57)
target_include_directories(tindra_ffmpeg_headers SYSTEM INTERFACE ${FFMPEG_INCLUDE_DIRS})
target_compile_options(tindra_ffmpeg_headers INTERFACE ${FFMPEG_CFLAGS_OTHER})
target_link_libraries(tindra_ffmpeg_headers INTERFACE ${CMAKE_DL_LIBS})
