# The fiber tests once more against the other builds of the fiber code:
#   ucontext.*  the ucontext switch (what architectures without the assembly
#               switch use, and VELKOR_FIBERS_UCONTEXT builds);
#   cet.*       the assembly switch built with -fcf-protection=full, where the
#               compiler has it, with platform_fibers_shadow_stack_mark checking
#               that the fiber code, linked together, declares no shadow-stack
#               support (its switch changes stacks with `ret`).
# Included from cmake/Targets.cmake inside if(VELKOR_TESTS).
set(VELKOR_FIBERS_TEST_SRC ${VELKOR_ROOT}/tests/platform_fibers_test.cpp)

# A test program made of the fiber test and the objects of `objects_target`,
# which take the place of the library's fiber code.
function(velkor_fibers_variant_test name objects_target prefix)
  add_executable(${name} ${VELKOR_FIBERS_TEST_SRC} $<TARGET_OBJECTS:${objects_target}>)
  velkor_target_defaults(${name})
  target_link_libraries(${name} PRIVATE velkor_platform GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} TEST_PREFIX ${prefix} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "VELKOR_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
endfunction()

add_library(velkor_fibers_ucontext OBJECT ${VELKOR_ROOT}/runtime/platform/fibers_posix.cpp)
velkor_target_defaults(velkor_fibers_ucontext)
target_compile_definitions(velkor_fibers_ucontext PRIVATE VELKOR_FIBERS_UCONTEXT)
velkor_fibers_variant_test(platform_fibers_ucontext_test velkor_fibers_ucontext "ucontext.")

include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-fcf-protection=full VELKOR_HAVE_CF_PROTECTION)
if(VELKOR_X86_64 AND VELKOR_HAVE_CF_PROTECTION)
  add_library(velkor_fibers_cet OBJECT
    ${VELKOR_ROOT}/runtime/platform/fibers_posix.cpp ${VELKOR_ROOT}/runtime/platform/fiber_switch_x86_64.S)
  velkor_target_defaults(velkor_fibers_cet)
  target_compile_options(velkor_fibers_cet PRIVATE -fcf-protection=full)
  velkor_fibers_variant_test(platform_fibers_cet_test velkor_fibers_cet "cet.")
  target_compile_options(platform_fibers_cet_test PRIVATE -fcf-protection=full)
  add_test(NAME platform_fibers_shadow_stack_mark
    COMMAND ${CMAKE_COMMAND} -DLINKER=${CMAKE_LINKER} -DREADELF=${CMAKE_READELF}
      "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:velkor_fibers_cet>,|>"
      -DOUT=${CMAKE_CURRENT_BINARY_DIR}/fibers_cet_linked.o
      -P ${VELKOR_ROOT}/tests/platform_fibers_shadow_stack_check.cmake)
endif()
