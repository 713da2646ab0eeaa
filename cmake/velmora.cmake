# Shared helpers for our own targets.

# velmora_add_gtest_dir(<dir> <link targets...>)
# Every <dir>/*_test.cpp becomes one test executable linked with the given
# targets and GoogleTest; its cases are registered with ctest. Sources under
# <dir>/support/ form a helper library shared by those executables, linked
# into each whole.
function(velmora_add_gtest_dir dir)
  file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  file(GLOB_RECURSE support_sources CONFIGURE_DEPENDS "${dir}/support/*.cpp")
  if(support_sources)
    string(MD5 support_hash "${dir}")
    set(support_target "test_support_${support_hash}")
    add_library(${support_target} STATIC ${support_sources})
    target_compile_options(${support_target} PRIVATE ${VELMORA_WARNINGS})
    target_link_libraries(${support_target} PUBLIC ${ARGN} GTest::gtest)
    target_include_directories(${support_target} PUBLIC "${dir}")
    target_compile_definitions(${support_target} PUBLIC
      VELMORA_FIXTURES_DIR="${dir}/fixtures"
      VELMORA_BINARY_DIR="${CMAKE_BINARY_DIR}")
  endif()
  foreach(src IN LISTS test_sources)
    file(RELATIVE_PATH rel "${dir}" "${src}")
    string(REGEX REPLACE "\\.cpp$" "" rel "${rel}")
    string(REPLACE "/" "_" name "${rel}")
    add_executable(${name} "${src}")
    target_compile_options(${name} PRIVATE ${VELMORA_WARNINGS})
    target_include_directories(${name} PRIVATE "${dir}")
    target_compile_definitions(${name} PRIVATE
      VELMORA_FIXTURES_DIR="${dir}/fixtures"
      VELMORA_BINARY_DIR="${CMAKE_BINARY_DIR}")
    target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main)
    if(support_sources)
      # Whole, so that helpers that register themselves with GoogleTest (and
      # are named by no test) are linked in too.
      target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${support_target}>")
    endif()
    # Whole as well: its test environment stops the children a test left.
    target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,velmora_test_children>")
    # With VELMORA_TEST_NAME_PREFIX set, a case is named
    # <prefix><folder of its file>/<suite>.<case>.
    set(test_prefix "")
    if(DEFINED VELMORA_TEST_NAME_PREFIX)
      get_filename_component(folder "${rel}" DIRECTORY)
      set(test_prefix "${VELMORA_TEST_NAME_PREFIX}")
      if(folder)
        string(APPEND test_prefix "${folder}/")
      endif()
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 TEST_PREFIX "${test_prefix}"
      PROPERTIES ENVIRONMENT "VELMORA_BINARY_DIR=${CMAKE_BINARY_DIR}")
  endforeach()
endfunction()

# velmora_split_debug_info(<executable>)
# In an optimised build the program's debug information (most of its size)
# moves into <file>.debug beside it, which the program names by a
# .gnu_debuglink section, so that gdb and other debuggers still find it;
# the program itself is loaded from a file of mostly code. Off with
# -DVELMORA_SPLIT_DEBUG_INFO=OFF; a Debug build keeps its symbols inline.
option(VELMORA_SPLIT_DEBUG_INFO "Move the programs' debug information into .debug files beside them" ON)
function(velmora_split_debug_info target)
  if(NOT VELMORA_SPLIT_DEBUG_INFO OR NOT CMAKE_OBJCOPY OR NOT CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release|MinSizeRel)$")
    return()
  endif()
  # The message names the file as the build writes it: this CMake prints a
  # COMMENT as it stands, without expanding generator expressions.
  get_target_property(file_name ${target} OUTPUT_NAME)
  if(NOT file_name)
    set(file_name "${target}")
  endif()
  string(APPEND file_name "${CMAKE_EXECUTABLE_SUFFIX}")
  # Runs after each link only, when the file holds its full debug
  # information again; the link names the .debug file by its name alone,
  # hence the program's own folder as the working directory.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_OBJCOPY}" --only-keep-debug "$<TARGET_FILE_NAME:${target}>" "$<TARGET_FILE_NAME:${target}>.debug"
    COMMAND "${CMAKE_OBJCOPY}" --strip-debug "--add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug"
      "$<TARGET_FILE_NAME:${target}>"
    WORKING_DIRECTORY "$<TARGET_FILE_DIR:${target}>"
    COMMENT "Moving the debug information of ${target} into ${file_name}.debug"
    VERBATIM)
endfunction()
