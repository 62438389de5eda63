# The layers of engine/src hold: every header of a layer refuses to be
# included from a lower one, a source may include what lies below it, and
# a wrong include fails the build.
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -P check.cmake
foreach(var BUILD_DIR SOURCE_DIR)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "${var} is not set")
    endif()
endforeach()

# The ranks, as the engine's build gives them.
file(STRINGS ${SOURCE_DIR}/engine/CMakeLists.txt lines REGEX "^set\\(ZABALKO_LAYER_[a-z]+ [0-9]+\\)")
set(folders)
foreach(line IN LISTS lines)
    string(REGEX REPLACE "^set\\(ZABALKO_LAYER_([a-z]+) ([0-9]+)\\)" "\\1;\\2" pair "${line}")
    list(GET pair 0 folder)
    list(GET pair 1 rank)
    set(rank_${folder} ${rank})
    list(APPEND folders ${folder})
endforeach()
if(NOT folders)
    message(FATAL_ERROR "no layers found in engine/CMakeLists.txt")
endif()

# Every folder of engine/src is a layer, and each of its headers is guarded
# with its rank.
file(GLOB entries LIST_DIRECTORIES true ${SOURCE_DIR}/engine/src/*)
foreach(entry IN LISTS entries)
    get_filename_component(folder ${entry} NAME)
    if(NOT DEFINED rank_${folder})
        message(FATAL_ERROR "engine/src/${folder} is in no layer")
    endif()
    file(GLOB headers ${entry}/*.h)
    foreach(header IN LISTS headers)
        file(READ ${header} text)
        if(NOT text MATCHES "ZABALKO_LAYER < ${rank_${folder}}\n")
            message(FATAL_ERROR "${header} does not refuse a lower layer (ZABALKO_LAYER < ${rank_${folder}})")
        endif()
    endforeach()
endforeach()
# The public headers that a layer's sources use are guarded too; the
# vocabulary, the streams and the version lie below every layer.
file(GLOB publics ${SOURCE_DIR}/engine/include/zabalko/*.h)
foreach(header IN LISTS publics)
    get_filename_component(name ${header} NAME)
    if(name MATCHES "^(vocabulary|stream)\\.h$")
        continue()
    endif()
    file(READ ${header} text)
    if(NOT text MATCHES "ZABALKO_LAYER < [0-9]+\n")
        message(FATAL_ERROR "${header} names no layer")
    endif()
endforeach()

# What lies below builds; what lies above fails, with the guard's words.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target layer_probe_allowed
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "an include from a lower layer failed to build:\n${out}\n${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target layer_probe_forbidden
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0 OR NOT "${out}${err}" MATCHES "lies above the layer being built")
    message(FATAL_ERROR "an include from a higher layer was not refused (${status}):\n${out}\n${err}")
endif()
