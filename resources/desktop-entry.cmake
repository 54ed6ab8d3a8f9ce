# Run by `cmake --install`: writes the launcher entry naming the executable where it was
# installed. A desktop entry's Exec value is quoted, with \ " ` $ escaped by a backslash and %
# doubled, and then each \ doubled once more for the string value itself; Icon is a string
# value, so only its \ are doubled. Inputs: KOBARIN_DESKTOP_IN, KOBARIN_DESKTOP_OUT,
# KOBARIN_BINDIR, KOBARIN_ICON_REL.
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
configure_file("${KOBARIN_DESKTOP_IN}" "${KOBARIN_DESKTOP_OUT}" @ONLY)
