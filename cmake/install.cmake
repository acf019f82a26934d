# Installation, relocatable to any prefix (`cmake --install build --prefix P`, after building the
# target kelsparse_package, which builds everything installed here):
#   bin/KelSparseExe, bin/kelsparse               the server and the user's command
#   bin/KelSparseMumpsHost, KelSparseMumpsWorker  the distributed engine's keeper with rank 0, and its
#                                                 other ranks, started from beside the server
#   bin/libkelsparse_bind.so                      preloaded into the job's processes (beside the keeper)
#   lib/libkelsparse_client.a                     the client library, one archive with the runtime
#                                                 it calls (it needs only the threads library)
#   include/kelsparse/client.hpp ...              the headers a client includes (client.hpp, kernel.hpp,
#   include/kelsparse/platform/...                controls.hpp and kernel_status.hpp with everything they include:
#   include/kelsparse/runtime/com_runtime.hpp     the interfaces' method lists, the runtime's calls)
#   lib/cmake/KelSparse/                          find_package(KelSparse): the target KelSparse::client
#                                                 and KelSparse_SERVER, the installed KelSparseExe
#   lib/pkgconfig/kelsparse.pc                    pkg-config --cflags --libs kelsparse
#   lib/python3.X/dist-packages/kelsparse/        the Python module (when it is built): on the
#                                                 interpreter's path for the prefix /usr/local, on
#                                                 PYTHONPATH for any other
# The headers keep their source-tree names: "kelsparse/..." under include/, and the platform and
# runtime headers they include ("platform/...", "runtime/...") under include/kelsparse/, so a client compiles with
# include/ and include/kelsparse/ on its include path (both are in the target and the .pc file).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The headers a client needs: client.hpp (the interfaces, identifiers and runtime calls),
# kernel.hpp (the lengths of the control and information arrays), controls.hpp (their defaults) and
# kernel_status.hpp (the names of the statuses in INFO(1)), with everything they include
# from the project, found by following their #include lines. A header outside include/, platform/
# and runtime/ cannot be installed under its name and stops the configuration.
set(KELSPARSE_PUBLIC_HEADERS)
set(pending kelsparse/client.hpp kelsparse/kernel.hpp kelsparse/controls.hpp kelsparse/kernel_status.hpp)
while(pending)
  list(POP_FRONT pending header)
  if(header IN_LIST KELSPARSE_PUBLIC_HEADERS)
    continue()
  endif()
  if(header MATCHES "^kelsparse/")
    set(file ${CMAKE_SOURCE_DIR}/include/${header})
  elseif(header MATCHES "^(platform|runtime)/")
    set(file ${CMAKE_SOURCE_DIR}/${header})
  else()
    message(FATAL_ERROR "a public header includes \"${header}\", which the installation cannot place")
  endif()
  list(APPEND KELSPARSE_PUBLIC_HEADERS ${header})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  # "..." names a project header; <kelsparse/...>, <platform/...> and <runtime/...> do too, other <...> the system's.
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*(\"|<(kelsparse|platform|runtime)/)")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">].*$" "\\1" included "${line}")
    list(APPEND pending ${included})
  endforeach()
endwhile()
foreach(header ${KELSPARSE_PUBLIC_HEADERS})
  get_filename_component(folder ${header} DIRECTORY)
  if(header MATCHES "^kelsparse/")
    install(FILES ${CMAKE_SOURCE_DIR}/include/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${folder})
  else()
    install(FILES ${CMAKE_SOURCE_DIR}/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelsparse/${folder})
  endif()
endforeach()

# The installed client library: the objects of kelsparse_runtime, kelsparse_client, kelsparse_protocol
# and kelsparse_platform (whose registry and socket code they call) in one archive, built beside the
# project's own.
add_library(kelsparse_client_package STATIC $<TARGET_OBJECTS:kelsparse_runtime> $<TARGET_OBJECTS:kelsparse_client>
  $<TARGET_OBJECTS:kelsparse_protocol> $<TARGET_OBJECTS:kelsparse_platform>)
set_target_properties(kelsparse_client_package PROPERTIES
  OUTPUT_NAME kelsparse_client
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/package
  EXPORT_NAME client)
target_include_directories(kelsparse_client_package INTERFACE
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/kelsparse>)
target_link_libraries(kelsparse_client_package INTERFACE Threads::Threads)
target_compile_features(kelsparse_client_package INTERFACE cxx_std_20)

# The worker ranks of the distributed engine are spawned from beside the server.
install(TARGETS KelSparseExe KelSparseMumpsHost KelSparseMumpsWorker RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS kelsparse_bind LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR})  # beside KelSparseMumpsHost
if(TARGET kelsparse)
  install(TARGETS kelsparse RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(TARGETS kelsparse_client_package EXPORT KelSparseTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(TARGET kelsparse_python_core)
  install(TARGETS kelsparse_python_core LIBRARY DESTINATION ${KELSPARSE_PYTHON_INSTALL_DIR}/kelsparse)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/python/kelsparse/ DESTINATION ${KELSPARSE_PYTHON_INSTALL_DIR}/kelsparse
    FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
endif()

# CMake package.
set(KELSPARSE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/KelSparse)
install(EXPORT KelSparseTargets NAMESPACE KelSparse:: DESTINATION ${KELSPARSE_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KelSparseConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/KelSparseConfig.cmake
  INSTALL_DESTINATION ${KELSPARSE_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_BINDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/KelSparseConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/KelSparseConfig.cmake ${CMAKE_BINARY_DIR}/package/KelSparseConfigVersion.cmake
  DESTINATION ${KELSPARSE_CMAKE_DIR})

# pkg-config file: the prefix is found from the file's own place, so it moves with the prefix.
set(KELSPARSE_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH KELSPARSE_PC_TO_PREFIX /prefix/${KELSPARSE_PC_DIR} /prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/kelsparse.pc.in ${CMAKE_BINARY_DIR}/package/kelsparse.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/kelsparse.pc DESTINATION ${KELSPARSE_PC_DIR})

# Everything installed above, built by one target: scripts/run.sh, scripts/check-install.sh and the
# pip build (setup.py) build it, so that what they leave is what the installation takes.
add_custom_target(kelsparse_package)
add_dependencies(kelsparse_package KelSparseExe KelSparseMumpsHost KelSparseMumpsWorker kelsparse_bind kelsparse_client_package)
foreach(optional kelsparse kelsparse_python)
  if(TARGET ${optional})
    add_dependencies(kelsparse_package ${optional})
  endif()
endforeach()
