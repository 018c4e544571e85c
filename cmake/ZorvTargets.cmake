# Helpers shared by every target of our own code.

# Warnings on, and errors, for our own code only (third-party sources build with their own flags).
# g++ 12 reports false "maybe uninitialized" warnings inside the standard library (std::regex, std::function)
# once sanitizers are on, and false "restrict" reports on std::string at -O3 (GCC bug 105329), so those stay
# warnings.
function(zorv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror
    $<$<CXX_COMPILER_ID:GNU>:-Wno-deprecated-declarations -Wno-error=maybe-uninitialized -Wno-error=restrict>)
endfunction()

# A shared library from every .cpp below src/, public headers under include/.
function(zorv_platform_library name)
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${name} SHARED ${_sources})
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
                                            $<INSTALL_INTERFACE:include>
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_compile_features(${name} PUBLIC cxx_std_20)
  zorv_warnings(${name})
endfunction()

# One test executable per folder under tests/; a file LABELS in the folder lists its ctest labels (for example
# "concurrency", which also runs the folder under ThreadSanitizer) and a file LINK the libraries it needs beyond
# the shared test support. Each test case is its own ctest entry, "<folder>.<Suite>.<Case>", carrying the
# folder's labels; an optional file FILTER holds the positive part of the folder's gtest filter. The cases are
# listed when ctest runs, not at build time: a ThreadSanitizer binary may only run under the address-space
# layout that ctest is started with (scripts/test).
include(GoogleTest)
function(zorv_test_folder dir)
  get_filename_component(_name ${dir} NAME)
  file(GLOB _sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT _sources)
    return()
  endif()
  set(_target test_${_name})
  add_executable(${_target} ${_sources})
  target_include_directories(${_target} PRIVATE ${dir} ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(${_target} PRIVATE zorv_test_support)
  if(EXISTS ${dir}/LINK)
    file(STRINGS ${dir}/LINK _links)
    target_link_libraries(${_target} PRIVATE ${_links})
  endif()
  zorv_warnings(${_target})
  set(_labels "")
  if(EXISTS ${dir}/LABELS)
    file(STRINGS ${dir}/LABELS _labels)
  endif()
  # The discovery script of CMake's GoogleTest module expands the property values three times before they
  # reach set_tests_properties; a list survives that only with its separators escaped for each expansion.
  string(REPEAT "\\" 7 _escape)
  set(_environment "ZORV_TEST_BIN_DIR=${CMAKE_BINARY_DIR}/bin" "ZORV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  list(JOIN _environment "${_escape};" _environment)
  # FreshProcess.* is the entry of a child that a test starts (tests/support/FreshProcess.h), not a test. A
  # folder that links the whole library also sees its self-test cases; its FILTER file names its own suites.
  set(_filter "")
  if(EXISTS ${dir}/FILTER)
    file(STRINGS ${dir}/FILTER _filter)
  endif()
  set(_discovery TEST_PREFIX "${_name}." EXTRA_ARGS --gtest_brief=1 TEST_FILTER "${_filter}-FreshProcess.*"
    DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  if(_labels)
    list(JOIN _labels "${_escape};" _labels)
    gtest_discover_tests(${_target} ${_discovery}
      PROPERTIES LABELS "${_labels}" TIMEOUT 600 ENVIRONMENT "${_environment}")
  else()
    gtest_discover_tests(${_target} ${_discovery} PROPERTIES TIMEOUT 600 ENVIRONMENT "${_environment}")
  endif()
endfunction()
