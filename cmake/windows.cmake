# The Windows build: the program's own folders and res/korvane.rc compiled
# against the real platform (MinGW-w64's headers, user32, gdi32, winmm) into
# korvane.exe.  No winshim file, test or benchmark takes part.  Included by
# CMakeLists.txt when cross-compiling with cmake/mingw-i686.cmake.
enable_language(RC)

add_library(korvane_platform_headers INTERFACE)
target_include_directories(korvane_platform_headers INTERFACE ${CMAKE_SOURCE_DIR})

add_subdirectory(res)
add_subdirectory(app)
add_subdirectory(analysis)
add_subdirectory(display)
add_subdirectory(capture)

# A GUI program (subsystem windows, entry WinMain) with the C and C++
# runtimes linked in, so it needs nothing but the system's own DLLs.  The
# shell goes in whole: only the runtime's start-up code refers to WinMain.
add_executable(korvane WIN32)
target_link_libraries(korvane PRIVATE $<LINK_LIBRARY:WHOLE_ARCHIVE,korvane_app> korvane_display korvane_capture korvane_analysis
  korvane_res user32 gdi32 winmm)
target_link_options(korvane PRIVATE -static)
set_target_properties(korvane PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The spectrum numerics as bits (tests/windows/transform_bits.cpp), a console
# program make test-wine runs under Wine against the Linux build's.
add_executable(transform_bits EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/tests/windows/transform_bits.cpp)
target_link_libraries(transform_bits PRIVATE korvane_analysis user32)
target_link_options(transform_bits PRIVATE -static)
set_target_properties(transform_bits PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The program's frames and single lines read back pixel by pixel
# (tests/windows/frame_pixels.cpp), a console program make test-wine runs
# under Wine against the Linux build's.  The capture module is replaced by
# the tests' stand-in, which hands the driver the block.
add_executable(frame_pixels EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/tests/windows/frame_pixels.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/fake_capture.cpp)
target_link_libraries(frame_pixels PRIVATE korvane_display korvane_analysis korvane_res
  user32 gdi32 winmm)
target_link_options(frame_pixels PRIVATE -static)
set_target_properties(frame_pixels PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
