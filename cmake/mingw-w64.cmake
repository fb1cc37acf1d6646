# Cross-compiling the Windows executable on Debian with mingw-w64, posix thread model (std::thread
# and std::mutex as on Linux).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELMO_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELMO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMO_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VELMO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 8 is the oldest system the service supports.
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0602")
# Static, so the executable needs no DLL of the toolchain; stripped of its symbol tables, which
# are half its size.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -s")

# Boost is used header-only (Asio, Beast and JSON are compiled in the project). Debian's headers
# serve, but /usr/include itself must stay off the include path, or glibc's headers would shadow
# mingw's: a folder of the build tree holds only a link to /usr/include/boost.
set(VELMO_MINGW_BOOST_ROOT ${CMAKE_BINARY_DIR}/mingw-boost)
if(NOT EXISTS ${VELMO_MINGW_BOOST_ROOT}/boost)
    file(MAKE_DIRECTORY ${VELMO_MINGW_BOOST_ROOT})
    file(CREATE_LINK /usr/include/boost ${VELMO_MINGW_BOOST_ROOT}/boost SYMBOLIC)
endif()
set(Boost_INCLUDE_DIR ${VELMO_MINGW_BOOST_ROOT} CACHE PATH "Boost headers for the Windows build")
set(Boost_NO_BOOST_CMAKE ON)
