# The Debian package: `cpack -G DEB` in a build folder makes velmo-web_<version>_<arch>.deb from
# what `cmake --install` puts under the prefix /usr (cmake/install.cmake): the service, its
# console pages, the unit in /lib/systemd/system, the settings example, and /etc/velmo/
# velmo-web.env (mode 0600) as a conffile, so that upgrades keep the site's settings and purge
# removes them. The maintainer scripts (packaging/linux/debian) enable the unit on install and
# start it only where systemd runs and policy-rc.d allows; remove stops it, purge forgets it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmo-web)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Velmo Web Service: controller list and web consoles on TCP 11101")
set(CPACK_PACKAGE_DESCRIPTION
    "A small service that gives a web browser access to the Velmo network controllers on the
local networks: a list page of the controllers found by UDP broadcast, and the K1 console
pages, relayed to each controller's telnet console over a WebSocket.")
set(CPACK_PACKAGE_CONTACT "Velmo <support@velmo.example>")
# The staged files go under DESTDIR with the prefix /usr, as a real install would put them; the
# install code's absolute paths (/etc, /lib/systemd/system) land in the package that way.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the binary links (libssl3 among them), computed by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(debian ${CMAKE_SOURCE_DIR}/packaging/linux/debian)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${debian}/conffiles ${debian}/postinst ${debian}/prerm ${debian}/postrm)
# Maintainer scripts 0755, conffiles 0644, whatever the source tree's modes.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
