# Installs the built tree into a fresh prefix, then builds the README's
# embedding example as a separate project against that prefix alone and
# runs it: the installed headers, library and CMake package are enough for a
# host, and the example says what the public names really are.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -P check.cmake
foreach(var BUILD_DIR SOURCE_DIR WORK_DIR)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "${var} is not set")
    endif()
endforeach()

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}\n${err}")
    endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
if(EXISTS ${prefix}/include/zabalko/archive_format.h)
    message(FATAL_ERROR "the archive format's internals are installed")
endif()

# The example: the C++ block after "A host with no event loop".
file(READ ${SOURCE_DIR}/README.md readme)
string(FIND "${readme}" "A host with no event loop" at)
string(SUBSTRING "${readme}" ${at} -1 rest)
string(FIND "${rest}" "```cpp\n" open)
math(EXPR open "${open} + 7")
string(SUBSTRING "${rest}" ${open} -1 rest)
string(FIND "${rest}" "```" close)
string(SUBSTRING "${rest}" 0 ${close} example)
file(WRITE ${WORK_DIR}/consumer/main.cpp "${example}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/CMakeLists.txt ${WORK_DIR}/consumer/CMakeLists.txt COPYONLY)

run(${CMAKE_COMMAND} -S ${WORK_DIR}/consumer -B ${WORK_DIR}/consumer/build -G Ninja
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer/build)

# The example packs files of the README's own home folder, which do not
# exist here: the component runs, shows its box and says so.
execute_process(COMMAND ${WORK_DIR}/consumer/build/consumer WORKING_DIRECTORY ${WORK_DIR}
    RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 1 OR NOT err MATCHES "Soubor '/home/me/a.txt' nebyl nalezen")
    message(FATAL_ERROR "the example ran with status ${status}: ${err}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
