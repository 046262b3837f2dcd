# Installation and the two Debian packages built by "cpack -G DEB" from one build:
#   produto-cliente-server   appserver, the schema scripts, the systemd unit, /etc settings;
#                            its maintainer scripts create the system user produto-cliente
#   produto-cliente-desktop  hostclient with its framework library and the modules folder
#                            (module pxr05300 and its language file), a desktop entry
# The desktop's files live in /usr/lib/produto-cliente (the host looks for modules beside its
# own executable, symlinks resolved); /usr/bin/hostclient links there.
set(PC_PKG_LIBDIR lib/produto-cliente)

install(TARGETS appserver RUNTIME DESTINATION bin COMPONENT server)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/db/ DESTINATION share/produto-cliente/schema COMPONENT server
        FILES_MATCHING PATTERN "*.sql")
install(FILES ${PROJECT_SOURCE_DIR}/packaging/server/produto-cliente-appserver.service
        DESTINATION /lib/systemd/system COMPONENT server)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/server/appserver.conf DESTINATION /etc/produto-cliente
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ COMPONENT server)

if(PC_GUI)
  set_target_properties(hostclient PROPERTIES INSTALL_RPATH "$ORIGIN")
  set_target_properties(pxr05300 PROPERTIES INSTALL_RPATH "$ORIGIN/..")
  install(TARGETS hostclient RUNTIME DESTINATION ${PC_PKG_LIBDIR} COMPONENT desktop)
  install(TARGETS framework LIBRARY DESTINATION ${PC_PKG_LIBDIR} NAMELINK_SKIP COMPONENT desktop)
  install(TARGETS pxr05300 LIBRARY DESTINATION ${PC_PKG_LIBDIR}/modules COMPONENT desktop)
  install(FILES ${PC_MODULE_DIR}/pxr05300.qm DESTINATION ${PC_PKG_LIBDIR}/modules COMPONENT desktop)
  file(CREATE_LINK ../lib/produto-cliente/hostclient ${CMAKE_BINARY_DIR}/hostclient.link SYMBOLIC)
  install(FILES ${CMAKE_BINARY_DIR}/hostclient.link DESTINATION bin RENAME hostclient COMPONENT desktop)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/desktop/produto-cliente.desktop
          DESTINATION share/applications COMPONENT desktop)
endif()

set(CPACK_PACKAGE_NAME produto-cliente)
set(CPACK_PACKAGE_VENDOR "Produto por Cliente")
set(CPACK_PACKAGE_CONTACT "Equipe Produto por Cliente <suporte@produto-cliente.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Produto por Cliente")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server)
if(PC_GUI)
  list(APPEND CPACK_COMPONENTS_ALL desktop)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME produto-cliente-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_SERVER_PACKAGE_SUGGESTS "postgresql-client")
set(CPACK_COMPONENT_SERVER_DESCRIPTION
    "Produto por Cliente: servidor de aplicação\nappserver, o serviço systemd produto-cliente-appserver e o esquema do banco (SQLite ou PostgreSQL).")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/server/postinst ${PROJECT_SOURCE_DIR}/packaging/server/prerm
    ${PROJECT_SOURCE_DIR}/packaging/server/postrm ${PROJECT_SOURCE_DIR}/packaging/server/conffiles)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME produto-cliente-desktop)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_COMPONENT_DESKTOP_DESCRIPTION
    "Produto por Cliente: programa de mesa\nhostclient com o módulo da tela Produto por Cliente e seus textos.")
include(CPack)
