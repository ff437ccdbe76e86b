# qiro_library(NAME DIRS <folders under core/src> SEES <lower folders> DEPS <targets>)
# Every .cpp below the listed folders (not recursive) belongs to the library, so adding a
# source file needs no CMake edit.
#
# The layers are enforced by the include path: the library compiles against an include root of
# its own (build/include_roots/NAME) that holds links to its own folders and to the folders it
# SEES, and to nothing else. An #include "service/..." from a lower folder then fails to compile.
# The roots are private: a library hands no include path to the libraries above it, so each
# one's own list is the whole truth. Consumers outside core/ (app, tests, bench) use qiro_core.
function(qiro_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;SEES;DEPS" ${ARGN})
  set(srcs)
  set(root "${CMAKE_BINARY_DIR}/include_roots/${name}")
  file(REMOVE_RECURSE "${root}")
  file(MAKE_DIRECTORY "${root}")
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/core/src/${dir}/*.cpp")
    list(APPEND srcs ${found})
  endforeach()
  foreach(dir IN LISTS ARG_DIRS ARG_SEES)
    string(REGEX REPLACE "/.*" "" top "${dir}")
    if(NOT EXISTS "${root}/${top}")
      file(CREATE_LINK "${PROJECT_SOURCE_DIR}/core/src/${top}" "${root}/${top}" SYMBOLIC)
    endif()
  endforeach()
  if(NOT srcs)
    set(stub "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    file(WRITE "${stub}" "// empty\n")
    list(APPEND srcs "${stub}")
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PRIVATE "${root}")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if(QIRO_SANITIZE AND name IN_LIST QIRO_SANITIZED_LIBRARIES)
    target_compile_options(${name} PRIVATE ${QIRO_SANITIZE_OPTIONS})
  endif()
endfunction()

# qiro_test(NAME DIR <folder under tests> LIBS <targets>)
# The sanitizer build (QIRO_SANITIZE) has only the tests named in QIRO_SANITIZED_TESTS, the
# ThreadSanitizer build (QIRO_SANITIZE_THREAD) only those in QIRO_THREAD_SANITIZED_TESTS.
function(qiro_test name)
  cmake_parse_arguments(ARG "" "" "DIR;LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/${ARG_DIR}/*.cpp")
  if(NOT srcs OR (QIRO_SANITIZE AND NOT name IN_LIST QIRO_SANITIZED_TESTS) OR
     (QIRO_SANITIZE_THREAD AND NOT name IN_LIST QIRO_THREAD_SANITIZED_TESTS))
    return()
  endif()
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests" "${PROJECT_SOURCE_DIR}/core/src")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE QIRO_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
