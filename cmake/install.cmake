# The console pages and the Linux installation.
#
# The build tree's www/ folder is the root directory as it is installed: the pages of
# install/www and, beside the K1 page in K1/vendor, the terminal's files from node_modules
# (`npm ci` in the source folder brings them), and beside the records page's script in
# audit/vendor, the record player's. The browser test and the demo serve this folder
# through VELMO_ROOT_DIR; `cmake --install` copies it to <prefix>/share/velmo/www.
include(GNUInstallDirs)

set(VELMO_WWW_DIR ${CMAKE_BINARY_DIR}/www)
set(page_source ${CMAKE_SOURCE_DIR}/install/www)
set(node_modules ${CMAKE_SOURCE_DIR}/node_modules)
# The npm packages' files as node_modules holds them; each lands in www/ under the name given
# after the arrow: the terminal's beside the K1 page in K1/vendor, the record player's
# (asciinema-player's standalone bundle) beside the records page's script in audit/vendor.
set(vendor_files
    @xterm/xterm/lib/xterm.js=>K1/vendor/xterm.js
    @xterm/xterm/css/xterm.css=>K1/vendor/xterm.css
    @xterm/xterm/LICENSE=>K1/vendor/LICENSE-xterm.txt
    @xterm/addon-fit/lib/addon-fit.js=>K1/vendor/addon-fit.js
    @xterm/addon-fit/LICENSE=>K1/vendor/LICENSE-addon-fit.txt
    @xterm/addon-search/lib/addon-search.js=>K1/vendor/addon-search.js
    @xterm/addon-search/LICENSE=>K1/vendor/LICENSE-addon-search.txt
    asciinema-player/dist/bundle/asciinema-player.min.js=>audit/vendor/asciinema-player.min.js
    asciinema-player/dist/bundle/asciinema-player.css=>audit/vendor/asciinema-player.css
    asciinema-player/LICENSE=>audit/vendor/LICENSE-asciinema-player.txt)

# A fresh clone has no node_modules: the build brings them with `npm ci`, from the lock file,
# when they are missing (and never again once they are there).
set(npm_outputs)
foreach(entry IN LISTS vendor_files)
    string(REPLACE "=>" ";" entry "${entry}")
    list(GET entry 0 from)
    list(APPEND npm_outputs ${node_modules}/${from})
endforeach()
find_program(VELMO_NPM npm)
if(VELMO_NPM)
    add_custom_command(OUTPUT ${npm_outputs}
        COMMAND ${VELMO_NPM} ci --no-audit --no-fund
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        COMMENT "npm ci: the console page's terminal (node_modules is missing)"
        VERBATIM)
elseif(NOT EXISTS ${node_modules}/@xterm/xterm/lib/xterm.js)
    message(WARNING "npm is not installed and node_modules is missing: the console page cannot be built (apt-get install npm).")
endif()

file(GLOB_RECURSE page_files CONFIGURE_DEPENDS RELATIVE ${page_source} ${page_source}/*)
set(www_outputs)
function(velmo_www_copy from to)
    add_custom_command(OUTPUT ${VELMO_WWW_DIR}/${to}
        COMMAND ${CMAKE_COMMAND} -E copy ${from} ${VELMO_WWW_DIR}/${to}
        DEPENDS ${from}
        COMMENT "Console page: ${to}"
        VERBATIM)
    set(www_outputs ${www_outputs} ${VELMO_WWW_DIR}/${to} PARENT_SCOPE)
endfunction()
foreach(name IN LISTS page_files)
    velmo_www_copy(${page_source}/${name} ${name})
endforeach()
foreach(entry IN LISTS vendor_files)
    string(REPLACE "=>" ";" entry "${entry}")
    list(GET entry 0 from)
    list(GET entry 1 to)
    velmo_www_copy(${node_modules}/${from} ${to})
endforeach()
add_custom_target(velmo_www ALL DEPENDS ${www_outputs})

# ----- cmake --install

install(TARGETS VelmoWebSrv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${VELMO_WWW_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/velmo/www)
# Examples for the site's monitoring: a scrape configuration, alerting rules, a Grafana dashboard.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/packaging/prometheus/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/velmo/prometheus)

if(NOT WIN32)
    # The unit and the settings file name paths under the prefix, which `cmake --install
    # --prefix` may change: they are filled in when installing. For the prefix /usr (the Debian
    # package's too) the settings file goes to /etc and the unit to /lib/systemd/system, where
    # Debian's packages keep theirs; under another prefix both stay inside it. The settings file
    # is made only when it does not exist, so a new install keeps the password, and readable by
    # root only.
    set(generated ${CMAKE_BINARY_DIR}/packaging/linux)
    install(CODE "
        set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
        if(prefix STREQUAL \"/usr\" OR prefix STREQUAL \"/\")
            set(VELMO_ENVIRONMENT_FILE /etc/velmo/velmo-web.env)
            set(unit_folder /lib/systemd/system)
        else()
            set(VELMO_ENVIRONMENT_FILE \"\${prefix}/etc/velmo/velmo-web.env\")
            set(unit_folder \"\${prefix}/lib/systemd/system\")
        endif()
        set(VELMO_BINARY_PATH \"\${prefix}/${CMAKE_INSTALL_BINDIR}/VelmoWebSrv\")
        set(VELMO_ROOT_PATH \"\${prefix}/${CMAKE_INSTALL_DATADIR}/velmo/www\")
        set(VELMO_EXAMPLES_PATH \"\${prefix}/${CMAKE_INSTALL_DATADIR}/velmo/prometheus\")
        configure_file(${CMAKE_SOURCE_DIR}/packaging/linux/velmo-web.service
                       ${generated}/velmo-web.service @ONLY)
        configure_file(${CMAKE_SOURCE_DIR}/packaging/linux/velmo-web.env.example
                       ${generated}/velmo-web.env.example @ONLY)
        file(INSTALL ${generated}/velmo-web.service DESTINATION \"\${unit_folder}\")
        set(settings \"\$ENV{DESTDIR}\${VELMO_ENVIRONMENT_FILE}\")
        if(EXISTS \"\${settings}\")
            message(STATUS \"Keeping: \${settings}\")
        else()
            get_filename_component(folder \"\${VELMO_ENVIRONMENT_FILE}\" DIRECTORY)
            file(INSTALL ${generated}/velmo-web.env.example DESTINATION \"\${folder}\"
                 RENAME velmo-web.env PERMISSIONS OWNER_READ OWNER_WRITE)
        endif()
    ")
    install(FILES ${generated}/velmo-web.env.example DESTINATION ${CMAKE_INSTALL_DATADIR}/velmo)
endif()
