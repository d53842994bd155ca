# What each Debian package installs (debian/control), one component per
# package: `cmake --install BUILD --component PACKAGE`. The units, the
# configuration under /etc and the man pages are debian/'s.
include(GNUInstallDirs)
set(LYCHGATE_LIBDIR lib/lychgate)

install(TARGETS lychgate RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT lychgate)
install(TARGETS ate RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT ate)

install(TARGETS portald RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT lychgate-gateway)
install(TARGETS sta-lease RUNTIME DESTINATION ${LYCHGATE_LIBDIR} COMPONENT lychgate-gateway)
install(PROGRAMS ${CMAKE_BINARY_DIR}/install/modtools/insmod ${CMAKE_BINARY_DIR}/install/modtools/rmmod
  DESTINATION ${LYCHGATE_LIBDIR}/modtools COMPONENT lychgate-gateway)

install(TARGETS websrv RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT lychgate-websrv)

install(TARGETS lgctl portalctl cfm ate-station RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lychgate-tools)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/debian/device-setup DESTINATION ${LYCHGATE_LIBDIR} COMPONENT lychgate-tools)
