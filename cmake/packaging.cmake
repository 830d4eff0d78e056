# Debian packages built by CPack from the normal build (`cpack -G DEB` in the build folder), one
# per install component:
#   libnetloom-dev  the library (static, or shared with BUILD_SHARED_LIBS), headers, CMake package
#                   and pkg-config file
#   tovrel, sarvell, kelmish  one program each, with its menu entry and icon
# One package per program: they are independent tools, and someone who wants the mail receiver
# should not get two posters in the menu with it. dpkg-shlibdeps computes the shared libraries'
# packages. OpenSSL is loaded at run time (dlopen), which dpkg-shlibdeps cannot see, so libssl3 is
# named by hand: the mail receiver speaks only TLS and the notification endpoint is https, so they
# depend on it; the form poster and the library also work in plain HTTP and recommend it.
# The programs keep a password or token, when the user asks, in the desktop's Secret Service
# through libsecret (libsecret-1-0, found by dpkg-shlibdeps); they work without a service and
# only suggest one, GNOME's keyring, since desktops bring their own.
set(CPACK_PACKAGE_NAME netloom)
set(CPACK_PACKAGE_VENDOR "the netloom developers")
set(CPACK_PACKAGE_CONTACT "netloom developers <maintainers@netloom.dev>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL dev tovrel sarvell kelmish)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libnetloom-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_RECOMMENDS "libssl3")
set(CPACK_DEBIAN_DEV_DESCRIPTION "blocking network library for C++20 (development files)
netloom is a blocking network library: sockets with a line buffer and
time-outs, TLS over OpenSSL loaded at run time, SOCKS and HTTP-tunnel
proxies, POP3 and HTTP clients, the mail message and MIME part model,
character sets and transfer codecs, digests, text and date utilities.
This package holds the library, its headers (included as <netloom/...>),
the CMake package (find_package(netloom CONFIG), target
netloom::netloom) and the pkg-config file netloom.pc.")

set(CPACK_DEBIAN_TOVREL_PACKAGE_NAME tovrel)
set(CPACK_DEBIAN_TOVREL_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_TOVREL_PACKAGE_DEPENDS "libssl3")
set(CPACK_DEBIAN_TOVREL_PACKAGE_SUGGESTS "gnome-keyring")
set(CPACK_DEBIAN_TOVREL_DESCRIPTION "mail receiver for POP3 mailboxes over TLS
tovrel logs in to a POP3 mailbox over TLS, fetches every waiting
message, shows its sender, subject and text, saves every attached file
and deletes the message on the server. Its files and its log are kept in
~/.local/share/tovrel/temp.")

set(CPACK_DEBIAN_SARVELL_PACKAGE_NAME sarvell)
set(CPACK_DEBIAN_SARVELL_PACKAGE_SECTION web)
set(CPACK_DEBIAN_SARVELL_PACKAGE_RECOMMENDS "libssl3")
set(CPACK_DEBIAN_SARVELL_PACKAGE_SUGGESTS "gnome-keyring")
set(CPACK_DEBIAN_SARVELL_DESCRIPTION "form poster for HTTP multipart uploads
sarvell posts up to 20 name and value rows and one file as
multipart/form-data, with HTTP Basic credentials, to a URL typed in its
window, and shows the body of the reply.")

set(CPACK_DEBIAN_KELMISH_PACKAGE_NAME kelmish)
set(CPACK_DEBIAN_KELMISH_PACKAGE_SECTION net)
set(CPACK_DEBIAN_KELMISH_PACKAGE_DEPENDS "libssl3")
set(CPACK_DEBIAN_KELMISH_PACKAGE_SUGGESTS "gnome-keyring")
set(CPACK_DEBIAN_KELMISH_DESCRIPTION "notification poster with a bearer token
kelmish posts a message with a bearer token to a notification service
over HTTPS and shows the service's reply.")

# Every package carries its copyright file and changelog in /usr/share/doc/<package> (Debian
# Policy 12.5 and 12.7); the changelog compressed with gzip -9n, without a time stamp.
foreach(component IN ITEMS dev tovrel sarvell kelmish)
  string(TOUPPER ${component} upper)
  set(NETLOOM_PACKAGE ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(doc ${CMAKE_CURRENT_BINARY_DIR}/debian/${NETLOOM_PACKAGE})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${doc}/copyright @ONLY)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${doc}/changelog @ONLY)
  execute_process(COMMAND gzip -9nf ${doc}/changelog RESULT_VARIABLE gzipped)
  if(NOT gzipped EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${doc}/changelog")
  endif()
  install(FILES ${doc}/copyright ${doc}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${NETLOOM_PACKAGE} COMPONENT ${component})
endforeach()

include(CPack)
