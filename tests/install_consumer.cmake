# Installs the build tree into a scratch prefix, runs the installed tool
# (which must find the installed library by itself), then configures, builds
# and runs the consumer against it through find_package, and compiles it
# once more with the flags pkg-config gives.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()

# The installed tool runs with no library path of its own, and loads the
# installed library, not the one in the build tree.
load_cache(${BUILD_DIR} READ_WITH_PREFIX build_ KAVIX_BUILD_APPS CMAKE_INSTALL_BINDIR)
if(build_KAVIX_BUILD_APPS)
  set(tool ${prefix}/${build_CMAKE_INSTALL_BINDIR}/kavix)
  if(NOT EXISTS ${tool})
    message(FATAL_ERROR "the tool was not installed as ${tool}")
  endif()
  unset(ENV{LD_LIBRARY_PATH})
  execute_process(COMMAND ${tool} version RESULT_VARIABLE rc OUTPUT_VARIABLE said
    ERROR_VARIABLE complaint)
  if(NOT rc EQUAL 0 OR NOT said MATCHES "^kavix [0-9]+ ")
    message(FATAL_ERROR "installed tool failed (${rc}): ${said}${complaint}")
  endif()
  find_program(LDD ldd)
  if(LDD)
    execute_process(COMMAND ${LDD} ${tool} OUTPUT_VARIABLE libs RESULT_VARIABLE rc)
    string(REGEX MATCH "libkavix[^\n]*" kavix_line "${libs}")
    string(FIND "${kavix_line}" "${prefix}/" at)
    if(NOT at GREATER -1)
      message(FATAL_ERROR "installed tool does not load the installed library: ${kavix_line}")
    endif()
  endif()
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${prefix} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "consumer configure failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "consumer build failed")
endif()
foreach(program consumer consumer_cpp17 consumer_cpp20)
  execute_process(COMMAND ${WORK_DIR}/build/${program} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${program} (find_package) failed")
  endif()
endforeach()

# The installed Python package imports from its install directory alone and
# loads the installed library.
load_cache(${BUILD_DIR} READ_WITH_PREFIX build_ Python3_EXECUTABLE KAVIX_PYTHON_INSTALL_DIR)
if(build_KAVIX_PYTHON_INSTALL_DIR AND EXISTS ${prefix}/${build_KAVIX_PYTHON_INSTALL_DIR}/kavix)
  set(ENV{PYTHONPATH} ${prefix}/${build_KAVIX_PYTHON_INSTALL_DIR})
  unset(ENV{LD_LIBRARY_PATH})
  execute_process(COMMAND ${build_Python3_EXECUTABLE} -c
    "import numpy, kavix, kavix._kavix as m; x = numpy.arange(8.0); assert numpy.allclose(kavix.fft.fft(x), numpy.fft.fft(x)); print(m.__file__)"
    WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE said ERROR_VARIABLE complaint)
  string(FIND "${said}" "${prefix}/" at)
  if(NOT rc EQUAL 0 OR NOT at EQUAL 0)
    message(FATAL_ERROR "installed Python package failed (${rc}): ${said}${complaint}")
  endif()
  unset(ENV{PYTHONPATH})
endif()

find_program(PKG_CONFIG pkg-config)
find_program(CC_PROGRAM NAMES cc gcc)
if(PKG_CONFIG AND CC_PROGRAM)
  file(GLOB_RECURSE pc_files ${prefix}/kavix.pc)
  list(GET pc_files 0 pc_file)
  get_filename_component(pc_dir ${pc_file} DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} ${pc_dir})
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs kavix OUTPUT_VARIABLE pc_flags
    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know kavix")
  endif()
  separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
  execute_process(COMMAND ${CC_PROGRAM} -std=c99 ${SOURCE_DIR}/main.c ${pc_flags} -lm
    -o ${WORK_DIR}/consumer_pc RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "consumer (pkg-config) failed to build")
  endif()
  file(GLOB_RECURSE so_files ${prefix}/libkavix.so)
  list(GET so_files 0 so_file)
  get_filename_component(so_dir ${so_file} DIRECTORY)
  set(ENV{LD_LIBRARY_PATH} ${so_dir})
  execute_process(COMMAND ${WORK_DIR}/consumer_pc RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "consumer (pkg-config) failed")
  endif()
else()
  message(STATUS "pkg-config or cc missing: pkg-config consumer skipped")
endif()
