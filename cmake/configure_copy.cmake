# cmake -DSOURCE_DIR=<checkout> -DCOPY_DIR=<folder> -DGENERATOR=<name> -P configure_copy.cmake
#
# Copies the checkout's sources into COPY_DIR and configures the copy there. Run with a
# COPY_DIR below folders named like the ones the build leaves out of libraries (tests, bench,
# fuzz): the copy must configure, and every library must keep its sources.
foreach(var SOURCE_DIR COPY_DIR GENERATOR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "configure_copy: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${COPY_DIR})
file(MAKE_DIRECTORY ${COPY_DIR})
# Build folders and the repository's metadata are not sources.
file(GLOB entries RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
foreach(entry ${entries})
  if(NOT entry MATCHES "^(build.*|\\.git)$")
    file(COPY ${SOURCE_DIR}/${entry} DESTINATION ${COPY_DIR})
  endif()
endforeach()

execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${COPY_DIR} -B ${COPY_DIR}/build -G ${GENERATOR}
          -DQUENNA_BENCH=OFF
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configure_copy: the copy in ${COPY_DIR} did not configure:\n${out}${err}")
endif()

# A library that lost its sources becomes an interface library with nothing to compile.
set(build ${COPY_DIR}/build)
if(EXISTS ${build}/build.ninja)
  file(READ ${build}/build.ninja rules)
endif()
foreach(lib zorl-common/zorl_common zorl-internal/zorl_internal core/quenna_core ui/ui
            canvas/quenna_canvas app/quenna_app)
  get_filename_component(folder ${lib} DIRECTORY)
  get_filename_component(target ${lib} NAME)
  set(objects "${folder}/CMakeFiles/${target}.dir/")
  if(DEFINED rules)
    string(FIND "${rules}" "build ${objects}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "configure_copy: ${target} compiles nothing in ${COPY_DIR}")
    endif()
  elseif(NOT EXISTS ${build}/${objects}flags.make)
    message(FATAL_ERROR "configure_copy: ${target} compiles nothing in ${COPY_DIR}")
  endif()
endforeach()
file(REMOVE_RECURSE ${COPY_DIR})
