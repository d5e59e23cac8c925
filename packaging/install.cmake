# What `cmake --install` puts under the prefix and the Debian package made
# from it by CPack (`bash scripts/package.sh`):
#   bin/ticket-host
#   lib/ticket-host/     the plug-in, the platform library, libsqlite_zh
#                        (private: found through the run path, never on
#                        the system's library path)
#   share/ticket-host/schema/<dialect>/schema.sql
#   share/applications/, share/icons/hicolor/   the menu entry and icon
#   share/man/man1/ticket-host.1.gz   made from the commands' --help
#   share/doc/ticket-host/   README, copyright (the licence), changelog
set(COMBOSALE_PRIVATE_LIBDIR lib/ticket-host)

set_target_properties(ticket-host PROPERTIES INSTALL_RPATH "$ORIGIN/../${COMBOSALE_PRIVATE_LIBDIR}")
set_target_properties(combosale platform sqlite_zh PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS ticket-host RUNTIME DESTINATION bin)
install(TARGETS combosale platform sqlite_zh LIBRARY DESTINATION ${COMBOSALE_PRIVATE_LIBDIR})
foreach(dialect mssql sqlite postgresql)
  install(FILES db/${dialect}/schema.sql DESTINATION share/ticket-host/schema/${dialect})
endforeach()

install(FILES packaging/ticket-host.desktop DESTINATION share/applications)
install(FILES packaging/icons/ticket-host.svg DESTINATION share/icons/hicolor/scalable/apps)
foreach(size 16 32 48 64 128 256)
  install(FILES packaging/icons/ticket-host-${size}.png DESTINATION share/icons/hicolor/${size}x${size}/apps
          RENAME ticket-host.png)
endforeach()

# The manual and the changelog go compressed, as Debian keeps them.
find_program(GZIP gzip REQUIRED)
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(MAN_PAGE ${CMAKE_BINARY_DIR}/ticket-host.1)
  add_custom_command(
    OUTPUT ${MAN_PAGE}.gz
    COMMAND ${CMAKE_COMMAND} -DHOST=$<TARGET_FILE:ticket-host> -DHELP2MAN=${HELP2MAN} -DOUT=${MAN_PAGE}
            -P ${CMAKE_SOURCE_DIR}/packaging/manpage.cmake
    COMMAND ${GZIP} -9nf ${MAN_PAGE}
    DEPENDS ticket-host combosale ${CMAKE_SOURCE_DIR}/packaging/manpage.cmake
    COMMENT "Making the manual ticket-host(1) from the commands' --help")
  add_custom_target(manpage ALL DEPENDS ${MAN_PAGE}.gz)
  install(FILES ${MAN_PAGE}.gz DESTINATION share/man/man1)
else()
  message(STATUS "help2man not installed: no manual page (scripts/setup.sh package)")
endif()

set(CHANGELOG ${CMAKE_BINARY_DIR}/changelog)
add_custom_command(
  OUTPUT ${CHANGELOG}.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/packaging/changelog ${CHANGELOG}
  COMMAND ${GZIP} -9nf ${CHANGELOG}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog)
add_custom_target(changelog ALL DEPENDS ${CHANGELOG}.gz)
install(FILES README.md ${CHANGELOG}.gz DESTINATION share/doc/ticket-host)
install(FILES LICENSE DESTINATION share/doc/ticket-host RENAME copyright)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ticket-host)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Combo sale report developers")
set(CPACK_PACKAGE_CONTACT "Combo sale report developers <maintainers@combosale.example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "combo sale detail report for scenic-site ticket sales")
# CPack puts the summary first; the long description follows it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The host program ticket-host and its report plug-in: for a range of sale
dates, and optionally one travel agency, every ticket-sale detail line sold
to travel agencies, grouped by agency with head-count and amount sums, on
screen, on paper, as PDF, CSV and Excel workbooks. Reads an SQLite file or
a PostgreSQL database.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://combosale.example.com/")
# The libraries' packages from what the binaries link; the Qt platform
# plugins and the CJK font are loaded at run time, so they are named.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-wqy-microhei")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
