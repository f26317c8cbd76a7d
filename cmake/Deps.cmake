# Targets for the cross-built third-party libraries (tools/deps/build.sh) and the header-only
# ones copied beside them. Include after project() with the mingw-w64 toolchain active.
#
#   KR_DEPS_PREFIX   the prefix printed by tools/deps/build.sh; when unset, that script runs at
#                    every configure (it returns at once when its cache is complete), and a
#                    change of the script configures again.
#
# Every library is static; link the executable with -static so no DLL is needed beside it.
# Include directories are the prefix's own folders only, never the build machine's
# /usr/include.

if(TARGET kr::curl)
    return()
endif()

if(NOT KR_DEPS_PREFIX)
    set(_kr_deps_script "${CMAKE_CURRENT_LIST_DIR}/../tools/deps/build.sh")
    message(STATUS "Running tools/deps/build.sh (a cold build takes a few minutes)")
    execute_process(COMMAND "${_kr_deps_script}"
                    OUTPUT_VARIABLE _kr_deps_out
                    RESULT_VARIABLE _kr_deps_rc)
    if(NOT _kr_deps_rc EQUAL 0)
        message(FATAL_ERROR "tools/deps/build.sh failed (${_kr_deps_rc})")
    endif()
    string(STRIP "${_kr_deps_out}" _kr_deps_out)
    string(REGEX REPLACE ".*\n" "" _kr_deps_out "${_kr_deps_out}")
    set(KR_DEPS_PREFIX "${_kr_deps_out}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_kr_deps_script}")
endif()
message(STATUS "Dependencies: ${KR_DEPS_PREFIX}")

if(NOT EXISTS "${KR_DEPS_PREFIX}/versions.txt")
    message(FATAL_ERROR "KR_DEPS_PREFIX=${KR_DEPS_PREFIX} is no complete dependency prefix; "
                        "run tools/deps/build.sh and pass its last output line")
endif()

set(_kr_inc "${KR_DEPS_PREFIX}/include")
set(_kr_lib "${KR_DEPS_PREFIX}/lib")

# kr_deps_static(<target> <archive> [INCLUDE dirs...] [DEFINE defs...] [LINK items...])
function(kr_deps_static target archive)
    cmake_parse_arguments(PARSE_ARGV 2 A "" "" "INCLUDE;DEFINE;LINK;OPTIONS")
    if(NOT EXISTS "${_kr_lib}/${archive}")
        message(FATAL_ERROR "${_kr_lib}/${archive} is missing")
    endif()
    add_library(${target} STATIC IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${_kr_lib}/${archive}")
    if(A_INCLUDE)
        set_property(TARGET ${target} PROPERTY INTERFACE_INCLUDE_DIRECTORIES ${A_INCLUDE})
    endif()
    if(A_DEFINE)
        set_property(TARGET ${target} PROPERTY INTERFACE_COMPILE_DEFINITIONS ${A_DEFINE})
    endif()
    if(A_LINK)
        set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES ${A_LINK})
    endif()
    if(A_OPTIONS)
        set_property(TARGET ${target} PROPERTY INTERFACE_COMPILE_OPTIONS ${A_OPTIONS})
    endif()
endfunction()

kr_deps_static(kr::zlib libz.a)

# libcurl with Schannel (Windows' TLS); LDAP and IDN are compiled out.
kr_deps_static(kr::curl libcurl.a
    INCLUDE "${_kr_inc}"
    DEFINE CURL_STATICLIB
    LINK kr::zlib ws2_32 crypt32 secur32 bcrypt advapi32 winmm)

# OpenSSL's libcrypto (libssl is not exposed).
kr_deps_static(kr::crypto libcrypto.a
    INCLUDE "${_kr_inc}"
    LINK ws2_32 crypt32 bcrypt user32 advapi32 gdi32)

# Xerces-C: Windows transcoder, no network access, XMLCh is char16_t.
kr_deps_static(kr::xerces libxerces-c.a
    INCLUDE "${_kr_inc}"
    DEFINE XERCES_STATIC_LIBRARY
    LINK advapi32)

# GCC's OpenMP runtime (libgomp, linked statically with the executable).
add_library(kr::openmp INTERFACE IMPORTED GLOBAL)
set_target_properties(kr::openmp PROPERTIES
    INTERFACE_COMPILE_OPTIONS -fopenmp
    INTERFACE_LINK_OPTIONS -fopenmp)

# OpenCV core + imgproc, parallelised with OpenMP.
kr_deps_static(kr::opencv_core libopencv_core460.a
    INCLUDE "${_kr_inc}/opencv4"
    LINK kr::zlib kr::openmp)
kr_deps_static(kr::opencv libopencv_imgproc460.a
    INCLUDE "${_kr_inc}/opencv4"
    LINK kr::opencv_core)

# Clipper: both #include "clipper.hpp" and <polyclipping/clipper.hpp> work.
kr_deps_static(kr::clipper libpolyclipping.a
    INCLUDE "${_kr_inc}/polyclipping" "${_kr_inc}")

kr_deps_static(kr::fmt libfmt.a
    INCLUDE "${_kr_inc}")
kr_deps_static(kr::spdlog libspdlog.a
    INCLUDE "${_kr_inc}"
    DEFINE SPDLOG_COMPILED_LIB SPDLOG_FMT_EXTERNAL
    LINK kr::fmt)

kr_deps_static(kr::gtest libgtest.a
    INCLUDE "${_kr_inc}")
kr_deps_static(kr::gtest_main libgtest_main.a
    LINK kr::gtest)
kr_deps_static(kr::gmock libgmock.a
    INCLUDE "${_kr_inc}"
    LINK kr::gtest)
kr_deps_static(kr::gmock_main libgmock_main.a
    LINK kr::gmock)

# Header-only: copies of Debian's headers, each in an include folder of its own.
add_library(kr::json INTERFACE IMPORTED GLOBAL)
set_target_properties(kr::json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${KR_DEPS_PREFIX}/json/include")

# The XSD tree runtime, used over Xerces-C. A source that includes generated tree types must
# not see the full windows.h (define WIN32_LEAN_AND_MEAN): msxml's DOMDocument makes the
# runtime's unqualified DOMDocument ambiguous.
add_library(kr::xsd INTERFACE IMPORTED GLOBAL)
set_target_properties(kr::xsd PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${KR_DEPS_PREFIX}/xsd/include"
    INTERFACE_LINK_LIBRARIES kr::xerces)

unset(_kr_inc)
unset(_kr_lib)
