# What `cmake --install <build> --prefix <dir>` puts under the prefix: the build tree's layout (bin/, lib/,
# share/) plus include/ and the package files, because the sample host loads the library from
# <its folder>/../lib and the library reads its resources from <host folder>/../share/<company>/<short name>.
#   bin/zorvhost                              the sample host
#   lib/lib*.so                               the library, the platform stand-ins (with the script engine's Duktape),
#                                             googletest and googlemock (the host shares their test registry) and
#                                             the analytics SDK binding
#   include/                                  the public headers, in the folders the code includes them from
#   lib/cmake/zorvappsupport/                 find_package(zorvappsupport CONFIG)
#   lib/pkgconfig/*.pc                        one pkg-config file per library
#   share/zorvappsupport/sdm_dictionaries/    the library's data dictionaries, for a host's resources folder
#   share/Morvex/zorvhost/                    the sample host's resources folder and its sample settings
include(CMakePackageConfigHelpers)

set(_zorv_platform utest zorvcore zorvnet zorvscripting zorvtessorsupport)
set(_zorv_exported gtest gmock zorvduktape ${_zorv_platform} zorvappsupport)
set(ZORV_DICTIONARIES_INSTALL_DIR share/zorvappsupport/sdm_dictionaries)
set(_zorv_host_resources share/Morvex/zorvhost)

# Every binary finds the libraries in lib/ wherever the prefix is.
set_target_properties(${_zorv_exported} zorvmaruvo zorvhost PROPERTIES INSTALL_RPATH "\$ORIGIN/../lib")
install(TARGETS ${_zorv_exported} EXPORT zorvappsupportTargets LIBRARY DESTINATION lib)
install(TARGETS zorvmaruvo LIBRARY DESTINATION lib)
install(TARGETS zorvhost RUNTIME DESTINATION bin)

foreach(_lib ${_zorv_platform})
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/platform/${_lib}/include/ DESTINATION include)
endforeach()
foreach(_lib gtest gmock)
  get_target_property(_source ${_lib} SOURCE_DIR)
  install(DIRECTORY ${_source}/include/ DESTINATION include)
endforeach()
# The library's headers sit beside their sources; src/ and selftest/ folders stay inside.
file(GLOB_RECURSE _zorv_headers RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/zorvappsupport/*.h)
list(FILTER _zorv_headers EXCLUDE REGEX "/(src|selftest)/")
foreach(_header ${_zorv_headers})
  get_filename_component(_folder ${_header} DIRECTORY)
  install(FILES ${CMAKE_SOURCE_DIR}/${_header} DESTINATION include/${_folder})
endforeach()

set(_zorv_dictionary_sources ${CMAKE_SOURCE_DIR}/zorvappsupport/analytics/sdm_dictionaries/)
install(DIRECTORY ${_zorv_dictionary_sources} DESTINATION ${ZORV_DICTIONARIES_INSTALL_DIR}
        FILES_MATCHING PATTERN "*.ddj" PATTERN "sample_host.ddj" EXCLUDE)
install(DIRECTORY ${_zorv_dictionary_sources} DESTINATION ${_zorv_host_resources}/sdm_dictionaries
        FILES_MATCHING PATTERN "*.ddj")
install(FILES ${CMAKE_SOURCE_DIR}/host/zorvhost.settings DESTINATION ${_zorv_host_resources})

set(_zorv_package_dir lib/cmake/zorvappsupport)
install(EXPORT zorvappsupportTargets NAMESPACE zorvappsupport:: DESTINATION ${_zorv_package_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zorvappsupportConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/zorvappsupportConfig.cmake
  INSTALL_DESTINATION ${_zorv_package_dir} PATH_VARS ZORV_DICTIONARIES_INSTALL_DIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/zorvappsupportConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/zorvappsupportConfig.cmake
              ${CMAKE_BINARY_DIR}/package/zorvappsupportConfigVersion.cmake
        DESTINATION ${_zorv_package_dir})

# One pkg-config file: zorv_pkg_config(<name> DESCRIPTION <text> [REQUIRES <modules>...] LIBS <flags>...
# [CFLAGS <flags>...] [VARIABLES <name=value>...]); LIBS come after -L${libdir}, CFLAGS after -I${includedir}.
function(zorv_pkg_config name)
  cmake_parse_arguments(PARSE_ARGV 1 ZORV_PC "" "DESCRIPTION" "REQUIRES;LIBS;CFLAGS;VARIABLES")
  list(JOIN ZORV_PC_REQUIRES " " ZORV_PC_REQUIRES)
  list(JOIN ZORV_PC_LIBS " " ZORV_PC_LIBS)
  list(JOIN ZORV_PC_CFLAGS " " ZORV_PC_CFLAGS)
  set(ZORV_PC_NAME ${name})
  list(TRANSFORM ZORV_PC_VARIABLES APPEND "\n")
  string(JOIN "" ZORV_PC_VARIABLES ${ZORV_PC_VARIABLES})
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/zorv.pc.in ${CMAKE_BINARY_DIR}/package/${name}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package/${name}.pc DESTINATION lib/pkgconfig)
endfunction()

zorv_pkg_config(zorvcore DESCRIPTION "Core platform library: strings, threads, files, registry, diagnostics"
  LIBS -lzorvcore -pthread CFLAGS -pthread)
zorv_pkg_config(utest DESCRIPTION "googletest and googlemock, shared with the library's self-test cases"
  REQUIRES zorvcore LIBS -lutest -lgmock -lgtest
  CFLAGS -DGTEST_LINKED_AS_SHARED_LIBRARY=1)
zorv_pkg_config(zorvnet DESCRIPTION "HTTP platform library" REQUIRES zorvcore LIBS -lzorvnet)
zorv_pkg_config(zorvscripting DESCRIPTION "Script-object platform library" REQUIRES zorvcore LIBS -lzorvscripting)
zorv_pkg_config(zorvtessorsupport DESCRIPTION "Inter-application messaging platform library" REQUIRES zorvcore
  LIBS -lzorvtessorsupport)
zorv_pkg_config(zorvappsupport DESCRIPTION "Application-support library for desktop video and audio hosts"
  REQUIRES zorvcore utest zorvnet zorvscripting zorvtessorsupport
  LIBS -lzorvappsupport -lboost_thread -lboost_date_time -lboost_system
  VARIABLES "dictionariesdir=\${prefix}/${ZORV_DICTIONARIES_INSTALL_DIR}")
