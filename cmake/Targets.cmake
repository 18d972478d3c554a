# Libraries are split by area so that each can be built and tested alone
# (each one's source list is in the CMakeLists.txt beside its folder):
#   velkor_platform  runtime/platform + the log (launcher/launcher_stubs)
#   velkor_gamedata  folders, virtual file system, settings library
#   velkor_art       runtime/settings/menu_art, language_font, language packs, runtime/gpu
#   velkor_launcher  the installer program without main()
#   VelkorDlss       the DLSS module (runtime/gpu/dlss_module)
set(VELKOR_WARNINGS -Wall -Wextra)
set(VELKOR_ROOT ${PROJECT_SOURCE_DIR})

function(velkor_target_defaults target)
  target_compile_options(${target} PRIVATE ${VELKOR_WARNINGS})
  target_include_directories(${target} PUBLIC ${VELKOR_ROOT})
endfunction()

# Each library lists its sources beside them: runtime/platform, runtime
# (velkor_gamedata, velkor_art), runtime/gpu/dlss_module (VelkorDlss) and
# launcher (velkor_launcher and the program).
add_subdirectory(${VELKOR_ROOT}/runtime ${CMAKE_BINARY_DIR}/runtime)
add_subdirectory(${VELKOR_ROOT}/launcher ${CMAKE_BINARY_DIR}/launcher)

# The packing side of the packed payload: the setup-file tool, tests and
# benchmarks use it; the installer program only reads packs.
add_library(velkor_pack_writer STATIC ${VELKOR_ROOT}/launcher/installer/payload_pack_writer.cpp)
velkor_target_defaults(velkor_pack_writer)
target_link_libraries(velkor_pack_writer PUBLIC velkor_launcher velkor_zstd)

# Fixture writers (RCF archives, P3D packages, fonts) shared by tests and tools.
file(GLOB VELKOR_TESTSUPPORT_SRC CONFIGURE_DEPENDS ${VELKOR_ROOT}/tests/support/*.cpp)
if(VELKOR_TESTSUPPORT_SRC)
  add_library(velkor_testsupport STATIC ${VELKOR_TESTSUPPORT_SRC})
  velkor_target_defaults(velkor_testsupport)
  target_link_libraries(velkor_testsupport PUBLIC velkor_art velkor_pack_writer)
endif()

# tools/<name>.cpp -> build/<name>, with the sources of tools/<name>/ when there are any
file(GLOB VELKOR_TOOL_SRC CONFIGURE_DEPENDS ${VELKOR_ROOT}/tools/*.cpp)
foreach(src ${VELKOR_TOOL_SRC})
  get_filename_component(name ${src} NAME_WE)
  file(GLOB parts CONFIGURE_DEPENDS ${VELKOR_ROOT}/tools/${name}/*.cpp)
  add_executable(${name} ${src} ${parts})
  velkor_target_defaults(${name})
  target_link_libraries(${name} PRIVATE velkor_launcher velkor_pack_writer velkor_digest_synthetic)
  if(TARGET velkor_testsupport)
    target_link_libraries(${name} PRIVATE velkor_testsupport)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  list(APPEND VELKOR_TOOLS ${name})
endforeach()
# The demo payload's stand-in for the game (scripts/lib/demo-payload.sh) is
# built whenever the installer is.
add_dependencies(VelkorLauncher velkor-standin-game)

# Which library a test links follows from its name: tests/<area>_<what>_test.cpp,
# the area naming the folder under test: platform (runtime/platform), gamedata
# (runtime paths, fs, settings), art (runtime/settings/menu_art, language_font),
# dlss (runtime/gpu/dlss_module), launcher (the spine in launcher/), installer,
# screen and gpu (launcher/installer, launcher/screen, launcher/gpu), tool (tools/).
function(velkor_area_library file out)
  get_filename_component(name ${file} NAME_WE)
  string(REGEX MATCH "^[a-z]+" area ${name})
  if(area STREQUAL "platform")
    set(${out} velkor_platform PARENT_SCOPE)
  elseif(area STREQUAL "gamedata")
    set(${out} velkor_gamedata PARENT_SCOPE)
  elseif(area STREQUAL "art")
    set(${out} velkor_art PARENT_SCOPE)
  else()
    set(${out} velkor_launcher PARENT_SCOPE)
  endif()
endfunction()

set(VELKOR_TEST_DEFS
  VELKOR_SOURCE_DIR="${VELKOR_ROOT}"
  VELKOR_BUILD_DIR="${CMAKE_BINARY_DIR}"
  VELKOR_LAUNCHER_BIN="$<TARGET_FILE:VelkorLauncher>"
  VELKOR_SYNTHETIC_LAUNCHER_BIN="$<TARGET_FILE:VelkorLauncherSynthetic>"
  VELKOR_DEFAULT_XEX_SHA256="${VELKOR_XEX_SHA256}"
  VELKOR_SYNTHETIC_XEX_SHA256="${VELKOR_SYNTHETIC_XEX_SHA256}")

if(VELKOR_TESTS)
  enable_testing()
  include(GoogleTest)
  file(GLOB VELKOR_TEST_SRC CONFIGURE_DEPENDS ${VELKOR_ROOT}/tests/*_test.cpp)
  foreach(src ${VELKOR_TEST_SRC})
    get_filename_component(name ${src} NAME_WE)
    velkor_area_library(${src} lib)
    add_executable(${name} ${src})
    velkor_target_defaults(${name})
    target_compile_definitions(${name} PRIVATE ${VELKOR_TEST_DEFS})
    target_link_libraries(${name} PRIVATE ${lib} GTest::gtest GTest::gtest_main)
    if(lib STREQUAL "velkor_launcher")
      # In-process tests accept the synthetic dump.
      target_link_libraries(${name} PRIVATE velkor_digest_synthetic velkor_pack_writer)
    endif()
    if(TARGET velkor_testsupport AND NOT lib STREQUAL "velkor_platform" AND NOT lib STREQUAL "velkor_gamedata")
      target_link_libraries(${name} PRIVATE velkor_testsupport)
    endif()
    # Black-box tests run the program and the tools.
    add_dependencies(${name} VelkorLauncher VelkorLauncherSynthetic ${VELKOR_TOOLS})
    if(TARGET VelkorDlss)
      add_dependencies(${name} VelkorDlss)
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "VELKOR_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
  endforeach()
  include(${VELKOR_ROOT}/tests/platform_fibers_variants.cmake)

  # The single-file installer's start logic and scripts/release's refusals.
  add_test(NAME release_file COMMAND bash ${VELKOR_ROOT}/tests/release_file_test.sh ${VELKOR_ROOT} ${CMAKE_BINARY_DIR})
  set_tests_properties(release_file PROPERTIES SKIP_RETURN_CODE 77)

  # The window's title bar from libdecor under a headless Weston.
  add_test(NAME wayland_decoration
    COMMAND bash ${VELKOR_ROOT}/tests/wayland_decoration_test.sh ${VELKOR_ROOT} ${CMAKE_BINARY_DIR})
  set_tests_properties(wayland_decoration PROPERTIES ENVIRONMENT "VELKOR_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")

  # The installer engine never includes the screen.
  add_test(NAME layout_engine_does_not_include_screen
    COMMAND ${CMAKE_COMMAND} -DROOT=${VELKOR_ROOT} -P ${VELKOR_ROOT}/tests/engine_includes_check.cmake)

  # The GPU tests load stand-ins of ours: a Vulkan loader (libvulkan.so.1, found
  # through LD_LIBRARY_PATH) and DLSS modules (libVelkorDlss.so), each in a folder
  # of its own under the build folder.
  add_library(velkor_vulkan_standin SHARED ${VELKOR_ROOT}/tests/support/vulkan_standin/vulkan_standin.c)
  add_library(velkor_dlss_standin SHARED ${VELKOR_ROOT}/tests/support/dlss_standin/dlss_standin.c)
  add_library(velkor_dlss_noprobe SHARED ${VELKOR_ROOT}/tests/support/dlss_standin/dlss_noprobe.c)
  target_include_directories(velkor_vulkan_standin SYSTEM PRIVATE ${VULKAN_INCLUDE_DIR})
  set_target_properties(velkor_vulkan_standin PROPERTIES OUTPUT_NAME vulkan SUFFIX .so.1
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/vulkan_standin)
  set_target_properties(velkor_dlss_standin PROPERTIES OUTPUT_NAME VelkorDlss
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/dlss_standin/probe)
  set_target_properties(velkor_dlss_noprobe PROPERTIES OUTPUT_NAME VelkorDlss
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/dlss_standin/noprobe)
  # The DLSS module's tests: a stand-in NGX runtime (libnvidia-ngx.so.1, found
  # through LD_LIBRARY_PATH; also as an old driver without the extended
  # initialisation), a Vulkan layer that presents lavapipe as an NVIDIA GPU, and
  # a C99 program that uses the module through velkor_dlss.h.
  set(VELKOR_NGX_STANDIN_SRC ${VELKOR_ROOT}/tests/support/ngx_standin/ngx_standin.cpp)
  add_library(velkor_ngx_standin SHARED ${VELKOR_NGX_STANDIN_SRC})
  add_library(velkor_ngx_standin_old SHARED ${VELKOR_NGX_STANDIN_SRC})
  target_compile_definitions(velkor_ngx_standin_old PRIVATE STANDIN_OLD_DRIVER)
  foreach(standin velkor_ngx_standin velkor_ngx_standin_old)
    target_compile_options(${standin} PRIVATE ${VELKOR_WARNINGS})
    target_include_directories(${standin} SYSTEM PRIVATE ${VULKAN_INCLUDE_DIR})
    set_target_properties(${standin} PROPERTIES OUTPUT_NAME nvidia-ngx SUFFIX .so.1 CXX_VISIBILITY_PRESET hidden)
  endforeach()
  set_target_properties(velkor_ngx_standin PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/ngx_standin/current)
  set_target_properties(velkor_ngx_standin_old PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/ngx_standin/old)
  add_library(velkor_nvidia_look_layer SHARED ${VELKOR_ROOT}/tests/support/nvidia_look_layer/nvidia_look_layer.c)
  target_compile_options(velkor_nvidia_look_layer PRIVATE ${VELKOR_WARNINGS})
  target_include_directories(velkor_nvidia_look_layer SYSTEM PRIVATE ${VULKAN_INCLUDE_DIR})
  set_target_properties(velkor_nvidia_look_layer PROPERTIES OUTPUT_NAME VkLayer_velkor_nvidia_look
    C_VISIBILITY_PRESET hidden LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/nvidia_look_layer)
  configure_file(${VELKOR_ROOT}/tests/support/nvidia_look_layer/VkLayer_velkor_nvidia_look.json
    ${CMAKE_BINARY_DIR}/nvidia_look_layer/VkLayer_velkor_nvidia_look.json COPYONLY)
  add_executable(velkor_dlss_c99_client ${VELKOR_ROOT}/tests/support/dlss_c99/dlss_c99_client.c)
  target_compile_options(velkor_dlss_c99_client PRIVATE ${VELKOR_WARNINGS} -pedantic)
  target_include_directories(velkor_dlss_c99_client PRIVATE ${VELKOR_ROOT})
  target_include_directories(velkor_dlss_c99_client SYSTEM PRIVATE ${VULKAN_INCLUDE_DIR})
  target_link_libraries(velkor_dlss_c99_client PRIVATE ${CMAKE_DL_LIBS})
  set_target_properties(velkor_dlss_c99_client PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/dlss_c99)
  set(VELKOR_DLSS_TEST_DEFS
    VELKOR_DLSS_MODULE="$<TARGET_FILE:VelkorDlss>"
    VELKOR_NGX_STANDIN_DIR="${CMAKE_BINARY_DIR}/ngx_standin/current"
    VELKOR_NGX_OLD_DIR="${CMAKE_BINARY_DIR}/ngx_standin/old"
    VELKOR_NVIDIA_LAYER_DIR="${CMAKE_BINARY_DIR}/nvidia_look_layer"
    VELKOR_DLSS_C99_CLIENT="$<TARGET_FILE:velkor_dlss_c99_client>"
    VELKOR_VULKAN_STANDIN_DIR="${CMAKE_BINARY_DIR}/vulkan_standin")
  file(GLOB VELKOR_DLSS_TEST_SRC CONFIGURE_DEPENDS ${VELKOR_ROOT}/tests/dlss_*_test.cpp)
  foreach(src ${VELKOR_DLSS_TEST_SRC})
    get_filename_component(name ${src} NAME_WE)
    add_dependencies(${name} velkor_ngx_standin velkor_ngx_standin_old velkor_nvidia_look_layer velkor_dlss_c99_client
      velkor_vulkan_standin)
    target_compile_definitions(${name} PRIVATE ${VELKOR_DLSS_TEST_DEFS})
    target_include_directories(${name} SYSTEM PRIVATE ${VULKAN_INCLUDE_DIR})
  endforeach()
  file(GLOB VELKOR_GPU_TEST_SRC CONFIGURE_DEPENDS ${VELKOR_ROOT}/tests/gpu_*_test.cpp)
  foreach(src ${VELKOR_GPU_TEST_SRC})
    get_filename_component(name ${src} NAME_WE)
    add_dependencies(${name} velkor_vulkan_standin velkor_dlss_standin velkor_dlss_noprobe)
    target_compile_definitions(${name} PRIVATE
      VELKOR_VULKAN_STANDIN_DIR="${CMAKE_BINARY_DIR}/vulkan_standin"
      VELKOR_DLSS_STANDIN_DIR="${CMAKE_BINARY_DIR}/dlss_standin/probe"
      VELKOR_DLSS_NOPROBE_DIR="${CMAKE_BINARY_DIR}/dlss_standin/noprobe")
  endforeach()
endif()

# tests/fuzz/<name>_fuzz.cpp: libFuzzer targets with -DVELKOR_FUZZ=ON (clang);
# otherwise built with a replay driver that runs the stored corpus as a test.
file(GLOB VELKOR_FUZZ_SRC CONFIGURE_DEPENDS ${VELKOR_ROOT}/tests/fuzz/*_fuzz.cpp)
foreach(src ${VELKOR_FUZZ_SRC})
  get_filename_component(name ${src} NAME_WE)
  if(VELKOR_FUZZ)
    add_executable(${name} ${src})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${name} ${src} ${VELKOR_ROOT}/tests/fuzz/replay_main.cpp)
    if(VELKOR_TESTS)
      add_test(NAME ${name}_corpus COMMAND ${name} ${VELKOR_ROOT}/tests/fuzz/corpus/${name})
    endif()
  endif()
  velkor_target_defaults(${name})
  target_link_libraries(${name} PRIVATE velkor_art)
  if(TARGET velkor_testsupport)
    target_link_libraries(${name} PRIVATE velkor_testsupport)
  endif()
endforeach()

if(VELKOR_BENCH AND benchmark_FOUND)
  file(GLOB VELKOR_BENCH_SRC CONFIGURE_DEPENDS ${VELKOR_ROOT}/bench/*_bench.cpp)
  foreach(src ${VELKOR_BENCH_SRC})
    get_filename_component(name ${src} NAME_WE)
    add_executable(bench_${name} ${src})
    velkor_target_defaults(bench_${name})
    target_compile_definitions(bench_${name} PRIVATE ${VELKOR_TEST_DEFS})
    target_link_libraries(bench_${name} PRIVATE velkor_launcher velkor_pack_writer velkor_digest_synthetic
      benchmark::benchmark)
    if(TARGET velkor_testsupport)
      target_link_libraries(bench_${name} PRIVATE velkor_testsupport)
    endif()
    set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
    if(name MATCHES "^dlss_" AND TARGET velkor_ngx_standin)
      add_dependencies(bench_${name} VelkorDlss velkor_ngx_standin)
      target_compile_definitions(bench_${name} PRIVATE ${VELKOR_DLSS_TEST_DEFS})
      target_include_directories(bench_${name} SYSTEM PRIVATE ${VULKAN_INCLUDE_DIR})
    endif()
  endforeach()
endif()
