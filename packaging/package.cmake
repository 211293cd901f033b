# The Debian package of orvel-server (RFE_DEBIAN_PACKAGE, preset "deb"):
# cpack -G DEB in the build directory makes it.  The plug-in reads its
# datasource.json, its publish depot and its log directory beside itself,
# so /usr/lib/orvel holds links to where a system keeps configuration,
# state and logs; the service may write only those two places.
set(RFE_PACKAGE_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(RFE_PACKAGE_STAGE ${CMAKE_BINARY_DIR}/package-stage)

install(TARGETS orvel-server RUNTIME DESTINATION bin)
install(TARGETS RegionFilesExtender LIBRARY DESTINATION lib/orvel)

file(MAKE_DIRECTORY ${RFE_PACKAGE_STAGE}/links)
file(CREATE_LINK /etc/orvel/datasource.json ${RFE_PACKAGE_STAGE}/links/datasource.json SYMBOLIC)
file(CREATE_LINK /var/lib/orvel/publish ${RFE_PACKAGE_STAGE}/links/publish SYMBOLIC)
file(CREATE_LINK /var/log/orvel/plugin ${RFE_PACKAGE_STAGE}/links/log SYMBOLIC)
install(FILES ${RFE_PACKAGE_STAGE}/links/datasource.json ${RFE_PACKAGE_STAGE}/links/publish
              ${RFE_PACKAGE_STAGE}/links/log DESTINATION lib/orvel)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/web/ DESTINATION share/orvel/web
        PATTERN "node_modules" EXCLUDE PATTERN "tests" EXCLUDE PATTERN "package*.json" EXCLUDE)

install(FILES ${PROJECT_SOURCE_DIR}/demo/datasource.json DESTINATION /etc/orvel)
install(FILES ${RFE_PACKAGE_DIR}/orvel-server.default DESTINATION /etc/default RENAME orvel-server)
install(FILES ${RFE_PACKAGE_DIR}/orvel-server.logrotate DESTINATION /etc/logrotate.d RENAME orvel-server)
install(FILES ${RFE_PACKAGE_DIR}/orvel-server.service DESTINATION lib/systemd/system)

# The changelog of a Debian package is compressed, reproducibly (no name,
# no time stamp in the gzip header).
add_custom_command(OUTPUT ${RFE_PACKAGE_STAGE}/changelog.gz
                   COMMAND gzip -9nc ${RFE_PACKAGE_DIR}/changelog > ${RFE_PACKAGE_STAGE}/changelog.gz
                   DEPENDS ${RFE_PACKAGE_DIR}/changelog)
add_custom_target(package_changelog ALL DEPENDS ${RFE_PACKAGE_STAGE}/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${RFE_PACKAGE_DIR}/copyright ${RFE_PACKAGE_STAGE}/changelog.gz
        DESTINATION share/doc/orvel-server)
# The documents the README links to, at the same relative place.
file(GLOB RFE_PACKAGE_DOCS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${RFE_PACKAGE_DOCS} DESTINATION share/doc/orvel-server/docs)

# The configurations that the documents show and the API description, for
# the operator to copy: those that docs/proxies.md prints are written out
# of it, as the web tests read them.
set(RFE_DOC_EXAMPLES nginx-proxy.conf nginx-cache.conf nginx-tls.conf varnish-orvel.vcl)
list(TRANSFORM RFE_DOC_EXAMPLES PREPEND ${RFE_PACKAGE_STAGE}/examples/ OUTPUT_VARIABLE RFE_DOC_EXAMPLE_FILES)
add_custom_command(OUTPUT ${RFE_DOC_EXAMPLE_FILES}
                   COMMAND ${RFE_PACKAGE_DIR}/doc-examples ${PROJECT_SOURCE_DIR}/docs/proxies.md ${RFE_PACKAGE_STAGE}/examples
                   DEPENDS ${RFE_PACKAGE_DIR}/doc-examples ${PROJECT_SOURCE_DIR}/docs/proxies.md)
add_custom_target(package_doc_examples ALL DEPENDS ${RFE_DOC_EXAMPLE_FILES})
install(FILES ${PROJECT_SOURCE_DIR}/docs/nginx-orvel.conf ${PROJECT_SOURCE_DIR}/docs/openapi.yaml ${RFE_DOC_EXAMPLE_FILES}
        DESTINATION share/doc/orvel-server/examples)

# The manual page orvel-server(8), made by help2man from the server's own
# --help and --version (so it never says other than they do), with the
# files and documents of the package; dated like the changelog, so that
# the same sources make the same page.
find_program(RFE_HELP2MAN help2man REQUIRED)
add_custom_command(OUTPUT ${RFE_PACKAGE_STAGE}/orvel-server.8.gz
                   COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=1798200000
                           ${RFE_HELP2MAN} --section=8 --no-info --no-discard-stderr
                           "--name=HTTP host of the RegionFilesExtender delivery plug-in"
                           --include=${RFE_PACKAGE_DIR}/orvel-server.8.include
                           --output=${RFE_PACKAGE_STAGE}/orvel-server.8 $<TARGET_FILE:orvel-server>
                   COMMAND gzip -9nf ${RFE_PACKAGE_STAGE}/orvel-server.8
                   DEPENDS orvel-server ${RFE_PACKAGE_DIR}/orvel-server.8.include)
add_custom_target(package_manual_page ALL DEPENDS ${RFE_PACKAGE_STAGE}/orvel-server.8.gz)
install(FILES ${RFE_PACKAGE_STAGE}/orvel-server.8.gz DESTINATION share/man/man8)

set(CPACK_PACKAGE_NAME orvel-server)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "RegionFilesExtender developers <maintainers@users.noreply.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "HTTP host of the RegionFilesExtender delivery plug-in")
set(CPACK_PACKAGE_DESCRIPTION
    "orvel-server serves the delivery area of the RegionFilesExtender request\nplug-in over HTTP/1.1: region catalogues that web clients read and change,\nand the data-file lists of projects.  The package holds the server, the\nplug-in, the delivery page and a hardened systemd service that listens on\n127.0.0.1:8080.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.invalid/orvel-server")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${RFE_PACKAGE_DIR}/conffiles ${RFE_PACKAGE_DIR}/postinst ${RFE_PACKAGE_DIR}/prerm ${RFE_PACKAGE_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
