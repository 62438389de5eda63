# Installs the built tree into a fresh prefix, then builds the README's
# embedding example three times and runs it each time: as a CMake project
# against that prefix alone (find_package), with pkg-config against it, and
# with the source tree as a subproject while Qt and GoogleTest are hidden
# from CMake. The installed headers, library and packages are enough for a
# host, the engine alone needs nothing but its own dependencies, and the
# example says what the public names really are.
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
file(COPY ${CMAKE_CURRENT_LIST_DIR}/hosts DESTINATION ${WORK_DIR}/consumer)

function(run_example program)
    # The example packs files of the README's own home folder, which do not
    # exist here: the component runs, shows its box and says so.
    execute_process(COMMAND ${program} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE status ERROR_VARIABLE err)
    if(NOT status EQUAL 1 OR NOT err MATCHES "Soubor '/home/me/a.txt' nebyl nalezen"
       OR NOT err MATCHES "zabalko [0-9.]+: a file to pack does not exist or is not a regular file: /home/me/a.txt: No such file or directory")
        message(FATAL_ERROR "${program} ran with status ${status}: ${err}")
    endif()
endfunction()

# 1. find_package.
run(${CMAKE_COMMAND} -S ${WORK_DIR}/consumer -B ${WORK_DIR}/consumer/build -G Ninja
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer/build)
run_example(${WORK_DIR}/consumer/build/consumer)
# The embedding hosts, each in a folder of its own; each checks itself.
foreach(host stream_entries pack_with_stop two_components)
    file(MAKE_DIRECTORY ${WORK_DIR}/${host})
    run(${WORK_DIR}/consumer/build/${host} ${WORK_DIR}/${host})
endforeach()

# 2. pkg-config.
file(GLOB_RECURSE pc ${prefix}/zabalko.pc)
get_filename_component(pcdir "${pc}" DIRECTORY)
execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pcdir} pkg-config --cflags --libs zabalko
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know zabalko")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run(c++ -std=c++20 ${WORK_DIR}/consumer/main.cpp -o ${WORK_DIR}/consumer/by-pkg-config ${flags})
run_example(${WORK_DIR}/consumer/by-pkg-config)

# 3. A subproject, with Qt and GoogleTest out of sight.
file(WRITE ${WORK_DIR}/sub/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(ZabalkoSubproject CXX)
add_subdirectory(${SOURCE_DIR} zabalko)
add_executable(consumer ${WORK_DIR}/consumer/main.cpp)
target_link_libraries(consumer PRIVATE Zabalko::zabalko)
")
run(${CMAKE_COMMAND} -S ${WORK_DIR}/sub -B ${WORK_DIR}/sub/build -G Ninja
    -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
# The host alone, and what it needs: the engine.
run(${CMAKE_COMMAND} --build ${WORK_DIR}/sub/build --target consumer)
run_example(${WORK_DIR}/sub/build/consumer)
file(REMOVE_RECURSE ${WORK_DIR})
