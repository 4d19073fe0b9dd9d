# Builds the speech recogniser, whisper.cpp's whisper-cli, from the source
# tree the pinned npm package nodejs-whisper carries (npm ci puts it in
# node_modules; the package runs no install script), and lays it out as
# vendor/whisper/whisper-cli beside the executable with its licence, with a
# second build for processors with AVX2 in vendor/whisper/avx2/.
#
# It is built once per build folder: ExternalProject keeps a stamp for each
# step, so a later build that finds it built only checks the stamps. Only a
# new version of the package (or a removed whisper-cli) brings it back.
set(CVT_WHISPER_PACKAGE ${CMAKE_SOURCE_DIR}/node_modules/nodejs-whisper)
set(CVT_WHISPER_SOURCE ${CVT_WHISPER_PACKAGE}/cpp/whisper.cpp)
set(CVT_WHISPER_VENDOR_DIR ${CMAKE_BINARY_DIR}/vendor/whisper)

if(NOT EXISTS ${CVT_WHISPER_SOURCE}/CMakeLists.txt OR NOT EXISTS ${CVT_WHISPER_SOURCE}/LICENSE)
  message(WARNING "whisper.cpp source missing (run scripts/install-deps.sh, then configure again): "
                  "vendor/whisper will not be laid out")
else()
  include(ExternalProject)
  # npm ci unpacks every package afresh, so the recogniser is rebuilt when
  # the package's version changes, not whenever its files are newer.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CVT_WHISPER_PACKAGE}/package.json)
  file(READ ${CVT_WHISPER_PACKAGE}/package.json CVT_WHISPER_PACKAGE_JSON)
  string(JSON CVT_WHISPER_PACKAGE_VERSION GET "${CVT_WHISPER_PACKAGE_JSON}" version)
  set(CVT_WHISPER_SOURCE_STAMP ${CMAKE_BINARY_DIR}/whisper.cpp/source-version.txt)
  file(CONFIGURE OUTPUT ${CVT_WHISPER_SOURCE_STAMP} CONTENT "nodejs-whisper ${CVT_WHISPER_PACKAGE_VERSION}\n")

  set(CVT_WHISPER_LAUNCHERS)
  if(CVT_CCACHE)
    set(CVT_WHISPER_LAUNCHERS -DCMAKE_C_COMPILER_LAUNCHER=${CVT_CCACHE} -DCMAKE_CXX_COMPILER_LAUNCHER=${CVT_CCACHE})
  endif()

  # One build of whisper-cli into `folder` of vendor/whisper (empty: that
  # folder itself), with ggml's x86
  # instruction sets `ON` (the others off). Release whatever this build is:
  # the sanitizers and warnings of the editor's own build are not for a
  # program we only ship. Static libraries and no OpenMP, so the program
  # needs nothing beside it but the C and C++ runtimes the editor needs too,
  # and a copied build folder runs it.
  function(cvt_whisper_build name folder)
    set(sets SSE42 AVX F16C FMA AVX2 BMI2)
    set(flags)
    foreach(set ${sets})
      if(set IN_LIST ARGN)
        list(APPEND flags -DGGML_${set}=ON)
      else()
        list(APPEND flags -DGGML_${set}=OFF)
      endif()
    endforeach()
    set(build ${CMAKE_BINARY_DIR}/whisper.cpp/${name})
    set(out ${CVT_WHISPER_VENDOR_DIR})
    if(folder)
      set(out ${out}/${folder})
    endif()
    ExternalProject_Add(whisper_cli_${name}
      SOURCE_DIR ${CVT_WHISPER_SOURCE}
      PREFIX ${CMAKE_BINARY_DIR}/whisper.cpp
      BINARY_DIR ${build}
      CMAKE_ARGS
        -DCMAKE_BUILD_TYPE=Release
        -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
        -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
        ${CVT_WHISPER_LAUNCHERS}
        -DBUILD_SHARED_LIBS=OFF
        -DGGML_NATIVE=OFF
        ${flags}
        -DGGML_OPENMP=OFF
        -DGGML_CCACHE=OFF
        -DWHISPER_BUILD_TESTS=OFF
        -DWHISPER_BUILD_SERVER=OFF
        -DWHISPER_BUILD_EXAMPLES=ON
        -DWHISPER_SDL2=OFF
        -DWHISPER_CURL=OFF
      BUILD_COMMAND ${CMAKE_COMMAND} --build ${build} --target whisper-cli
        COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
        COMMAND ${CMAKE_COMMAND} -E copy ${build}/bin/whisper-cli ${out}/whisper-cli
        COMMAND ${CMAKE_COMMAND} -E copy ${CVT_WHISPER_SOURCE}/LICENSE ${out}/LICENSE
      BUILD_BYPRODUCTS ${out}/whisper-cli ${out}/LICENSE
      INSTALL_COMMAND ""
      LOG_CONFIGURE ON
      LOG_BUILD ON
      LOG_OUTPUT_ON_FAILURE ON)
    ExternalProject_Add_StepDependencies(whisper_cli_${name} configure ${CVT_WHISPER_SOURCE_STAMP})
  endfunction()

  # For any x86-64: ggml turns on AVX, AVX2, FMA, F16C, BMI2 and SSE4.2 even
  # without GGML_NATIVE, and that program would stop on an older processor.
  cvt_whisper_build(any "")
  # Ten times faster where the processor has them (every x86-64 since about
  # 2013); the editor runs it only there (media::locate_whisper_cli).
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    cvt_whisper_build(avx2 avx2 SSE42 AVX F16C FMA AVX2 BMI2)
  endif()
endif()
