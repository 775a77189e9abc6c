# Sanitizer builds, each in its own build folder: TINDRA_SANITIZER=address,undefined or thread.
# Included before any target is made, so JUCE and our code get the same flags.
set(TINDRA_SANITIZER "" CACHE STRING "Sanitizers for JUCE and our code: address,undefined | thread (empty: none)")

# Passes a list file to the compiler. ccache hashes the file's name, not what it holds, so the compiler
# reads a copy named after its contents: an edited list then rebuilds what it applies to.
function(tindra_compile_with_list option file)
    file(MD5 ${file} hash)
    get_filename_component(name ${file} NAME_WE)
    set(copy ${CMAKE_BINARY_DIR}/sanitizer-lists/${name}-${hash}.txt)
    configure_file(${file} ${copy} COPYONLY)
    add_compile_options(${option}=${copy})
endfunction()

if(TINDRA_SANITIZER)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        message(FATAL_ERROR "TINDRA_SANITIZER needs gcc or clang")
    endif()

    add_compile_options(-fsanitize=${TINDRA_SANITIZER} -fno-omit-frame-pointer -g)
    # The few tests that cannot run under a sanitizer (it takes over the allocator and the address space)
    # are left out of these builds.
    add_compile_definitions(TINDRA_SANITIZED=1)
    add_link_options(-fsanitize=${TINDRA_SANITIZER})

    # A report of undefined behaviour stops the program, so it fails the test that met it. The few
    # checks left out of JUCE's code are listed, with their reasons, in the ignore list (clang only).
    if(TINDRA_SANITIZER MATCHES "undefined")
        add_compile_options(-fno-sanitize-recover=all)
        if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
            tindra_compile_with_list(-fsanitize-ignorelist ${PROJECT_SOURCE_DIR}/tests/sanitizers/ubsan-ignorelist.txt)
        else()
            message(WARNING "Only clang reads tests/sanitizers/ubsan-ignorelist.txt: expect JUCE's known reports")
        endif()
    endif()

    # JUCE compiles its modules with DEBUG in Debug builds, and its classes then carry a leak
    # detector; our code must see the same class layouts, and JUCE's leak report then covers ours.
    add_compile_definitions($<$<CONFIG:Debug>:DEBUG=1> $<$<CONFIG:Debug>:_DEBUG=1>)
endif()

# The fuzz targets learn from the coverage of everything that they call, JUCE's decoders most of all.
if(TINDRA_BUILD_FUZZERS)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        add_compile_options(-fsanitize=fuzzer-no-link)
        tindra_compile_with_list(-fsanitize-coverage-ignorelist ${PROJECT_SOURCE_DIR}/fuzz/coverage-ignorelist.txt)
    else()
        message(WARNING "The fuzz targets need clang; TINDRA_BUILD_FUZZERS is ignored with ${CMAKE_CXX_COMPILER_ID}")
    endif()
endif()
