# The Windows programs, cross-compiled with mingw-w64 as external projects
# whenever i686-w64-mingw32-g++ is installed: elbridge.exe (the Windows half of
# the EchoLink bridge, shipped) and the stand-in EchoLink of the Wine tests.
include(ExternalProject)
include(GNUInstallDirs)

option(CVN_WIN32 "Build the Windows programs when mingw-w64 is installed" ON)
find_program(CVN_MINGW_CXX i686-w64-mingw32-g++)
if(NOT CVN_WIN32 OR NOT CVN_MINGW_CXX)
    return()
endif()

set(_win32_args
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchain-mingw-i686.cmake
    -DCMAKE_BUILD_TYPE=Release)
if(CMAKE_CXX_COMPILER_LAUNCHER)
    list(APPEND _win32_args -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

# elbridge.exe ships: hardened as far as a PE file goes (stack protector and
# fortified calls, with mingw's libssp linked in statically; relocatable base
# and no executable data), and stripped, since cpack's strip reads ELF only.
set(CVN_ELBRIDGE_EXE ${PROJECT_BINARY_DIR}/bin/elbridge.exe)
ExternalProject_Add(elbridge
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/echolink/bridge/win32
    PREFIX ${PROJECT_BINARY_DIR}/win32/elbridge
    CMAKE_ARGS ${_win32_args} -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${PROJECT_BINARY_DIR}/bin
               "-DCMAKE_CXX_FLAGS=-fstack-protector-strong -D_FORTIFY_SOURCE=2"
               "-DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s -Wl,--dynamicbase,--nxcompat"
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${CVN_ELBRIDGE_EXE})
install(PROGRAMS ${CVN_ELBRIDGE_EXE} DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/cvn-monitor)

# The stand-in needs widl and the files it imports, which come with Wine.
find_program(CVN_WIDL NAMES i686-w64-mingw32-widl widl)
find_file(CVN_STDOLE2_TLB stdole2.tlb PATHS /usr/lib/i386-linux-gnu/wine/i386-windows)
find_file(CVN_OAIDL_IDL oaidl.idl PATHS /usr/include/wine/wine/windows)
if(CVN_WIDL AND CVN_STDOLE2_TLB AND CVN_OAIDL_IDL)
    set(CVN_STANDIN_EXE ${PROJECT_BINARY_DIR}/tests/wine/standin.exe)
    ExternalProject_Add(standin
        SOURCE_DIR ${PROJECT_SOURCE_DIR}/tests/wine/standin
        PREFIX ${PROJECT_BINARY_DIR}/win32/standin
        CMAKE_ARGS ${_win32_args} -DCVN_WIDL=${CVN_WIDL}
                   -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${PROJECT_BINARY_DIR}/tests/wine
        INSTALL_COMMAND ""
        BUILD_ALWAYS ON
        BUILD_BYPRODUCTS ${CVN_STANDIN_EXE})
endif()
