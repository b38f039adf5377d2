# What `cmake --install` puts under the prefix: the shared library with its
# version and soname, the C header, a pkg-config file, a CMake package
# (find_package(qvnode) gives qvnode::qvnode), the server program, and the
# example settings and registry.  qvctl installs itself (tools/qvctl).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

target_include_directories(qvnode PUBLIC
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(netsrv PROPERTIES
    INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")

install(TARGETS qvnode EXPORT qvnodeTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        NAMELINK_COMPONENT Development)
install(FILES ${PROJECT_SOURCE_DIR}/include/qvnode.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS netsrv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/netsrv.ini
              ${PROJECT_SOURCE_DIR}/examples/netsrv.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/qvnode/examples)

set(QV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qvnode)
install(EXPORT qvnodeTargets NAMESPACE qvnode::
        DESTINATION ${QV_CMAKE_DIR})
configure_package_config_file(
    ${PROJECT_SOURCE_DIR}/cmake/qvnodeConfig.cmake.in
    ${PROJECT_BINARY_DIR}/qvnodeConfig.cmake
    INSTALL_DESTINATION ${QV_CMAKE_DIR})
write_basic_package_version_file(
    ${PROJECT_BINARY_DIR}/qvnodeConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qvnodeConfig.cmake
              ${PROJECT_BINARY_DIR}/qvnodeConfigVersion.cmake
        DESTINATION ${QV_CMAKE_DIR})

# The pkg-config file finds its prefix from its own place, so the tree
# may be installed under any prefix (cmake --install --prefix ...).
file(RELATIVE_PATH QV_PC_UP /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
string(REGEX REPLACE "/$" "" QV_PC_UP "${QV_PC_UP}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/qvnode.pc.in
               ${PROJECT_BINARY_DIR}/qvnode.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qvnode.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
