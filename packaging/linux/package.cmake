# The Linux package (`make package`, CPack's DEB generator). Layout:
#   /usr/lib/orvane/bin/orvane   the program (the page is embedded in it)
#   /usr/lib/orvane/version      the version string; with bin/ it marks the tree
#                                that self-update replaces as a whole
#   /usr/bin/orvane              link to the program
#   /usr/share/applications/orvane.desktop, hicolor icon, manual page, docs
set(ORVANE_PACKAGE_STAGE ${PROJECT_BINARY_DIR}/package-files)
set(ORVANE_TREE lib/orvane)

file(WRITE ${ORVANE_PACKAGE_STAGE}/version "${PROJECT_VERSION}\n")
file(CREATE_LINK ../lib/orvane/bin/orvane ${ORVANE_PACKAGE_STAGE}/orvane SYMBOLIC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${ORVANE_PACKAGE_STAGE}/changelog @ONLY)

# Debian wants its documentation compressed, without time stamps.
add_custom_command(
  OUTPUT ${ORVANE_PACKAGE_STAGE}/changelog.gz ${ORVANE_PACKAGE_STAGE}/orvane.1.gz
  COMMAND gzip -9nc ${ORVANE_PACKAGE_STAGE}/changelog > ${ORVANE_PACKAGE_STAGE}/changelog.gz
  COMMAND gzip -9nc ${CMAKE_CURRENT_LIST_DIR}/orvane.1 > ${ORVANE_PACKAGE_STAGE}/orvane.1.gz
  DEPENDS ${ORVANE_PACKAGE_STAGE}/changelog ${CMAKE_CURRENT_LIST_DIR}/orvane.1
  VERBATIM)
add_custom_target(orvane_package_docs ALL
  DEPENDS ${ORVANE_PACKAGE_STAGE}/changelog.gz ${ORVANE_PACKAGE_STAGE}/orvane.1.gz)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS orvane RUNTIME DESTINATION ${ORVANE_TREE}/bin)
install(FILES ${ORVANE_PACKAGE_STAGE}/version DESTINATION ${ORVANE_TREE})
install(FILES ${ORVANE_PACKAGE_STAGE}/orvane DESTINATION bin)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/orvane.desktop DESTINATION share/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/orvane.svg DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${ORVANE_PACKAGE_STAGE}/orvane.1.gz DESTINATION share/man/man1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${ORVANE_PACKAGE_STAGE}/changelog.gz
  DESTINATION share/doc/orvane)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Orvane)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "managed host for AI coding agents")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Orvane Maintainers <packages@orvane.app>")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://orvane.app/")
# Depends: from the libraries the program links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opening links, the sign-in terminal, updating the tree installed for all users.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, x-terminal-emulator, pkexec")
# The long description; CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Orvane runs an AI coding agent's command-line tool (claude, codex or
copilot) in a terminal inside its own window and reviews every prompt
against the organisation's policy, fetched from its management server,
before the agent receives it. It reports the device's posture to the
server and updates itself from signed releases.")
include(CPack)
