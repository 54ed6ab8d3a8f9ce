# Run by `cmake --install`: writes the launcher entry naming the executable where it was
# installed. A desktop entry's Exec value is quoted, with \ " ` $ escaped by a backslash and %
# doubled, and then each \ doubled once more for the string value itself; Icon is a string
# value, so only its \ are doubled. Inputs: KOBARIN_DESKTOP_IN, KOBARIN_DESKTOP_WORK (a folder
# for the written entries), KOBARIN_BINDIR, KOBARIN_APPS_DIR, KOBARIN_ICON_REL.
set(exe "${CMAKE_INSTALL_PREFIX}/${KOBARIN_BINDIR}/kobarin")
string(REPLACE "\\" "\\\\" exe "${exe}")
string(REPLACE "\"" "\\\"" exe "${exe}")
string(REPLACE "`" "\\`" exe "${exe}")
string(REPLACE "$" "\\$" exe "${exe}")
string(REPLACE "%" "%%" exe "${exe}")
string(REPLACE "\\" "\\\\" exe "${exe}")
set(KOBARIN_EXEC "\"${exe}\"")
set(KOBARIN_ICON "${CMAKE_INSTALL_PREFIX}/${KOBARIN_ICON_REL}")
string(REPLACE "\\" "\\\\" KOBARIN_ICON "${KOBARIN_ICON}")
# One file per destination: another install of this build may be writing its own meanwhile.
string(MD5 key "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(written "${KOBARIN_DESKTOP_WORK}/${key}/kobarin.desktop")
configure_file("${KOBARIN_DESKTOP_IN}" "${written}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${KOBARIN_APPS_DIR}" TYPE FILE FILES "${written}")
