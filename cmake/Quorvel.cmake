# quorvel_module(<name> DIR <folder> [LIBS ...]): a static library of every .cpp in the folder
# (files ending in _windows.cpp only on Windows, _posix.cpp only elsewhere).
function(quorvel_module name)
  cmake_parse_arguments(M "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_windows\\.cpp$")
  endif()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC ${M_LIBS})
endfunction()

# quorvel_tests(<name> [TSAN] [LIBS ...]): one GoogleTest program of every *_test.cpp in the folder.
# TSAN marks the program for the ThreadSanitizer run of scripts/test (label "tsan").
function(quorvel_tests name)
  cmake_parse_arguments(T "TSAN" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  # One label only: gtest_discover_tests does not carry a list of labels through.
  set(label ${name})
  if(T_TSAN)
    set(label tsan)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS ${label})
  if(T_TSAN)
    set_property(GLOBAL APPEND PROPERTY QUORVEL_TSAN_TESTS ${name})
  endif()
endfunction()
