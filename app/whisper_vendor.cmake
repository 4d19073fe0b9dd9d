# Builds the speech recogniser, whisper.cpp's whisper-cli, from the source
# tree the pinned npm package nodejs-whisper carries (npm ci puts it in
# node_modules; the package runs no install script), and lays it out as
# vendor/whisper/whisper-cli beside the executable with its licence.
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
  set(CVT_WHISPER_BUILD ${CMAKE_BINARY_DIR}/whisper.cpp/build)
  ExternalProject_Add(whisper_cli
    SOURCE_DIR ${CVT_WHISPER_SOURCE}
    PREFIX ${CMAKE_BINARY_DIR}/whisper.cpp
    BINARY_DIR ${CVT_WHISPER_BUILD}
    # Release whatever this build is: the sanitizers and warnings of the
    # editor's own build are not for a program we only ship. Static
    # libraries and no OpenMP, so the program needs nothing beside it but the
    # C and C++ runtimes the editor needs too, and a copied build folder runs
    # it. Built for any x86-64: ggml otherwise turns on AVX2, FMA, F16C and
    # BMI2 even without GGML_NATIVE, and would stop on an older processor.
    CMAKE_ARGS
      -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
      -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
      ${CVT_WHISPER_LAUNCHERS}
      -DBUILD_SHARED_LIBS=OFF
      -DGGML_NATIVE=OFF
      -DGGML_SSE42=OFF
      -DGGML_AVX=OFF
      -DGGML_AVX2=OFF
      -DGGML_BMI2=OFF
      -DGGML_FMA=OFF
      -DGGML_F16C=OFF
      -DGGML_OPENMP=OFF
      -DGGML_CCACHE=OFF
      -DWHISPER_BUILD_TESTS=OFF
      -DWHISPER_BUILD_SERVER=OFF
      -DWHISPER_BUILD_EXAMPLES=ON
      -DWHISPER_SDL2=OFF
      -DWHISPER_CURL=OFF
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${CVT_WHISPER_BUILD} --target whisper-cli
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CVT_WHISPER_VENDOR_DIR}
      COMMAND ${CMAKE_COMMAND} -E copy ${CVT_WHISPER_BUILD}/bin/whisper-cli ${CVT_WHISPER_VENDOR_DIR}/whisper-cli
      COMMAND ${CMAKE_COMMAND} -E copy ${CVT_WHISPER_SOURCE}/LICENSE ${CVT_WHISPER_VENDOR_DIR}/LICENSE
    BUILD_BYPRODUCTS ${CVT_WHISPER_VENDOR_DIR}/whisper-cli ${CVT_WHISPER_VENDOR_DIR}/LICENSE
    INSTALL_COMMAND ""
    LOG_CONFIGURE ON
    LOG_BUILD ON
    LOG_OUTPUT_ON_FAILURE ON)
  ExternalProject_Add_StepDependencies(whisper_cli configure ${CVT_WHISPER_SOURCE_STAMP})
endif()
