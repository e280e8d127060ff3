# The program folder as `cmake --install build --prefix <dir>` lays it out:
# the executable with its data files beside it (where the program looks for
# them), and the desktop entry, icons and AppStream metainfo under share/.
# The ledger and the report template there are the user's: they are laid out
# only when missing, never overwritten. The export template is ours and is
# refreshed at every install.

set(LUTING_APP_ID cn.luting.Luting)
set(LUTING_DIST ${CMAKE_SOURCE_DIR}/dist)

install(TARGETS luting luting-mdb-reader RUNTIME DESTINATION .)
install(FILES ${LUTING_SHIPPED}/Data/Temp.mdb DESTINATION Data)

install(CODE "set(LUTING_SHIPPED \"${LUTING_SHIPPED}\")")
install(CODE [[
    foreach(file Data/Data.mdb Reports/Report_TZ.fr3 Reports/Report_TYBF.fr3)
        set(target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${file}")
        if(EXISTS "${target}" OR IS_SYMLINK "${target}")
            message(STATUS "Kept: ${target}")
        else()
            get_filename_component(folder "${CMAKE_INSTALL_PREFIX}/${file}" DIRECTORY)
            file(INSTALL DESTINATION "${folder}" TYPE FILE FILES "${LUTING_SHIPPED}/${file}")
        endif()
    endforeach()
]])

# The desktop entry starts the executable by its installed path: the program
# folder is not on PATH. The path is quoted and escaped as the desktop entry
# format asks, so a folder with blanks, quotes or `$` in its name still works.
install(CODE "set(LUTING_DESKTOP_IN \"${LUTING_DIST}/luting.desktop.in\")
              set(LUTING_DESKTOP_OUT \"${CMAKE_BINARY_DIR}/dist/luting.desktop\")")
install(CODE [[
    get_filename_component(exec "${CMAKE_INSTALL_PREFIX}/luting" ABSOLUTE)
    if(exec MATCHES "[\r\n]")
        message(FATAL_ERROR "The install prefix must not hold a line break: ${CMAKE_INSTALL_PREFIX}")
    endif()
    foreach(special "\\" "\"" "`" "$")
        string(REPLACE "${special}" "\\${special}" exec "${exec}")
    endforeach()
    string(REPLACE "%" "%%" exec "\"${exec}\"")
    string(REPLACE "\\" "\\\\" LUTING_DESKTOP_EXEC "${exec}")
    configure_file("${LUTING_DESKTOP_IN}" "${LUTING_DESKTOP_OUT}" @ONLY)
    file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE FILES "${LUTING_DESKTOP_OUT}")
]])
install(FILES ${LUTING_DIST}/${LUTING_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${LUTING_DIST}/${LUTING_APP_ID}.svg DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${LUTING_DIST}/${LUTING_APP_ID}.png DESTINATION share/icons/hicolor/128x128/apps)
