# Installation (`make install`, `cmake --install`) and the Debian package
# (`make package`, CPack).
#
# Installed: the quib program, the message catalogues (src/platform/l10n), a
# systemd user unit for `quib host`, completions for bash, zsh and fish, and
# the manual page. The web face's files are embedded in the program.
#
# The completions and the manual page are generated from the built program's
# --help, so they follow its commands and options. Paths that depend on the
# prefix (the program's path in the unit, the zsh and unit folders) are decided
# when installing, since `cmake --install --prefix` and CPack choose the prefix
# then, not when configuring.
include(GNUInstallDirs)

find_program(QUIB_HELP2MAN help2man REQUIRED)

option(QUIB_INSTALL_SANDBOX "Install quib-sandbox, the control-API emulator, too" OFF)
set(QUIB_SYSTEMD_USER_UNIT_DIR "" CACHE STRING
    "Folder for the systemd user unit, relative to the prefix (empty: lib/systemd/user, or share/systemd/user for ~/.local)")
set(QUIB_ZSH_COMPLETION_DIR "" CACHE STRING
    "Folder for the zsh completion, relative to the prefix (empty: share/zsh/vendor-completions for /usr, else share/zsh/site-functions)")

# `install` and `package` build only what is installed, not the tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(_quib_packaging ${CMAKE_SOURCE_DIR}/packaging)
set(_quib_generated ${CMAKE_BINARY_DIR}/packaging)

# Completions, and the list of subcommands the manual page describes.
set(_quib_completions
    ${_quib_generated}/completions/quib
    ${_quib_generated}/completions/_quib
    ${_quib_generated}/completions/quib.fish)
set(_quib_commands ${_quib_generated}/completions/quib.commands)
add_custom_command(
  OUTPUT ${_quib_completions} ${_quib_commands}
  COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C
          ${_quib_packaging}/completions/generate $<TARGET_FILE:quib> quib
          ${_quib_generated}/completions
  DEPENDS quib
          ${_quib_packaging}/completions/generate
          ${_quib_packaging}/completions/completion.bash.in
          ${_quib_packaging}/completions/completion.zsh.in
          ${_quib_packaging}/completions/completion.fish.in
  COMMENT "Generating the shell completions from quib --help"
  VERBATIM)

set(_quib_man_pages ${_quib_generated}/man/quib.1)
add_custom_command(
  OUTPUT ${_quib_generated}/man/quib.1
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_quib_generated}/man
  COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C
          ${_quib_packaging}/man/generate $<TARGET_FILE:quib> quib
          "watch and control Orrinet Home servers from widgets and actions"
          ${_quib_commands} ${_quib_packaging}/man/quib.h2m ${_quib_generated}/man/quib.1
  DEPENDS quib ${_quib_commands} ${_quib_packaging}/man/generate ${_quib_packaging}/man/quib.h2m
  COMMENT "Generating the manual page from quib --help"
  VERBATIM)

if(QUIB_INSTALL_SANDBOX)
  list(APPEND _quib_man_pages ${_quib_generated}/man/quib-sandbox.1)
  add_custom_command(
    OUTPUT ${_quib_generated}/man/quib-sandbox.1
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_quib_generated}/man
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C
            ${_quib_packaging}/man/generate $<TARGET_FILE:quib-sandbox> quib-sandbox
            "emulate the control API of an Orrinet Home server on loopback"
            /dev/null ${_quib_packaging}/man/quib-sandbox.h2m ${_quib_generated}/man/quib-sandbox.1
            ${PROJECT_VERSION}
    DEPENDS quib-sandbox ${_quib_packaging}/man/generate ${_quib_packaging}/man/quib-sandbox.h2m
    COMMENT "Generating the manual page from quib-sandbox --help"
    VERBATIM)
endif()

add_custom_target(quib_install_files ALL DEPENDS ${_quib_completions} ${_quib_man_pages})

install(TARGETS quib RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(QUIB_INSTALL_SANDBOX)
  install(TARGETS quib-sandbox RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${_quib_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_quib_generated}/completions/quib
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${_quib_generated}/completions/quib.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

# Decided at install time: CMAKE_INSTALL_PREFIX is then the prefix being
# installed to. file(INSTALL) adds DESTDIR and records the files in the
# manifest as install() does.
install(CODE "
  set(_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  string(REGEX REPLACE \"/+$\" \"\" _prefix \"\${_prefix}\")

  set(_zsh_dir \"${QUIB_ZSH_COMPLETION_DIR}\")
  if(NOT _zsh_dir)
    # zsh on Debian reads /usr/share/zsh/vendor-completions and
    # /usr/local/share/zsh/site-functions.
    if(_prefix STREQUAL \"/usr\")
      set(_zsh_dir \"${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions\")
    else()
      set(_zsh_dir \"${CMAKE_INSTALL_DATADIR}/zsh/site-functions\")
    endif()
  endif()
  file(INSTALL DESTINATION \"\${_prefix}/\${_zsh_dir}\" TYPE FILE
       FILES \"${_quib_generated}/completions/_quib\")

  set(_unit_dir \"${QUIB_SYSTEMD_USER_UNIT_DIR}\")
  if(NOT _unit_dir)
    # The user's service manager reads ~/.local/share/systemd/user, and
    # lib/systemd/user under /usr and /usr/local.
    if(DEFINED ENV{HOME} AND _prefix STREQUAL \"\$ENV{HOME}/.local\")
      set(_unit_dir \"share/systemd/user\")
    else()
      set(_unit_dir \"lib/systemd/user\")
    endif()
  endif()
  set(QUIB_INSTALLED_PROGRAM \"\${_prefix}/${CMAKE_INSTALL_BINDIR}/quib\")
  configure_file(\"${_quib_packaging}/systemd/quib-host.service.in\"
                 \"${_quib_generated}/install/quib-host.service\" @ONLY)
  file(INSTALL DESTINATION \"\${_prefix}/\${_unit_dir}\" TYPE FILE
       FILES \"${_quib_generated}/install/quib-host.service\")
")

# The Debian package. Its dependencies are found by dpkg-shlibdeps from the
# shared libraries the programs link (libcurl, OpenSSL, ...).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quib)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "quib maintainers <quib@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "watch and control Orrinet Home servers from widgets and actions")
set(CPACK_PACKAGE_DESCRIPTION
    "quib shows the protection state and statistics of self-hosted Orrinet Home DNS-filtering\n"
    "servers in widgets, drawn in the terminal and in a local web page, and runs actions\n"
    "on them: switch protection on, off or off for some minutes, block services.")
string(CONCAT CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libplist is loaded when first used (src/platform), so the scan above does not
# see it: the package that holds the library built against is named here.
find_program(_quib_dpkg_query dpkg-query)
if(_quib_dpkg_query AND QUIB_PLIST_SONAME)
  execute_process(COMMAND ${_quib_dpkg_query} -S "*/${QUIB_PLIST_SONAME}"
                  OUTPUT_VARIABLE _quib_plist_owner ERROR_QUIET)
  if(_quib_plist_owner MATCHES "^([^:, ]+)")
    set(CPACK_DEBIAN_PACKAGE_DEPENDS ${CMAKE_MATCH_1})
  endif()
endif()
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
