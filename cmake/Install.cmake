# What `cmake --install` puts on a Linux system: the program, its desktop entry, icons and metainfo.
include(GNUInstallDirs)

install(TARGETS Tindra RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
