# quenna_library(NAME <target> [DEPS <targets...>] [TEST_DEPS <targets...>]
#                [EXCLUDE <subfolders...>])
#
# Builds the folder's sources (every .cpp outside tests/, bench/, fuzz/ and the EXCLUDE
# subfolders, which build libraries of their own) into a static library, its tests/ into one
# GoogleTest executable registered with CTest, and its bench/ into one Google Benchmark
# executable. Sources are globbed so that modules join without
# editing the build.
function(quenna_library)
  cmake_parse_arguments(Q "" "NAME" "DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp)
  # Paths are matched below the library's folder, so that the folders a clone sits in (say
  # ~/src/tests/quenna) cannot drop its sources.
  set(srcs)
  foreach(src ${found})
    file(RELATIVE_PATH rel ${dir} ${src})
    if(rel MATCHES "(^|/)(tests|bench|fuzz)/" OR rel MATCHES "(^|/)main\\.cpp$")
      continue()
    endif()
    set(excluded OFF)
    foreach(sub ${Q_EXCLUDE})
      string(FIND "${rel}" "${sub}/" at)
      if(at EQUAL 0)
        set(excluded ON)
      endif()
    endforeach()
    if(NOT excluded)
      list(APPEND srcs ${src})
    endif()
  endforeach()
  if(srcs)
    add_library(${Q_NAME} STATIC ${srcs})
    target_include_directories(${Q_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${Q_NAME} PUBLIC ${Q_DEPS})
  else()
    # A library whose modules are all headers so far.
    add_library(${Q_NAME} INTERFACE)
    target_include_directories(${Q_NAME} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${Q_NAME} INTERFACE ${Q_DEPS})
  endif()

  # Under QUENNA_FUZZ only the library and its fuzz targets are built: one executable per
  # fuzz/*.cpp, named <target>_fuzz_<file>.
  if(QUENNA_FUZZ)
    file(GLOB fuzz_srcs CONFIGURE_DEPENDS ${dir}/fuzz/*.cpp)
    foreach(f ${fuzz_srcs})
      get_filename_component(stem ${f} NAME_WE)
      add_executable(${Q_NAME}_fuzz_${stem} ${f})
      target_link_libraries(${Q_NAME}_fuzz_${stem} PRIVATE ${Q_NAME})
      target_link_options(${Q_NAME}_fuzz_${stem} PRIVATE -fsanitize=fuzzer)
    endforeach()
    return()
  endif()

  file(GLOB_RECURSE test_srcs CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
  if(test_srcs)
    add_executable(${Q_NAME}_tests ${test_srcs})
    target_link_libraries(${Q_NAME}_tests PRIVATE ${Q_NAME} ${Q_TEST_DEPS} GTest::gtest
                          GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${Q_NAME}_tests WORKING_DIRECTORY ${dir}/tests DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "QUENNA_TEST_DATA=${dir}/tests/data")
  endif()

  file(GLOB_RECURSE bench_srcs CONFIGURE_DEPENDS ${dir}/bench/*.cpp)
  if(bench_srcs AND QUENNA_BENCH)
    add_executable(${Q_NAME}_bench ${bench_srcs})
    target_link_libraries(${Q_NAME}_bench PRIVATE ${Q_NAME} benchmark::benchmark
                          benchmark::benchmark_main)
  endif()
endfunction()
