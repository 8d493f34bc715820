# SPDX-License-Identifier: GPL-3.0-or-later
# Escapes build settings for the files they are configured into.

# Sets OUT to VALUE as the inside of a C++ string literal.
function(kavrin_cxx_string out value)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(REPLACE "\n" "\\n" value "${value}")
    string(REPLACE "\r" "\\r" value "${value}")
    string(REPLACE "\t" "\\t" value "${value}")
    # "??" could start a trigraph in older dialects; "?\?" reads the same everywhere.
    string(REPLACE "??" "?\\?" value "${value}")
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Sets OUT to VALUE as XML character data or attribute text.
function(kavrin_xml_text out value)
    string(REPLACE "&" "&amp;" value "${value}")
    string(REPLACE "<" "&lt;" value "${value}")
    string(REPLACE ">" "&gt;" value "${value}")
    string(REPLACE "\"" "&quot;" value "${value}")
    string(REPLACE "'" "&apos;" value "${value}")
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Sets OUT to VALUE as a desktop entry string value.
function(kavrin_desktop_value out value)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\n" "\\n" value "${value}")
    string(REPLACE "\r" "\\r" value "${value}")
    string(REPLACE "\t" "\\t" value "${value}")
    if(value MATCHES "^ ")
        string(REGEX REPLACE "^ " "\\\\s" value "${value}")
    endif()
    set(${out} "${value}" PARENT_SCOPE)
endfunction()
