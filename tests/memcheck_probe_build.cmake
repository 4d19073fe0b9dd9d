# The window probe once more without the sanitizers, for the run under
# valgrind (window_memcheck): the sanitizers and valgrind exclude each other.
# Its own build folder, kept for the next run, which then only checks it.
# Usage: cmake -D SOURCE=<project> -D BUILD=<folder> -D JOBS=<n> -P memcheck_probe_build.cmake
foreach(var SOURCE BUILD JOBS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "memcheck_probe_build.cmake: -D ${var}=... is missing")
  endif()
endforeach()
if(NOT EXISTS ${BUILD}/build.ninja)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD} -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1
            -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCVT_SANITIZE=OFF -DCVT_BUILD_BENCH=OFF
    RESULT_VARIABLE configured)
  if(NOT configured EQUAL 0)
    message(FATAL_ERROR "the window probe's build without the sanitizers was not configured (${configured})")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target window_probe -- -j${JOBS} RESULT_VARIABLE built)
if(NOT built EQUAL 0 OR NOT EXISTS ${BUILD}/tests/window_probe)
  message(FATAL_ERROR "the window probe was not built without the sanitizers (${built})")
endif()
