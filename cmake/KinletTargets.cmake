# Common settings for the project's own targets: warnings as errors in our code only.
function(kinlet_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual
                                           -Wnull-dereference -Wimplicit-fallthrough -Werror)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  # The backend modules include each other as "<module>/<file>.h" from src/. The floors below them
  # (common/, config/, shell/) and the service do not get that path, so the build itself refuses an
  # include that runs upward into src/.
  file(RELATIVE_PATH from_root ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT from_root MATCHES "^(common|config|shell|service)(/|$)")
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  endif()
endfunction()

# Adds a directory when it has a build file; lets modules land one by one.
macro(kinlet_add_optional_subdirectory dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endmacro()

# A GoogleTest executable registered with ctest. Usage:
#   kinlet_add_test(NAME test_x SOURCES a.cpp LIBS lib [LABELS label...])
function(kinlet_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  kinlet_target_defaults(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
endfunction()
