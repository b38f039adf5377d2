# The system service and the Debian package.  The unit file goes where
# systemd looks for units of installed packages (lib/systemd/system under
# the prefix); `cpack -G DEB` in the build folder packs everything
# `cmake --install` puts under the prefix, with /usr as the prefix.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/qvnode-netsrv.service
        DESTINATION lib/systemd/system)

set(CPACK_PACKAGE_NAME qvnode)
set(CPACK_PACKAGE_VENDOR "qvnode")
set(CPACK_PACKAGE_CONTACT "qvnode maintainers <qvnode@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Messaging layer of a supervisory-control installation")
set(CPACK_PACKAGE_DESCRIPTION
    "The node client library libqvnode.so with its C header, pkg-config \
and CMake files; the netserver program netsrv with a systemd unit; the \
operator's tool qvctl; an example settings file and registry.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# The libraries the programs link (TinyXML-2, libmicrohttpd, OpenSSL) are
# found by dpkg-shlibdeps from the binaries themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Debugging information stays in the build; the package is a tenth the size.
set(CPACK_STRIP_FILES ON)
include(CPack)
