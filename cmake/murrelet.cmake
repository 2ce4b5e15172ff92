# murrelet_test(<name> SOURCES <files...> LIBS <libs...> [LABELS <labels...>] [TIMEOUT <s>] [LAUNCHER <command...>])
# One GoogleTest program registered with ctest; label "unit" unless told otherwise. A
# launcher is a command that runs the program (its path is the launcher's last argument).
function(murrelet_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV;LAUNCHER" ${ARGN})
  # The fuzzing build (fuzz/) reads the subsystems' lists for their libraries only.
  if(MURRELET_FUZZ)
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  # Libraries the program opens on first use (speech) are found in the stage, as the program finds them beside it.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests"
                                           BUILD_RPATH "${MURRELET_STAGE_DIR}/lib")
  add_test(NAME ${name} COMMAND ${T_LAUNCHER} $<TARGET_FILE:${name}>)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  if(T_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
endfunction()

# murrelet_library(<name> <sources...>): one static library of a subsystem folder,
# which sees app/src as its include root.
if(NOT MURRELET_ROOT)
  set(MURRELET_ROOT "${CMAKE_SOURCE_DIR}")  # the fuzzing build (fuzz/) sets it to the repository
endif()
function(murrelet_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC "${MURRELET_ROOT}/app/src" "${MURRELET_ROOT}")
  target_link_libraries(${name} PUBLIC fmt::fmt nlohmann_json::nlohmann_json Threads::Threads)
endfunction()
