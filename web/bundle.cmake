# SPDX-License-Identifier: GPL-3.0-or-later
# Joins the page's modules into the one script the page runs, each module in a block of its
# own (its names stay its own), all of them sharing the `kavrin` table they fill in, and puts
# that script into the page's shell. emcc's optimiser never sees the script; with MINIFY (and
# NODE, TERSER) web/minify.js shortens it and the shell's style.
# Usage: cmake -DSHELL=shell.html -DOUTPUT=file -DMODULES="a.js;b.js" [-DNODE=node -DTERSER=terser.js
#        -DMINIFY=minify.js] -P bundle.cmake
set(script "<script>\n// Built from web/page/ by web/bundle.cmake.\n(function () {\n'use strict';\nconst kavrin = {};\n")
foreach(module IN LISTS MODULES)
    file(READ ${module} body)
    get_filename_component(name ${module} NAME)
    string(APPEND script "// ---- ${name}\n{\n${body}}\n")
endforeach()
string(APPEND script "window.Module = { onRuntimeInitialized: () => kavrin.start(window.Module), instantiateWasm: kavrin.instantiate };\n})();\n</script>")
file(READ ${SHELL} text)
string(FIND "${text}" "<!-- the page's modules -->" at)
if(at EQUAL -1)
    message(FATAL_ERROR "${SHELL} has no place for the page's modules")
endif()
string(REPLACE "<!-- the page's modules -->" "${script}" text "${text}")
file(WRITE ${OUTPUT}.new "${text}")
if(DEFINED MINIFY)
    execute_process(COMMAND ${NODE} ${MINIFY} ${TERSER} page ${OUTPUT}.new ${OUTPUT}.new COMMAND_ERROR_IS_FATAL ANY)
endif()
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
