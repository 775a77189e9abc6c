# ccache and mold when they are there; nothing here is required.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

find_program(MOLD_PROGRAM mold)
if(MOLD_PROGRAM AND NOT WIN32)
    add_link_options(-fuse-ld=mold)
endif()

# Warnings are errors in the program's own code; JUCE's headers come in as system headers.
function(tindra_own_code target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
    # JUCE 8 marks calls deprecated (Font's constructors among them) whose replacements JUCE 7 lacks: the
    # same source builds with both, so there they stay warnings.
    if(TINDRA_JUCE_MAJOR EQUAL 8)
        target_compile_options(${target} PRIVATE -Wno-error=deprecated-declarations)
    endif()
endfunction()
