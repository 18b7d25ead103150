# What `cmake --install` puts where, and the Debian package `cpack -G DEB`
# makes of it. The program finds its style sheet and translation in
# <prefix>/share/srtclient (or beside itself, in a build tree).
include(GNUInstallDirs)
set(SRTCLIENT_APP_ID com.lumarrolabs.srtclient)

install(TARGETS srtclient RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${SRTCLIENT_CSS_FILE} ${SRTCLIENT_QM_FILE}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/srtclient)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${SRTCLIENT_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${SRTCLIENT_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/icons/hicolor
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

set(CPACK_PACKAGE_NAME srtclient)
set(CPACK_PACKAGE_VENDOR "Lumarro Labs")
set(CPACK_PACKAGE_CONTACT "Lumarro Labs <support@lumarrolabs.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Video wall for live SRT streams")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.lumarrolabs.com/support/srt-client/index.html")
# Libraries from what the binary links (dpkg-shlibdeps); besides them the
# X platform plug-in Qt loads at run time,
# the keyring service the passwords go to, and a font with Chinese glyphs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, fonts-wqy-microhei | fonts-noto-cjk")
include(CPack)
