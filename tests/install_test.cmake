# `cmake --install` into a fresh prefix: the program folder is complete, the
# desktop entry and the metainfo pass their validators, a second install
# keeps the user's ledger and report template byte for byte while it
# refreshes the export template, and the installed program starts.
#
#   cmake -DBUILD_DIR=<build> -DPREFIX=<scratch folder> -P install_test.cmake

foreach(var BUILD_DIR PREFIX)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "${var} is not set")
    endif()
endforeach()
set(shipped "${BUILD_DIR}/shipped")
set(app_id cn.luting.Luting)

foreach(tool desktop-file-validate appstreamcli timeout)
    string(MAKE_C_IDENTIFIER "${tool}" name)
    find_program(${name} ${tool})
    if(NOT ${name})
        message(FATAL_ERROR "${tool} is not installed (make deps installs it)")
    endif()
endforeach()

function(run_checked what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
    endif()
    set(output "${out}" PARENT_SCOPE)
endfunction()

function(install_program)
    run_checked("cmake --install" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}")
endfunction()

function(expect_same actual expected why)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${actual}" "${expected}" RESULT_VARIABLE differ)
    if(differ)
        message(FATAL_ERROR "${actual} differs from ${expected}: ${why}")
    endif()
endfunction()

file(REMOVE_RECURSE "${PREFIX}")
install_program()

set(program_folder
    luting
    luting-mdb-reader
    Data/Data.mdb
    Data/Temp.mdb
    Reports/Report_TZ.fr3
    Reports/Report_TYBF.fr3
    share/applications/luting.desktop
    share/metainfo/${app_id}.metainfo.xml
    share/icons/hicolor/scalable/apps/${app_id}.svg
    share/icons/hicolor/128x128/apps/${app_id}.png)
foreach(file ${program_folder})
    if(NOT EXISTS "${PREFIX}/${file}")
        message(FATAL_ERROR "Not installed: ${file}")
    endif()
endforeach()
foreach(file Data/Data.mdb Data/Temp.mdb Reports/Report_TZ.fr3 Reports/Report_TYBF.fr3)
    expect_same("${PREFIX}/${file}" "${shipped}/${file}" "a fresh install lays out the shipped file")
endforeach()

file(READ "${PREFIX}/share/icons/hicolor/128x128/apps/${app_id}.png" png_head LIMIT 24 HEX)
if(NOT png_head MATCHES "^89504e470d0a1a0a0000000d494844520000008000000080$")
    message(FATAL_ERROR "The 128x128 icon is not a 128 x 128 PNG: ${png_head}")
endif()

set(desktop "${PREFIX}/share/applications/luting.desktop")
run_checked("desktop-file-validate" ${desktop_file_validate} "${desktop}")
if(output MATCHES "(error|warning|hint):")
    message(FATAL_ERROR "desktop-file-validate:\n${output}")
endif()
file(STRINGS "${desktop}" exec REGEX "^Exec=" ENCODING UTF-8)
if(NOT exec STREQUAL "Exec=\"${PREFIX}/luting\"")
    message(FATAL_ERROR "The desktop entry does not start the installed program: ${exec}")
endif()

# Pedantic notes are style advice (AppStream would like ids in lower case);
# errors, warnings and infos fail.
run_checked("appstreamcli validate" ${appstreamcli} validate --no-net "${PREFIX}/share/metainfo/${app_id}.metainfo.xml")
set(metainfo_notes "${output}")
run_checked("appstreamcli validate-tree" ${appstreamcli} validate-tree --no-net "${PREFIX}")
string(APPEND metainfo_notes "${output}")
if(metainfo_notes MATCHES "(^|\n) *[EWI]: ")
    message(FATAL_ERROR "appstreamcli:\n${metainfo_notes}")
endif()

# The program has no way to quit by itself: still running when the timeout
# stops it (124) means it came up. Started from elsewhere, it must find its
# data beside itself.
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${timeout} 2 "${PREFIX}/luting"
    WORKING_DIRECTORY "${BUILD_DIR}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 124)
    message(FATAL_ERROR "The installed luting did not stay up (${rc}):\n${out}")
endif()

set(edited "${PREFIX}.edited")
file(REMOVE_RECURSE "${edited}")
file(APPEND "${PREFIX}/Data/Data.mdb" "the user's devices")
file(APPEND "${PREFIX}/Reports/Report_TZ.fr3" "<!-- the user's sheet -->\n")
file(APPEND "${PREFIX}/Data/Temp.mdb" "stale")
file(COPY "${PREFIX}/Data/Data.mdb" "${PREFIX}/Reports/Report_TZ.fr3" DESTINATION "${edited}")

install_program()
expect_same("${PREFIX}/Data/Data.mdb" "${edited}/Data.mdb" "the user's ledger is never overwritten")
expect_same("${PREFIX}/Reports/Report_TZ.fr3" "${edited}/Report_TZ.fr3" "an edited report template is kept")
expect_same("${PREFIX}/Data/Temp.mdb" "${shipped}/Data/Temp.mdb" "the export template is refreshed")

file(REMOVE "${PREFIX}/Reports/Report_TZ.fr3")
install_program()
expect_same("${PREFIX}/Reports/Report_TZ.fr3" "${shipped}/Reports/Report_TZ.fr3" "a deleted template comes back")
expect_same("${PREFIX}/Data/Data.mdb" "${edited}/Data.mdb" "the ledger is still the user's")

file(REMOVE_RECURSE "${PREFIX}" "${edited}")
