# The project's Windows build: Debian's MinGW-w64 compilers, and Qt and simavr for Windows
# from the cache that scripts/build-windows-qt fills.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64-toolchain.cmake)
execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/build-windows-qt --print-prefixes
  OUTPUT_VARIABLE tm_windows_prefixes OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
separate_arguments(tm_windows_prefixes)
list(APPEND CMAKE_FIND_ROOT_PATH ${tm_windows_prefixes})
list(APPEND CMAKE_PREFIX_PATH ${tm_windows_prefixes})
# Qt's tools (moc, rcc, uic) are Debian's own Qt of the same version.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
# Wine, guarded so that no test reaches a serial device of the build machine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-test-run)
