# One static library per source folder; the sources are picked up by glob so that
# adding a file needs no edit here.
function(trellisan_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  set(dir ${PROJECT_SOURCE_DIR}/src/${name})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.S)
  if(NOT srcs)
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(trellisan_${name} STATIC ${srcs})
  target_include_directories(trellisan_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(trellisan_${name} PUBLIC ${M_DEPS})
endfunction()

# One GoogleTest executable per test folder (tests/unit/NAME unless DIR says otherwise).
function(trellisan_unit_tests name)
  cmake_parse_arguments(T "" "DIR;SERIAL" "DEPS" ${ARGN})
  if(NOT T_DIR)
    set(T_DIR unit/${name})
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${T_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(unit_${name} ${srcs})
  target_include_directories(unit_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(unit_${name} PRIVATE ${T_DEPS} GTest::gtest_main GTest::gmock)
  target_compile_definitions(unit_${name} PRIVATE
    TRELLISAN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TRELLISAN_BINARY="$<TARGET_FILE:trellisan>")
  add_dependencies(unit_${name} trellisan)
  # TIMEOUT is the only time bound: a test that hangs fails after it instead of holding
  # the run (and every test that must run alone) for good.
  # SERIAL: a gtest filter of tests that hold to wall-clock deadlines (a server that must
  # answer within seconds); they run alone, so that a crowded machine cannot fail them.
  if(T_SERIAL)
    gtest_discover_tests(unit_${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${T_SERIAL}"
      PROPERTIES ENVIRONMENT "TRELLISAN_NO_WELCOME=1" TIMEOUT 900)
    gtest_discover_tests(unit_${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${T_SERIAL}"
      TEST_LIST unit_${name}_serial_tests
      PROPERTIES ENVIRONMENT "TRELLISAN_NO_WELCOME=1" TIMEOUT 900 RUN_SERIAL TRUE)
  else()
    gtest_discover_tests(unit_${name} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "TRELLISAN_NO_WELCOME=1" TIMEOUT 900)
  endif()
endfunction()
